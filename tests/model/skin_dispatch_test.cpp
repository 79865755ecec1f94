// The skinning dispatch: which kernel a job gets, the morph path's chunks
// through the stack scratch, cursors and group counts moved on, outputs
// equal to one pass over the whole batch, and jobs run through a job queue
// on the main thread and on a job thread.
#include <gtest/gtest.h>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include "core/job/fJobSystem.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/skin/SkinBatchJob.h"
#include "model/skin/SkinReference.h"
#include "support/SkinFixture.h"

namespace {

using test::AlignedBytes;
using test::DeltaStream;

// Every buffer starts filled with this byte, so a byte still holding it after a run was never
// written.
constexpr uint8_t kGuard = 0xCD;

// Packs the layout into the format word as layout / 2 at bit 2 and layout % 2 at bit 4. For
// example, layout 5 gives (2 << 2) | (1 << 4) = 0x18 alongside kModeCpu. The three sizes come from
// that layout's kSkinLayouts row.
frSkinVertexFormat FormatOf(uint32_t layout) {
    frSkinVertexFormat f;
    f.formatWord = frSkinVertexFormat::kModeCpu | ((layout / 2) << 2) | ((layout % 2) << 4);
    f.layout = uint8_t(layout);
    f.sourceSize = kSkinLayouts[layout].packedStride;
    f.unpackedSize = kSkinLayouts[layout].stagedStride;
    f.outputSize = kSkinLayouts[layout].outputStride;
    return f;
}

// Palettes and a packed mesh of random vertices.
struct Mesh {
    // Room for 256 palette entries of 64 bytes each.
    AlignedBytes palette{256 * 64};
    // The 16 spare bytes let the previous palette start 4 bytes in and still fit, which keeps it
    // off 16-byte alignment.
    AlignedBytes previousStore{256 * 64 + 16};
    std::vector<uint8_t> packed;
    uint32_t layout, vertices;

