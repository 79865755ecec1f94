/*
 * Describes how each device format lies in memory and turns a width and height into byte counts.
 * One table maps every format code that takes memory to its block size and bytes per block.
 * GetRowPitch and GetImageSize both look their format up through GetFormatLayout, so a format
 * missing from the table gives 0 bytes everywhere.
 */
#include "platform/gpu/Format.h"

namespace platform::gpu {

namespace {

struct LayoutRow {
    uint32_t format;
    FormatLayout layout;
};

// Uncompressed formats are 1 x 1 blocks, so their bytesPerBlock is the bytes per pixel. The DXT
// rows are 4 x 4 blocks of 8 or 16 bytes. kFmtNull and kFmtAlphaToCoverage have no row, so lookups
// for them fail.
constexpr LayoutRow kLayouts[] = {
    {kFmtR8G8B8, {1, 1, 3}},        {kFmtA8R8G8B8, {1, 1, 4}},     {kFmtX8R8G8B8, {1, 1, 4}},
    {kFmtR5G6B5, {1, 1, 2}},        {kFmtX1R5G5B5, {1, 1, 2}},     {kFmtA1R5G5B5, {1, 1, 2}},
    {kFmtA4R4G4B4, {1, 1, 2}},      {kFmtA8, {1, 1, 1}},           {kFmtA2B10G10R10, {1, 1, 4}},
    {kFmtA8B8G8R8, {1, 1, 4}},      {kFmtX8B8G8R8, {1, 1, 4}},     {kFmtG16R16, {1, 1, 4}},
    {kFmtA2R10G10B10, {1, 1, 4}},   {kFmtA16B16G16R16, {1, 1, 8}}, {kFmtL8, {1, 1, 1}},
    {kFmtA8L8, {1, 1, 2}},          {kFmtV8U8, {1, 1, 2}},         {kFmtQ8W8V8U8, {1, 1, 4}},
    {kFmtV16U16, {1, 1, 4}},        {kFmtD16Lockable, {1, 1, 2}},  {kFmtD32, {1, 1, 4}},
    {kFmtD24S8, {1, 1, 4}},         {kFmtD24X8, {1, 1, 4}},        {kFmtD16, {1, 1, 2}},
    {kFmtL16, {1, 1, 2}},           {kFmtD32FLockable, {1, 1, 4}}, {kFmtD24FS8, {1, 1, 4}},
    {kFmtVertexData, {1, 1, 1}},    {kFmtIndex16, {1, 1, 2}},      {kFmtIndex32, {1, 1, 4}},
    {kFmtQ16W16V16U16, {1, 1, 8}},  {kFmtR16F, {1, 1, 2}},         {kFmtG16R16F, {1, 1, 4}},
    {kFmtA16B16G16R16F, {1, 1, 8}}, {kFmtR32F, {1, 1, 4}},         {kFmtG32R32F, {1, 1, 8}},
    {kFmtA32B32G32R32F, {1, 1, 16}}, {kFmtDXT1, {4, 4, 8}},        {kFmtDXT3, {4, 4, 16}},
    {kFmtDXT5, {4, 4, 16}},
};

}  // namespace

// A linear search over the table. out may be null, which turns the call into a test of whether the
// format has a layout.
bool GetFormatLayout(uint32_t format, FormatLayout* out) {
    for (const LayoutRow& row : kLayouts) {
        if (row.format != format) continue;
        if (out) *out = row.layout;
        return true;
    }
    return false;
}

uint32_t GetRowPitch(uint32_t format, uint32_t width) {
    FormatLayout l;
    if (!GetFormatLayout(format, &l)) return 0;
    // Rounds partial blocks up, in 64 bits so that width + blockWidth - 1 cannot wrap. For
    // example, DXT1 at width 10 gives (10 + 3) / 4 = 3 blocks, or 24 bytes.
    const uint64_t blocks = (uint64_t(width) + l.blockWidth - 1) / l.blockWidth;
    const uint64_t pitch = blocks * l.bytesPerBlock;
    // A pitch that does not fit in 32 bits is reported as 0, like an unknown format.
    return pitch > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(pitch);
}

uint64_t GetImageSize(uint32_t format, uint32_t width, uint32_t height) {
    FormatLayout l;
    if (!GetFormatLayout(format, &l)) return 0;
    // Rows of blocks, rounded up like the pitch. DXT1 at 10 x 10 gives 3 rows of 24 bytes, which
    // is 72. A zero pitch makes the whole size 0.
    const uint64_t rows = (uint64_t(height) + l.blockHeight - 1) / l.blockHeight;
    return rows * GetRowPitch(format, width);
}

}  // namespace platform::gpu
