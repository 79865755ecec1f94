/*
 * Backs every resource of the recording device with host memory: Image holds one formatted pixel
 * array with its pitch, its lock flag and a short list of deferred solid fills, and textures keep
 * one Image per face and mip level in a RecordTextureStore that makes surface views on demand.
 * Resources built on RecordResource hold a reference on their device and report their pool to it
 * on creation and destruction, and their destructors unbind them from the device. Before a texture
 * or surface lock the device's pending draws are finished and any deferred fills written, so the
 * locker sees the finished image. Buffers, shaders and declarations keep plain copies of their
 * data; queries answer with the configured poll count and sample count.
 */
#include "platform/gpu/record/RecordResources.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "platform/gpu/record/RecordDevice.h"

namespace platform::gpu::record {

// ---------------------------------------------------------------------------
// Image memory

namespace {

// Requests of this size (2 MiB) or more are mapped rather than taken from the heap.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

uint8_t* AllocateImageMemory(size_t bytes) {
    // Heap blocks come zeroed from calloc; a zero-byte request asks for one byte so an empty image
    // still gets its own block.
    if (bytes < kHugePage) return static_cast<uint8_t*>(std::calloc(1, bytes ? bytes : 1));
    // A mapping one huge page longer, cut to an aligned run of whole huge
    // pages; fresh anonymous pages read as zero.
    const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // Rejects sizes whose rounding wrapped, and lengths that leave no room for the extra page.
    if (length < bytes || length > SIZE_MAX - kHugePage) return nullptr;
    void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* base = static_cast<uint8_t*>(mapped);
    // Bytes to skip to the next huge-page boundary: a mapping starting 0.5 MiB past one gives a
    // lead of 1.5 MiB, and 0.5 MiB is cut from the tail; an aligned mapping gives 0 and the whole
    // extra page goes from the tail.
    const size_t lead = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
    if (lead) munmap(base, lead);
    if (kHugePage - lead) munmap(base + lead + length, kHugePage - lead);
    uint8_t* bits = base + lead;
#ifdef MADV_HUGEPAGE
    (void)madvise(bits, length, MADV_HUGEPAGE);  // advice only: small pages if refused
#endif
    return bits;
}

// The byte count must be the one passed to AllocateImageMemory: it picks heap or mapping, and
// rounding it again gives the length of the mapping that was kept.
void FreeImageMemory(uint8_t* bits, size_t bytes) {
    if (!bits) return;
    if (bytes < kHugePage) {
        std::free(bits);
        return;
    }
    munmap(bits, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

// ---------------------------------------------------------------------------
// Image

Image::~Image() { Free(); }

bool Image::Allocate(uint32_t format, uint32_t width, uint32_t height) {
    // Memory and pending fills of an earlier allocation are dropped first, so Allocate can be
    // called again on the same Image.
    Free();
    m_format = format;
    m_width = width;
    m_height = height;
    FormatLayout layout;
    // A format without a layout keeps only its size and reports success with no memory, so locking
    // it later fails.
    if (!GetFormatLayout(format, &layout)) return true;  // no memory to hold
    m_pitch = GetRowPitch(format, width);
    m_size = GetImageSize(format, width, height);
    // Zero pitch or size, or a size that does not fit size_t, fails the allocation.
    if (m_pitch == 0 || m_size == 0 || m_size > SIZE_MAX) return false;
    if (const int32_t delta = GetConfig().imagePitchDelta) {
        // Rows are counted in the format's own rows of data: pitch 256 and size 16384 give 64
        // rows; a delta of +16 makes pitch 272 and size 17408, while -16 makes pitch 240 and keeps
        // the size at 16384 since 64 x 240 is smaller.
        const uint64_t rows = m_size / m_pitch;
        const int64_t pitch = int64_t(m_pitch) + delta;
        m_pitch = pitch < 1 ? 1u : static_cast<uint32_t>(pitch);
        if (rows * m_pitch > m_size) m_size = rows * m_pitch;  // a narrower pitch keeps the full size
    }
    m_bits = AllocateImageMemory(static_cast<size_t>(m_size));
    return m_bits != nullptr;
}

// The rectangle is in pixels with bytes per pixel given; the caller keeps it inside the image, and
// only empty or inverted rectangles are skipped here.
void Image::Fill(const Rect& r, const uint8_t* pixel, uint32_t bytes) {
    uint8_t* bits = GetBits();
    if (!bits || r.left >= r.right || r.top >= r.bottom) return;
    // The first row by doubling copies of the pixel, the others copied from it.
    uint8_t* first = bits + static_cast<uint64_t>(r.top) * m_pitch + uint64_t(r.left) * bytes;
    const uint64_t rowBytes = uint64_t(r.right - r.left) * bytes;
    std::memcpy(first, pixel, bytes);
    // Each pass copies what is already written, doubling the run: with 4-byte pixels and a
    // 10-pixel row of 40 bytes the copies are 4, 8, 16 and then the last 8.
    for (uint64_t done = bytes; done < rowBytes;) {
        const uint64_t n = done < rowBytes - done ? done : rowBytes - done;
        std::memcpy(first + done, first, n);
        done += n;
    }
    for (int32_t y = r.top + 1; y < r.bottom; ++y)
        std::memcpy(bits + static_cast<uint64_t>(y) * m_pitch + uint64_t(r.left) * bytes, first, rowBytes);
}

void Image::DeferFill(const Rect& r, const uint8_t* pixel, uint32_t bytes) {
    if (!m_bits || r.left >= r.right || r.top >= r.bottom) return;
    // A pixel wider than the PendingFill buffer cannot be stored, so it is filled at once.
    if (bytes > sizeof(PendingFill::pixel)) {
        Fill(r, pixel, bytes);
        return;
    }
    // Fills the new one covers are never seen: they go.
    uint32_t kept = 0;
    // Only pending fills lying wholly inside the new rectangle are dropped; partly covered ones
    // stay, in their order, so the newer fill still lands on top.
    for (uint32_t i = 0; i < m_pendingCount; ++i) {
        const Rect& o = m_pending[i].rect;
        const bool covered = o.left >= r.left && o.top >= r.top && o.right <= r.right && o.bottom <= r.bottom;
        if (!covered) m_pending[kept++] = m_pending[i];
    }
    m_pendingCount = kept;
    // A full list is written out and emptied, so the new fill always finds a free slot.
    if (m_pendingCount == kMaxPendingFills) WritePendingFills();
    PendingFill& f = m_pending[m_pendingCount++];
    f.rect = r;
    std::memcpy(f.pixel, pixel, bytes);
    f.bytes = bytes;
}

void Image::WritePendingFills() const {
    // Taken off the list first: Fill asks for the memory itself.
    PendingFill fills[kMaxPendingFills];
    const uint32_t count = m_pendingCount;
    // Copied out and the count zeroed before filling, so the memory access inside Fill sees no
    // pending fills and does not write them again.
    for (uint32_t i = 0; i < count; ++i) fills[i] = m_pending[i];
    m_pendingCount = 0;
    for (uint32_t i = 0; i < count; ++i) const_cast<Image*>(this)->Fill(fills[i].rect, fills[i].pixel, fills[i].bytes);
}

void Image::Free() {
    // Pending fills are discarded, not written, since the memory they target goes too.
    m_pendingCount = 0;
    FreeImageMemory(m_bits, static_cast<size_t>(m_size));
    m_bits = nullptr;
    m_pitch = 0;
    m_size = 0;
    m_locked = false;
}

Result Image::Lock(const Rect* rect, uint32_t, LockedRect* out, const char* call) {
    // A second lock before an unlock fails, as does locking an image with no memory.
    if (!out || !m_bits || m_locked) return LogCall(call, kErrInvalidCall);
    // Deferred fills are written before the switches are read, so even a switched failure leaves
    // the image up to date.
    if (m_pendingCount) WritePendingFills();
    TestSwitches& switches = GetTestSwitches();
    if (switches.failLock) return LogCall(call, kErrInvalidCall);
    // The count runs down one per lock that reaches here: set to 3, the third lock fails and the
    // switch is then 0, which is off.
    if (switches.failNthLock && --switches.failNthLock == 0) return LogCall(call, kErrInvalidCall);
    FormatLayout l;
    GetFormatLayout(m_format, &l);
    uint64_t offset = 0;
    if (rect) {
        // Coordinates are checked as signed values first, so the unsigned casts against width and
        // height only see non-negative numbers.
        const bool inside = rect->left >= 0 && rect->top >= 0 && rect->left < rect->right &&
                            rect->top < rect->bottom && uint32_t(rect->right) <= m_width &&
                            uint32_t(rect->bottom) <= m_height;
        // Block-compressed rectangles start on a block and end on one or at the edge.
        const bool aligned = rect->left % l.blockWidth == 0 && rect->top % l.blockHeight == 0 &&
                             (rect->right % l.blockWidth == 0 || uint32_t(rect->right) == m_width) &&
                             (rect->bottom % l.blockHeight == 0 || uint32_t(rect->bottom) == m_height);
        if (!inside || !aligned) return LogCall(call, kErrInvalidCall);
        // Offsets go by blocks: with 4 x 4 blocks of 8 bytes and pitch 256, a rectangle at left 4,
        // top 8 starts 2 x 256 + 1 x 8 = 520 bytes in.
        offset = uint64_t(rect->top / l.blockHeight) * m_pitch + uint64_t(rect->left / l.blockWidth) * l.bytesPerBlock;
    }
    out->pitch = static_cast<int32_t>(m_pitch);
    out->bits = m_bits + offset;
    // The lock is held until Unlock; the image itself stays readable through the returned pointer
    // meanwhile.
    m_locked = true;
    return LogCall(call, kOk);
}

Result Image::Unlock(const char* call) {
    if (!m_locked) return LogCall(call, kErrInvalidCall);
    m_locked = false;
    return LogCall(call, kOk);
}

// ---------------------------------------------------------------------------
// RecordResource

RecordResource::RecordResource(RecordDevice* device, uint32_t pool) : m_device(device), m_pool(pool) {
    // Each resource keeps its device alive until its destructor releases it, and the device hears
    // of its pool both ways.
    m_device->AddRef();
    m_device->OnResourceCreated(pool);
}

RecordResource::~RecordResource() {
    m_device->OnResourceDestroyed(m_pool);
    m_device->Release();
}

// ---------------------------------------------------------------------------
// RecordSurface

RecordSurface::RecordSurface(RecordDevice* device, const SurfaceDesc& desc)
    : m_device(device), m_desc(desc), m_image(&m_ownImage) {
    // A standalone surface owns its image and, like a resource, holds a device reference and
    // reports its pool.
    m_device->AddRef();
    m_device->OnResourceCreated(desc.pool);
}

// A container surface holds no device reference; its image belongs to the container and its counts
// go to the container.
RecordSurface::RecordSurface(Object* container, const SurfaceDesc& desc, Image* image)
    : m_container(container), m_desc(desc), m_image(image) {}

RecordSurface::~RecordSurface() {
    // Container surfaces have nothing to undo here; the container's destructor unbinds them.
    if (!m_device) return;
    m_device->FinishDraws();
    m_device->Unbind(this);
    m_device->OnResourceDestroyed(m_desc.pool);
    m_device->Release();
}

// Counting on the container means a handed-out level surface keeps its texture alive, and the
// texture's store deletes the surface.
uint32_t RecordSurface::AddRef() { return m_container ? m_container->AddRef() : Surface::AddRef(); }
uint32_t RecordSurface::Release() { return m_container ? m_container->Release() : Surface::Release(); }
uint32_t RecordSurface::GetRefCount() const { return m_container ? m_container->GetRefCount() : Surface::GetRefCount(); }

bool RecordSurface::Allocate() { return m_ownImage.Allocate(m_desc.format, m_desc.width, m_desc.height); }

Result RecordSurface::LockRect(LockedRect* out, const Rect* rect, uint32_t flags) {
    RecordDevice* device = m_device;
    if (!device) {
        // A container surface finds its device through a resource container or a container that is
        // the device itself; with neither, no draws are finished.
        if (auto* resource = dynamic_cast<RecordResource*>(m_container)) device = resource->GetDevice();
        else device = dynamic_cast<RecordDevice*>(m_container);
    }
    if (device) device->FinishDraws();
    return m_image->Lock(rect, flags, out, "Surface::LockRect");
}

Result RecordSurface::UnlockRect() { return m_image->Unlock("Surface::UnlockRect"); }

// ---------------------------------------------------------------------------
// Textures

RecordTextureStore::~RecordTextureStore() {
    // Only surfaces made by GetSurface are deleted; slots never asked for are null.
    const uint32_t n = m_levels * m_faces;
    if (m_surfaces)
        for (uint32_t i = 0; i < n; ++i) delete m_surfaces[i];
    delete[] m_surfaces;
    delete[] m_images;
}

bool RecordTextureStore::Allocate(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                                  uint32_t faces) {
    m_images = new (std::nothrow) Image[levels * faces];
    // Value-initialised, so every surface slot starts null; the counts are set only once both
    // arrays exist, so a failed allocation leaves the destructor deleting no surfaces.
    m_surfaces = new (std::nothrow) RecordSurface*[levels * faces]();
    if (!m_images || !m_surfaces) return false;
    m_levels = levels;
    m_faces = faces;
    for (uint32_t face = 0; face < faces; ++face) {
        for (uint32_t level = 0; level < levels; ++level) {
            // Each level halves the size but never below 1: an 8 x 2 texture at level 2 is 2 x 1.
            const uint32_t w = width >> level ? width >> level : 1;
            const uint32_t h = height >> level ? height >> level : 1;
            if (!m_images[face * levels + level].Allocate(format, w, h)) return false;
        }
    }
    return true;
}

Image* RecordTextureStore::GetImage(uint32_t face, uint32_t level) const {
    // Images are stored face after face, each face holding its whole chain, so level l of face f
    // sits at f x levels + l.
    return face < m_faces && level < m_levels ? &m_images[face * m_levels + level] : nullptr;
}

RecordSurface* RecordTextureStore::GetSurface(Object* container, const SurfaceDesc& base, uint32_t face,
                                              uint32_t level) {
    Image* image = GetImage(face, level);
    if (!image) return nullptr;
    // A reference into the table, so a surface made here fills the slot and later calls return the
    // same surface; an out-of-memory creation leaves it null and returns null.
    RecordSurface*& s = m_surfaces[face * m_levels + level];
    if (!s) {
        SurfaceDesc desc = base;
        desc.type = kResourceSurface;
        desc.width = image->GetWidth();
        desc.height = image->GetHeight();
        s = new (std::nothrow) RecordSurface(container, desc, image);
    }
    return s;
}

void RecordTextureStore::ForEachSurface(void (*f)(RecordSurface*, void*), void* context) {
    const uint32_t n = m_levels * m_faces;
    // The null check on the table covers a store whose allocation failed before any surface
    // existed.
    for (uint32_t i = 0; m_surfaces && i < n; ++i)
        if (m_surfaces[i]) f(m_surfaces[i], context);
}

namespace {

uint32_t FullChain(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    // One level per halving of the larger side until it reaches 1: 256 x 64 gives 9 levels.
    for (uint32_t size = width > height ? width : height; size > 1; size >>= 1) ++levels;
    return levels;
}

void UnbindSurface(RecordSurface* surface, void* device) { static_cast<RecordDevice*>(device)->Unbind(surface); }

Result LevelDesc(const RecordTextureStore& store, const SurfaceDesc& base, uint32_t level, SurfaceDesc* out) {
    // Face 0 stands for every face, since all faces of a store share their sizes.
    const Image* image = store.GetImage(0, level);
    if (!image || !out) return kErrInvalidCall;
    *out = base;
    out->type = kResourceSurface;
    out->width = image->GetWidth();
    out->height = image->GetHeight();
    return kOk;
}

}  // namespace

RecordTexture::RecordTexture(RecordDevice* device, const SurfaceDesc& desc)
    : RecordResource(device, desc.pool), m_desc(desc) {}

RecordTexture::~RecordTexture() {
    // Pending draws finish before the level surfaces and the texture itself are unbound from the
    // device.
    GetDevice()->FinishDraws();
    m_store.ForEachSurface(&UnbindSurface, GetDevice());
    GetDevice()->Unbind(static_cast<const Object*>(this));
}

bool RecordTexture::Allocate(uint32_t levels) {
    const uint32_t full = FullChain(m_desc.width, m_desc.height);
    // A level count of 0 or one above the full chain asks for the full chain.
    return m_store.Allocate(m_desc.format, m_desc.width, m_desc.height, levels == 0 || levels > full ? full : levels, 1);
}

Result RecordTexture::GetLevelDesc(uint32_t level, SurfaceDesc* out) const {
    return LevelDesc(m_store, m_desc, level, out);
}

Result RecordTexture::GetSurfaceLevel(uint32_t level, Surface** out) {
    // A null out pointer fails with invalid call, the same as a level out of range.
    RecordSurface* s = out ? m_store.GetSurface(this, m_desc, 0, level) : nullptr;
    if (!s) return LogCall("Texture::GetSurfaceLevel", kErrInvalidCall);
    s->AddRef();
    *out = s;
    return LogCall("Texture::GetSurfaceLevel", kOk);
}

Result RecordTexture::LockRect(uint32_t level, LockedRect* out, const Rect* rect, uint32_t flags) {
    Image* image = m_store.GetImage(0, level);
    if (!image) return LogCall("Texture::LockRect", kErrInvalidCall);
    GetDevice()->FinishDraws();
    return image->Lock(rect, flags, out, "Texture::LockRect");
}

Result RecordTexture::UnlockRect(uint32_t level) {
    Image* image = m_store.GetImage(0, level);
    if (!image) return LogCall("Texture::UnlockRect", kErrInvalidCall);
    return image->Unlock("Texture::UnlockRect");
}

RecordCubeTexture::RecordCubeTexture(RecordDevice* device, const SurfaceDesc& desc)
    : RecordResource(device, desc.pool), m_desc(desc) {}

RecordCubeTexture::~RecordCubeTexture() {
    GetDevice()->FinishDraws();
    m_store.ForEachSurface(&UnbindSurface, GetDevice());
    GetDevice()->Unbind(static_cast<const Object*>(this));
}

bool RecordCubeTexture::Allocate(uint32_t levels) {
    // Cube faces are square, so the width stands for both sides.
    const uint32_t full = FullChain(m_desc.width, m_desc.width);
    return m_store.Allocate(m_desc.format, m_desc.width, m_desc.width, levels == 0 || levels > full ? full : levels,
                            kCubeFaceCount);
}

Result RecordCubeTexture::GetLevelDesc(uint32_t level, SurfaceDesc* out) const {
    return LevelDesc(m_store, m_desc, level, out);
}

Result RecordCubeTexture::GetCubeMapSurface(uint32_t face, uint32_t level, Surface** out) {
    RecordSurface* s = out ? m_store.GetSurface(this, m_desc, face, level) : nullptr;
    if (!s) return LogCall("CubeTexture::GetCubeMapSurface", kErrInvalidCall);
    s->AddRef();
    *out = s;
    return LogCall("CubeTexture::GetCubeMapSurface", kOk);
}

Result RecordCubeTexture::LockRect(uint32_t face, uint32_t level, LockedRect* out, const Rect* rect,
                                   uint32_t flags) {
    Image* image = m_store.GetImage(face, level);
    if (!image) return LogCall("CubeTexture::LockRect", kErrInvalidCall);
    GetDevice()->FinishDraws();
    return image->Lock(rect, flags, out, "CubeTexture::LockRect");
}

Result RecordCubeTexture::UnlockRect(uint32_t face, uint32_t level) {
    Image* image = m_store.GetImage(face, level);
    if (!image) return LogCall("CubeTexture::UnlockRect", kErrInvalidCall);
    return image->Unlock("CubeTexture::UnlockRect");
}

// ---------------------------------------------------------------------------
// Buffers

template <class Base>
RecordBuffer<Base>::RecordBuffer(RecordDevice* device, const BufferDesc& desc)
    : RecordResource(device, desc.pool), m_desc(desc) {}

// Unbinds the buffer from the device before its memory is freed.
template <class Base>
RecordBuffer<Base>::~RecordBuffer() {
    GetDevice()->Unbind(static_cast<const Object*>(this));
    std::free(m_bits);
}

template <class Base>
bool RecordBuffer<Base>::Allocate() {
    // Buffer memory starts zeroed.
    m_bits = static_cast<uint8_t*>(std::calloc(1, m_desc.size));
    return m_bits != nullptr;
}

template <class Base>
Result RecordBuffer<Base>::Lock(uint32_t offset, uint32_t size, void** out, uint32_t) {
    const char* call = m_desc.type == kResourceVertexBuffer ? "VertexBuffer::Lock" : "IndexBuffer::Lock";
    if (!out || m_locked || GetTestSwitches().failLock) return LogCall(call, kErrInvalidCall);
    // A size of 0 locks from the offset to the end; an offset at the end with size 0 fails. With a
    // 64-byte buffer, offset 60 and size 8 fail since only 4 bytes remain.
    if (offset > m_desc.size || (size != 0 && size > m_desc.size - offset) || (size == 0 && offset == m_desc.size))
        return LogCall(call, kErrInvalidCall);
    *out = m_bits + offset;
    m_locked = true;
    return LogCall(call, kOk);
}

template <class Base>
Result RecordBuffer<Base>::Unlock() {
    const char* call = m_desc.type == kResourceVertexBuffer ? "VertexBuffer::Unlock" : "IndexBuffer::Unlock";
    if (!m_locked) return LogCall(call, kErrInvalidCall);
    m_locked = false;
    return LogCall(call, kOk);
}

template class RecordBuffer<VertexBuffer>;
template class RecordBuffer<IndexBuffer>;

// ---------------------------------------------------------------------------
// Shaders, declarations, queries

template <class Base>
RecordShader<Base>::~RecordShader() {
    GetDevice()->Unbind(static_cast<const Object*>(this));
}

template <class Base>
bool RecordShader<Base>::SetCode(const void* code, uint32_t size) {
    // Rounded up to whole 32-bit tokens and zero-padded: 10 bytes give 3 tokens, the last 2 bytes
    // 0. The shared vector keeps the tokens alive for every holder of m_code.
    auto tokens = std::make_shared<std::vector<uint32_t>>((size + 3) / 4);
    std::memcpy(tokens->data(), code, size);
    m_code = tokens;
    m_tokens = tokens->data();
    m_size = size;
    return true;
}

template <class Base>
Result RecordShader<Base>::GetFunction(void* data, uint32_t* size) const {
    if (!size) return kErrInvalidCall;
    // Called with null data it only reports the size, so callers can ask for the size first and
    // then the bytes.
    if (data) {
        if (*size < m_size) return kErrInvalidCall;
        std::memcpy(data, m_tokens, m_size);
    }
    *size = m_size;
    return kOk;
}

template class RecordShader<VertexShader>;
template class RecordShader<PixelShader>;

RecordVertexDeclaration::RecordVertexDeclaration(RecordDevice* device, const VertexElement* elements, uint32_t count)
    : RecordResource(device, kPoolManaged), m_count(count) {
    // The count elements are copied and the end marker written after them, so the stored list
    // always ends with kVertexElementEnd.
    std::memcpy(m_elements, elements, count * sizeof(VertexElement));
    m_elements[count] = kVertexElementEnd;
}

RecordVertexDeclaration::~RecordVertexDeclaration() { GetDevice()->Unbind(static_cast<const Object*>(this)); }

Result RecordVertexDeclaration::GetDeclaration(VertexElement* out, uint32_t* count) const {
    if (!count) return kErrInvalidCall;
    if (out) {
        // The reported count and the space needed include the end marker.
        if (*count < m_count + 1) return kErrInvalidCall;
        std::memcpy(out, m_elements, (m_count + 1) * sizeof(VertexElement));
    }
    *count = m_count + 1;
    return kOk;
}

RecordQuery::RecordQuery(RecordDevice* device, uint32_t type) : RecordResource(device, kPoolDefault), m_type(type) {}

Result RecordQuery::Issue(uint32_t flags) {
    // An occlusion query starts on begin; a later end finishes it. Begin on an event query falls
    // to the end check below.
    if (m_type == kQueryOcclusion && (flags & kIssueBegin)) {
        m_begun = true;
        m_issued = false;
        return LogCall("Query::Issue", kOk);
    }
    // Only end finishes a query, and an occlusion query must have begun first.
    if (!(flags & kIssueEnd) || (m_type == kQueryOcclusion && !m_begun)) return LogCall("Query::Issue", kErrInvalidCall);
    m_begun = false;
    m_issued = true;
    // Event queries answer not ready for the configured number of polls; occlusion queries are
    // ready at once.
    m_pendingPolls = m_type == kQueryEvent ? GetConfig().eventPendingPolls : 0;
    GetDevice()->CountQueryIssued();
    return LogCall("Query::Issue", kOk);
}

void RecordQuery::FinishIssuedDraws() { GetDevice()->FinishDraws(); }

Result RecordQuery::GetData(void* data, uint32_t size, uint32_t) {
    // A lost device fails before any draws are finished or polls used up.
    if (GetDevice()->IsLost()) return LogCall("Query::GetData", kErrDeviceLost);
    FinishIssuedDraws();
    if (!m_issued) return LogCall("Query::GetData", kErrInvalidCall);
    if (m_pendingPolls > 0) {
        --m_pendingPolls;
        return LogCall("Query::GetData", kNotReady);
    }
    if (data) {
        // Occlusion results are the configured sample count as 32 bits; event results are one byte
        // set to 1. With null data only the readiness is answered.
        if (m_type == kQueryOcclusion) {
            const uint32_t samples = GetConfig().occlusionSamples;
            if (size < sizeof(samples)) return LogCall("Query::GetData", kErrInvalidCall);
            std::memcpy(data, &samples, sizeof(samples));
        } else {
            if (size < 1) return LogCall("Query::GetData", kErrInvalidCall);
            *static_cast<uint8_t*>(data) = 1;
        }
    }
    return LogCall("Query::GetData", kOk);
}

}  // namespace platform::gpu::record
