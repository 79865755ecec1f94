// Landscapes and shape sets over mutated writer fixtures: a fixed-seed run
// of 10,000 inputs (FE_LANDSCAPE_MUTATIONS asks for another count) never
// crashes, leaves no device object or lock behind, and every block either
// loads or is refused with a report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/debug/fReport.h"
#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/io/fAsyncFile.h"
#include "core/res/fResLoader.h"
#include "core/support/MutateBytes.h"
#include "core/support/TempDir.h"
#include "render/landscape/frLandscape.h"
#include "render/res/ShapeSetBlock.h"
#include "support/ArenaHeap.h"
#include "support/LandscapeSamples.h"
#include "support/RenderDeviceFixture.h"

using namespace render_test;

namespace {

// Counts report dialogs whose text contains "refused"; the first test reads it before and after
// each batch of blocks to tell whether that batch raised a refusal.
uint32_t g_refusals = 0;
// Returning the ignore answer lets every report pass without stopping the run.
int32_t CountRefusals(const ReportDialogRequest& request) {
    if (request.text && std::strstr(request.text, "refused")) ++g_refusals;
    return kReportAnswerIgnore;
}

class LandscapeFuzz : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        CreateDevice();
        frLandscape::RegisterType(m_device);
        // The previous provider is kept so TearDown can put it back, in the reverse order of
        // SetUp.
        m_previous = SetReportDialogProvider(CountRefusals);
    }
    void TearDown() override {
        SetReportDialogProvider(m_previous);
        frLandscape::UnregisterType();
        RenderDeviceFixture::TearDown();
    }
    testsupport::TempDir dir;
    ReportDialogProvider m_previous = nullptr;
};

// Without the variable the count is 10000; the text is read as base 10, so "500" gives 500 inputs.
uint32_t Count() {
    const char* env = std::getenv("FE_LANDSCAPE_MUTATIONS");
    return env ? uint32_t(std::strtoul(env, nullptr, 10)) : 10000;
}

}  // namespace

