// Blend data over mutated writer fixtures, through the loader slots: a
// fixed-seed run of 10,000 inputs of each kind (FE_BLEND_MUTATIONS asks for
// another count), read from one scratch file, never crashes, never reads
// or lays out past its blocks, and gives back every block it took.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "anim/AnimWriter.h"
#include "anim/res/frAnimBlendData.h"
#include "anim/res/frAnimDataTypes.h"
#include "core/debug/fReport.h"
#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "core/name/fName.h"
#include "core/res/fResLoader.h"
#include "core/support/TempDir.h"

namespace {

// Counts report dialogs whose text contains "refused". It is a global because the provider is a
// plain function pointer. It is never reset, so Run compares it with its value before the run.
uint32_t g_refusals = 0;
// Installed as the report provider in SetUp. Answering ignore lets each refused input be reported
// and the loop go on to the next one.
int32_t CountRefusals(const ReportDialogRequest& request) {
    if (request.text && std::strstr(request.text, "refused")) ++g_refusals;
    return kReportAnswerIgnore;
}

// If FE_BLEND_MUTATIONS has no leading digits, strtoul gives 0. Run then builds no inputs, and its
// final expectations fail because nothing loaded.
uint32_t Count() {
    const char* env = std::getenv("FE_BLEND_MUTATIONS");
    return env ? uint32_t(std::strtoul(env, nullptr, 10)) : 10000;
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
    if (bytes.empty()) return;
    const uint32_t edits = 1 + rng() % 3;
    for (uint32_t e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 5) {
        case 0: bytes[at] = uint8_t(rng()); break;
        case 1:
            if (at + 4 <= bytes.size()) {
                const uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 64;
                std::memcpy(&bytes[at & ~size_t(3)], &v, 4);
            }
            break;
        case 2: bytes.resize(at); break;
        case 3: bytes[at] = 0; break;
        default: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
        }
    }
}

anw::HierarchyDesc Hierarchy() {
    anw::HierarchyDesc d;
    d.aNames = {"A0", "A1 longer"};
    d.b = {{{1, 2}, true, "B0"}, {{}, false, ""}, {{3}, true, "B2"}};
    d.cCount = 2;
    d.rest = {9, 9, 9};
    return d;
}

anw::MappingDesc Mapping() {
    anw::MappingDesc d;
    d.name = "M";
    d.p = {{"Pa", "Pb"}};
    d.q = {{"Qa", "Qb", "Qc"}};
    d.r = {{"R0", {{"Ra", "Rb", "Rc", true}, {"Rd", "Re", "Rf", false}}}, {"R1", {}}};
    d.s = {{"S0", {"Sa"}}};
    d.t = {{"T0", true, "Tb"}, {"T1", false, ""}};
    return d;
}

struct Input {
    std::vector<uint8_t> entry;
    uint32_t at = 0, size0 = 0, size1 = 0;
};

class BlendFuzz : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        m_previous = SetReportDialogProvider(CountRefusals);
        m_hier = new frAnimBlendHierarchyType();
        m_map = new frAnimHierarchyMappingType();
    }
    void TearDown() override {
        delete m_map;
        delete m_hier;
        SetReportDialogProvider(m_previous);
    }
    void Run(bool hierarchy, uint32_t seed);

    testsupport::TempDir dir;
    ReportDialogProvider m_previous = nullptr;
    fResTypeInfo* m_hier = nullptr;
    fResTypeInfo* m_map = nullptr;
};

