/*
 * Checks the software vertex path against hand-built inputs. DecodeElement turns the raw bytes of
 * each declaration type into four floats. FetchElement and InstanceCount read those elements out
 * of per-vertex and per-instance streams. ResolveVertex maps an index-buffer position to a vertex
 * number, and AssemblePrimitives expands a primitive count into per-primitive vertex lists. Each
 * case is a table or a hand-traced call, so the expected numbers can be followed through the
 * arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/soft/VertexFetch.h"

using namespace platform::gpu;
using namespace platform::gpu::soft;

// Each row pairs a type with its exact raw bytes and the four floats expected back. Components the
// type lacks come back as 0, 0, 0, 1, as the Float1 and Short2 rows show.
TEST(SoftVertex, EveryElementTypeDecodes) {
    struct Row {
        uint32_t type;
        std::vector<uint8_t> bytes;
        float want[4];
    } rows[] = {
        {kDeclFloat1, {0, 0, 0xC0, 0x3F}, {1.5f, 0, 0, 1}},
        {kDeclFloat2, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0}, {1, -2, 0, 1}},
        {kDeclFloat3, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F}, {1, -2, 0.5f, 1}},
        {kDeclFloat4, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x40}, {1, -2, 0.5f, 4}},
        {kDeclColor, {0x33, 0x66, 0xFF, 0x00}, {1, 0.4f, 0.2f, 0}},  // B, G, R, A in memory
        {kDeclUByte4, {1, 2, 3, 255}, {1, 2, 3, 255}},
        {kDeclUByte4N, {0, 51, 255, 102}, {0, 0.2f, 1, 0.4f}},
        {kDeclShort2, {0xFF, 0xFF, 0x10, 0x00}, {-1, 16, 0, 1}},
        {kDeclShort4, {0xFF, 0xFF, 0x10, 0x00, 0x00, 0x80, 0xFF, 0x7F}, {-1, 16, -32768, 32767}},
        {kDeclShort2N, {0xFF, 0x7F, 0x00, 0x80}, {1, -1, 0, 1}},  // -32768 clamps to -1
        {kDeclShort4N, {0x01, 0xC0, 0x00, 0x00, 0xFF, 0x3F, 0x01, 0x80}, {-16383 / 32767.0f, 0, 16383 / 32767.0f, -1}},
        {kDeclUShort2N, {0xFF, 0xFF, 0x00, 0x00}, {1, 0, 0, 1}},
        {kDeclUShort4N, {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80}, {1, 0, 32767 / 65535.0f, 32768 / 65535.0f}},
        // 10-bit fields x, y, z from the low bits: 1, 512, 1023.
        {kDeclUDec3, {0x01, 0x00, 0xF8, 0x3F}, {1, 512, 1023, 1}},
        // Signed: 511, -511, -512 (clamps to -1).
        {kDeclDec3N, {0xFF, 0x05, 0x08, 0x20}, {1, -1, -1, 1}},
        {kDeclFloat16x2, {0x00, 0x3C, 0x00, 0xC0}, {1, -2, 0, 1}},
        {kDeclFloat16x4, {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0x00, 0x7C}, {1, -2, 0.5f, INFINITY}},
    };
    for (const Row& row : rows) {
        // The byte count must match DeclTypeSize first, so a mistyped row fails before decoding
        // rather than reading past its vector.
        ASSERT_EQ(row.bytes.size(), DeclTypeSize(row.type)) << row.type;
        float out[4];
        ASSERT_TRUE(DecodeElement(row.type, row.bytes.data(), out)) << row.type;
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[k], row.want[k]) << "type " << row.type << " component " << k;
    }
    float out[4];
    // An unused declaration type has no decoding, so DecodeElement must report failure even when
    // readable bytes are given.
    EXPECT_FALSE(DecodeElement(kDeclUnused, rows[0].bytes.data(), out));
}

TEST(SoftVertex, StreamsInstancesAndIndices) {
    // Stream 0: positions per vertex; stream 1: one float per instance,
    // advancing every second instance.
    std::vector<float> positions = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<float> perInstance = {10, 20, 30};
    FetchStream streams[kMaxStreams];
    // Byte offset 4 and stride 8 pick the odd entries of positions (1, 3, 5, 7). The 5 combined
    // with the indexed-data flag is the count InstanceCount reports.
    streams[0] = {reinterpret_cast<const uint8_t*>(positions.data()), positions.size() * 4, 4, 8,
                  kStreamIndexedData | 5};
    // Offset 0 and stride 4 step one float at a time. The divisor 2 makes instances 0 and 1 read
    // 10, 2 and 3 read 20, and 4 read 30, so all five instances stay inside the three floats.
    streams[1] = {reinterpret_cast<const uint8_t*>(perInstance.data()), perInstance.size() * 4, 0, 4,
                  kStreamInstanceData | 2};
    EXPECT_EQ(InstanceCount(streams), 5u);
    const VertexElement pos = {0, 0, kDeclFloat1, 0, shader::kUsagePosition, 0};
    const VertexElement inst = {1, 0, kDeclFloat1, 0, shader::kUsageTexCoord, 1};
    float out[4];
    ASSERT_TRUE(FetchElement(pos, streams, 2, 4, out));
    EXPECT_EQ(out[0], 5.0f);  // offset 4 bytes, stride 8: element 1 + 2 * 2
    for (uint32_t i = 0; i < 5; ++i) {
        const bool inside = i / 2 < 3;
        EXPECT_EQ(FetchElement(inst, streams, 0, i, out), inside) << i;
        if (inside) {
            EXPECT_EQ(out[0], perInstance[i / 2]);
        }
    }
    // Past the end of the stream: refused, defaults out.
    EXPECT_FALSE(FetchElement(pos, streams, 4, 0, out));
    EXPECT_EQ(out[3], 1.0f);
    // Once stream 0 loses the indexed-data flag it no longer sets a count, and a single instance
    // is reported.
    streams[0].frequency = 1;
    EXPECT_EQ(InstanceCount(streams), 1u);

    // 16- and 32-bit indices with a base vertex, and their bounds.
    const uint16_t i16[] = {3, 0, 7};
    const uint32_t i32[] = {100000, 2};
    uint32_t v;
    // Start position 1 plus 1 reads i16[2] = 7, and base vertex 5 gives 12.
    ASSERT_TRUE(ResolveVertex(reinterpret_cast<const uint8_t*>(i16), sizeof(i16), 2, 1, 5, 0, 1, &v));
    EXPECT_EQ(v, 12u);
    // Position 1 + 2 = 3 lies past the three 16-bit indices.
    EXPECT_FALSE(ResolveVertex(reinterpret_cast<const uint8_t*>(i16), sizeof(i16), 2, 1, 5, 0, 2, &v));
    // i16[1] = 0 with base vertex -1 would give a negative vertex, which is refused.
    EXPECT_FALSE(ResolveVertex(reinterpret_cast<const uint8_t*>(i16), sizeof(i16), 2, 1, -1, 0, 0, &v));
    // With 4-byte indices, 100000 - 3 = 99997, a value that would not fit a 16-bit index.
    ASSERT_TRUE(ResolveVertex(reinterpret_cast<const uint8_t*>(i32), sizeof(i32), 4, 0, -3, 0, 0, &v));
    EXPECT_EQ(v, 99997u);
    // With no index buffer the vertex is simply 7 + 3.
    ASSERT_TRUE(ResolveVertex(nullptr, 0, 0, 0, 0, 7, 3, &v));
    EXPECT_EQ(v, 10u);
}

// Rows give a primitive count and the expected vertices for each primitive. Strip primitives share
// vertices, the second strip triangle swaps its first two vertices to 2, 1, 3, and fans list the
// shared vertex 0 last.
TEST(SoftVertex, PrimitiveAssembly) {
    struct Row {
        uint32_t type, count, per;
        std::vector<uint32_t> want;
    } rows[] = {
        {kPrimPointList, 3, 1, {0, 1, 2}},
        {kPrimLineList, 2, 2, {0, 1, 2, 3}},
        {kPrimLineStrip, 3, 2, {0, 1, 1, 2, 2, 3}},
        {kPrimTriangleList, 2, 3, {0, 1, 2, 3, 4, 5}},
        {kPrimTriangleStrip, 3, 3, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {kPrimTriangleFan, 3, 3, {1, 2, 0, 2, 3, 0, 3, 4, 0}},
    };
    for (const Row& row : rows) {
        std::vector<uint32_t> out;
        uint32_t per = 0;
        ASSERT_TRUE(AssemblePrimitives(row.type, row.count, &out, &per));
        EXPECT_EQ(per, row.per);
        EXPECT_EQ(out, row.want) << row.type;
    }
    std::vector<uint32_t> out;
    uint32_t per;
    // An unknown primitive type is refused.
    EXPECT_FALSE(AssemblePrimitives(99, 1, &out, &per));
}
