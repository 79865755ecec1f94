// The recording device's resources. Each keeps its contents in host memory
// in its format's layout (rows of blocks, GetRowPitch apart), so a backend
// that executes draws can read and write the same memory: Image is that
// memory with its lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gpu/Device.h"

namespace platform::gpu::record {

class RecordDevice;

// One two-dimensional image: a surface, or one level (of one face) of a
// texture. A format without a layout ("NULL") has no memory.
// Zeroed memory for images and copies of them. A block of 2 MB or more is a
// mapping of its own, aligned to 2 MB and marked for huge pages, so that
// writing it the first time takes one page fault per 2 MB instead of one
// per 4 KB (a frame's new targets are hundreds of MB; the faults were most
// of a start's first frame). Null when out of memory.
uint8_t* AllocateImageMemory(size_t bytes);
// Gives back a block from AllocateImageMemory, with the size it was made with.
void FreeImageMemory(uint8_t* bits, size_t bytes);

class Image {
public:
    Image() = default;
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Allocates zeroed memory for the format and size; false when out of memory.
    bool Allocate(uint32_t format, uint32_t width, uint32_t height);
    void Free();

    Result Lock(const Rect* rect, uint32_t flags, LockedRect* out, const char* call);
    Result Unlock(const char* call);

    uint32_t GetFormat() const { return m_format; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetPitch() const { return m_pitch; }
    uint64_t GetSize() const { return m_size; }
    // The memory, with every deferred fill written into it first.
    uint8_t* GetBits() const {
        if (m_pendingCount) WritePendingFills();
        return m_bits;
    }
    bool HasMemory() const { return m_bits != nullptr; }
    bool IsLocked() const { return m_locked; }

    // Fills a rectangle (inside the image, in blocks of bytes) with one
    // pixel value now.
    void Fill(const Rect& r, const uint8_t* pixel, uint32_t bytes);
    // The same, written when the memory is next asked for (GetBits, Lock):
    // a later fill that covers it replaces it, so an image cleared frame
    // after frame and never read is not written at all.
    void DeferFill(const Rect& r, const uint8_t* pixel, uint32_t bytes);
    uint32_t GetPendingFillCount() const { return m_pendingCount; }

private:
    struct PendingFill {
        Rect rect;
        uint8_t pixel[16];
        uint32_t bytes;
    };
    static constexpr uint32_t kMaxPendingFills = 8;
    void WritePendingFills() const;

    uint32_t m_format = kFmtUnknown;
    uint32_t m_width = 0, m_height = 0, m_pitch = 0;
    uint64_t m_size = 0;
    uint8_t* m_bits = nullptr;
    bool m_locked = false;
    mutable uint32_t m_pendingCount = 0;
    mutable PendingFill m_pending[kMaxPendingFills] = {};
};

// Common to the device's resources: they hold a reference on the device,
// so it outlives them, and tell it when they go.
class RecordResource {
public:
    RecordDevice* GetDevice() const { return m_device; }
    uint32_t GetPool() const { return m_pool; }

protected:
    RecordResource(RecordDevice* device, uint32_t pool);
    ~RecordResource();

private:
    RecordDevice* m_device;
    uint32_t m_pool;
};

class RecordSurface : public Surface {
public:
    // A surface of its own (render target, depth surface), counted by itself.
    RecordSurface(RecordDevice* device, const SurfaceDesc& desc);
    // A surface inside a container (a texture level, the back buffer): its
    // references are the container's, and image is the container's memory.
    RecordSurface(Object* container, const SurfaceDesc& desc, Image* image);
    ~RecordSurface() override;

    uint32_t AddRef() override;
    uint32_t Release() override;
    uint32_t GetRefCount() const override;

    SurfaceDesc GetDesc() const override { return m_desc; }
    Result LockRect(LockedRect* out, const Rect* rect, uint32_t flags) override;
    Result UnlockRect() override;

    bool Allocate();  // a surface of its own: its memory for the description
    Image& GetImage() { return *m_image; }
    void SetDesc(const SurfaceDesc& desc) { m_desc = desc; }

private:
    RecordDevice* m_device = nullptr;  // set for surfaces of their own
    Object* m_container = nullptr;
    SurfaceDesc m_desc;
    Image m_ownImage;
    Image* m_image;
};

// A two-dimensional or cube texture: levels x faces images.
class RecordTextureStore {
public:
    ~RecordTextureStore();
    bool Allocate(uint32_t format, uint32_t edgeWidth, uint32_t edgeHeight, uint32_t levels, uint32_t faces);
    uint32_t GetLevelCount() const { return m_levels; }
    Image* GetImage(uint32_t face, uint32_t level) const;
    // The level surface, made on first request and owned by the store.
    RecordSurface* GetSurface(Object* container, const SurfaceDesc& base, uint32_t face, uint32_t level);
    void ForEachSurface(void (*f)(RecordSurface*, void*), void* context);

private:
    uint32_t m_levels = 0, m_faces = 0;
    Image* m_images = nullptr;
    RecordSurface** m_surfaces = nullptr;
};

class RecordTexture : public Texture, public RecordResource {
public:
    RecordTexture(RecordDevice* device, const SurfaceDesc& desc);
    ~RecordTexture() override;
    bool Allocate(uint32_t levels);

