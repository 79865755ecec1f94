/*
 * Manages the lazy Direct3D objects behind textures, their level surfaces, and standalone depth
 * and render-target surfaces. EnsureCreated makes a native object on first use, taking a
 * default-pool one from the device's recycled store when it can. SetNative and RefreshSurfaces
 * then give each level surface its own reference to its level, and ReleaseNative undoes this,
 * level surfaces first. A level surface sits in its texture's singly linked list and holds one
 * texture reference. Memory goes to the device through CountAllocation and CountRelease, both
 * sized by GetMemorySize, which is 0 without a native object, so each must run while m_native is
 * set.
 */
#include "render/f3d/f3dTexture.h"

#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"

namespace gpu = platform::gpu;

namespace {

// Edge of a mip level, at least 1: edge 100 at level 3 is 12, and edge 4 at level 5 is 0, so 1; a
// level of 32 or more gives 1 without an undefined shift.
uint32_t LevelEdge(uint32_t edge, uint32_t level) {
    const uint32_t v = level < 32 ? edge >> level : 0;
    return v ? v : 1;
}

// Bytes of one level of a format: blocks times bytes per block.
uint32_t LevelBytes(uint32_t format, uint32_t width, uint32_t height) {
    // Each dimension is shifted by the format's block shift and clamped to one block: with shift 2
    // and 8 bytes per block, 64x32 gives 16*8*8 = 1024 bytes.
    const uint32_t w = LevelEdge(width, f3dFormatBlockShiftX(format));
    const uint32_t h = LevelEdge(height, f3dFormatBlockShiftY(format));
    return w * h * f3dFormatBytesPerBlock(format);
}

}  // namespace

// ---------------------------------------------------------------------------
// Surfaces

f3dSurface::f3dSurface(f3dDevice* device, f3dTexture* texture, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t multisample, uint16_t kind)
    : f3dDeviceObject(device),
      m_texture(texture),
      m_width(static_cast<uint16_t>(width)),
      m_height(static_cast<uint16_t>(height)),
      m_format(static_cast<uint8_t>(format)),
      m_multisample(static_cast<uint8_t>(multisample)),
      m_kind(kind) {}

f3dSurface::~f3dSurface() = default;

void f3dSurface::Destroy() {
    ReleaseNative();
    if (f3dDevice* device = GetDevice()) device->OnObjectDestroyed(this);
    // The texture pointer is saved before the pool frees this object, and the texture reference
    // from GetSurface is dropped last, after unlinking, so a texture destroyed by it no longer
    // finds this surface in its list.
    f3dTexture* texture = m_texture;
    if (texture) texture->RemoveSurface(this);
    f3dObjectPool<f3dSurface>::Delete(this);
    if (texture) texture->Release();
}

void f3dSurface::SetNative(gpu::Surface* native) {
    // Drops the previous reference before taking the given one; the device is told of every
    // change, including to null.
    if (m_native) m_native->Release();
    m_native = native;
    if (f3dDevice* device = GetDevice()) device->OnSurfaceChanged(this);
}

uint32_t f3dSurface::GetMemorySize() const {
    // Level surfaces are counted with their texture, the back buffer by the platform.
    if (!m_native || m_texture || m_external) return 0;
    return LevelBytes(m_format, m_width, m_height);
}

