/*
 * Tests the f3dFormat table against fixed expectations and against the device layer's own format
 * data. Each check walks every index below f3dFormat_Count, or a chosen sample, and compares name,
 * block shifts, bytes per block, storage unit, sRGB flag, device code, reverse mapping and vertex
 * element type. The device functions GetFormatLayout, GetRowPitch, GetImageSize and DeclTypeSize
 * are the independent reference the table must agree with. A new format therefore has to be added
 * to these maps, or the full-range loops fail for it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/gpu/Format.h"
#include "render/f3d/f3dFormat.h"

namespace gpu = platform::gpu;

TEST(f3dFormat, TellingRows) {
    struct Row {
        uint32_t format;
        const char* name;
        uint8_t shiftX, shiftY, bytes, unit;
    } rows[] = {
        {f3dFormat_Unknown, "Unknown", 0, 0, 0, 0},
        {f3dFormat_R32G32B32A32f_In32, "R32G32B32A32f_In32", 0, 0, 16, 4},
        {f3dFormat_R32G32B32A32sn_In32, "R32G32B32A32sn_In32", 0, 0, 16, 4},
        {f3dFormat_R32G32B32u_In32, "R32G32B32u_In32", 0, 0, 12, 4},
        {f3dFormat_R32G32un_In32, "R32G32un_In32", 0, 0, 8, 4},
        {f3dFormat_R16G16B16A16sn_In16, "R16G16B16A16sn_In16", 0, 0, 8, 2},
        {f3dFormat_R16G16B16f_In16, "R16G16B16f_In16", 0, 0, 6, 2},
        {f3dFormat_R8G8B8A8un_In32, "R8G8B8A8un_In32", 0, 0, 4, 4},
        {f3dFormat_R8G8B8A8un_sRGB_In8, "R8G8B8A8un_sRGB_In8", 0, 0, 4, 1},
        {f3dFormat_R10G10B10fA2un_In32, "R10G10B10fA2un_In32", 0, 0, 4, 4},
        {f3dFormat_B8G8R8A8un_In32, "B8G8R8A8un_In32", 0, 0, 4, 4},
        {f3dFormat_D24unS8u_In32, "D24unS8u_In32", 0, 0, 4, 4},
        {f3dFormat_G16R16f_In16, "G16R16f_In16", 0, 0, 4, 2},
        {f3dFormat_B5G6R5un_In16, "B5G6R5un_In16", 0, 0, 2, 2},
        {f3dFormat_L8A8un_In16, "L8A8un_In16", 0, 0, 2, 2},
        {f3dFormat_R8G8sn_In8, "R8G8sn_In8", 0, 0, 2, 1},
        {f3dFormat_A8un_In8, "A8un_In8", 0, 0, 1, 1},
        {f3dFormat_B8un_In8, "B8un_In8", 0, 0, 1, 1},
        {f3dFormat_BC_DXT1, "BC_DXT1", 2, 2, 8, 2},
        {f3dFormat_BC_DXT3A, "BC_DXT3A", 2, 2, 8, 2},
        {f3dFormat_BC_DXT5A, "BC_DXT5A", 2, 2, 8, 2},
        {f3dFormat_BC_DXT3_sRGB, "BC_DXT3_sRGB", 2, 2, 16, 2},
        {f3dFormat_BC_DXT5, "BC_DXT5", 2, 2, 16, 2},
        {f3dFormat_BC_DXN, "BC_DXN", 2, 2, 16, 2},
        {f3dFormat_BC_ETC1_RGB8, "BC_ETC1_RGB8", 2, 2, 8, 1},
        {f3dFormat_BC_RGB_PVRTC_4BPPV1, "BC_RGB_PVRTC_4BPPV1", 3, 3, 32, 1},
        {f3dFormat_BC_RGBA_PVRTC_2BPPV1, "BC_RGBA_PVRTC_2BPPV1", 4, 3, 32, 1},
    };
    // Per the layout check below, a block spans 1 << shift pixels, so shift 2 is a 4x4 block and
    // PVRTC 2bpp's 4 and 3 give 16x8.
    for (const Row& r : rows) {
        const f3dFormatInfo& info = f3dGetFormatInfo(r.format);
        EXPECT_STREQ(info.name, r.name);
        EXPECT_EQ(info.blockShiftX, r.shiftX) << r.name;
        EXPECT_EQ(info.blockShiftY, r.shiftY) << r.name;
        EXPECT_EQ(info.bytesPerBlock, r.bytes) << r.name;
        EXPECT_EQ(info.storageUnit, r.unit) << r.name;
    }
    // There are 116 formats, numbered 0..115, with PVRTC 2bpp last.
    EXPECT_EQ(f3dFormat_Count, 116u);
    EXPECT_EQ(f3dFormat_BC_RGBA_PVRTC_2BPPV1, 115u);
    // Out-of-range indices, including 116 and 0xFFFFFFFF, give the name "Unknown" rather than
    // failing.
    EXPECT_STREQ(f3dFormatName(116), "Unknown");
    EXPECT_STREQ(f3dFormatName(0xFFFFFFFF), "Unknown");
    EXPECT_EQ(f3dFormatIndexSize(f3dFormat_R16u_In16), 2u);
    EXPECT_EQ(f3dFormatIndexSize(f3dFormat_R32u_In32), 4u);
    EXPECT_EQ(f3dFormatIndexSize(f3dFormat_R16un_In16), 4u);
}

TEST(f3dFormat, SRGBFlagsExactly) {
    const std::set<uint32_t> srgb = {f3dFormat_R8G8B8A8un_sRGB_In32, f3dFormat_R8G8B8A8un_sRGB_In8,
                                     f3dFormat_B8G8R8A8un_sRGB_In32, f3dFormat_B8G8R8A8un_sRGB_In8,
                                     f3dFormat_BC_DXT1_sRGB,         f3dFormat_BC_DXT3_sRGB,
                                     f3dFormat_BC_DXT5_sRGB};
    // Every format is checked, so the flag must be set on exactly these seven and clear on all
    // others.
    for (uint32_t f = 0; f < f3dFormat_Count; ++f) EXPECT_EQ(f3dFormatIsSRGB(f), srgb.count(f) == 1) << f3dFormatName(f);
}

TEST(f3dFormat, DeviceFormatsAndReverseMapping) {
    // Linear and sRGB variants, and In8 and In32 variants, share one device code; any format not
    // listed must map to kFmtUnknown.
    const std::map<uint32_t, uint32_t> mapped = {
        {f3dFormat_R32G32B32A32f_In32, gpu::kFmtA32B32G32R32F}, {f3dFormat_R32G32f_In32, gpu::kFmtG32R32F},
        {f3dFormat_R32f_In32, gpu::kFmtR32F},                   {f3dFormat_R10G10B10A2un_In32, gpu::kFmtA2B10G10R10},
        {f3dFormat_R8G8B8A8un_In32, gpu::kFmtA8B8G8R8},         {f3dFormat_R8G8B8A8un_sRGB_In32, gpu::kFmtA8B8G8R8},
        {f3dFormat_R8G8B8A8un_In8, gpu::kFmtA8B8G8R8},          {f3dFormat_R8G8B8A8un_sRGB_In8, gpu::kFmtA8B8G8R8},
        {f3dFormat_R8G8B8A8sn_In32, gpu::kFmtQ8W8V8U8},         {f3dFormat_R8G8B8A8sn_In8, gpu::kFmtQ8W8V8U8},
        {f3dFormat_R16G16B16A16f_In16, gpu::kFmtA16B16G16R16F}, {f3dFormat_R16G16B16A16un_In16, gpu::kFmtA16B16G16R16},
        {f3dFormat_R16G16B16A16sn_In16, gpu::kFmtQ16W16V16U16}, {f3dFormat_R16G16f_In16, gpu::kFmtG16R16F},
        {f3dFormat_R16G16un_In16, gpu::kFmtG16R16},             {f3dFormat_R16G16sn_In16, gpu::kFmtV16U16},
        {f3dFormat_R16f_In16, gpu::kFmtR16F},                   {f3dFormat_R8G8s_In16, gpu::kFmtV8U8},
        {f3dFormat_R8G8sn_In8, gpu::kFmtV8U8},                  {f3dFormat_B10G10R10A2un_In32, gpu::kFmtA2R10G10B10},
        {f3dFormat_B10G10R10A2un_In8, gpu::kFmtA2R10G10B10},    {f3dFormat_B8G8R8A8un_In32, gpu::kFmtA8R8G8B8},
        {f3dFormat_B8G8R8A8un_sRGB_In32, gpu::kFmtA8R8G8B8},    {f3dFormat_B8G8R8A8un_In8, gpu::kFmtA8R8G8B8},
        {f3dFormat_B8G8R8A8un_sRGB_In8, gpu::kFmtA8R8G8B8},     {f3dFormat_B8G8R8X8un_In32, gpu::kFmtX8R8G8B8},
        {f3dFormat_B8G8R8X8un_In8, gpu::kFmtX8R8G8B8},          {f3dFormat_B5G6R5un_In16, gpu::kFmtR5G6B5},
        {f3dFormat_B5G5R5A1un_In16, gpu::kFmtA1R5G5B5},         {f3dFormat_B5G5R5X1un_In16, gpu::kFmtX1R5G5B5},
        {f3dFormat_D32un_In32, gpu::kFmtD32},                   {f3dFormat_D24unS8u_In32, gpu::kFmtD24S8},
        {f3dFormat_D24unX8_In32, gpu::kFmtD24X8},               {f3dFormat_D16un_In16, gpu::kFmtD16},
        {f3dFormat_L16un_In16, gpu::kFmtL16},                   {f3dFormat_L8A8un_In16, gpu::kFmtA8L8},
        {f3dFormat_L8un_In8, gpu::kFmtL8},                      {f3dFormat_A8un_In8, gpu::kFmtA8},
        {f3dFormat_BC_DXT1, gpu::kFmtDXT1},                     {f3dFormat_BC_DXT1_sRGB, gpu::kFmtDXT1},
        {f3dFormat_BC_DXT3, gpu::kFmtDXT3},                     {f3dFormat_BC_DXT3_sRGB, gpu::kFmtDXT3},
        {f3dFormat_BC_DXT5, gpu::kFmtDXT5},                     {f3dFormat_BC_DXT5_sRGB, gpu::kFmtDXT5},
    };
    for (uint32_t f = 0; f < f3dFormat_Count; ++f) {
        const auto it = mapped.find(f);
        const uint32_t want = it == mapped.end() ? gpu::kFmtUnknown : it->second;
        EXPECT_EQ(f3dFormatToD3D(f), want) << f3dFormatName(f);
        if (want == gpu::kFmtUnknown) continue;
        // The device's own layout of the format agrees with the table.
        gpu::FormatLayout layout;
        // For each mapped format, the device's bytes per block and block dimensions must match the
        // table's bytes per block and 1 << shift.
        ASSERT_TRUE(gpu::GetFormatLayout(want, &layout)) << f3dFormatName(f);
        EXPECT_EQ(layout.bytesPerBlock, f3dFormatBytesPerBlock(f)) << f3dFormatName(f);
        EXPECT_EQ(layout.blockWidth, 1u << f3dFormatBlockShiftX(f)) << f3dFormatName(f);
        EXPECT_EQ(layout.blockHeight, 1u << f3dFormatBlockShiftY(f)) << f3dFormatName(f);
    }
    // Where several formats share a device code, the reverse mapping picks one; for example,
    // kFmtV8U8 gives R8G8s_In16, not R8G8sn_In8.
    EXPECT_EQ(f3dFormatFromD3D(gpu::kFmtA8R8G8B8), f3dFormat_B8G8R8A8un_In32);
    EXPECT_EQ(f3dFormat_B8G8R8A8un_In32, 74u);
    EXPECT_EQ(f3dFormatFromD3D(gpu::kFmtX8R8G8B8), 76u);
    EXPECT_EQ(f3dFormatFromD3D(gpu::kFmtA8B8G8R8), 35u);
    EXPECT_EQ(f3dFormatFromD3D(gpu::kFmtDXT5), f3dFormat_BC_DXT5);
    EXPECT_EQ(f3dFormatFromD3D(gpu::kFmtV8U8), f3dFormat_R8G8s_In16);
    // kFmtUnknown and kFmtNull both map back to Unknown.
    EXPECT_EQ(f3dFormatFromD3D(gpu::kFmtUnknown), f3dFormat_Unknown);
    EXPECT_EQ(f3dFormatFromD3D(gpu::kFmtNull), f3dFormat_Unknown);
}

TEST(f3dFormat, NamesRoundTrip) {
    // Every format name maps back to its own index.
    for (uint32_t f = 0; f < f3dFormat_Count; ++f) EXPECT_EQ(f3dFormatFromName(f3dFormatName(f)), f) << f;
    // The "f3dFormat_" prefix is optional; matching is case-sensitive, and a null name gives
    // Unknown.
    EXPECT_EQ(f3dFormatFromName("f3dFormat_R4G4B4A4un_In16"), f3dFormat_R4G4B4A4un_In16);
    EXPECT_EQ(f3dFormatFromName("R4G4B4A4un_In16"), f3dFormat_R4G4B4A4un_In16);
    EXPECT_EQ(f3dFormatFromName("f3dFormat_BC_DXT1"), f3dFormat_BC_DXT1);
    EXPECT_EQ(f3dFormatFromName("b8g8r8a8un_in32"), f3dFormat_Unknown);  // names are exact
    EXPECT_EQ(f3dFormatFromName("Bogus"), f3dFormat_Unknown);
    EXPECT_EQ(f3dFormatFromName(nullptr), f3dFormat_Unknown);
}

TEST(f3dFormat, ElementTypes) {
    const std::map<uint32_t, gpu::DeclType> types = {
        {f3dFormat_R32G32B32A32f_In32, gpu::kDeclFloat4},  {f3dFormat_R32G32B32f_In32, gpu::kDeclFloat3},
        {f3dFormat_R32G32f_In32, gpu::kDeclFloat2},        {f3dFormat_R32f_In32, gpu::kDeclFloat1},
        {f3dFormat_R10G10B10X2u_In32, gpu::kDeclUDec3},    {f3dFormat_R10G10B10X2sn_In32, gpu::kDeclDec3N},
        {f3dFormat_R16G16B16A16f_In16, gpu::kDeclFloat16x4}, {f3dFormat_R16G16B16A16s_In16, gpu::kDeclShort4},
        {f3dFormat_R16G16B16A16un_In16, gpu::kDeclUShort4N}, {f3dFormat_R16G16B16A16sn_In16, gpu::kDeclShort4N},
        {f3dFormat_R16G16f_In16, gpu::kDeclFloat16x2},     {f3dFormat_R16G16s_In16, gpu::kDeclShort2},
        {f3dFormat_R16G16un_In16, gpu::kDeclUShort2N},     {f3dFormat_R16G16sn_In16, gpu::kDeclShort2N},
        {f3dFormat_R8G8B8A8u_In8, gpu::kDeclUByte4},       {f3dFormat_R8G8B8A8un_In8, gpu::kDeclUByte4N},
        {f3dFormat_B8G8R8A8un_In32, gpu::kDeclColor},
    };
    // Unlisted formats must report kDeclUnused, and listed ones must have an element size equal to
    // their bytes per block.
    for (uint32_t f = 0; f < f3dFormat_Count; ++f) {
        const auto it = types.find(f);
        const gpu::DeclType type = f3dFormatDeclType(f);
        EXPECT_EQ(type, it == types.end() ? gpu::kDeclUnused : it->second) << f3dFormatName(f);
        // An element takes its format's bytes per block: the size the device reads.
        if (it != types.end()) {
            EXPECT_EQ(gpu::DeclTypeSize(type), f3dFormatBytesPerBlock(f)) << f3dFormatName(f);
        }
    }
    // The In32 variant has no element type even though R8G8B8A8un_In8 has one, so the storage unit
    // decides.
    EXPECT_EQ(f3dFormatDeclType(f3dFormat_R8G8B8A8un_In32), gpu::kDeclUnused);
}

TEST(DeviceFormatLayout, PitchAndSize) {
    // 10 pixels at 4 bytes each give 40.
    EXPECT_EQ(gpu::GetRowPitch(gpu::kFmtA8R8G8B8, 10), 40u);
    // DXT1 pitch traced: 10 pixels need 3 blocks of 4, and 3 times 8 bytes gives 24.
    EXPECT_EQ(gpu::GetRowPitch(gpu::kFmtDXT1, 10), 24u);
    // 10 rows need 3 block rows, and 3 times 24 gives 72.
    EXPECT_EQ(gpu::GetImageSize(gpu::kFmtDXT1, 10, 10), 72u);
    // A single pixel still takes one whole 16-byte block.
    EXPECT_EQ(gpu::GetImageSize(gpu::kFmtDXT5, 1, 1), 16u);
    // The size overflows 32 bits, so the function returns 0.
    EXPECT_EQ(gpu::GetImageSize(gpu::kFmtR32F, 0xFFFFFFFF, 0xFFFFFFFF), 0u);  // pitch beyond 32 bits
    EXPECT_EQ(gpu::GetRowPitch(gpu::kFmtNull, 10), 0u);
    // kFmtAlphaToCoverage has no layout, so the call returns false even with a null output
    // pointer.
    EXPECT_FALSE(gpu::GetFormatLayout(gpu::kFmtAlphaToCoverage, nullptr));
}
