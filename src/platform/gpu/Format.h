// Surface, texture and buffer format codes of the graphics device, numbered
// as Direct3D 9 numbers them (block-compressed and vendor formats are
// four-character codes), and the memory layout of each format the device
// can hold in memory.
#pragma once
#include <cstdint>

namespace platform::gpu {

// The four characters in memory order: a in the low byte.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

enum Format : uint32_t {
    kFmtUnknown = 0,
    kFmtR8G8B8 = 20,
    kFmtA8R8G8B8 = 21,
    kFmtX8R8G8B8 = 22,
    kFmtR5G6B5 = 23,
    kFmtX1R5G5B5 = 24,
    kFmtA1R5G5B5 = 25,
    kFmtA4R4G4B4 = 26,
    kFmtA8 = 28,
    kFmtA2B10G10R10 = 31,
    kFmtA8B8G8R8 = 32,
    kFmtX8B8G8R8 = 33,
    kFmtG16R16 = 34,
    kFmtA2R10G10B10 = 35,
    kFmtA16B16G16R16 = 36,
    kFmtL8 = 50,
    kFmtA8L8 = 51,
    kFmtV8U8 = 60,
    kFmtQ8W8V8U8 = 63,
    kFmtV16U16 = 64,
    kFmtD16Lockable = 70,
    kFmtD32 = 71,
    kFmtD24S8 = 75,
    kFmtD24X8 = 77,
    kFmtD16 = 80,
    kFmtL16 = 81,
    kFmtD32FLockable = 82,
    kFmtD24FS8 = 83,
    kFmtVertexData = 100,
    kFmtIndex16 = 101,
    kFmtIndex32 = 102,
    kFmtQ16W16V16U16 = 110,
    kFmtR16F = 111,
    kFmtG16R16F = 112,
    kFmtA16B16G16R16F = 113,
    kFmtR32F = 114,
    kFmtG32R32F = 115,
    kFmtA32B32G32R32F = 116,
    kFmtDXT1 = MakeFourCC('D', 'X', 'T', '1'),
    kFmtDXT3 = MakeFourCC('D', 'X', 'T', '3'),
    kFmtDXT5 = MakeFourCC('D', 'X', 'T', '5'),
    // A render-target format that takes no memory, for depth-only passes.
    kFmtNull = MakeFourCC('N', 'U', 'L', 'L'),
    // Not a surface format: the value of the switch that turns alpha to
    // coverage on, checked as a format to ask whether the adapter has it.
    kFmtAlphaToCoverage = MakeFourCC('A', 'T', 'O', 'C'),
};

// How a format lies in memory: blocks of blockWidth x blockHeight pixels
// (1 x 1 for uncompressed formats) of bytesPerBlock bytes, rows of blocks
// one after the other.
struct FormatLayout {
    uint8_t blockWidth = 0;
    uint8_t blockHeight = 0;
    uint8_t bytesPerBlock = 0;
};

// The layout of a format the device keeps in memory; false for an unknown
// code and for formats that take no memory ("NULL").
bool GetFormatLayout(uint32_t format, FormatLayout* out);

// Bytes of one row of blocks and of a whole width x height image (partial
// blocks at the edges count whole); 0 for a format without a layout.
uint32_t GetRowPitch(uint32_t format, uint32_t width);
uint64_t GetImageSize(uint32_t format, uint32_t width, uint32_t height);

}  // namespace platform::gpu