bool f3dSurface::EnsureCreated() {
    if (m_native) return true;
    f3dDevice* device = GetDevice();
    if (!device || m_external) return false;
    // A level surface has no Direct3D object of its own; it exists only as a level of its created
    // texture.
    if (m_texture) {
        if (!m_texture->EnsureCreated()) return false;
        // Making the texture gave its level surfaces their levels.
        if (!m_native) m_native = m_texture->GetLevelNative(m_face, m_level);
        return m_native != nullptr;
    }
    // Only depth-stencil or render-target surfaces can be made alone; when both bits are set,
    // depth-stencil usage is chosen below.
    if (!(m_kind & (kf3dSurfaceDepthStencil | kf3dSurfaceRenderTarget))) return false;
    const uint32_t format = f3dFormatToD3D(m_format);
    const uint32_t usage = (m_kind & kf3dSurfaceDepthStencil) ? gpu::kUsageDepthStencil : gpu::kUsageRenderTarget;
    // A multisample count m becomes the non-maskable type with quality m - 1 (count 4 gives
    // quality 3); 0 means none.
    const uint32_t msType = m_multisample ? gpu::kMultisampleNonMaskable : gpu::kMultisampleNone;
    const uint32_t msQuality = m_multisample ? m_multisample - 1u : 0;
    gpu::Surface* native = device->TakeRecycledSurface(format, usage, msType, msQuality, m_width, m_height);
    if (!native) {
        const gpu::Result r =
            usage == gpu::kUsageDepthStencil
                ? device->GetNative()->CreateDepthStencilSurface(m_width, m_height, format, msType, msQuality, false,
                                                                 &native)
                : device->GetNative()->CreateRenderTarget(m_width, m_height, format, msType, msQuality, false, &native);
        if (r != gpu::kOk) return false;
    }
    // m_native is set before counting because GetMemorySize returns 0 without it.
    m_native = native;
    device->CountAllocation(GetMemorySize());
    return true;
}

void f3dSurface::ReleaseNative() {
    if (!m_native) return;
    f3dDevice* device = GetDevice();
    // A locked surface is unlocked before its object goes, keeping the device's lock and unlock
    // counts paired.
    if (m_locked) Unlock();
    if (device) device->OnSurfaceReleased(this);
    // Level surfaces, the back buffer and surfaces without a device only drop their reference:
    // their memory is counted elsewhere or not at all.
    if (m_texture || m_external || !device) {
        m_native->Release();
        m_native = nullptr;
        return;
    }
    // Counted while m_native is still set; recyclable surfaces then go to the device's store
    // instead of being released.
    device->CountRelease(GetMemorySize());
    gpu::Surface* native = m_native;
    m_native = nullptr;
    if (m_kind & kf3dSurfaceRecyclable) device->RecycleSurface(native);
    else native->Release();
}

void f3dSurface::ReleaseForReset() {
    if (m_external) return;
    // A level surface goes only when its texture is in the default pool; a standalone one only
    // when it is depth-stencil or render target.
    if (m_texture ? m_texture->IsDefaultPool() : (m_kind & (kf3dSurfaceDepthStencil | kf3dSurfaceRenderTarget)) != 0)
        ReleaseNative();
}

bool f3dSurface::Lock(gpu::LockedRect* out, bool readOnly) {
    if (m_locked || !out || !EnsureCreated()) return false;
    if (m_native->LockRect(out, nullptr, readOnly ? static_cast<uint32_t>(gpu::kLockReadOnly) : 0u) != gpu::kOk) return false;
    m_locked = true;
    GetDevice()->CountLock();
    return true;
}

void f3dSurface::Unlock() {
    if (!m_locked) return;
    m_locked = false;
    if (m_native) m_native->UnlockRect();
    if (f3dDevice* device = GetDevice()) device->CountUnlock();
}

// ---------------------------------------------------------------------------
// Textures

uint32_t f3dTexture::FullChain(uint32_t edge) {
    // Counts halvings until the edge is 1: 256 gives 9, 300 gives 9 (300, 150, 75, 37, 18, 9, 4,
    // 2, 1), and 0 or 1 gives 1.
    uint32_t levels = 1;
    while (edge > 1) {
        edge >>= 1;
        ++levels;
    }
    return levels;
}

f3dTexture::f3dTexture(f3dDevice* device, uint32_t kind, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t depth, uint32_t levels, uint16_t flags)
    : f3dDeviceObject(device),
      m_width(static_cast<uint16_t>(width)),
      m_height(static_cast<uint16_t>(height)),
      m_depth(static_cast<uint16_t>(depth)),
      m_flags(flags),
      m_format(static_cast<uint8_t>(format)),
      m_levels(static_cast<uint8_t>(levels)),
      m_kind(static_cast<uint8_t>(kind)) {}

f3dTexture::~f3dTexture() = default;

