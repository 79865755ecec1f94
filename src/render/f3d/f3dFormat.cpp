/*
 * Maps between the f3dFormat enumeration and its per-format data. kFormats is indexed directly by
 * the enumeration value, so its rows must stay in enumeration order and the table must hold
 * f3dFormat_Count rows. Every lookup goes through kFormats or through the small vertex-declaration
 * table kDeclTypes. The reverse lookups, from a device format and from a name, are linear scans
 * that return the first match. All lookups fall back to f3dFormat_Unknown or kDeclUnused instead
 * of failing.
 */
#include "render/f3d/f3dFormat.h"

#include <cstring>

namespace gpu = platform::gpu;

namespace {

// Each row's position is its f3dFormat value, so adding a format means adding its row at the same
// place. Compressed rows give the block size as shifts: BC_DXT1 has 2 and 2, so 4x4 pixel blocks
// of 8 bytes, and BC_RGB_PVRTC_2BPPV1 has 4 and 3, so 16x8 blocks of 32 bytes. Uncompressed rows
// have shifts of 0, and their byte count is per pixel. Rows that differ only in storage unit or
// sRGB share a device format: R8G8B8A8un_In32, R8G8B8A8un_sRGB_In32, R8G8B8A8un_In8 and
// R8G8B8A8un_sRGB_In8 all map to kFmtA8B8G8R8.
constexpr f3dFormatInfo kFormats[f3dFormat_Count] = {
    // name, device format, block shift x, y, bytes per block, storage unit, sRGB
    {"Unknown", gpu::kFmtUnknown, 0, 0, 0, 0, 0},  // 0
    {"R32G32B32A32f_In32", gpu::kFmtA32B32G32R32F, 0, 0, 16, 4, 0},  // 1
    {"R32G32B32A32u_In32", gpu::kFmtUnknown, 0, 0, 16, 4, 0},  // 2
    {"R32G32B32A32s_In32", gpu::kFmtUnknown, 0, 0, 16, 4, 0},  // 3
    {"R32G32B32A32un_In32", gpu::kFmtUnknown, 0, 0, 16, 4, 0},  // 4
    {"R32G32B32A32sn_In32", gpu::kFmtUnknown, 0, 0, 16, 4, 0},  // 5
    {"R32G32B32f_In32", gpu::kFmtUnknown, 0, 0, 12, 4, 0},  // 6
    {"R32G32B32u_In32", gpu::kFmtUnknown, 0, 0, 12, 4, 0},  // 7
    {"R32G32B32s_In32", gpu::kFmtUnknown, 0, 0, 12, 4, 0},  // 8
    {"R32G32B32un_In32", gpu::kFmtUnknown, 0, 0, 12, 4, 0},  // 9
    {"R32G32B32sn_In32", gpu::kFmtUnknown, 0, 0, 12, 4, 0},  // 10
    {"R32G32f_In32", gpu::kFmtG32R32F, 0, 0, 8, 4, 0},  // 11
    {"R32G32u_In32", gpu::kFmtUnknown, 0, 0, 8, 4, 0},  // 12
    {"R32G32s_In32", gpu::kFmtUnknown, 0, 0, 8, 4, 0},  // 13
    {"R32G32un_In32", gpu::kFmtUnknown, 0, 0, 8, 4, 0},  // 14
    {"R32G32sn_In32", gpu::kFmtUnknown, 0, 0, 8, 4, 0},  // 15
    {"R32f_In32", gpu::kFmtR32F, 0, 0, 4, 4, 0},  // 16
    {"R32u_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 17
    {"R32s_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 18
    {"R32un_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 19
    {"R32sn_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 20
    {"R11G11B10f_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 21
    {"R11G11B10u_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 22
    {"R11G11B10s_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 23
    {"R11G11B10un_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 24
    {"R11G11B10sn_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 25
    {"R10G10B10fA2un_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 26
    {"R10G10B10A2u_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 27
    {"R10G10B10A2un_In32", gpu::kFmtA2B10G10R10, 0, 0, 4, 4, 0},  // 28
    {"R10G10B10X2u_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 29
    {"R10G10B10X2s_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 30
    {"R10G10B10X2un_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 31
    {"R10G10B10X2sn_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 32
    {"R8G8B8A8u_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 33
    {"R8G8B8A8s_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 34
    {"R8G8B8A8un_In32", gpu::kFmtA8B8G8R8, 0, 0, 4, 4, 0},  // 35
    {"R8G8B8A8sn_In32", gpu::kFmtQ8W8V8U8, 0, 0, 4, 4, 0},  // 36
    {"R8G8B8A8un_sRGB_In32", gpu::kFmtA8B8G8R8, 0, 0, 4, 4, 1},  // 37
    {"R16G16B16A16f_In16", gpu::kFmtA16B16G16R16F, 0, 0, 8, 2, 0},  // 38
    {"R16G16B16A16u_In16", gpu::kFmtUnknown, 0, 0, 8, 2, 0},  // 39
    {"R16G16B16A16s_In16", gpu::kFmtUnknown, 0, 0, 8, 2, 0},  // 40
    {"R16G16B16A16un_In16", gpu::kFmtA16B16G16R16, 0, 0, 8, 2, 0},  // 41
    {"R16G16B16A16sn_In16", gpu::kFmtQ16W16V16U16, 0, 0, 8, 2, 0},  // 42
    {"R16G16f_In16", gpu::kFmtG16R16F, 0, 0, 4, 2, 0},  // 43
    {"R16G16u_In16", gpu::kFmtUnknown, 0, 0, 4, 2, 0},  // 44
    {"R16G16s_In16", gpu::kFmtUnknown, 0, 0, 4, 2, 0},  // 45
    {"R16G16un_In16", gpu::kFmtG16R16, 0, 0, 4, 2, 0},  // 46
    {"R16G16sn_In16", gpu::kFmtV16U16, 0, 0, 4, 2, 0},  // 47
    {"R16f_In16", gpu::kFmtR16F, 0, 0, 2, 2, 0},  // 48
    {"R16u_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 49
    {"R16s_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 50
    {"R16un_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 51
    {"R16sn_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 52
    {"R8G8u_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 53
    {"R8G8s_In16", gpu::kFmtV8U8, 0, 0, 2, 2, 0},  // 54
    {"R8G8un_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 55
    {"R8G8sn_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 56
    {"R8G8B8A8u_In8", gpu::kFmtUnknown, 0, 0, 4, 1, 0},  // 57
    {"R8G8B8A8s_In8", gpu::kFmtUnknown, 0, 0, 4, 1, 0},  // 58
    {"R8G8B8A8un_In8", gpu::kFmtA8B8G8R8, 0, 0, 4, 1, 0},  // 59
    {"R8G8B8A8sn_In8", gpu::kFmtQ8W8V8U8, 0, 0, 4, 1, 0},  // 60
    {"R8G8B8A8un_sRGB_In8", gpu::kFmtA8B8G8R8, 0, 0, 4, 1, 1},  // 61
    {"R8G8u_In8", gpu::kFmtUnknown, 0, 0, 2, 1, 0},  // 62
    {"R8G8s_In8", gpu::kFmtUnknown, 0, 0, 2, 1, 0},  // 63
    {"R8G8un_In8", gpu::kFmtUnknown, 0, 0, 2, 1, 0},  // 64
    {"R8G8sn_In8", gpu::kFmtV8U8, 0, 0, 2, 1, 0},  // 65
    {"R8u_In8", gpu::kFmtUnknown, 0, 0, 1, 1, 0},  // 66
    {"R8s_In8", gpu::kFmtUnknown, 0, 0, 1, 1, 0},  // 67
    {"R8un_In8", gpu::kFmtUnknown, 0, 0, 1, 1, 0},  // 68
    {"R8sn_In8", gpu::kFmtUnknown, 0, 0, 1, 1, 0},  // 69
    {"B10G10R10A2un_In32", gpu::kFmtA2R10G10B10, 0, 0, 4, 4, 0},  // 70
    {"B10G10R10X2un_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 71
    {"B10G10R10A2un_In8", gpu::kFmtA2R10G10B10, 0, 0, 4, 1, 0},  // 72
    {"B10G10R10X2un_In8", gpu::kFmtUnknown, 0, 0, 4, 1, 0},  // 73
    {"B8G8R8A8un_In32", gpu::kFmtA8R8G8B8, 0, 0, 4, 4, 0},  // 74
    {"B8G8R8A8un_sRGB_In32", gpu::kFmtA8R8G8B8, 0, 0, 4, 4, 1},  // 75
    {"B8G8R8X8un_In32", gpu::kFmtX8R8G8B8, 0, 0, 4, 4, 0},  // 76
    {"B8G8R8A8un_In8", gpu::kFmtA8R8G8B8, 0, 0, 4, 1, 0},  // 77
    {"B8G8R8A8un_sRGB_In8", gpu::kFmtA8R8G8B8, 0, 0, 4, 1, 1},  // 78
    {"B8G8R8X8un_In8", gpu::kFmtX8R8G8B8, 0, 0, 4, 1, 0},  // 79
    {"B5G6R5un_In16", gpu::kFmtR5G6B5, 0, 0, 2, 2, 0},  // 80
    {"B5G5R5A1un_In16", gpu::kFmtA1R5G5B5, 0, 0, 2, 2, 0},  // 81
    {"B5G5R5X1un_In16", gpu::kFmtX1R5G5B5, 0, 0, 2, 2, 0},  // 82
    {"B8G8un_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 83
    {"B8un_In8", gpu::kFmtUnknown, 0, 0, 1, 1, 0},  // 84
    {"D32un_In32", gpu::kFmtD32, 0, 0, 4, 4, 0},  // 85
    {"D32f_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 86
    {"D24unS8u_In32", gpu::kFmtD24S8, 0, 0, 4, 4, 0},  // 87
    {"D24fS8u_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 88
    {"D24unX8_In32", gpu::kFmtD24X8, 0, 0, 4, 4, 0},  // 89
    {"D24fX8_In32", gpu::kFmtUnknown, 0, 0, 4, 4, 0},  // 90
    {"D16un_In16", gpu::kFmtD16, 0, 0, 2, 2, 0},  // 91
    {"D16f_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 92
    {"L16un_In16", gpu::kFmtL16, 0, 0, 2, 2, 0},  // 93
    {"L8A8un_In16", gpu::kFmtA8L8, 0, 0, 2, 2, 0},  // 94
    {"L8un_In8", gpu::kFmtL8, 0, 0, 1, 1, 0},  // 95
    {"A8un_In8", gpu::kFmtA8, 0, 0, 1, 1, 0},  // 96
    {"BC_DXT1", gpu::kFmtDXT1, 2, 2, 8, 2, 0},  // 97
    {"BC_DXT1_sRGB", gpu::kFmtDXT1, 2, 2, 8, 2, 1},  // 98
    {"BC_DXT3", gpu::kFmtDXT3, 2, 2, 16, 2, 0},  // 99
    {"BC_DXT3_sRGB", gpu::kFmtDXT3, 2, 2, 16, 2, 1},  // 100
    {"BC_DXT5", gpu::kFmtDXT5, 2, 2, 16, 2, 0},  // 101
    {"BC_DXT5_sRGB", gpu::kFmtDXT5, 2, 2, 16, 2, 1},  // 102
    {"BC_DXT3A", gpu::kFmtUnknown, 2, 2, 8, 2, 0},  // 103
    {"BC_DXT5A", gpu::kFmtUnknown, 2, 2, 8, 2, 0},  // 104
    {"BC_DXN", gpu::kFmtUnknown, 2, 2, 16, 2, 0},  // 105
    {"R16G16B16f_In16", gpu::kFmtUnknown, 0, 0, 6, 2, 0},  // 106
    {"G16R16f_In16", gpu::kFmtUnknown, 0, 0, 4, 2, 0},  // 107
    {"R4G4B4A4un_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 108
    {"R5G6B5un_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 109
    {"R5G5B5A1un_In16", gpu::kFmtUnknown, 0, 0, 2, 2, 0},  // 110
    {"BC_ETC1_RGB8", gpu::kFmtUnknown, 2, 2, 8, 1, 0},  // 111
    {"BC_RGB_PVRTC_4BPPV1", gpu::kFmtUnknown, 3, 3, 32, 1, 0},  // 112
    {"BC_RGB_PVRTC_2BPPV1", gpu::kFmtUnknown, 4, 3, 32, 1, 0},  // 113
    {"BC_RGBA_PVRTC_4BPPV1", gpu::kFmtUnknown, 3, 3, 32, 1, 0},  // 114
    {"BC_RGBA_PVRTC_2BPPV1", gpu::kFmtUnknown, 4, 3, 32, 1, 0},  // 115
};

// Pairs a vertex-element format with its device declaration type; only formats listed in
// kDeclTypes count as vertex-element formats.
struct DeclTypeRow {
    f3dFormat format;
    gpu::DeclType type;
};

// Searched linearly by f3dFormatDeclType, so order does not matter and only the first row of a
// format is ever used. Packed colours come from B8G8R8A8un_In32, which maps to kDeclColor, while
// byte-wise vectors use the _In8 variants, so R8G8B8A8un_In8 gives kDeclUByte4N.
constexpr DeclTypeRow kDeclTypes[] = {
    {f3dFormat_R32G32B32A32f_In32, gpu::kDeclFloat4},   {f3dFormat_R32G32B32f_In32, gpu::kDeclFloat3},
    {f3dFormat_R32G32f_In32, gpu::kDeclFloat2},         {f3dFormat_R32f_In32, gpu::kDeclFloat1},
    {f3dFormat_R10G10B10X2u_In32, gpu::kDeclUDec3},     {f3dFormat_R10G10B10X2sn_In32, gpu::kDeclDec3N},
    {f3dFormat_R16G16B16A16f_In16, gpu::kDeclFloat16x4}, {f3dFormat_R16G16B16A16s_In16, gpu::kDeclShort4},
    {f3dFormat_R16G16B16A16un_In16, gpu::kDeclUShort4N}, {f3dFormat_R16G16B16A16sn_In16, gpu::kDeclShort4N},
    {f3dFormat_R16G16f_In16, gpu::kDeclFloat16x2},      {f3dFormat_R16G16s_In16, gpu::kDeclShort2},
    {f3dFormat_R16G16un_In16, gpu::kDeclUShort2N},      {f3dFormat_R16G16sn_In16, gpu::kDeclShort2N},
    {f3dFormat_R8G8B8A8u_In8, gpu::kDeclUByte4},        {f3dFormat_R8G8B8A8un_In8, gpu::kDeclUByte4N},
    {f3dFormat_B8G8R8A8un_In32, gpu::kDeclColor},
};

}  // namespace

const f3dFormatInfo& f3dGetFormatInfo(uint32_t format) {
    // Out-of-range values clamp to row 0 rather than indexing past the table: f3dFormat_Count or
    // 0xFFFFFFFF both yield the Unknown row, with zero sizes and device format kFmtUnknown.
    return kFormats[format < f3dFormat_Count ? format : f3dFormat_Unknown];
}

f3dFormat f3dFormatFromD3D(uint32_t d3dFormat) {
    // Several rows share a device format and the scan stops at the first, so the result is the
    // lowest-numbered of them. For example, kFmtA8B8G8R8 gives R8G8B8A8un_In32 (35), never its
    // sRGB or _In8 rows, and kFmtDXT1 gives BC_DXT1, not BC_DXT1_sRGB. kFmtUnknown is answered
    // before the scan because most rows carry it.
    if (d3dFormat == gpu::kFmtUnknown) return f3dFormat_Unknown;
    for (uint32_t f = 0; f < f3dFormat_Count; ++f)
        if (kFormats[f].d3dFormat == d3dFormat) return static_cast<f3dFormat>(f);
    return f3dFormat_Unknown;
}

f3dFormat f3dFormatFromName(const char* name) {
    // A null name counts as unknown instead of being passed to strcmp.
    if (!name) return f3dFormat_Unknown;
    constexpr char kPrefix[] = "f3dFormat_";
    // The prefix is stripped once, so "f3dFormat_BC_DXT5" and "BC_DXT5" both find row 101; the
    // minus one leaves out the terminator of kPrefix.
    if (std::strncmp(name, kPrefix, sizeof(kPrefix) - 1) == 0) name += sizeof(kPrefix) - 1;
    // Matching is exact and case sensitive. "Unknown" itself matches row 0, so the result does not
    // tell an unknown name apart from the Unknown format.
    for (uint32_t f = 0; f < f3dFormat_Count; ++f)
        if (std::strcmp(kFormats[f].name, name) == 0) return static_cast<f3dFormat>(f);
    return f3dFormat_Unknown;
}

gpu::DeclType f3dFormatDeclType(uint32_t format) {
    // Formats are compared as plain values, so any value not in kDeclTypes, including numbers
    // outside the enumeration, falls through to kDeclUnused.
    for (const DeclTypeRow& row : kDeclTypes)
        if (row.format == format) return row.type;
    return gpu::kDeclUnused;
}
