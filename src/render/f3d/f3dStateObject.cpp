/*
 * Packs state descriptions into keys that normalise fields with no effect, so descriptions that
 * differ only there share one cached device object. It also ends state objects: the last Release
 * calls Destroy, which notifies the device and returns the object to its pool. The destructors and
 * ReleaseBlocks free the platform state blocks.
 */
#include "render/f3d/f3dStateObject.h"

#include <cstring>

#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dDeviceObject.h"

// ---------------------------------------------------------------------------
// Key packing

namespace {

// Copying the bytes keeps the sign and the payload, so 0.0 and -0.0 give different key bits.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace

f3dBlendKey f3dPackBlendKey(const f3dBlendDesc& d) {
    uint32_t enables = 0;
    for (uint32_t i = 0; i < 4; ++i)
        if (d.blendEnable[i]) enables |= 1u << i;
    uint32_t colourOp = d.colourOp, src = d.srcColour, dest = d.destColour;
    uint32_t alphaOp = d.alphaOp, srcA = d.srcAlpha, destA = d.destAlpha;
    // With no target blending, the ops and factors cannot matter, so they take fixed values and
    // every such description shares one key.
    if (enables == 0) {
        colourOp = alphaOp = kf3dBlendOpAdd;
        src = srcA = kf3dBlendOne;
        dest = destA = kf3dBlendZero;
    }
    const uint32_t alphaFunc = d.alphaTestEnable ? (d.alphaTestFunc & 7u) : uint32_t(kf3dCompareAlways);
    f3dBlendKey key;
    // The defaults pack as alpha function 7 in bits 1-3 (0xE), colour source 1 at bit 11 (0x800)
    // and alpha source 1 at bit 22 (0x400000), giving word 0x40080E. Each field is masked to its
    // width.
    key.word = (d.alphaToCoverage ? 1u : 0u) | alphaFunc << 1 | enables << 4 | (colourOp & 7u) << 8 |
               (src & 15u) << 11 | (dest & 15u) << 15 | (alphaOp & 7u) << 19 | (srcA & 15u) << 22 |
               (destA & 15u) << 26;
    for (uint32_t i = 0; i < 4; ++i) key.writeMask[i] = d.writeMask[i];
    return key;
}

f3dDepthStencilKey f3dPackDepthStencilKey(const f3dDepthStencilDesc& d) {
    uint32_t write = d.depthWrite ? 1u : 0u, func = d.depthFunc & 7u;
    // Depth off packs as no write and Always. Stencil off, below, packs Keep and Always, but the
    // read and write masks still enter the key.
    if (!d.depthEnable) {
        write = 0;
        func = kf3dCompareAlways;
    }
    uint32_t front[4] = {d.frontFail, d.frontDepthFail, d.frontPass, d.frontFunc};
    uint32_t back[4] = {d.backFail, d.backDepthFail, d.backPass, d.backFunc};
    if (!d.stencilEnable) {
        front[0] = front[1] = front[2] = back[0] = back[1] = back[2] = kf3dStencilKeep;
        front[3] = back[3] = kf3dCompareAlways;
    }
    f3dDepthStencilKey key;
    key.word = write | func << 1;
    for (uint32_t i = 0; i < 4; ++i) {
        key.word |= (front[i] & 7u) << (4 + 3 * i);
        key.word |= (back[i] & 7u) << (16 + 3 * i);
    }
    key.word |= (d.flag0 ? 1u : 0u) << 28 | (d.flag1 ? 1u : 0u) << 29 | (d.flag2 ? 1u : 0u) << 30;
    key.readMask = d.stencilReadMask;
    key.writeMask = d.stencilWriteMask;
    return key;
}

f3dRasterKey f3dPackRasterKey(const f3dRasterDesc& d) {
    f3dRasterKey key;
    key.depthBias = FloatBits(d.depthBias);
    key.slopeScaledDepthBias = FloatBits(d.slopeScaledDepthBias);
    key.mode = (d.fillMode & 3u) | (d.cullMode & 3u) << 2;
    return key;
}

bool f3dRasterKey::operator<(const f3dRasterKey& o) const { return std::memcmp(this, &o, sizeof(*this)) < 0; }

f3dSamplerKey f3dPackSamplerKey(const f3dSamplerDesc& d, uint32_t deviceMaxAnisotropy, float globalMipBias) {
    uint32_t filter = d.filter & 15u;
    uint32_t anisotropy = 1;
    // Only an anisotropic filter keeps an anisotropy: the smaller of the description's and the
    // device's, raised to at least 1. A request of 16 on a device with 8 gives 8, and 0 gives 1.
    if (filter == kf3dFilterAnisotropic) {
        anisotropy = d.maxAnisotropy < deviceMaxAnisotropy ? d.maxAnisotropy : deviceMaxAnisotropy;
        if (anisotropy < 1) anisotropy = 1;
    }
    float bias = d.mipBias;
    // Equal highest and most detailed mip levels drop the description's bias and, for filters
    // below anisotropic, the mip-linear bit, so filter 7 becomes 6. The global bias is still added
    // afterwards.
    if (d.maxMipLevel == d.minMipLevel) {
        bias = 0.0f;
        if (filter < kf3dFilterAnisotropic) filter &= ~uint32_t(kf3dFilterMipLinear);
    }
    bias += globalMipBias;
    const bool border = d.addressU == kf3dAddressBorder || d.addressV == kf3dAddressBorder ||
                        d.addressW == kf3dAddressBorder;
    f3dSamplerKey key;
    key.word = filter | (d.addressU & 7u) << 4 | (d.addressV & 7u) << 7 | (d.addressW & 7u) << 10 |
               (anisotropy & 31u) << 13 | (d.maxMipLevel & 15u) << 18 | (d.minMipLevel & 15u) << 22 |
               (d.field0 & 15u) << 26 | (d.field1 & 3u) << 30;
    key.mipBias = FloatBits(bias);
    // The border colour is keyed only when some axis uses border addressing, so it cannot split
    // samplers that are otherwise equal.
    key.borderColour = border ? d.borderColour : 0;
    return key;
}

bool f3dSamplerKey::operator<(const f3dSamplerKey& o) const {
    if (word != o.word) return word < o.word;
    if (mipBias != o.mipBias) return mipBias < o.mipBias;
    return borderColour < o.borderColour;
}

// ---------------------------------------------------------------------------
// Objects

void f3dStateObject::Release() {
    if (--m_refs == 0) Destroy();
}

namespace {

void ReleaseBlock(platform::gpu::StateBlock*& block) {
    if (block) block->Release();
    block = nullptr;
}

template <class T>
void DestroyStateObject(T* object) {
    // The device is told before the object goes back to its pool.
    if (f3dDevice* device = object->GetDevice()) device->OnStateObjectDestroyed(object);
    f3dObjectPool<T>::Delete(object);
}

}  // namespace

f3dBlendState::~f3dBlendState() { ReleaseBlock(m_block); }
// Nulling the pointer after the release lets the destructor run after ReleaseBlocks without
// releasing the block a second time.
void f3dBlendState::ReleaseBlocks() { ReleaseBlock(m_block); }
void f3dBlendState::Destroy() { DestroyStateObject(this); }

f3dDepthStencilState::~f3dDepthStencilState() { ReleaseBlock(m_block); }
void f3dDepthStencilState::ReleaseBlocks() { ReleaseBlock(m_block); }
void f3dDepthStencilState::Destroy() { DestroyStateObject(this); }

f3dRasterState::~f3dRasterState() { ReleaseBlock(m_block); }
void f3dRasterState::ReleaseBlocks() { ReleaseBlock(m_block); }
void f3dRasterState::Destroy() { DestroyStateObject(this); }

f3dSamplerState::~f3dSamplerState() { ReleaseBlocks(); }
void f3dSamplerState::ReleaseBlocks() {
    for (platform::gpu::StateBlock*& block : m_blocks) ReleaseBlock(block);
}
void f3dSamplerState::Destroy() { DestroyStateObject(this); }
