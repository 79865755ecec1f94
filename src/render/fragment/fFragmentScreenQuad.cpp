/*
 * Prepares a vertex layout of a position and a texture coordinate, loads the utility effect and
 * looks up its parameter handles, then draws one oversized triangle that covers a render target.
 * Both public draw calls turn a target size and two mirror choices into axis signs and pass them
 * to the private Draw. Draw fills three vertices with MakeTriangle and draws them. The destructor
 * releases what the constructor made.
 */
#include "render/fragment/fFragmentScreenQuad.h"

#include <cstring>

#include "core/debug/fReport.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/fragment/fFragmentUtilityEffect.h"

const char* const fFragmentScreenQuad::kHandleNames[kHandleCount] = {
    "c_clearColour", "c_srcTexture", "c_srcSampler", "c_dotR", "c_dotG", "c_dotB", "c_dotA"};

namespace {
// Index 0 keeps an axis and index 1 mirrors it; the value is used as a sign around the texture
// centre 0.5.
constexpr float kMirror[2] = {1.0f, -1.0f};
}

fFragmentScreenQuad::fFragmentScreenQuad(void* owner, f3dDevice* device, f3dxEffectPool* pool)
    : m_owner(owner), m_device(device) {
    // Without a device both pointers stay null, so Draw returns at once and the destructor
    // releases nothing. Without a pool the declaration exists, but the effect and its handles stay
    // null.
    if (!m_device) return;
    const f3dVertexElementDesc elements[2] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                              {f3dFormat_R32G32f_In32, "texcoord", 0}};
    m_declaration = m_device->GetStreamFormats().Create(elements, 2, 0, -1);
    if (!pool) return;
    m_effect = f3dxEffectFile::Load(pool, kFragmentUtilityEffect, kFragmentUtilityEffectSize, false, nullptr);
    if (!m_effect) {
        ReportMessage(kReportError, nullptr, "The utility effect did not load", "", 0, __FILE__, __LINE__,
                      "fFragmentScreenQuad::fFragmentScreenQuad");
        return;
    }
    // Names are looked up in enum order, so GetHandle(kDotR) holds the lookup result for "c_dotR".
    for (uint32_t i = 0; i < kHandleCount; ++i) m_handles[i] = m_effect->FindParameter(nullptr, kHandleNames[i], true);
}

fFragmentScreenQuad::~fFragmentScreenQuad() {
    if (m_effect) m_effect->Release();
    if (m_declaration) m_declaration->Release();
}

void fFragmentScreenQuad::MakeTriangle(float out[15], uint32_t width, uint32_t height, float signU, float signV) {
    // A zero size counts as 1. Clip space spans 2 units across the target, so tx is half a pixel:
    // for width 800, tx = 0.00125 and left = -1.00125.
    const float tx = 1.0f / float(width ? width : 1);
    const float ty = 1.0f / float(height ? height : 1);
    // The target rectangle runs from (left, top) to (left + 2, top - 2);
    // the triangle doubles it to the right and downwards, so texture
    // coordinates reach 2 at its far corners.
    const float left = -1.0f - tx, top = 1.0f + ty;
    const float corners[3][4] = {{left, top, 0.0f, 0.0f},
                                 {left + 4.0f, top, 2.0f, 0.0f},
                                 {left, top - 4.0f, 0.0f, 2.0f}};
    for (int i = 0; i < 3; ++i) {
        float* v = out + 5 * i;
        v[0] = corners[i][0];
        v[1] = corners[i][1];
        v[2] = 0.0f;
        // u' = 0.5 + sign * (u - 0.5). With sign -1 the corner u = 0 becomes 1 and u = 2 becomes
        // -1, which mirrors the texture across the target.
        v[3] = 0.5f + signU * (corners[i][2] - 0.5f);
        v[4] = 0.5f + signV * (corners[i][3] - 0.5f);
    }
}

void fFragmentScreenQuad::Draw(uint32_t width, uint32_t height, float signU, float signV) {
    if (!m_device || !m_declaration) return;
    void* vertices = m_device->LockStreamVertices(0, m_declaration, 3);
    if (!vertices) return;
    float triangle[15];
    MakeTriangle(triangle, width, height, signU, signV);
    // 15 floats are 60 bytes, which is three vertices of the 20-byte layout.
    std::memcpy(vertices, triangle, sizeof triangle);
    m_device->UnlockStream(0);
    m_device->Draw(kf3dPrimitiveTriangleStrip, 1, 0);
}

void fFragmentScreenQuad::DrawFullScreen(const f3dSurface* target, bool mirrorU, bool mirrorV) {
    if (!target) return;
    Draw(target->GetWidth(), target->GetHeight(), kMirror[mirrorU ? 1 : 0], kMirror[mirrorV ? 1 : 0]);
}

void fFragmentScreenQuad::DrawFullScreenWithFlips(uint32_t flipA, uint32_t flipB) {
    if (!m_device) return;
    // Only the lowest bit of each flag counts: 2 keeps the axis and 3 mirrors it.
    Draw(m_device->GetTargetWidth(), m_device->GetTargetHeight(), kMirror[flipA & 1], kMirror[flipB & 1]);
}