void f3dTexture::Destroy() {
    ReleaseNative();
    if (f3dDevice* device = GetDevice()) device->OnObjectDestroyed(this);
    f3dObjectPool<f3dTexture>::Delete(this);
}

uint32_t f3dTexture::GetMemorySize() const {
    if (!m_native) return 0;
    uint32_t bytes = 0;
    // With shift 0 and 4 bytes per block, a 256x256 texture of 3 levels is 262144 + 65536 + 16384
    // = 344064 bytes; a cube counts six times that. Depth is not counted.
    for (uint32_t level = 0; level < m_levels; ++level)
        bytes += LevelBytes(m_format, LevelEdge(m_width, level), LevelEdge(m_height, level));
    return m_kind == kf3dTextureCube ? bytes * 6 : bytes;
}

gpu::Surface* f3dTexture::GetLevelNative(uint32_t face, uint32_t level) const {
    if (!m_native) return nullptr;
    gpu::Surface* surface = nullptr;
    const gpu::Result r = m_kind == kf3dTextureCube
                              ? static_cast<gpu::CubeTexture*>(m_native)->GetCubeMapSurface(face, level, &surface)
                              : static_cast<gpu::Texture*>(m_native)->GetSurfaceLevel(level, &surface);
    return r == gpu::kOk ? surface : nullptr;
}

void f3dTexture::RefreshSurfaces() {
    // Each level surface gets a fresh reference to its level, or null when the texture has no
    // native object; SetNative releases the one it held.
    for (f3dSurface* s = m_surfaces; s; s = s->m_nextLevel) s->SetNative(GetLevelNative(s->m_face, s->m_level));
}

void f3dTexture::RemoveSurface(f3dSurface* surface) {
    // Walks the links, not the nodes, so removing the head needs no special case; an unlisted
    // surface is left as is.
    for (f3dSurface** link = &m_surfaces; *link; link = &(*link)->m_nextLevel) {
        if (*link != surface) continue;
        *link = surface->m_nextLevel;
        surface->m_nextLevel = nullptr;
        return;
    }
}

f3dSurface* f3dTexture::GetSurface(uint32_t face, uint32_t level) {
    if (face >= GetFaceCount() || level >= m_levels) return nullptr;
    for (f3dSurface* s = m_surfaces; s; s = s->m_nextLevel) {
        if (s->m_face != face || s->m_level != level) continue;
        s->AddRef();
        return s;
    }
    f3dDevice* device = GetDevice();
    if (!device) return nullptr;
    // The kind is the texture's flags without the recyclable bit, so a level surface never enters
    // the device's surface store; the depth and render-target bits carry over, having the same
    // values in both flag sets.
    f3dSurface* surface =
        f3dObjectPool<f3dSurface>::New(device, this, m_format, LevelEdge(m_width, level), LevelEdge(m_height, level),
                                       0u, static_cast<uint16_t>(m_flags & ~kf3dTextureRecyclable));
    if (!surface) return nullptr;
    surface->m_face = static_cast<uint8_t>(face);
    surface->m_level = static_cast<uint8_t>(level);
    surface->m_nextLevel = m_surfaces;
    m_surfaces = surface;
    AddRef();  // the surface holds its texture
    device->m_surfaces.Add(surface);
    // The level is taken directly, not through SetNative, so no change is reported for a new
    // surface; it stays null until the texture is made.
    surface->m_native = GetLevelNative(face, level);
    return surface;
}