    Mesh(uint32_t layout, uint32_t vertices, uint32_t seed) : layout(layout), vertices(vertices) {
        test::RandomPalette(palette.data(), seed);
        test::RandomPalette(previousStore.data() + 4, seed + 1);
        const SkinLayout& l = kSkinLayouts[layout];
        packed.resize(size_t(vertices) * l.packedStride);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        // Fills every packed byte with random data before the position halves are tamed.
        for (uint8_t& b : packed) b = uint8_t(byte(rng));
        // Positions of moderate size: clear the top exponent bits of each half.
        for (uint32_t v = 0; v < vertices; ++v)
            for (int h = 0; h < 4; ++h) packed[size_t(v) * l.packedStride + l.packed.position + 2 * h + 1] &= 0xBF;
    }
    const Matrix44* matrices() { return reinterpret_cast<const Matrix44*>(palette.data()); }
    const void* previous() { return previousStore.data() + 4; }  // not 16-byte aligned
    uint32_t outStride(bool motion) const {
        return motion ? kSkinLayouts[layout].outputMotionStride : kSkinLayouts[layout].outputStride;
    }
};

// Fills the fields every test shares. The format and the morph pairs are left to the caller. The
// four uint16_t group counts take 8 bytes.
SkinBatchJob MakeJob(Mesh& mesh, uint8_t* out, bool motion, const uint16_t groups[4], bool ungrouped) {
    SkinBatchJob job{};
    job.output = out;
    job.input = mesh.packed.data();
    job.palette = mesh.matrices();
    job.previousPalette = motion ? mesh.previous() : nullptr;
    job.vertexCount = mesh.vertices;
    job.paletteSize = 256;
    job.morphScale = 1.5f;
    std::memcpy(job.groupCounts, groups, 8);
    job.ungrouped = ungrouped ? 1 : 0;
    return job;
}

// What the job must write: unpack, every pair's deltas and the kernel over
// the whole batch in one pass (staged through a scratch of the batch's size).
std::vector<uint8_t> OnePass(Mesh& mesh, const SkinBatchJob& job, const std::vector<DeltaStream>& streams,
                             size_t outBytes) {
    const SkinLayout& l = kSkinLayouts[mesh.layout];
    std::vector<uint8_t> out(outBytes, kGuard);
    const bool motion = job.previousPalette != nullptr;
    const uint32_t sum = uint32_t(job.groupCounts[0]) + job.groupCounts[1] + job.groupCounts[2] + job.groupCounts[3];
    // The reference uses grouped skinning only when the job is not flagged ungrouped and the four
    // counts sum exactly to vertexCount. Otherwise it gives every vertex four influences.
    const bool grouped = !job.ungrouped && sum == job.vertexCount;
    // With no streams, the reference skins straight from the packed input, with no staging.
    if (streams.empty()) {
        SkinReference({mesh.layout, motion, false, grouped}, out.data(), mesh.packed.data(), mesh.vertices,
                      mesh.matrices(), job.previousPalette, job.groupCounts);
        return out;
    }
    // Stages the whole batch at once, plus 16 spare bytes, so the comparison shows that chunking
    // changes nothing.
    AlignedBytes staged(size_t(mesh.vertices) * l.stagedStride + 16);
    frModelVertex::UnpackReference(mesh.layout, staged.data(), mesh.packed.data(), mesh.vertices);
    // Deltas are added in pair order, each with its own weight and the job's shared morphScale.
    for (size_t m = 0; m < streams.size(); ++m)
        frModelVertex::AddDeltasReference(mesh.layout, staged.data(), mesh.vertices, streams[m].data(),
                                          &job.morphs[m].weight, &job.morphScale);
    SkinReference({mesh.layout, motion, true, grouped}, out.data(), staged.data(), mesh.vertices, mesh.matrices(),
                  job.previousPalette, job.groupCounts);
    return out;
}

TEST(SkinDispatch, MorphChunksEqualOnePassOverTheBatch) {
    // The counts sum to 600, the mesh's vertex count, so the grouped forms really take the grouped
    // path.
    const uint16_t groups[4] = {250, 200, 100, 50};
    std::mt19937 rng(600);
    for (uint32_t layout = 0; layout < 6; ++layout) {
        for (int form = 0; form < 4; ++form) {
            const bool motion = form & 1, ungrouped = form & 2;
            SCOPED_TRACE("layout " + std::to_string(layout) + " motion " + std::to_string(motion) + " ungrouped " +
                         std::to_string(ungrouped));
            Mesh mesh(layout, 600, 10 + layout);
            const frSkinVertexFormat format = FormatOf(layout);
            // One vertex of output beyond the batch, so the memcmp also covers bytes past the last
            // vertex.
            const size_t outBytes = size_t(601) * mesh.outStride(motion);
            std::vector<uint8_t> out(outBytes, kGuard);
            // Two targets of different densities for the grouped forms, one otherwise.
            std::vector<DeltaStream> streams(ungrouped ? 1 : 2);
            for (size_t m = 0; m < streams.size(); ++m) {
                // Colour layouts use 12-byte deltas, and the others use 8.
                streams[m].deltaBytes = kSkinLayouts[layout].colour ? 12 : 8;
                streams[m].Random(600, m == 0 ? 60 : 20, rng);
            }
            SkinBatchJob job = MakeJob(mesh, out.data(), motion, groups, ungrouped);
            job.format = &format;
            job.morphCount = uint32_t(streams.size());
            // The second weight is negative, so deltas are subtracted as well as added.
            for (size_t m = 0; m < streams.size(); ++m) job.morphs[m] = {streams[m].data(), m == 0 ? 0.75f : -0.4f};
            // The expected output is computed before the dispatch, because the dispatch moves the
            // cursors, input and output on and consumes the group counts that OnePass reads.
            const std::vector<uint8_t> expected = OnePass(mesh, job, streams, outBytes);
            SelectSkinningKernel(job);
            ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), outBytes));
            // Each cursor ends where its stream's runs end; input and output moved on.
            for (size_t m = 0; m < streams.size(); ++m) EXPECT_EQ(job.morphs[m].cursor, streams[m].end());
            EXPECT_EQ(job.input, mesh.packed.data() + mesh.packed.size());
            // The output has moved exactly 600 strides, and the input by every packed byte.
            EXPECT_EQ(job.output, out.data() + 600 * mesh.outStride(motion));
            if (!ungrouped) {
                // The grouped forms must consume every group count.
                EXPECT_EQ(job.groupCounts[0] | job.groupCounts[1] | job.groupCounts[2] | job.groupCounts[3], 0);
            }
            // Layout 0 writes its outputs 20 (32) bytes apart and leaves the last 4 of each.
            if (layout == 0) {
                for (uint32_t v = 0; v < 600; ++v) {
                    const uint8_t* tail = out.data() + size_t(v + 1) * mesh.outStride(motion) - 4;
                    ASSERT_EQ(tail[0] & tail[1] & tail[2] & tail[3], kGuard) << "vertex " << v;
                }
            }
        }
    }
}

