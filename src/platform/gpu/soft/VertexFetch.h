// The vertex stage's input side: elements of a vertex declaration decoded
// into four floats, streams read per vertex or per instance, indices with
// the base vertex, and primitives cut into point, line and triangle vertex
// lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/VertexElement.h"

namespace platform::gpu::soft {

// Decodes one element of type (DeclType) at p into x, y, z, w; components
// the type lacks read as 0, 0, 0, 1. False for an unknown type.
bool DecodeElement(uint32_t type, const uint8_t* p, float out[4]);

// One bound stream as the draw sees it.
struct FetchStream {
    const uint8_t* data = nullptr;
    size_t         size = 0;       // bytes from data
    uint32_t       offset = 0;
    uint32_t       stride = 0;
    uint32_t       frequency = 1;  // a divider, or kStreamIndexedData / kStreamInstanceData with a count
};

// Which vertex of a stream an element reads: per-instance streams advance
// once per frequency-count instances, every other stream once per vertex.
uint64_t StreamVertex(const FetchStream& stream, uint32_t vertex, uint32_t instance);

// Reads element e of vertex (the vertex number after indices and base
// vertex) in instance. False when the element lies outside its stream's
// memory, in which case out holds the type's defaults and the caller
// reports the draw.
bool FetchElement(const VertexElement& e, const FetchStream* streams, uint32_t vertex, uint32_t instance,
                  float out[4]);

// Instances a draw makes: the count of stream 0's indexed-data setting
// (at least 1), or 1 without instancing.
uint32_t InstanceCount(const FetchStream* streams);

// The vertex sequence numbers (positions in the draw's vertex or index
// list) of each primitive: one per point, two per line, three per
// triangle, strips' odd triangles turned so that every triangle keeps the
// winding of the first. False for an unknown primitive type.
bool AssemblePrimitives(uint32_t primitiveType, uint32_t primitiveCount, std::vector<uint32_t>* out,
                        uint32_t* verticesPerPrimitive);
// The same one at a time: the vertices of each primitive of a type (0 for
// an unknown type), and the i-th entry of the list.
uint32_t VerticesPerPrimitive(uint32_t primitiveType);
// (Inline: the vertex stage reads every entry of a draw through these.)
inline uint32_t SequenceVertex(uint32_t primitiveType, uint32_t i) {
    switch (primitiveType) {
        case kPrimLineStrip: return i / 2 + i % 2;
        case kPrimTriangleFan: {
            const uint32_t q = i / 3, k = i % 3;
            return k == 2 ? 0 : q + 1 + k;
        }
        case kPrimTriangleStrip: {
            // Odd triangles swap their first two vertices.
            const uint32_t q = i / 3, k = i % 3;
            return k == 2 || !(q & 1) ? q + k : q + 1 - k;
        }
        default: return i;  // lists
    }
}

// The i-th value of type T from p, whatever p's alignment.
template <typename T>
T Load(const uint8_t* p, size_t i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}

// The vertex number of sequence position i: the index read (16 or 32 bit)
// plus baseVertex for indexed draws, startVertex + i otherwise. False
// when the index lies outside the index data or the result is negative.
inline bool ResolveVertex(const uint8_t* indices, size_t indexBytes, uint32_t indexSize, uint32_t startIndex,
                          int32_t baseVertex, uint32_t startVertex, uint32_t i, uint32_t* vertex) {
    if (!indices) {
        *vertex = startVertex + i;
        return true;
    }
    const uint64_t at = (static_cast<uint64_t>(startIndex) + i) * indexSize;
    if (at + indexSize > indexBytes) return false;
    const uint32_t index = indexSize == 2 ? Load<uint16_t>(indices + at, 0) : Load<uint32_t>(indices + at, 0);
    const int64_t v = static_cast<int64_t>(index) + baseVertex;
    if (v < 0 || v > 0xFFFFFFFFll) return false;
    *vertex = static_cast<uint32_t>(v);
    return true;
}

}  // namespace platform::gpu::soft