void BlendFuzz::Run(bool hierarchy, uint32_t seed) {
    // The fixture is built once. Every input starts from copies of its entry and two blocks, so
    // unmutated inputs are byte-identical.
    const anw::BuiltBlend fixture = hierarchy ? anw::BuildHierarchy(Hierarchy()) : anw::BuildMapping(Mapping());
    std::mt19937 rng(seed);
    const uint32_t count = Count();
    std::vector<Input> inputs(count);
    std::vector<uint8_t> bytes;
    for (uint32_t n = 0; n < count; ++n) {
        Input& in = inputs[n];
        in.entry = fixture.entry;
        std::vector<uint8_t> b0 = fixture.block0, b1 = fixture.block1;
        // Case 0 mutates block 0 and cases 1 and 2 mutate block 1, so block 1 is hit twice as
        // often. Case 3 mutates the entry's counts and case 4 leaves everything unchanged, so
        // about a fifth of the inputs should load.
        switch (rng() % 5) {
        case 0: Mutate(b0, rng); break;
        case 1:
        case 2: Mutate(b1, rng); break;
        case 3: {
            // The counts of the entry (from 8 on).
            std::vector<uint8_t> counts(in.entry.begin() + 8, in.entry.end());
            Mutate(counts, rng);
            // A truncating edit may shorten the counts. Padding with zeros back to the original
            // length keeps the entry's size, and the first 8 bytes are never touched.
            counts.resize(in.entry.size() - 8, 0);
            std::copy(counts.begin(), counts.end(), in.entry.begin() + 8);
            break;
        }
        default: break;  // unchanged
        }
        // Block 0 starts at in.at and block 1 follows it at once. This lets two ReadChunk calls
        // from in.at, of size0 and then size1, read each block in turn.
        in.at = uint32_t(bytes.size());
        in.size0 = uint32_t(b0.size());
        in.size1 = uint32_t(b1.size());
        bytes.insert(bytes.end(), b0.begin(), b0.end());
        bytes.insert(bytes.end(), b1.begin(), b1.end());
    }
    const std::string name = hierarchy ? "hier" : "map";
    testsupport::WriteFileBytes(dir.Posix(name), bytes.data(), bytes.size());
    fAsyncFile file(fString(dir.Kit(name).c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
    ASSERT_TRUE(file.IsOk());

    const size_t arenaBytes = 16u << 20;
    fLockedHeap heap(arenaBytes, fArena::ReserveRange(arenaBytes), kMemSpaceVirtual);
    // Small blocks come from pools whose pages stay: the count after the
    // first input is what every later input must come back to.
    uint32_t baseline = 0;
    fResTypeInfo* type = hierarchy ? m_hier : m_map;
    uint32_t loaded = 0;
    const uint32_t refusalsBefore = g_refusals;
    for (uint32_t n = 0; n < count; ++n) {
        // A fresh name table now and then: unloading keeps some names.
        if (n % 1000 == 0) fName::Init();
        Input& in = inputs[n];
        PushHeap(&heap);
        // The entry is taken from the test heap, so its block is counted in the live total. It is
        // freed at the end of the same iteration.
        auto* entry = static_cast<uint8_t*>(MemAllocAligned(16, uint32_t(in.entry.size()), 0));
        PopHeap();
        std::memcpy(entry, in.entry.data(), in.entry.size());
        ASSERT_TRUE(file.SetPosition(in.at));
        // The call order is: take chunk 0, read it, take chunk 1, read it. The reads are
        // asynchronous, so Wait must finish before either finalise call looks at the data.
        fResLoader* loader = type->CreateLoaderFor(nullptr, entry);
        ASSERT_NE(loader, nullptr);
        loader->TakeChunkInHeap(in.size0, 0, &heap);
        loader->ReadChunk(&file, in.size0, 0);
        loader->TakeChunkInHeap(in.size1, 1, &heap);
        loader->ReadChunk(&file, in.size1, 1);
        file.Wait();
        loader->FinaliseWithoutEntries(0);
        loader->FinaliseRequest(1, nullptr, 0);
        delete loader;
        // Whatever was laid out lies inside block 1.
        if (hierarchy) {
            auto* e = reinterpret_cast<frAnimHierarchyEntry*>(entry);
            // A null aRecords means the input was refused. Only loaded inputs are counted and
            // checked.
            if (!e->aRecords.IsNull()) {
                ++loaded;
                EXPECT_LE(e->rest.Get(), e->aRecords.Get() + in.size1) << n;
            }
        } else {
            auto* e = reinterpret_cast<frAnimMappingEntry*>(entry);
            if (!e->block.IsNull()) {
                ++loaded;
                const uint8_t* end = e->block.Get() + in.size1;
                if (e->tCount) {
                    // The product is computed in 64 bits, so a mutated count of 0xFFFFFFFF cannot
                    // wrap past the end check.
                    EXPECT_LE(e->tRecords.Get() + uint64_t(e->tCount) * 40, end) << n;
                }
                if (e->sCount) {
                    EXPECT_LE(e->sRecords.Get() + uint64_t(e->sCount) * 12, end) << n;
                }
            }
        }
        // A second loader over the same entry gives back block 1 before block 0. It does this
        // whether or not the load succeeded.
        fResLoader* unloader = type->CreateLoaderFor(nullptr, entry);
        unloader->ReleaseChunk(1);
        unloader->ReleaseChunk(0);
        delete unloader;
        MemFree(entry);
        const uint32_t live = heap.Heap().GetStats().blockCount;
        if (n == 0) baseline = live;
        // Any input that leaks or double-frees a heap block moves the count away from the
        // baseline. The test stops at that input.
        ASSERT_EQ(live, baseline) << "input " << n;
        // This pairs with the Init every thousandth input, and the last input always shuts the
        // table down.
        if (n % 1000 == 999 || n + 1 == count) fName::Shutdown();
        // The loop stops at the first failure, so one bad input does not repeat its messages for
        // thousands of later inputs.
        if (HasFailure()) break;
    }
    EXPECT_GT(loaded, 0u);
    // At least one refusal shows the mutations reached the loader's checks, not only its happy
    // path.
    EXPECT_GT(g_refusals, refusalsBefore);
}

}  // namespace

// The fixed seed reproduces the same inputs, so a failing input number can be traced on the next
// run.
TEST_F(BlendFuzz, MutatedHierarchiesLoadOrAreRefused) { Run(true, 1103); }
TEST_F(BlendFuzz, MutatedMappingsLoadOrAreRefused) { Run(false, 2311); }