bool f3dTexture::EnsureCreated() {
    if (m_native) return true;
    f3dDevice* device = GetDevice();
    if (!device || m_kind == kf3dTextureVolume) return false;
    uint32_t usage = 0;
    uint32_t pool = gpu::kPoolManaged;
    // Render target wins over dynamic; both go in the default pool, and anything else goes in the
    // managed pool with no usage.
    if (m_flags & kf3dTextureRenderTarget) {
        usage = gpu::kUsageRenderTarget;
        pool = gpu::kPoolDefault;
    } else if (m_flags & kf3dTextureDynamic) {
        usage = gpu::kUsageDynamic;
        pool = gpu::kPoolDefault;
    }
    const uint32_t format = f3dFormatToD3D(m_format);
    gpu::Object* native = nullptr;
    if (pool == gpu::kPoolDefault) native = device->TakeRecycledTexture(m_kind, format, usage, m_width, m_height, m_levels);
    if (!native) {
        if (m_kind == kf3dTextureCube) {
            gpu::CubeTexture* cube = nullptr;
            // A cube is made from the width alone.
            if (device->GetNative()->CreateCubeTexture(m_width, m_levels, usage, format, pool, &cube) == gpu::kOk)
                native = cube;
        } else {
            gpu::Texture* flat = nullptr;
            if (device->GetNative()->CreateTexture(m_width, m_height, m_levels, usage, format, pool, &flat) == gpu::kOk)
                native = flat;
        }
    }
    if (!native) return false;
    // SetNative gives the level surfaces their levels, and it must run before counting, which
    // needs m_native set.
    SetNative(native);
    device->CountAllocation(GetMemorySize());
    return true;
}

void f3dTexture::SetNative(gpu::Object* native) {
    // Only EnsureCreated calls this, after finding m_native null, so no earlier reference is
    // dropped.
    m_native = native;
    RefreshSurfaces();
    if (f3dDevice* device = GetDevice()) device->OnTextureChanged(this);
}

void f3dTexture::ReleaseNative() {
    if (!m_native) return;
    f3dDevice* device = GetDevice();
    // Counted first, while GetMemorySize is non-zero; the level surfaces then drop their
    // references to its levels before the texture's own goes.
    if (device) device->CountRelease(GetMemorySize());
    for (f3dSurface* s = m_surfaces; s; s = s->m_nextLevel) s->ReleaseNative();
    gpu::Object* native = m_native;
    m_native = nullptr;
    if (device && (m_flags & kf3dTextureRecyclable) && IsDefaultPool()) device->RecycleTexture(native, m_kind);
    else native->Release();
}

void f3dTexture::ReleaseForReset() {
    // Managed-pool textures keep their objects across a reset.
    if (IsDefaultPool()) ReleaseNative();
}

void f3dTexture::Swap(f3dTexture* other) {
    if (!other || other == this || other->m_kind != m_kind) return;
    gpu::Object* native = m_native;
    m_native = other->m_native;
    other->m_native = native;
    // Each texture's level surfaces take levels of the object it now holds.
    RefreshSurfaces();
    other->RefreshSurfaces();
    if (f3dDevice* device = GetDevice()) {
        device->OnTextureChanged(this);
        device->OnTextureChanged(other);
    }
}

// Unlike a surface, a texture keeps no locked state, so each Lock needs an Unlock of the same face
// and level.
void* f3dTexture::Lock(uint32_t face, uint32_t level, int32_t* pitch, bool readOnly) {
    if (face >= GetFaceCount() || level >= m_levels || !EnsureCreated()) return nullptr;
    gpu::LockedRect locked;
    const uint32_t flags = readOnly ? static_cast<uint32_t>(gpu::kLockReadOnly) : 0u;
    const gpu::Result r =
        m_kind == kf3dTextureCube
            ? static_cast<gpu::CubeTexture*>(m_native)->LockRect(face, level, &locked, nullptr, flags)
            : static_cast<gpu::Texture*>(m_native)->LockRect(level, &locked, nullptr, flags);
    if (r != gpu::kOk) return nullptr;
    GetDevice()->CountLock();
    if (pitch) *pitch = locked.pitch;
    return locked.bits;
}

void f3dTexture::Unlock(uint32_t face, uint32_t level) {
    if (!m_native || face >= GetFaceCount() || level >= m_levels) return;
    const gpu::Result r = m_kind == kf3dTextureCube
                              ? static_cast<gpu::CubeTexture*>(m_native)->UnlockRect(face, level)
                              : static_cast<gpu::Texture*>(m_native)->UnlockRect(level);
    // Only a successful unlock is counted, matching Lock.
    if (r == gpu::kOk)
        if (f3dDevice* device = GetDevice()) device->CountUnlock();
}
