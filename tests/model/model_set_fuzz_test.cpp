// Model sets over mutated writer fixtures: a fixed-seed run of 10,000
// inputs (FE_MODEL_MUTATIONS asks for another count) driven through the
// loader never crashes, leaves no lock behind, and gives back every device
// object once the module shuts down.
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
#include "core/res/fResTypeInfo.h"
#include "core/support/MutateBytes.h"
#include "core/support/TempDir.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "model/support/ModelSetSamples.h"
#include "render/support/ArenaHeap.h"
#include "render/support/RenderDeviceFixture.h"

using namespace render_test;
using namespace model_test;

namespace {

// Answers every report with ignore, so a refused input reports without stopping the run.
int32_t IgnoreReports(const ReportDialogRequest&) { return kReportAnswerIgnore; }

// Reads FE_MODEL_MUTATIONS as a base-10 count; with the variable unset, 10000 inputs are made.
uint32_t Count() {
    const char* env = std::getenv("FE_MODEL_MUTATIONS");
    return env ? uint32_t(std::strtoul(env, nullptr, 10)) : 10000;
}

// Takes the device's live object count before frModel::Initialise, so that the count after the
// test's Shutdown can be compared with it. SetUp installs the ignoring report provider and
// TearDown puts the previous one back before shutting the module down.
class ModelSetFuzz : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        CreateDevice();
        m_live = m_device->GetObjectTable().GetLiveCount();
        frModel::Initialise(m_device);
        m_previous = SetReportDialogProvider(IgnoreReports);
    }
    void TearDown() override {
        SetReportDialogProvider(m_previous);
        frModel::Shutdown();
        RenderDeviceFixture::TearDown();
    }
    // The temporary directory where every input's blocks are written as one file.
    testsupport::TempDir dir;
    ReportDialogProvider m_previous = nullptr;
    uint32_t m_live = 0;
};

// A small set beside the full one: one part, one static mesh, no skeleton.
mdw::SetDesc SmallSet() {
    // One triangle: three vertices, indices 0 to 2 and one batch of 3. The part's 24 vertex bytes
    // come to 8 per vertex.
    mdw::SetDesc d;
    d.decls.push_back({{{"texcoord", 0, f3dFormat_R32G32f_In32}}});
    d.parts.push_back({Pattern(8, 5), {0, 1, 2}, Pattern(24, 6)});
    mdw::ModelDesc m;
    m.name = "small";
    m.slots = {{"rock", 0, 1}};
    m.extra = {0};
    m.items = {{0, 0, 0, 1, 1, 1}};
    m.draws = {{0, 0}};
    mdw::MeshDesc mesh;
    mesh.vertexCount = 3;
    mesh.sections.push_back({1, -1, 0});
    mesh.batches.push_back(mdw::Batch(3));
    mesh.indices = {0, 1, 2};
    m.meshes.push_back(mesh);
    d.models.push_back(m);
    return d;
}

