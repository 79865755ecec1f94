/*
 * Builds the shared drawing resources for text and shape renderers from four constant tables:
 * vertex formats, primitive batches, compiled-in effect images and parameter names. The
 * constructor turns each table into objects that the renderer holds references on. Formats come
 * before the batches that point at them, and effects come before the handles looked up in them.
 * The destructor releases them, unbinds each batch buffer from the device's stream slots and drops
 * the device last. The screen setters maintain the half-size and scale vectors from the stored
 * width and height.
 */
#include "render/f3dx/f3dxFontRenderer.h"

#include "core/debug/fReport.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexDeclaration.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxDrawShapeEffects.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"

// Named apart: the library's sources may be compiled as one.
namespace f3dx_font_renderer {
namespace {

constexpr uint8_t kStreamClass = 1;
constexpr f3dVertexElementDesc kPos3{f3dFormat_R32G32B32f_In32, "position", 0};
constexpr f3dVertexElementDesc kPos2{f3dFormat_R32G32f_In32, "position", 0};
constexpr f3dVertexElementDesc kColour{f3dFormat_B8G8R8A8un_In32, "colour", 0};
constexpr f3dVertexElementDesc kUV{f3dFormat_R32G32f_In32, "texcoord", 0};

// One stream format: up to three elements and how many of them are used; a two-element row leaves
// its third entry empty.
struct FormatRow {
    f3dVertexElementDesc elements[3];
    uint32_t             count;
};
// 16, 12, 24 and 20 bytes.
constexpr FormatRow kFormats[f3dxFontRenderer::kFormatCount] = {
    {{kPos3, kColour, {}}, 2}, {{kPos2, kColour, {}}, 2}, {{kPos3, kColour, kUV}, 3}, {{kPos2, kColour, kUV}, 3}};

// One batch: its mode, primitive type, vertices per primitive and an index into kFormats, in the
// order the constructor copies them into f3dxShapeBatch.
struct BatchRow {
    int32_t  mode;
    uint32_t primitive;
    uint32_t vertices;
    uint32_t format;
};
// Batches 3 and 8 draw quads over the device's quad index buffer (0, 1, 2,
// 0, 2, 3 a quad: a four-vertex triangle fan).
constexpr BatchRow kBatches[f3dxFontRenderer::kBatchCount] = {
    {-1, kf3dPrimitiveLineList, 2, f3dxFontRenderer::kFormatPos3Colour},
    {-1, kf3dPrimitiveTriangleList, 3, f3dxFontRenderer::kFormatPos3Colour},
    {-1, kf3dPrimitiveTriangleList, 3, f3dxFontRenderer::kFormatPos3ColourUV},
    {-1, kf3dPrimitiveQuadList, 4, f3dxFontRenderer::kFormatPos3ColourUV},
    {1, kf3dPrimitivePointList, 1, f3dxFontRenderer::kFormatPos2Colour},
    {1, kf3dPrimitiveLineList, 2, f3dxFontRenderer::kFormatPos2Colour},
    {1, kf3dPrimitiveTriangleList, 3, f3dxFontRenderer::kFormatPos2Colour},
    {1, kf3dPrimitiveTriangleList, 3, f3dxFontRenderer::kFormatPos3ColourUV},
    {1, kf3dPrimitiveQuadList, 4, f3dxFontRenderer::kFormatPos2ColourUV},
};

// An effect image, its byte size (read through the pointer at construction) and the name reported
// when loading fails.
struct EffectRow {
    const uint8_t*  bytes;
    const uint32_t* size;
    const char*     name;
};
const EffectRow kEffects[f3dxFontRenderer::kEffectCount] = {
    {kDrawShapePrimEffect, &kDrawShapePrimEffectSize, "f3dxDrawShapePrim"},
    {kDrawShapeFontEffect, &kDrawShapeFontEffectSize, "f3dxDrawShapeFont"},
    {kDrawShapeGlyphEffect, &kDrawShapeGlyphEffectSize, "f3dxDrawShapeGlyph"},
};

struct HandleRow {
    uint32_t    effect;
    const char* name;
};
// Entry i fills m_handles[i], so the rows follow the Handle enum, and the kUnused slot and later
// slots stay null.
constexpr HandleRow kHandles[f3dxFontRenderer::kUnused] = {
    {f3dxFontRenderer::kEffectPrim, "c_transform"}, {f3dxFontRenderer::kEffectFont, "c_transform"},
    {f3dxFontRenderer::kEffectGlyph, "c_transform"}, {f3dxFontRenderer::kEffectFont, "t_font"},
    {f3dxFontRenderer::kEffectGlyph, "t_texture"},
};

}  // namespace
}  // namespace f3dx_font_renderer