// Without morphs, the dispatch must match one pass straight over the packed vertices, here for
// layouts 0, 3 and 5 with motion.
TEST(SkinDispatch, WithoutMorphsOneCallOverThePackedVertices) {
    for (uint32_t layout : {0u, 3u, 5u}) {
        for (bool ungrouped : {false, true}) {
            Mesh mesh(layout, 700, 40 + layout);
            const frSkinVertexFormat format = FormatOf(layout);
            const uint16_t groups[4] = {300, 200, 100, 100};
            const size_t outBytes = size_t(701) * mesh.outStride(true);
            std::vector<uint8_t> out(outBytes, kGuard);
            SkinBatchJob job = MakeJob(mesh, out.data(), true, groups, ungrouped);
            job.format = &format;
            // The null stream would fault if the dispatch read pairs while morphCount is 0.
            job.morphs[0] = {nullptr, 1.0f};  // a morph count of 0 never reads the pairs
            const std::vector<uint8_t> expected = OnePass(mesh, job, {}, outBytes);
            SelectSkinningKernel(job);
            ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), outBytes)) << layout << " " << ungrouped;
        }
    }
}

// Group counts that do not add up to the vertex count: every vertex is
// skinned with four influences.
TEST(SkinDispatch, GroupCountsThatDoNotAddUpSkinFourInfluences) {
    // The counts 10 + 20 = 30 fall short of 300, so the reference skins four influences, both with
    // and without a morph.
    for (uint32_t morphs : {0u, 1u}) {
        Mesh mesh(2, 300, 77);
        const frSkinVertexFormat format = FormatOf(2);
        const uint16_t groups[4] = {10, 20, 0, 0};
        const size_t outBytes = size_t(301) * mesh.outStride(false);
        std::vector<uint8_t> out(outBytes, kGuard);
        std::vector<DeltaStream> streams(morphs);
        std::mt19937 rng(3);
        for (DeltaStream& s : streams) s.Random(300, 50, rng);
        SkinBatchJob job = MakeJob(mesh, out.data(), false, groups, false);
        job.format = &format;
        job.morphCount = morphs;
        if (morphs) job.morphs[0] = {streams[0].data(), 1.0f};
        const std::vector<uint8_t> expected = OnePass(mesh, job, streams, outBytes);  // four influences
        SelectSkinningKernel(job);
        ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), outBytes)) << "morphs " << morphs;
    }
}

TEST(SkinDispatch, JobsWithoutASkinnedLayoutOrWithTooManyPairsWriteNothing) {
    Mesh mesh(0, 16, 5);
    const uint16_t groups[4] = {16, 0, 0, 0};
    std::vector<uint8_t> out(16 * 20, kGuard);
    frSkinVertexFormat unskinned;  // layout 255
    const frSkinVertexFormat format = FormatOf(0);
    // These are a null format, a default format with no skinned layout, and a valid format with
    // one pair too many. Each must leave every output byte as the guard.
    const frSkinVertexFormat* formats[] = {nullptr, &unskinned, &format};
    for (const frSkinVertexFormat* f : formats) {
        SkinBatchJob job = MakeJob(mesh, out.data(), false, groups, false);
        job.format = f;
        job.morphCount = f == &format ? SkinBatchJob::kMaxMorphPairs + 1 : 0;
        SelectSkinningKernel(job);
        for (uint8_t b : out) ASSERT_EQ(b, kGuard);
    }
}

