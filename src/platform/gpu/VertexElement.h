// Vertex declarations of the graphics device: one element per vertex input,
// read from a stream at an offset in a declaration type, ended by
// kVertexElementEnd. Usages and usage indices are the shader's own
// (shader::DeclUsage), so a declaration's elements meet the inputs a vertex
// shader declares.
#pragma once
#include <cstdint>

#include "platform/gpu/shader/ShaderTokens.h"

namespace platform::gpu {

enum DeclType : uint8_t {
    kDeclFloat1 = 0,
    kDeclFloat2 = 1,
    kDeclFloat3 = 2,
    kDeclFloat4 = 3,
    kDeclColor = 4,  // four bytes B, G, R, A read as normalised R, G, B, A
    kDeclUByte4 = 5,
    kDeclShort2 = 6,
    kDeclShort4 = 7,
    kDeclUByte4N = 8,
    kDeclShort2N = 9,
    kDeclShort4N = 10,
    kDeclUShort2N = 11,
    kDeclUShort4N = 12,
    kDeclUDec3 = 13,
    kDeclDec3N = 14,
    kDeclFloat16x2 = 15,
    kDeclFloat16x4 = 16,
    kDeclUnused = 17,  // ends a declaration; never valid in an element
};

enum DeclMethod : uint8_t {
    kDeclMethodDefault = 0,
};

using DeclUsage = shader::DeclUsage;

struct VertexElement {
    uint16_t stream;
    uint16_t offset;
    uint8_t  type;    // DeclType
    uint8_t  method;  // DeclMethod
    uint8_t  usage;   // DeclUsage
    uint8_t  usageIndex;
};

constexpr VertexElement kVertexElementEnd = {0xFF, 0, kDeclUnused, 0, 0, 0};

constexpr bool IsVertexElementEnd(const VertexElement& e) { return e.stream == 0xFF && e.type == kDeclUnused; }

// Bytes an element of the type reads; 0 for kDeclUnused and unknown types.
constexpr uint32_t DeclTypeSize(uint32_t type) {
    constexpr uint8_t kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    return type < sizeof(kSizes) ? kSizes[type] : 0;
}

}  // namespace platform::gpu
