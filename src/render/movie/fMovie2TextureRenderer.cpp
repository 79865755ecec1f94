/*
 * Implements the video renderer filter the movie player puts in its graph. CheckMediaType accepts
 * only YV12 video described by a video-info format, and SetMediaType sizes one packed frame buffer
 * from that format's bitmap header. DoRenderSample runs on the streaming thread and copies a whole
 * sample into the buffer only while no frame is waiting. CopyFrame runs on the main thread: it
 * copies the waiting frame plane by plane into locked surfaces, then clears the flag so the buffer
 * goes back to the streaming thread.
 */
#include "render/movie/fMovie2TextureRenderer.h"

#include <cstdlib>
#include <cstring>

#include "platform/gpu/Device.h"
#include "render/f3d/f3dTexture.h"
#include "render/movie/fMovie2FrameTextures.h"

namespace media = platform::media;

namespace {
// The largest video edge the textures can take.
constexpr int64_t kMaxEdge = 8192;
}  // namespace

fMovie2TextureRenderer::fMovie2TextureRenderer(Result* result)
    : BaseVideoRenderer(kfMovie2TextureRendererClassId, nullptr, nullptr, result) {
    if (result) *result = platform::kOk;
    // The extra reference belongs to the creator; the destructor is private, so the object goes
    // away only through releases.
    AddRef();
}

fMovie2TextureRenderer::~fMovie2TextureRenderer() { std::free(m_frame); }

media::Result fMovie2TextureRenderer::CheckMediaType(const media::MediaType* type) {
    if (!type) return platform::kErrPointer;
    if (type->formatType != media::kFormatVideoInfo) return platform::kErrInvalidArg;
    if (type->majorType == media::kMediaTypeVideo && type->subtype == media::kMediaSubtypeYV12) return platform::kOk;
    return platform::kErrFail;
}

media::Result fMovie2TextureRenderer::SetMediaType(const media::MediaType* type) {
    if (!type) return platform::kErrPointer;
    if (type->formatType != media::kFormatVideoInfo || !type->format ||
        type->formatSize < sizeof(media::VideoInfoHeader))
        return platform::kErrInvalidArg;
    const auto* info = static_cast<const media::VideoInfoHeader*>(type->format);
    const int64_t width = info->bitmap.width;
    const int64_t height = std::llabs(int64_t(info->bitmap.height));  // bottom-up and top-down alike
    // Both edges must lie in 1..8192. This keeps the buffer size well inside 32 bits: the largest
    // case is 8192*8192*3/2 = 100,663,296 bytes.
    if (width <= 0 || height <= 0 || width > kMaxEdge || height > kMaxEdge) return platform::kErrInvalidArg;
    const uint32_t luma = uint32_t(width * height);
    // YV12 is a full-size Y plane plus two quarter-size chroma planes, so a 640x480 frame takes
    // 307200 + 153600 = 460800 bytes.
    const uint32_t bytes = luma + luma / 2;
    std::free(m_frame);
    m_frame = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!m_frame) {
        // On allocation failure the size and edges are zeroed, so no stale size outlives the freed
        // buffer.
        m_frameBytes = m_width = m_height = 0;
        return platform::kErrOutOfMemory;
    }
    m_frameBytes = bytes;
    m_width = uint32_t(width);
    m_height = uint32_t(height);
    return platform::kOk;
}

media::Result fMovie2TextureRenderer::DoRenderSample(media::MediaSample* sample) {
    if (!sample) return platform::kErrPointer;
    // Dropped samples still return success, so the graph keeps streaming; the first sample after
    // CopyFrame clears the flag is the one kept.
    if (m_frameReady.load(std::memory_order_acquire)) return platform::kOk;  // the last frame is still waiting
    uint8_t* data = nullptr;
    if (!m_frame || sample->GetPointer(&data) != platform::kOk || !data) return platform::kOk;
    // A sample shorter than a whole frame is dropped.
    const int32_t length = sample->GetActualDataLength();
    // Only m_frameBytes are copied, so the tail of a longer sample is ignored.
    if (length < 0 || uint32_t(length) < m_frameBytes) return platform::kOk;
    std::memcpy(m_frame, data, m_frameBytes);
    // Setting the flag with release publishes the finished copy to the main thread's acquire load.
    m_frameReady.store(1, std::memory_order_release);
    return platform::kOk;
}

bool fMovie2TextureRenderer::CopyFrame(fMovie2FrameTextures* target) {
    if (!target || !m_frameReady.load(std::memory_order_acquire)) return false;
    // The chroma planes are half size in each direction: for 640x480 they are 320x240.
    const uint32_t w = m_width, h = m_height, cw = w / 2, ch = h / 2;
    platform::gpu::LockedRect y{}, u{}, v{};
    // Each surface is locked on its own. A plane whose surface is missing or fails to lock is left
    // unwritten.
    const bool lockedY = target->ySurface && target->ySurface->Lock(&y, false);
    const bool lockedU = target->uSurface && target->uSurface->Lock(&u, false);
    const bool lockedV = target->vSurface && target->vSurface->Lock(&v, false);
    if (lockedY) {
        auto* dst = static_cast<uint8_t*>(y.bits);
        const uint8_t* src = m_frame;
        // Rows are copied one at a time because the surface pitch may be wider than the packed row
        // width.
        for (uint32_t row = 0; row < h; ++row, dst += y.pitch, src += w) std::memcpy(dst, src, w);
    }
    if (lockedU && lockedV) {
        auto* dstV = static_cast<uint8_t*>(v.bits);
        auto* dstU = static_cast<uint8_t*>(u.bits);
        // V follows Y and U follows V. For 640x480, V starts at byte 307200 and U at 384000.
        const uint8_t* srcV = m_frame + size_t(w) * h;
        const uint8_t* srcU = srcV + size_t(cw) * ch;
        for (uint32_t row = 0; row < ch; ++row, dstV += v.pitch, dstU += u.pitch, srcV += cw, srcU += cw) {
            std::memcpy(dstV, srcV, cw);
            std::memcpy(dstU, srcU, cw);
        }
    }
    if (lockedY) target->ySurface->Unlock();
    if (lockedU) target->uSurface->Unlock();
    if (lockedV) target->vSurface->Unlock();
    // The flag is cleared even when nothing was written, so that frame is given up and the
    // streaming thread may fill the buffer again.
    m_frameReady.store(0, std::memory_order_release);
    return target->ySurface && target->ySurface->HasNative() && target->uSurface->HasNative() &&
           target->vSurface->HasNative();
}
