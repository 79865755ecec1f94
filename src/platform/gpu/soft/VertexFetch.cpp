/*
 * Turns the elements of a vertex declaration into four floats and finds the stream bytes each
 * vertex or instance reads. FetchElement picks the element's stream, places the read with
 * StreamVertex, checks it against the stream's size and hands the bytes to DecodeElement.
 * InstanceCount reads the draw's instance count from stream 0's frequency. AssemblePrimitives
 * fills a draw's sequence positions through VerticesPerPrimitive and SequenceVertex.
 */
#include "platform/gpu/soft/VertexFetch.h"

#include <cstring>

#include "platform/gpu/Device.h"
#include "platform/gpu/PixelConvert.h"

namespace platform::gpu::soft {

namespace {

// Clamps at -1 because the most negative value lies one past -max: -32768 / 32767 would come out
// just under -1.
float SignedNorm(int32_t v, int32_t max) {
    const float f = static_cast<float>(v) / static_cast<float>(max);
    return f < -1.0f ? -1.0f : f;
}

}  // namespace

bool DecodeElement(uint32_t type, const uint8_t* p, float out[4]) {
    // Setting the defaults first lets each falling-through case overwrite only the components its
    // type has, so Float2 keeps z = 0 and w = 1.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    switch (type) {
        case kDeclFloat4: out[3] = Load<float>(p, 3); [[fallthrough]];
        case kDeclFloat3: out[2] = Load<float>(p, 2); [[fallthrough]];
        case kDeclFloat2: out[1] = Load<float>(p, 1); [[fallthrough]];
        case kDeclFloat1: out[0] = Load<float>(p, 0); return true;
        case kDeclColor:
            // The bytes are read so that p[2] lands in x and p[0] in z.
            out[0] = p[2] / 255.0f;
            out[1] = p[1] / 255.0f;
            out[2] = p[0] / 255.0f;
            out[3] = p[3] / 255.0f;
            return true;
        case kDeclUByte4:
        case kDeclUByte4N:
            for (int k = 0; k < 4; ++k) out[k] = type == kDeclUByte4N ? p[k] / 255.0f : static_cast<float>(p[k]);
            return true;
        case kDeclShort4: out[2] = Load<int16_t>(p, 2), out[3] = Load<int16_t>(p, 3); [[fallthrough]];
        case kDeclShort2: out[0] = Load<int16_t>(p, 0), out[1] = Load<int16_t>(p, 1); return true;
        case kDeclShort4N: out[2] = SignedNorm(Load<int16_t>(p, 2), 32767), out[3] = SignedNorm(Load<int16_t>(p, 3), 32767); [[fallthrough]];
        case kDeclShort2N: out[0] = SignedNorm(Load<int16_t>(p, 0), 32767), out[1] = SignedNorm(Load<int16_t>(p, 1), 32767); return true;
        case kDeclUShort4N: out[2] = Load<uint16_t>(p, 2) / 65535.0f, out[3] = Load<uint16_t>(p, 3) / 65535.0f; [[fallthrough]];
        case kDeclUShort2N: out[0] = Load<uint16_t>(p, 0) / 65535.0f, out[1] = Load<uint16_t>(p, 1) / 65535.0f; return true;
        case kDeclUDec3: {
            const uint32_t v = Load<uint32_t>(p, 0);
            // Three unsigned 10-bit fields from the low bits up, left unnormalized (0 to 1023).
            for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(v >> (10 * k) & 0x3FF);
            return true;
        }
        case kDeclDec3N: {
            const uint32_t v = Load<uint32_t>(p, 0);
            for (int k = 0; k < 3; ++k) {
                int32_t f = static_cast<int32_t>(v >> (10 * k) & 0x3FF);
                // Sign-extends the 10-bit field: 0x3FF becomes -1, and 0x200 becomes -512, which
                // SignedNorm clamps to -1.
                if (f & 0x200) f -= 0x400;
                out[k] = SignedNorm(f, 511);
            }
            return true;
        }
        case kDeclFloat16x4: out[2] = HalfToFloat(Load<uint16_t>(p, 2)), out[3] = HalfToFloat(Load<uint16_t>(p, 3)); [[fallthrough]];
        case kDeclFloat16x2: out[0] = HalfToFloat(Load<uint16_t>(p, 0)), out[1] = HalfToFloat(Load<uint16_t>(p, 1)); return true;
        default: return false;
    }
}

uint64_t StreamVertex(const FetchStream& s, uint32_t vertex, uint32_t instance) {
    if (s.frequency & kStreamInstanceData) {
        // The low 30 bits hold the divider, with 0 read as 1: instance 5 with divider 2 reads
        // element 2.
        const uint32_t divider = s.frequency & 0x3FFFFFFFu;
        return instance / (divider ? divider : 1);
    }
    return vertex;
}

bool FetchElement(const VertexElement& e, const FetchStream* streams, uint32_t vertex, uint32_t instance,
                  float out[4]) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (e.stream >= kMaxStreams) return false;
    const FetchStream& s = streams[e.stream];
    const uint32_t bytes = DeclTypeSize(e.type);
    if (!s.data || bytes == 0) return false;
    // Computed in 64 bits: offset 0, vertex 3, stride 16 and element offset 12 give 60, so a
    // 4-byte float needs a size of at least 64.
    const uint64_t at = s.offset + StreamVertex(s, vertex, instance) * s.stride + e.offset;
    if (at + bytes > s.size) return false;
    return DecodeElement(e.type, s.data + at, out);
}

uint32_t InstanceCount(const FetchStream* streams) {
    // Only stream 0's indexed-data flag turns instancing on; its low 30 bits give the count.
    if (!(streams[0].frequency & kStreamIndexedData)) return 1;
    const uint32_t count = streams[0].frequency & 0x3FFFFFFFu;
    return count ? count : 1;
}

uint32_t VerticesPerPrimitive(uint32_t type) {
    switch (type) {
        case kPrimPointList: return 1;
        case kPrimLineList:
        case kPrimLineStrip: return 2;
        case kPrimTriangleList:
        case kPrimTriangleStrip:
        case kPrimTriangleFan: return 3;
        default: return 0;
    }
}

bool AssemblePrimitives(uint32_t type, uint32_t count, std::vector<uint32_t>* out, uint32_t* perPrimitive) {
    out->clear();
    *perPrimitive = VerticesPerPrimitive(type);
    // An unknown type leaves out empty and *perPrimitive 0.
    if (!*perPrimitive) return false;
    out->resize(size_t{count} * *perPrimitive);
    // For a triangle strip with count 2 this gives 0, 1, 2 then 2, 1, 3, the second triangle's
    // first two swapped.
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] = SequenceVertex(type, static_cast<uint32_t>(i));
    return true;
}

}  // namespace platform::gpu::soft
