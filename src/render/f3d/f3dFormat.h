// f3dFormat: every pixel, index and vertex-element format of the device
// layer as one enumeration, with a data table that gives each its name, its
// device (Direct3D 9) format and its block geometry. Names spell the
// channels in memory order with their bit widths, a type suffix (f float,
// u/s unsigned/signed integer, un/sn unsigned/signed normalised), "_sRGB"
// where the format is sRGB and the storage unit ("_In32", "_In16", "_In8").
#pragma once
#include <cstdint>

#include "platform/gpu/Format.h"
#include "platform/gpu/VertexElement.h"

enum f3dFormat : uint32_t {
    f3dFormat_Unknown = 0,
    f3dFormat_R32G32B32A32f_In32,
    f3dFormat_R32G32B32A32u_In32,
    f3dFormat_R32G32B32A32s_In32,
    f3dFormat_R32G32B32A32un_In32,
    f3dFormat_R32G32B32A32sn_In32,
    f3dFormat_R32G32B32f_In32,
    f3dFormat_R32G32B32u_In32,
    f3dFormat_R32G32B32s_In32,
    f3dFormat_R32G32B32un_In32,
    f3dFormat_R32G32B32sn_In32,
    f3dFormat_R32G32f_In32,
    f3dFormat_R32G32u_In32,
    f3dFormat_R32G32s_In32,
    f3dFormat_R32G32un_In32,
    f3dFormat_R32G32sn_In32,
    f3dFormat_R32f_In32,
    f3dFormat_R32u_In32,
    f3dFormat_R32s_In32,
    f3dFormat_R32un_In32,
    f3dFormat_R32sn_In32,
    f3dFormat_R11G11B10f_In32,
    f3dFormat_R11G11B10u_In32,
    f3dFormat_R11G11B10s_In32,
    f3dFormat_R11G11B10un_In32,
    f3dFormat_R11G11B10sn_In32,
    f3dFormat_R10G10B10fA2un_In32,
    f3dFormat_R10G10B10A2u_In32,
    f3dFormat_R10G10B10A2un_In32,
    f3dFormat_R10G10B10X2u_In32,
    f3dFormat_R10G10B10X2s_In32,
    f3dFormat_R10G10B10X2un_In32,
    f3dFormat_R10G10B10X2sn_In32,
    f3dFormat_R8G8B8A8u_In32,
    f3dFormat_R8G8B8A8s_In32,
    f3dFormat_R8G8B8A8un_In32,
    f3dFormat_R8G8B8A8sn_In32,
    f3dFormat_R8G8B8A8un_sRGB_In32,
    f3dFormat_R16G16B16A16f_In16,
    f3dFormat_R16G16B16A16u_In16,
    f3dFormat_R16G16B16A16s_In16,
    f3dFormat_R16G16B16A16un_In16,
    f3dFormat_R16G16B16A16sn_In16,
    f3dFormat_R16G16f_In16,
    f3dFormat_R16G16u_In16,
    f3dFormat_R16G16s_In16,
    f3dFormat_R16G16un_In16,
    f3dFormat_R16G16sn_In16,
    f3dFormat_R16f_In16,
    f3dFormat_R16u_In16,
    f3dFormat_R16s_In16,
    f3dFormat_R16un_In16,
    f3dFormat_R16sn_In16,
    f3dFormat_R8G8u_In16,
    f3dFormat_R8G8s_In16,
    f3dFormat_R8G8un_In16,
    f3dFormat_R8G8sn_In16,
    f3dFormat_R8G8B8A8u_In8,
    f3dFormat_R8G8B8A8s_In8,
    f3dFormat_R8G8B8A8un_In8,
    f3dFormat_R8G8B8A8sn_In8,
    f3dFormat_R8G8B8A8un_sRGB_In8,
    f3dFormat_R8G8u_In8,
    f3dFormat_R8G8s_In8,
    f3dFormat_R8G8un_In8,
    f3dFormat_R8G8sn_In8,
    f3dFormat_R8u_In8,
    f3dFormat_R8s_In8,
    f3dFormat_R8un_In8,
    f3dFormat_R8sn_In8,
    f3dFormat_B10G10R10A2un_In32,
    f3dFormat_B10G10R10X2un_In32,
    f3dFormat_B10G10R10A2un_In8,
    f3dFormat_B10G10R10X2un_In8,
    f3dFormat_B8G8R8A8un_In32,
    f3dFormat_B8G8R8A8un_sRGB_In32,
    f3dFormat_B8G8R8X8un_In32,
    f3dFormat_B8G8R8A8un_In8,
    f3dFormat_B8G8R8A8un_sRGB_In8,
    f3dFormat_B8G8R8X8un_In8,
    f3dFormat_B5G6R5un_In16,
    f3dFormat_B5G5R5A1un_In16,
    f3dFormat_B5G5R5X1un_In16,
    f3dFormat_B8G8un_In16,
    f3dFormat_B8un_In8,
    f3dFormat_D32un_In32,
    f3dFormat_D32f_In32,
    f3dFormat_D24unS8u_In32,
    f3dFormat_D24fS8u_In32,
    f3dFormat_D24unX8_In32,
    f3dFormat_D24fX8_In32,
    f3dFormat_D16un_In16,
    f3dFormat_D16f_In16,
    f3dFormat_L16un_In16,
    f3dFormat_L8A8un_In16,
    f3dFormat_L8un_In8,
    f3dFormat_A8un_In8,
    f3dFormat_BC_DXT1,
    f3dFormat_BC_DXT1_sRGB,
    f3dFormat_BC_DXT3,
    f3dFormat_BC_DXT3_sRGB,
    f3dFormat_BC_DXT5,
    f3dFormat_BC_DXT5_sRGB,
    f3dFormat_BC_DXT3A,
    f3dFormat_BC_DXT5A,
    f3dFormat_BC_DXN,
    f3dFormat_R16G16B16f_In16,
    f3dFormat_G16R16f_In16,
    f3dFormat_R4G4B4A4un_In16,
    f3dFormat_R5G6B5un_In16,
    f3dFormat_R5G5B5A1un_In16,
    f3dFormat_BC_ETC1_RGB8,
    f3dFormat_BC_RGB_PVRTC_4BPPV1,
    f3dFormat_BC_RGB_PVRTC_2BPPV1,
    f3dFormat_BC_RGBA_PVRTC_4BPPV1,
    f3dFormat_BC_RGBA_PVRTC_2BPPV1,
    f3dFormat_Count
};