// Each row subtracts count from the groups in order. For {100, 300, 0, 0} with 256, group 0 gives
// 100 and group 1 gives 156, leaving 144. For {10, 0, 5, 300}, groups 0 to 2 give 15, and group 3
// loses 241, leaving 59. Any excess beyond the total just leaves zeros, and a count of 0 changes
// nothing.
TEST(SkinDispatch, GroupCountsAreConsumedFirstGroupFirst) {
    struct Row {
        uint16_t before[4];
        uint32_t count;
        uint16_t after[4];
    };
    const Row rows[] = {
        {{100, 300, 0, 0}, 256, {0, 144, 0, 0}}, {{0, 144, 0, 0}, 144, {0, 0, 0, 0}},
        {{10, 0, 5, 300}, 256, {0, 0, 0, 59}},   {{3, 3, 3, 3}, 256, {0, 0, 0, 0}},
        {{7, 1, 0, 0}, 0, {7, 1, 0, 0}},
    };
    for (const Row& r : rows) {
        uint16_t counts[4];
        std::memcpy(counts, r.before, 8);
        SkinConsumeGroupCounts(counts, r.count);
        EXPECT_EQ(0, std::memcmp(counts, r.after, 8)) << r.before[0] << " " << r.before[1] << " - " << r.count;
    }
}

// Stand-in routines that record each call, for the call pattern.
struct Call {
    // One log entry. The entry field holds a kernel's slot or an unpack or delta routine's layout.
    char kind;  // 'k' kernel, 'u' unpack, 'd' deltas
    int table;  // kernels: 0 grouped packed, 1 ungrouped packed, 2 grouped staged, 3 ungrouped staged
    uint32_t entry, count;
    uint16_t groups[4];
};
// A shared log that each case clears before calling the dispatch.
std::vector<Call> gCalls;

// One instantiation per table and slot, so the log shows exactly which entry the dispatch picked,
// along with the group counts it was handed.
template <int Table, int Entry>
void RecordKernel(uint8_t*, const uint8_t*, uint32_t count, const Matrix44*, const void*, uint32_t,
                  const uint16_t* groups) {
    Call c{'k', Table, uint32_t(Entry), count, {}};
    std::memcpy(c.groups, groups, 8);
    gCalls.push_back(c);
}
template <int Layout>
void RecordUnpack(uint8_t*, const uint8_t*, uint32_t count) {
    gCalls.push_back({'u', -1, uint32_t(Layout), count, {}});
}
template <int Layout>
const uint8_t* RecordDeltas(uint8_t*, uint32_t count, const uint8_t* stream, const float*, const float*) {
    gCalls.push_back({'d', -1, uint32_t(Layout), count, {}});
    return stream + 4;
}
// Expands slots 0 to 11 into one recording kernel each. Slots 0 to 5 are the six layouts, and
// slots 6 to 11 are the same layouts with a previous palette.
template <int Table, size_t... E>
constexpr std::array<SkinningKernel, 12> RecordTable(std::index_sequence<E...>) {
    return {RecordKernel<Table, int(E)>...};
}
const std::array<SkinningKernel, 12> kRecordTables[4] = {
    RecordTable<0>(std::make_index_sequence<12>()), RecordTable<1>(std::make_index_sequence<12>()),
    RecordTable<2>(std::make_index_sequence<12>()), RecordTable<3>(std::make_index_sequence<12>())};
const SkinUnpackRoutine kRecordUnpack[6] = {RecordUnpack<0>, RecordUnpack<1>, RecordUnpack<2>,
                                            RecordUnpack<3>, RecordUnpack<4>, RecordUnpack<5>};
const SkinDeltaRoutine kRecordDeltas[6] = {RecordDeltas<0>, RecordDeltas<1>, RecordDeltas<2>,
                                           RecordDeltas<3>, RecordDeltas<4>, RecordDeltas<5>};
// Room for the recorded jobs' input and output pointers to move on through.
uint8_t gRecordBytes[600 * 64];

// Passed to SelectSkinningKernel in place of the real routines. The table order matches the table
// numbers in Call.
const SkinDispatchRoutines kRecording = {kRecordTables[0].data(), kRecordTables[1].data(), kRecordTables[2].data(),
                                         kRecordTables[3].data(), kRecordUnpack,          kRecordDeltas};

