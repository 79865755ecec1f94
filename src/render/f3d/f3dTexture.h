// Textures and surfaces. Both exist without their Direct3D objects, which
// are made on first use and, in the default pool, released before a device
// reset and made again after. Recyclable default-pool objects go to the
// device's stores instead of being destroyed.
#pragma once
#include <cstdint>

#include "render/f3d/f3dDeviceObject.h"

namespace platform::gpu {
class Object;
class Texture;
class CubeTexture;
class Surface;
struct LockedRect;
}  // namespace platform::gpu

// Texture flags.
constexpr uint16_t kf3dTextureDepth = 0x1;
constexpr uint16_t kf3dTextureRenderTarget = 0x6;
constexpr uint16_t kf3dTextureRecyclable = 0x10;
constexpr uint16_t kf3dTextureDynamic = 0x20;

// Surface kind flags.
constexpr uint16_t kf3dSurfaceDepthStencil = 0x1;
constexpr uint16_t kf3dSurfaceRenderTarget = 0x6;
constexpr uint16_t kf3dSurfaceRecyclable = 0x10;

enum f3dTextureKind : uint8_t { kf3dTexture2D = 1, kf3dTextureVolume = 2, kf3dTextureCube = 3 };

class f3dTexture;
class f3dTextureBinding;

class f3dSurface : public f3dDeviceObject {
public:
    // Makes the Direct3D surface when missing: a level surface takes its
    // texture's level, a depth or render-target surface is taken from the
    // device's recycled store or created. False without one.
    bool EnsureCreated();
    // Locks the whole surface for the CPU; false when it has no memory or
    // is locked already.
    bool Lock(platform::gpu::LockedRect* out, bool readOnly);
    void Unlock();

    f3dTexture* GetTexture() const { return m_texture; }
    platform::gpu::Surface* GetNative() const { return m_native; }
    uint16_t GetWidth() const { return m_width; }
    uint16_t GetHeight() const { return m_height; }
    uint32_t GetFormat() const { return m_format; }
    uint32_t GetLevel() const { return m_level; }
    uint32_t GetFace() const { return m_face; }
    uint32_t GetMultisampleCount() const { return m_multisample; }
    uint16_t GetKind() const { return m_kind; }
    bool IsExternal() const { return m_external; }
    bool IsBackBuffer() const { return m_external; }

    void ReleaseNative() override;
    void ReleaseForReset() override;
    uint32_t GetMemorySize() const override;
    bool HasNative() const override { return m_native != nullptr; }

private:
    friend class f3dDevice;
    friend class f3dTexture;
    friend class f3dObjectPool<f3dSurface>;
    f3dSurface(f3dDevice* device, f3dTexture* texture, uint32_t format, uint32_t width, uint32_t height,
               uint32_t multisample, uint16_t kind);
    ~f3dSurface() override;
    void Destroy() override;
    void SetNative(platform::gpu::Surface* native);  // takes the reference given

    f3dTexture*             m_texture;
    f3dSurface*             m_nextLevel = nullptr;  // the texture's list of level surfaces
    platform::gpu::Surface* m_native = nullptr;
    uint16_t                m_width;
    uint16_t                m_height;
    uint8_t                 m_format;
    uint8_t                 m_level = 0;
    uint8_t                 m_face = 0;
    uint8_t                 m_multisample;
    bool                    m_external = false;  // the Direct3D surface is not this object's (the back buffer)
    bool                    m_locked = false;
    uint16_t                m_kind;
};

class f3dTexture : public f3dDeviceObject {
public:
    // The surface of a face and level (one more reference), made on first
    // request; null for a face or level outside the texture.
    f3dSurface* GetSurface(uint32_t face, uint32_t level);
    bool EnsureCreated();
    // Exchanges the Direct3D objects of the two textures; the level
    // surfaces of both take their new levels.
    void Swap(f3dTexture* other);
    // Locks a level (and face) for the CPU: the bits, with the row pitch in
    // *pitch; null outside the texture or when it cannot be locked.
    void* Lock(uint32_t face, uint32_t level, int32_t* pitch, bool readOnly);
    void Unlock(uint32_t face, uint32_t level);

    uint16_t GetWidth() const { return m_width; }
    uint16_t GetHeight() const { return m_height; }
    uint16_t GetDepth() const { return m_depth; }
    uint16_t GetFlags() const { return m_flags; }
    uint32_t GetFormat() const { return m_format; }
    uint32_t GetLevelCount() const { return m_levels; }
    uint32_t GetKind() const { return m_kind; }
    uint32_t GetFaceCount() const { return m_kind == kf3dTextureCube ? 6 : 1; }
    f3dTextureBinding* GetBindings() const { return m_bindings; }
    platform::gpu::Object* GetNative() const { return m_native; }
    bool IsDefaultPool() const { return (m_flags & (kf3dTextureRenderTarget | kf3dTextureDynamic)) != 0; }

    void ReleaseNative() override;
    void ReleaseForReset() override;
    uint32_t GetMemorySize() const override;
    bool HasNative() const override { return m_native != nullptr; }

    // The full mip chain of an edge: floor(log2(edge)) + 1.
    static uint32_t FullChain(uint32_t edge);

private:
    friend class f3dDevice;
    friend class f3dSurface;
    friend class f3dObjectPool<f3dTexture>;
    f3dTexture(f3dDevice* device, uint32_t kind, uint32_t format, uint32_t width, uint32_t height, uint32_t depth,
               uint32_t levels, uint16_t flags);
    ~f3dTexture() override;
    void Destroy() override;
    void SetNative(platform::gpu::Object* native);  // takes the reference given
    void RefreshSurfaces();
    platform::gpu::Surface* GetLevelNative(uint32_t face, uint32_t level) const;  // one reference, or null
    void RemoveSurface(f3dSurface* surface);

    platform::gpu::Object* m_native = nullptr;
    f3dSurface*            m_surfaces = nullptr;
    f3dTextureBinding*     m_bindings = nullptr;  // the bindings that sample this texture
    uint16_t               m_width;
    uint16_t               m_height;
    uint16_t               m_depth;
    uint16_t               m_flags;
    uint8_t                m_format;
    uint8_t                m_levels;
    uint8_t                m_kind;
};