struct f3dFormatInfo {
    const char* name;
    uint32_t    d3dFormat;       // platform::gpu::Format; 0 where the device has none
    uint8_t     blockShiftX;     // log2 of the block width in pixels
    uint8_t     blockShiftY;     // log2 of the block height in pixels
    uint8_t     bytesPerBlock;   // per pixel for uncompressed formats
    uint8_t     storageUnit;     // bytes of the unit the data is stored and swapped in
    uint8_t     sRGB;            // 1 for sRGB formats
};

// The row of a format; the Unknown row for a value outside the enumeration.
const f3dFormatInfo& f3dGetFormatInfo(uint32_t format);

inline uint32_t f3dFormatToD3D(uint32_t format) { return f3dGetFormatInfo(format).d3dFormat; }
inline uint32_t f3dFormatBytesPerBlock(uint32_t format) { return f3dGetFormatInfo(format).bytesPerBlock; }
inline uint32_t f3dFormatBlockShiftX(uint32_t format) { return f3dGetFormatInfo(format).blockShiftX; }
inline uint32_t f3dFormatBlockShiftY(uint32_t format) { return f3dGetFormatInfo(format).blockShiftY; }
inline uint32_t f3dFormatStorageUnit(uint32_t format) { return f3dGetFormatInfo(format).storageUnit; }
inline bool f3dFormatIsSRGB(uint32_t format) { return f3dGetFormatInfo(format).sRGB != 0; }
inline const char* f3dFormatName(uint32_t format) { return f3dGetFormatInfo(format).name; }

// The first format in enumeration order whose device format is d3dFormat;
// f3dFormat_Unknown when none has it.
f3dFormat f3dFormatFromD3D(uint32_t d3dFormat);

// The format of a name (exact, with or without a leading "f3dFormat_");
// f3dFormat_Unknown for an unknown name.
f3dFormat f3dFormatFromName(const char* name);

// Index size in bytes of an index buffer of the format: 2 for R16u_In16,
// 4 for every other format.
inline uint32_t f3dFormatIndexSize(uint32_t format) { return format == f3dFormat_R16u_In16 ? 2 : 4; }

// The declaration type of a vertex element of the format; kDeclUnused for
// a format that is not a valid element format.
platform::gpu::DeclType f3dFormatDeclType(uint32_t format);