// The table is 2 with morphs plus 1 when ungrouped, and the slot is the layout plus 6 with a
// previous palette. For example, layout 3 with morphs, ungrouped and motion expects table 3, slot
// 9.
TEST(SkinDispatch, TableAndEntryByMorphsGroupingAndPreviousPalette) {
    const uint8_t previous[64] = {};
    for (uint32_t layout = 0; layout < 6; ++layout) {
        const frSkinVertexFormat format = FormatOf(layout);
        for (int form = 0; form < 8; ++form) {
            const bool morphs = form & 1, ungrouped = form & 2, motion = form & 4;
            SkinBatchJob job{};
            job.input = job.output = gRecordBytes;
            job.format = &format;
            job.vertexCount = 40;
            job.groupCounts[0] = 40;
            job.ungrouped = ungrouped;
            job.previousPalette = motion ? previous : nullptr;
            job.morphCount = morphs ? 1 : 0;
            job.morphs[0].cursor = gRecordBytes;
            gCalls.clear();
            SelectSkinningKernel(job, kRecording);
            const Call& k = gCalls.back();
            EXPECT_EQ(k.kind, 'k');
            EXPECT_EQ(k.table, (morphs ? 2 : 0) + (ungrouped ? 1 : 0)) << form;
            EXPECT_EQ(k.entry, layout + (motion ? 6u : 0u)) << form;
            // No morphs: one call over the batch and nothing unpacked.
            if (!morphs) {
                EXPECT_EQ(gCalls.size(), 1u);
                EXPECT_EQ(k.count, 40u);
            } else {
                // Forty vertices fit in one chunk, so the morph path makes exactly three calls:
                // unpack, one delta and the kernel.
                EXPECT_EQ(gCalls.size(), 3u);
                EXPECT_EQ(gCalls[0].kind, 'u');
                EXPECT_EQ(gCalls[0].entry, layout);
                EXPECT_EQ(gCalls[1].kind, 'd');
            }
        }
    }
}

