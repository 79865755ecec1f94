// Immutable, shared fixed-function state objects and texture bindings.
// A state object is made by the device's factory for its kind from a
// description (f3dStateDesc.h); equal descriptions share one object, found
// by its packed key in the device's cache. Each owns the recorded state
// block that applies its whole state in one call (sampler states: one
// block per sampler slot, recorded on first use there).
//
// A texture binding is what a sampler slot holds: a sampler state with a
// texture, linked into the texture's list of bindings.
#pragma once
#include <cstdint>

#include "render/f3d/f3dStateDesc.h"

namespace platform::gpu {
class StateBlock;
}  // namespace platform::gpu

class f3dDevice;
class f3dTexture;

// Sampler slots: 16 pixel samplers, then 4 vertex samplers.
constexpr uint32_t kf3dPixelSamplerSlots = 16;
constexpr uint32_t kf3dVertexSamplerSlots = 4;
constexpr uint32_t kf3dSamplerSlots = kf3dPixelSamplerSlots + kf3dVertexSamplerSlots;

// Common to the four kinds: a 16-bit reference count starting at 1; the
// last release removes the object from its device's cache and destroys it.
class f3dStateObject {
public:
    f3dStateObject(const f3dStateObject&) = delete;
    f3dStateObject& operator=(const f3dStateObject&) = delete;

    void AddRef() { ++m_refs; }
    void Release();
    uint16_t GetRefCount() const { return m_refs; }
    // Null once the device has gone.
    f3dDevice* GetDevice() const { return m_device; }

protected:
    explicit f3dStateObject(f3dDevice* device) : m_device(device) {}
    virtual ~f3dStateObject() = default;
    // Drops the recorded blocks (before a device reset, or when the device goes).
    virtual void ReleaseBlocks() = 0;
    // Removes the object from its device's cache, then destroys it.
    virtual void Destroy() = 0;

    friend class f3dDevice;
    f3dDevice* m_device;
    uint16_t   m_refs = 1;
};

class f3dBlendState : public f3dStateObject {
public:
    const f3dBlendKey& GetKey() const { return m_key; }
    bool GetAlphaToCoverage() const { return (m_key.word & 1u) != 0; }
    // The recorded block; null when it could not be recorded.
    platform::gpu::StateBlock* GetBlock() const { return m_block; }

private:
    friend class f3dDevice;
    template <class T>
    friend class f3dObjectPool;
    f3dBlendState(f3dDevice* device, const f3dBlendKey& key) : f3dStateObject(device), m_key(key) {}
    ~f3dBlendState() override;
    void ReleaseBlocks() override;
    void Destroy() override;

    f3dBlendKey                m_key;
    platform::gpu::StateBlock* m_block = nullptr;
};

class f3dDepthStencilState : public f3dStateObject {
public:
    const f3dDepthStencilKey& GetKey() const { return m_key; }
    platform::gpu::StateBlock* GetBlock() const { return m_block; }

private:
    friend class f3dDevice;
    template <class T>
    friend class f3dObjectPool;
    f3dDepthStencilState(f3dDevice* device, const f3dDepthStencilKey& key) : f3dStateObject(device), m_key(key) {}
    ~f3dDepthStencilState() override;
    void ReleaseBlocks() override;
    void Destroy() override;

    f3dDepthStencilKey         m_key;
    platform::gpu::StateBlock* m_block = nullptr;
};

class f3dRasterState : public f3dStateObject {
public:
    const f3dRasterKey& GetKey() const { return m_key; }
    platform::gpu::StateBlock* GetBlock() const { return m_block; }

private:
    friend class f3dDevice;
    template <class T>
    friend class f3dObjectPool;
    f3dRasterState(f3dDevice* device, const f3dRasterKey& key) : f3dStateObject(device), m_key(key) {}
    ~f3dRasterState() override;
    void ReleaseBlocks() override;
    void Destroy() override;

    f3dRasterKey               m_key;
    platform::gpu::StateBlock* m_block = nullptr;
};

class f3dSamplerState : public f3dStateObject {
public:
    const f3dSamplerKey& GetKey() const { return m_key; }
    // The block of a sampler slot (0-19); null until first used there.
    platform::gpu::StateBlock* GetBlock(uint32_t slot) const {
        return slot < kf3dSamplerSlots ? m_blocks[slot] : nullptr;
    }

private:
    friend class f3dDevice;
    template <class T>
    friend class f3dObjectPool;
    f3dSamplerState(f3dDevice* device, const f3dSamplerKey& key) : f3dStateObject(device), m_key(key) {}
    ~f3dSamplerState() override;
    void ReleaseBlocks() override;
    void Destroy() override;

    f3dSamplerKey              m_key;
    platform::gpu::StateBlock* m_blocks[kf3dSamplerSlots] = {};
};

// A sampler state with a texture; holds one reference on each. Made and
// released through f3dDevice::CreateTextureBinding/ReleaseTextureBinding.
class f3dTextureBinding {
public:
    f3dTextureBinding(const f3dTextureBinding&) = delete;
    f3dTextureBinding& operator=(const f3dTextureBinding&) = delete;

    void AddRef() { ++m_refs; }
    uint16_t GetRefCount() const { return m_refs; }
    f3dTexture* GetTexture() const { return m_texture; }
    f3dSamplerState* GetSamplerState() const { return m_sampler; }
    // The next binding of the same texture.
    f3dTextureBinding* GetNextOfTexture() const { return m_next; }

private:
    friend class f3dDevice;
    friend class f3dTexture;
    template <class T>
    friend class f3dObjectPool;
    f3dTextureBinding(f3dTexture* texture, f3dSamplerState* sampler) : m_texture(texture), m_sampler(sampler) {}
    ~f3dTextureBinding() = default;

    f3dTexture*        m_texture;
    f3dSamplerState*   m_sampler;
    f3dTextureBinding* m_prev = nullptr;  // the texture's list
    f3dTextureBinding* m_next = nullptr;
    uint16_t           m_refs = 1;
};