// The two sizes are ignored here. A null pool or device stops construction early and leaves the
// remaining members null, which the destructor accepts.
f3dxFontRenderer::f3dxFontRenderer(f3dxEffectPool* pool, uint32_t, uint32_t) : m_pool(pool) {
    namespace rows = f3dx_font_renderer;
    if (!m_pool) return;
    m_pool->AddRef();
    m_device = m_pool->GetDevice();
    if (!m_device) return;
    m_device->AddRef();
    for (uint32_t i = 0; i < kFormatCount; ++i) {
        const rows::FormatRow& row = rows::kFormats[i];
        m_formats[i] = m_device->GetStreamFormats().Create(row.elements, row.count, rows::kStreamClass, -1);
    }
    for (uint32_t i = 0; i < kBatchCount; ++i) {
        const rows::BatchRow& row = rows::kBatches[i];
        // Each batch takes its own reference on its format, so the format array and the batches
        // release separately.
        m_batches[i] = {m_formats[row.format], row.primitive, row.vertices, row.mode, nullptr};
        if (m_batches[i].format) m_batches[i].format->AddRef();
    }
    for (uint32_t i = 0; i < kEffectCount; ++i) {
        const rows::EffectRow& row = rows::kEffects[i];
        m_effects[i] = f3dxEffectFile::Load(m_pool, row.bytes, *row.size, false, nullptr);
        // A failed load is reported and construction goes on; that effect stays null, and its
        // handles below are left unset.
        if (!m_effects[i])
            ReportMessage(kReportError, nullptr, "A drawing effect did not load", row.name, 0, __FILE__, __LINE__,
                          "f3dxFontRenderer::f3dxFontRenderer");
    }
    for (uint32_t i = 0; i < kUnused; ++i)
        if (f3dxEffect* e = m_effects[rows::kHandles[i].effect])
            m_handles[i] = e->FindParameter(nullptr, rows::kHandles[i].name, true);
    // The back buffer's size is used when there is one, and otherwise the device's target size.
    const f3dSurface* target = m_device->GetBackBufferSurface();
    if (target) SetScreenSize(target->GetWidth(), target->GetHeight());
    else SetScreenSize(m_device->GetTargetWidth(), m_device->GetTargetHeight());
}

f3dxFontRenderer::~f3dxFontRenderer() {
    m_cleared[1] = 0;
    // The effects drop their references before the pool drops its own.
    for (f3dxEffect*& e : m_effects) {
        if (e) e->Release();
        e = nullptr;
    }
    if (m_pool) m_pool->Release();
    m_pool = nullptr;
    for (f3dVertexStreamFormat*& f : m_formats) {
        if (f) f->Release();
        f = nullptr;
    }
    for (f3dxShapeBatch& b : m_batches) {
        if (b.buffer) {
            // No stream slot may keep a buffer that is going away.
            for (uint32_t slot = 0; m_device && slot < kf3dVertexStreamSlots; ++slot)
                if (m_device->GetStreamBuffer(slot) == b.buffer) m_device->SetStreamSource(slot, nullptr, 0);
            b.buffer->Release();
            b.buffer = nullptr;
        }
        if (b.format) b.format->Release();
        b.format = nullptr;
    }
    // The device goes last because the stream-slot loop above uses it.
    if (m_device) m_device->Release();
    m_device = nullptr;
}

void f3dxFontRenderer::SetScreenSize(uint32_t width, uint32_t height) {
    m_screenWidth = width;
    m_screenHeight = height;
    // For example, 1280 by 720 gives a half size of (640, 360, 0, 0) and a scale of 1/640 and
    // 1/360 in the first two lanes.
    m_halfSize[0] = float(width) / 2.0f;
    m_halfSize[1] = float(height) / 2.0f;
    m_halfSize[2] = m_halfSize[3] = 0.0f;
    for (int i = 0; i < 4; ++i) m_scale[i] = 1.0f / m_halfSize[i];
}

void f3dxFontRenderer::SetViewportScale(float size) {
    // Works from the stored width and height rather than m_halfSize, so SetOffset does not affect
    // it: size 2 at a width of 1280 gives 2 / 640.
    m_scale[0] = size / (float(m_screenWidth) / 2.0f);
    m_scale[1] = size / (float(m_screenHeight) / 2.0f);
    m_scale[2] = m_scale[3] = 0.0f;
}

void f3dxFontRenderer::SetOffset(const float offset[4]) {
    // Null is ignored, and the scale vector is not recomputed, so it keeps its earlier values.
    if (!offset) return;
    for (int i = 0; i < 4; ++i) m_halfSize[i] = offset[i];
}