TEST_F(LandscapeFuzz, MutatedLandscapesLoadOrAreRefused) {
    std::vector<lsw::BuiltLandscape> fixtures(2);
    std::string error;
    ASSERT_TRUE(lsw::BuildLandscape(FullLandscape(), fixtures[0], error)) << error;
    ASSERT_TRUE(lsw::BuildLandscape(BareLandscape(), fixtures[1], error)) << error;
    ArenaHeap arena(64u << 20);
    // A fixed seed gives the same mutations on every run for a given count.
    std::mt19937 rng(4242);
    uint32_t loaded = 0;
    const uint32_t count = Count();
    // Every input's blocks go to one file, each input from its own offset.
    struct Input {
        std::vector<uint8_t> header;
        std::vector<uint32_t> ids, sizes;
        uint32_t at = 0;
    };
    std::vector<Input> inputs(count);
    std::vector<uint8_t> bytes;
    for (uint32_t n = 0; n < count; ++n) {
        // Even inputs start from the full landscape and odd ones from the bare one.
        const lsw::BuiltLandscape& f = fixtures[n % 2];
        std::vector<uint8_t>& header = inputs[n].header;
        header = f.header;
        std::vector<std::vector<uint8_t>> blocks = {f.base};
        std::vector<uint32_t>& ids = inputs[n].ids;
        ids = {lsw::BlockId(0, 0)};
        for (size_t i = 0; i < f.chunks.size(); ++i) {
            blocks.push_back(f.chunks[i]);
            ids.push_back(lsw::BlockId(1, uint32_t(i)));
        }
        for (size_t i = 0; i < f.shapeBlocks.size(); ++i) {
            blocks.push_back(f.shapeBlocks[i]);
            ids.push_back(lsw::BlockId(2, uint32_t(i)));
        }
        // One target a round: the header's sizes and counts or one block.
        const size_t target = rng() % (blocks.size() + 1);
        if (target == 0) {
            // The 36 bytes from 0x48 to 0x6C are copied out, mutated and written back at the same
            // offset, so the header keeps its length.
            std::vector<uint8_t> counts(header.begin() + 0x48, header.begin() + 0x6C);
            testsupport::MutateBytes(counts, rng, false);
            std::copy(counts.begin(), counts.end(), header.begin() + 0x48);
        } else {
            testsupport::MutateBytes(blocks[target - 1], rng, true);
        }
        // Each input's blocks are stored back to back from this offset, in the same order as ids
        // and sizes, so the second loop can read them again.
        inputs[n].at = uint32_t(bytes.size());
        for (const auto& b : blocks) {
            inputs[n].sizes.push_back(uint32_t(b.size()));
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
    }
    testsupport::WriteFileBytes(dir.Posix("mut"), bytes.data(), bytes.size());
    fAsyncFile file(fString(dir.Kit("mut").c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
    ASSERT_TRUE(file.IsOk());
    for (uint32_t n = 0; n < count; ++n) {
        std::vector<uint8_t>& header = inputs[n].header;
        const std::vector<uint32_t>& ids = inputs[n].ids;
        const std::vector<uint32_t>& sizes = inputs[n].sizes;
        ASSERT_TRUE(file.SetPosition(inputs[n].at));
        // The loader works on this input's own header copy, so the checks after finalising read
        // what loading wrote into h.
        auto* h = reinterpret_cast<frLandscapeHeader*>(header.data());
        fResLoader* loader = frLandscape::GetResType()->CreateLoader(h);
        // The base block first, then every other block read at once (one
        // wait) and finalised in order.
        bool all = true;
        // The loop runs at most twice: first is 0 with end 1 (the base block), then first is 1
        // with end ids.size(). If the base is the only block, the second pass never starts.
        for (size_t first = 0; first < ids.size(); first = first ? ids.size() : 1) {
            const size_t end = first ? ids.size() : 1;
            // Only reports raised after this snapshot count for this batch.
            const uint32_t before = g_refusals;
            for (size_t i = first; i < end; ++i) {
                const uint32_t size = sizes[i];
                loader->TakeChunk(size, ids[i]);
                loader->ReadChunk(&file, size, ids[i]);
            }
            // Every read in the batch is waited on once, before any block of the batch is
            // finalised.
            file.Wait();
            bool any = false;
            for (size_t i = first; i < end; ++i) {
                loader->FinaliseWithoutEntries(ids[i]);
                const uint32_t kind = ids[i] >> 16, index = ids[i] & 0xFFFF;
                // A block counts as in only if the main block is set and, for kind 1 or 2, its
                // index is within the header's count and its data block is set.
                bool in = !h->mainBlock.IsNull();
                if (in && kind == 1) {
                    in = index < h->chunkCount && !h->chunks.Get()[index].dataBlock.IsNull();
                } else if (in && kind == 2) {
                    in = index < h->shapeBlockCount && !h->shapeBlocks.Get()[index].dataBlock.IsNull();
                }
                any = any || !in;
            }
            // Any block left out of this batch must have raised at least one refusal report.
            if (any) {
                EXPECT_GT(g_refusals, before) << "input " << n;
            }
            all = all && !any;
        }
        // An input counts as loaded only when both batches kept every block.
        loaded += all;
        EXPECT_EQ(m_device->GetOutstandingLocks(), 0u) << n;
        loader->ReleaseChunk(lsw::BlockId(0, 0));
        delete loader;
        // Live objects are checked after the loader is deleted, so anything still alive was left
        // behind by this input.
        ASSERT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u) << n;
        // Stops at the first failure rather than repeating it for every later input.
        if (HasFailure()) break;
    }
    // At least one mutated input must still load fully.
    EXPECT_GT(loaded, 0u);
}

TEST_F(LandscapeFuzz, MutatedShapeSetsNeverPassTheirBlock) {
    std::vector<std::vector<uint8_t>> fixtures;
    // The two fixtures hold zero and three arrays; the tail output is not used.
    for (uint32_t arrays : {0u, 3u}) {
        std::vector<uint8_t> bytes, tail;
        lsw::AppendShapeSet(SmallShapeSet(arrays), bytes, nullptr, &tail);
        fixtures.push_back(bytes);
    }
    ArenaHeap arena;
    std::mt19937 rng(777);
    const uint32_t count = Count();
    uint32_t laid = 0;
    for (uint32_t n = 0; n < count; ++n) {
        std::vector<uint8_t> bytes = fixtures[n % 2];
        testsupport::MutateBytes(bytes, rng, true);
        // The block is given its own arena copy of exactly bytes.size() bytes and is freed each
        // round.
        uint8_t* block = arena.Copy(bytes);
        ASSERT_NE(block, nullptr);
        uint32_t size = 0;
        // Whenever Layout accepts a block, the size it reports must fit within the bytes it was
        // given.
        if (ShapeSetBlock::Layout(block, uint32_t(bytes.size()), &size)) {
            EXPECT_LE(size, bytes.size());
            ++laid;
        }
        MemFree(block);
    }
    // At least one mutated shape set must still lay out.
    EXPECT_GT(laid, 0u);
}
