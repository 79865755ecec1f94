// The surface loader: a format-converting, point-sampled rectangle copy
// through the surfaces' locks, so it works on any backend whose surfaces
// hold memory.
#include <cstring>

#include "platform/gpu/Device.h"
#include "platform/gpu/PixelConvert.h"

namespace platform::gpu {

namespace {

// A null rectangle means the whole surface. Otherwise right and bottom are exclusive edges: on a
// 64 by 32 surface {0, 0, 64, 32} passes, while {10, 0, 10, 5} (empty) and {0, 0, 65, 32} (past
// the edge) return false.
bool ResolveRect(const Rect* rect, const SurfaceDesc& desc, Rect* out) {
    if (!rect) {
        *out = Rect{0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
        return true;
    }
    if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
        rect->right > static_cast<int32_t>(desc.width) || rect->bottom > static_cast<int32_t>(desc.height))
        return false;
    *out = *rect;
    return true;
}

}  // namespace

Result LoadSurfaceFromSurface(Surface* destination, const Rect* destinationRect, Surface* source,
                              const Rect* sourceRect, uint32_t, uint32_t colourKey) {
    // The unnamed argument is ignored; a non-zero colour key, or a surface copied onto itself, is
    // refused.
    if (!destination || !source || destination == source || colourKey != 0) return kErrInvalidCall;
    const SurfaceDesc dd = destination->GetDesc();
    const SurfaceDesc sd = source->GetDesc();
    Rect dr, sr;
    if (!ResolveRect(destinationRect, dd, &dr) || !ResolveRect(sourceRect, sd, &sr)) return kErrInvalidCall;
    const bool same = dd.format == sd.format;
    FormatLayout dl, sl;
    // The loop steps one block per pixel, so only formats whose blocks are one pixel wide can be
    // addressed.
    if (!GetFormatLayout(dd.format, &dl) || !GetFormatLayout(sd.format, &sl) || dl.blockWidth != 1 ||
        sl.blockWidth != 1)
        return kErrNotAvailable;
    // Equal formats are copied byte for byte, so any such format passes; differing formats go
    // through four floats and must both be convertible colour formats.
    if (!same && (!IsConvertibleColourFormat(dd.format) || !IsConvertibleColourFormat(sd.format)))
        return kErrNotAvailable;

    LockedRect src, dst;
    if (source->LockRect(&src, &sr, kLockReadOnly) != kOk) return kErrInvalidCall;
    // If the destination lock fails, the source lock taken above is undone first so no lock is
    // left behind.
    if (destination->LockRect(&dst, &dr, 0) != kOk) {
        source->UnlockRect();
        return kErrInvalidCall;
    }
    const uint32_t dw = static_cast<uint32_t>(dr.right - dr.left), dh = static_cast<uint32_t>(dr.bottom - dr.top);
    const uint32_t sw = static_cast<uint32_t>(sr.right - sr.left), sh = static_cast<uint32_t>(sr.bottom - sr.top);
    for (uint32_t y = 0; y < dh; ++y) {
        // Point sampling: destination row y reads source row y * sh / dh, computed in 64 bits so
        // the product cannot overflow. Stretching 2 rows to 4 reads rows 0, 0, 1, 1; shrinking 5
        // to 2 reads rows 0 and 2. Columns follow the same rule.
        const uint32_t sy = static_cast<uint32_t>(uint64_t(y) * sh / dh);
        // Rows are stepped by each lock's pitch, not by width times pixel size, since a locked row
        // may be longer than its pixels.
        const auto* srow = static_cast<const uint8_t*>(src.bits) + static_cast<int64_t>(sy) * src.pitch;
        auto* drow = static_cast<uint8_t*>(dst.bits) + static_cast<int64_t>(y) * dst.pitch;
        for (uint32_t x = 0; x < dw; ++x) {
            const uint32_t sx = static_cast<uint32_t>(uint64_t(x) * sw / dw);
            const uint8_t* sp = srow + sx * sl.bytesPerBlock;
            uint8_t* dp = drow + x * dl.bytesPerBlock;
            if (same) {
                std::memcpy(dp, sp, dl.bytesPerBlock);
            } else {
                float rgba[4];
                // The results are not checked here because both formats were found convertible
                // above.
                DecodePixel(sd.format, sp, rgba);
                EncodePixel(dd.format, rgba, dp);
            }
        }
    }
    destination->UnlockRect();
    source->UnlockRect();
    return kOk;
}

}  // namespace platform::gpu