TEST_F(ModelSetFuzz, MutatedSetsLoadOrAreRefused) {
    // Fixture 0 is the full set and fixture 1 the small one; inputs take them in turn (n % 2).
    std::vector<mdw::BuiltSet> fixtures(2);
    std::string error;
    ASSERT_TRUE(mdw::BuildModelSet(FullSet(), fixtures[0], error)) << error;
    ASSERT_TRUE(mdw::BuildModelSet(SmallSet(), fixtures[1], error)) << error;
    ArenaHeap arena(64u << 20);
    // A fixed seed, so the same count always gives the same mutated inputs.
    std::mt19937 rng(0x6D32);
    const uint32_t count = Count();
    struct Input {
        std::vector<uint8_t> record;
        std::vector<uint32_t> sizes;
        uint32_t at = 0;
    };
    std::vector<Input> inputs(count);
    std::vector<uint8_t> bytes;
    // The capacity reserved for all inputs' bytes is the largest fixture's total times the count;
    // insert still grows the vector if a mutated block comes out larger.
    size_t largest = 0;
    for (const mdw::BuiltSet& f : fixtures) {
        size_t total = f.names.size() + f.shared.size();
        for (const auto& p : f.parts) total += p.size();
        largest = total > largest ? total : largest;
    }
    bytes.reserve(largest * count);
    for (uint32_t n = 0; n < count; ++n) {
        const mdw::BuiltSet& f = fixtures[n % 2];
        inputs[n].record = f.record;
        std::vector<std::vector<uint8_t>> blocks = {f.names, f.shared};
        blocks.insert(blocks.end(), f.parts.begin(), f.parts.end());
        // One target a round: the record's counts or one block.
        const size_t target = rng() % (blocks.size() + 1);
        if (target == 0) {
            // The eight record bytes from offset 4 (the counts) are mutated apart and copied back
            // to the same place.
            std::vector<uint8_t> counts(inputs[n].record.begin() + 4, inputs[n].record.begin() + 12);
            testsupport::MutateBytes(counts, rng, false);
            std::copy(counts.begin(), counts.end(), inputs[n].record.begin() + 4);
        } else {
            testsupport::MutateBytes(blocks[target - 1], rng, true);
        }
        // Where this input's blocks start in the one file; sizes keeps each block's length so
        // every block can be found from there.
        inputs[n].at = uint32_t(bytes.size());
        for (const auto& b : blocks) {
            inputs[n].sizes.push_back(uint32_t(b.size()));
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
    }
    testsupport::WriteFileBytes(dir.Posix("mut"), bytes.data(), bytes.size());
    fAsyncFile file(fString(dir.Kit("mut").c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
    ASSERT_TRUE(file.IsOk());
    // Inputs go in groups, each group's reads queued together: blocks 0 and
    // 1 of every input, one wait, their finalisation; then every part.
    constexpr uint32_t kGroup = 200;
    // Counts the inputs whose models table was laid out.
    uint32_t laidOut = 0;
    // Groups of 200 with the last one clamped. For example, a count of 250 gives [0, 200) and then
    // [200, 250). The loop stops at the first failure.
    for (uint32_t g = 0; g < count && !HasFailure(); g += kGroup) {
        const uint32_t end = g + kGroup < count ? g + kGroup : count;
        std::vector<uint8_t*> records;
        std::vector<fResLoader*> loaders;
        for (uint32_t n = g; n < end; ++n) {
            // Each loader works on its own arena copy of the record; that copy is what is read as
            // the set afterwards.
            records.push_back(arena.Copy(inputs[n].record));
            loaders.push_back(frModel::GetModelSetType()->CreateLoader(records.back()));
            ASSERT_NE(loaders.back(), nullptr);
        }
        // Phase 0 reads ids 0 and 1 (names and shared) for every input in the group; phase 1 reads
        // the parts (id 2 and up). The test skips the blocks of the other phase.
        for (uint32_t phase = 0; phase < 2; ++phase) {
            for (uint32_t n = g; n < end; ++n) {
                const std::vector<uint32_t>& sizes = inputs[n].sizes;
                uint32_t at = inputs[n].at;
                // at moves past every block, read or skipped, so that in phase 1 each part's
                // position is still right.
                for (uint32_t id = 0; id < sizes.size(); at += sizes[id++]) {
                    if ((id < 2) != (phase == 0)) continue;
                    ASSERT_TRUE(file.SetPosition(at));
                    // As the resource system does: read whatever prepare answered.
                    loaders[n - g]->TakeChunk(sizes[id], id);
                    loaders[n - g]->ReadChunk(&file, sizes[id], id);
                }
            }
            // One wait covers all reads queued in this phase before any chunk is finalised.
            file.Wait();
            for (uint32_t n = g; n < end; ++n)
                for (uint32_t id = 0; id < inputs[n].sizes.size(); ++id)
                    if ((id < 2) == (phase == 0)) loaders[n - g]->FinaliseWithoutEntries(id);
        }
        // Accepted or refused, no input may leave a device lock held.
        EXPECT_EQ(m_device->GetOutstandingLocks(), 0u) << g;
        for (uint32_t n = g; n < end; ++n) {
            auto* set = reinterpret_cast<frModelSetData*>(records[n - g]);
            laidOut += !set->models.IsNull();
            // Chunks are released in reverse id order before the loader is deleted.
            for (uint32_t id = uint32_t(inputs[n].sizes.size()); id-- > 0;) loaders[n - g]->ReleaseChunk(id);
            delete loaders[n - g];
            // Once its loader is gone, no record keeps block 1.
            EXPECT_TRUE(set->block1.IsNull()) << n;
            MemFree(records[n - g]);
        }
    }
    // Over a tenth of the inputs must still lay out, so the mutations do not simply refuse
    // everything.
    EXPECT_GT(laidOut, count / 10);
    // Shutting down here lets the live object count be checked against the value taken before
    // Initialise.
    frModel::Shutdown();
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), m_live);
}

}  // namespace