    uint32_t GetLevelCount() const override { return m_store.GetLevelCount(); }
    Result GetLevelDesc(uint32_t level, SurfaceDesc* out) const override;
    Result GetSurfaceLevel(uint32_t level, Surface** out) override;
    Result LockRect(uint32_t level, LockedRect* out, const Rect* rect, uint32_t flags) override;
    Result UnlockRect(uint32_t level) override;

    Image* GetImage(uint32_t level) const { return m_store.GetImage(0, level); }

private:
    SurfaceDesc m_desc;
    RecordTextureStore m_store;
};

class RecordCubeTexture : public CubeTexture, public RecordResource {
public:
    RecordCubeTexture(RecordDevice* device, const SurfaceDesc& desc);
    ~RecordCubeTexture() override;
    bool Allocate(uint32_t levels);

    uint32_t GetLevelCount() const override { return m_store.GetLevelCount(); }
    Result GetLevelDesc(uint32_t level, SurfaceDesc* out) const override;
    Result GetCubeMapSurface(uint32_t face, uint32_t level, Surface** out) override;
    Result LockRect(uint32_t face, uint32_t level, LockedRect* out, const Rect* rect, uint32_t flags) override;
    Result UnlockRect(uint32_t face, uint32_t level) override;

    Image* GetImage(uint32_t face, uint32_t level) const { return m_store.GetImage(face, level); }

private:
    SurfaceDesc m_desc;
    RecordTextureStore m_store;
};

// Vertex and index buffers: size bytes of memory with one lock.
template <class Base>
class RecordBuffer : public Base, public RecordResource {
public:
    RecordBuffer(RecordDevice* device, const BufferDesc& desc);
    ~RecordBuffer() override;
    bool Allocate();

    BufferDesc GetDesc() const override { return m_desc; }
    Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) override;
    Result Unlock() override;

    uint8_t* GetBits() const { return m_bits; }
    bool IsLocked() const { return m_locked; }

private:
    BufferDesc m_desc;
    uint8_t* m_bits = nullptr;
    bool m_locked = false;
};
using RecordVertexBuffer = RecordBuffer<VertexBuffer>;
using RecordIndexBuffer = RecordBuffer<IndexBuffer>;

// A shader keeps its own copy of its bytecode, version token to end token.
template <class Base>
class RecordShader : public Base, public RecordResource {
public:
    explicit RecordShader(RecordDevice* device) : RecordResource(device, kPoolManaged) {}
    ~RecordShader() override;
    bool SetCode(const void* code, uint32_t size);

    Result GetFunction(void* data, uint32_t* size) const override;

    const uint32_t* GetTokens() const { return m_tokens; }
    uint32_t GetSize() const { return m_size; }
    // The bytecode, shared with the draw records that hold it.
    const std::shared_ptr<const std::vector<uint32_t>>& GetCode() const { return m_code; }

private:
    std::shared_ptr<const std::vector<uint32_t>> m_code;
    const uint32_t* m_tokens = nullptr;
    uint32_t m_size = 0;
};
using RecordVertexShader = RecordShader<VertexShader>;
using RecordPixelShader = RecordShader<PixelShader>;

class RecordVertexDeclaration : public VertexDeclaration, public RecordResource {
public:
    RecordVertexDeclaration(RecordDevice* device, const VertexElement* elements, uint32_t count);
    ~RecordVertexDeclaration() override;
    Result GetDeclaration(VertexElement* out, uint32_t* count) const override;

    const VertexElement* GetElements() const { return m_elements; }
    uint32_t GetElementCount() const { return m_count; }  // without the end marker

private:
    VertexElement m_elements[kMaxVertexElements + 1];
    uint32_t m_count;
};

class RecordQuery : public Query, public RecordResource {
public:
    RecordQuery(RecordDevice* device, uint32_t type);
    uint32_t GetType() const override { return m_type; }
    Result Issue(uint32_t flags) override;
    Result GetData(void* data, uint32_t size, uint32_t flags) override;

protected:
    // Waits, before an answer, for the draws a backend queued before the
    // query's end was issued: by default for every queued draw.
    virtual void FinishIssuedDraws();

private:
    uint32_t m_type;
    bool m_issued = false;
    bool m_begun = false;
    uint32_t m_pendingPolls = 0;
};

}  // namespace platform::gpu::record