// Six hundred vertices go through in chunks of 256, 256 and 88. Before each chunk the kernel sees
// the counts still left (600, 344, 88), because each chunk consumes its share first-group-first.
TEST(SkinDispatch, MorphPathCallPattern) {
    const frSkinVertexFormat format = FormatOf(1);
    struct Row {
        const char* name;
        uint32_t vertices, morphs;
        uint16_t groups[4];
        uint8_t ungrouped;
        std::vector<uint32_t> chunks;
        std::vector<std::array<uint16_t, 4>> groupsSeen;  // by the kernel, per chunk
    };
    const Row rows[] = {
        {"600 in 256, 256, 88", 600, 1, {600, 0, 0, 0}, 0, {256, 256, 88},
         {{600, 0, 0, 0}, {344, 0, 0, 0}, {88, 0, 0, 0}}},
        {"groups (100, 300)", 400, 2, {100, 300, 0, 0}, 0, {256, 144}, {{100, 300, 0, 0}, {0, 144, 0, 0}}},
        {"0 vertices: one empty pass", 0, 1, {0, 0, 0, 0}, 1, {0}, {{0, 0, 0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SkinBatchJob job{};
        job.input = job.output = gRecordBytes;
        job.format = &format;
        job.vertexCount = row.vertices;
        std::memcpy(job.groupCounts, row.groups, 8);
        job.ungrouped = row.ungrouped;
        job.morphCount = row.morphs;
        static const uint8_t stream[64] = {};
        for (uint32_t m = 0; m < row.morphs; ++m) job.morphs[m] = {stream, 1.0f};
        gCalls.clear();
        SelectSkinningKernel(job, kRecording);
        // Each chunk makes 2 + morphs calls: one unpack, one delta per pair, then the kernel.
        ASSERT_EQ(gCalls.size(), row.chunks.size() * (2 + row.morphs));
        for (size_t c = 0; c < row.chunks.size(); ++c) {
            const Call* calls = &gCalls[c * (2 + row.morphs)];
            EXPECT_EQ(calls[0].kind, 'u');
            EXPECT_EQ(calls[0].count, row.chunks[c]);
            for (uint32_t m = 0; m < row.morphs; ++m) {
                EXPECT_EQ(calls[1 + m].kind, 'd');
                EXPECT_EQ(calls[1 + m].count, row.chunks[c]);
            }
            const Call& k = calls[1 + row.morphs];
            EXPECT_EQ(k.kind, 'k');
            EXPECT_EQ(k.count, row.chunks[c]);
            EXPECT_EQ(0, std::memcmp(k.groups, row.groupsSeen[c].data(), 8)) << "chunk " << c;
        }
        // Every pair's cursor moved on once per chunk (the recorder reads one word).
        for (uint32_t m = 0; m < row.morphs; ++m) EXPECT_EQ(job.morphs[m].cursor, stream + 4 * row.chunks.size());
        EXPECT_EQ(job.groupCounts[0] | job.groupCounts[1] | job.groupCounts[2] | job.groupCounts[3], 0);
    }
}

// With zero vertices, the real routines must write nothing and leave the empty stream's cursor
// where it started.
TEST(SkinDispatch, ZeroVerticesWithMorphsWriteNothing) {
    Mesh mesh(1, 0, 9);
    const frSkinVertexFormat format = FormatOf(1);
    const uint16_t groups[4] = {};
    std::vector<uint8_t> out(64, kGuard);
    DeltaStream s;
    SkinBatchJob job = MakeJob(mesh, out.data(), false, groups, true);
    job.format = &format;
    job.morphCount = 1;
    job.morphs[0] = {s.data(), 1.0f};  // an empty stream: nothing is read
    SelectSkinningKernel(job);
    for (uint8_t b : out) ASSERT_EQ(b, kGuard);
    EXPECT_EQ(job.morphs[0].cursor, s.data());
}

// Jobs posted on a queue write what the dispatch writes, run by the thread
// that waits or by a job thread.
class SkinJobQueue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fJobSystem::Initialise()); }
    void TearDown() override { fJobSystem::Shutdown(); }

    // Runs the dispatch directly, then posts an identical job that writes to a second buffer,
    // waits on it, and compares the two outputs byte for byte.
    static void RunOnQueue(fJobQueue* queue) {
        Mesh mesh(5, 600, 21);
        const frSkinVertexFormat format = FormatOf(5);
        const uint16_t groups[4] = {100, 200, 200, 100};
        const size_t outBytes = size_t(601) * mesh.outStride(true);
        std::mt19937 rng(8);
        std::vector<DeltaStream> streams(3);
        for (DeltaStream& s : streams) {
            s.deltaBytes = 12;
            s.Random(600, 40, rng);
        }
        for (uint32_t morphs : {0u, 3u}) {
            SCOPED_TRACE("morphs " + std::to_string(morphs));
            std::vector<uint8_t> direct(outBytes, kGuard), queued(outBytes, kGuard);
            SkinBatchJob job = MakeJob(mesh, direct.data(), true, groups, false);
            job.format = &format;
            job.morphCount = morphs;
            for (uint32_t m = 0; m < morphs; ++m) job.morphs[m] = {streams[m].data(), 0.3f * float(m + 1)};
            // The copy is taken before the direct call, because that call moves the job's
            // pointers, cursors and counts on.
            SkinBatchJob posted = job;
            posted.output = queued.data();
            SelectSkinningKernel(job);

            // The full job size is reserved, but only UsedBytes(morphs) are copied and committed,
            // so unused pairs are never sent.
            void* block = queue->AllocJob(SkinBatchJob::JobType(), sizeof(SkinBatchJob), 0);
            ASSERT_NE(block, nullptr);
            std::memcpy(block, &posted, SkinBatchJob::UsedBytes(morphs));
            queue->CommitJobSized(SkinBatchJob::UsedBytes(morphs));
            // Kick must return a non-zero ticket, and Wait on that ticket returns only after the
            // job has written its output.
            const uint32_t ticket = queue->Kick();
            EXPECT_NE(ticket, 0u);
            queue->Wait(ticket, 0);
            ASSERT_EQ(0, std::memcmp(direct.data(), queued.data(), outBytes));
        }
    }
};

TEST_F(SkinJobQueue, OnTheWaitingThread) {
    fJobQueue* queue = fJobSystem::CreateJobQueue(8192, 1, 0);
    ASSERT_NE(queue, nullptr);
    RunOnQueue(queue);
    fJobSystem::DestroyJobQueue(queue, 0);
}

TEST_F(SkinJobQueue, OnAJobThread) {
    uint32_t mask = 0;
    // CreateJobThread fills mask, which the queue below uses so the job runs off the waiting
    // thread.
    ASSERT_TRUE(fJobSystem::CreateJobThread(&mask, nullptr, nullptr, kJobThreadStackSize, "Skin", -1));
    fJobQueue* queue = fJobSystem::CreateJobQueue(8192, mask, 0);  // only the job thread serves it
    ASSERT_NE(queue, nullptr);
    RunOnQueue(queue);
    fJobSystem::DestroyJobQueue(queue, 0);
}

}  // namespace
