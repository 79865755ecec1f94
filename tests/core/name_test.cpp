/*
 * Exercises the name table, which interns text into 16-bit handles with reference counts, and the
 * handle heap that stores its text. The name table is checked for case-insensitive matching by
 * default, pinning, removal when the count reaches zero, behaviour once the heap is full,
 * reporting of bad releases and concurrent use. The handle heap is checked for block size
 * rounding, gap merging, the slot table limit and page return. Each Names test runs between
 * fName::Init and fName::Shutdown and works on the table that GetTable returns. Its Intern and
 * Find helpers hash the text with that table's own Hash.
 */
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include "core/debug/fReport.h"
#include "core/name/fHandleHeap.h"
#include "core/name/fName.h"
#include "core/str/fTextUtil.h"
#include <cstring>

namespace {

// Counts the reports that reach the default channel or the debug output.
struct ReportCounter : fReportListener {
    // Number of reports this listener has seen since Attach; the bad-release test adds the
    // debug-output count to it, since a report may reach either one.
    int count = 0;
    std::string last;
    void OnReport(fReportRecord& r) override {
        ++count;
        // A record may carry no text; it is kept as an empty string so the member is never built
        // from null.
        last = r.text ? r.text : "";
        r.result = kReportResultContinue;
    }
};
// Counts the calls that reach the debug output handler CountDirect; the test resets it to zero
// before use.
int g_directReports = 0;
void CountDirect(const char*) { ++g_directReports; }

class Names : public ::testing::Test {
protected:
    void SetUp() override {
        fName::Init();
        table = fName::GetTable();
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override { fName::Shutdown(); }
    // Hashing with the table's own Hash keeps case variants in one bucket on a case-insensitive
    // table; pin defaults to false, so each call adds one counted reference.
    uint16_t Intern(const char* text, bool pin = false) { return table->Intern(text, table->Hash(text), pin); }
    uint16_t Find(const char* text) { return table->Find(text, table->Hash(text)); }
    fNameTable* table = nullptr;
};

}  // namespace

// Empty and null text both map to handle 0, and handle 0 reads back as "".
TEST_F(Names, EmptyTextIsHandleZero) {
    EXPECT_EQ(Intern(""), 0);
    EXPECT_EQ(Intern(nullptr), 0);
    EXPECT_STREQ(table->Text(0), "");
    EXPECT_EQ(Find(""), 0);
    EXPECT_TRUE(fName::Intern("").IsEmpty());
}

TEST_F(Names, CaseInsensitiveOneHandle) {
    // Case variants must hash alike on the default table, or Find("bone") would look in another
    // bucket than the one "Bone" went into.
    EXPECT_EQ(table->Hash("Bone"), table->Hash("BONE"));
    fName a = fName::Intern("Bone");
    fName b = fName::Intern("BONE");
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b.Text(), "Bone");  // the text as first interned
    EXPECT_EQ(fName::Find("bone"), a);
    // Two interns give a count of 2; each Release drops one, and after the second Find no longer
    // sees the name.
    EXPECT_EQ(table->GetRefCount(a.Handle()), 2u);
    a.Release();
    b.Release();
    EXPECT_TRUE(fName::Find("bone").IsEmpty());
}

TEST_F(Names, CaseSensitiveTableKeepsBoth) {
    // The third argument makes this table case-sensitive, so "Bone" and "BONE" get distinct
    // handles.
    fNameTable sensitive(16384, 16, true);  // at least 128 buckets
    EXPECT_EQ(sensitive.GetBucketCount(), 128u);
    uint16_t a = sensitive.Intern("Bone", sensitive.Hash("Bone"), false);
    uint16_t b = sensitive.Intern("BONE", sensitive.Hash("BONE"), false);
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(sensitive.Find("BONE", sensitive.Hash("BONE")), b);
}

// Interning "Spine" and then "spine" gives one entry with count 2. The first release leaves it
// findable, and the second removes it and frees its text block, so the heap's block count is back
// to its start value.
TEST_F(Names, ReleaseRemovesAtZero) {
    const size_t blocks = table->GetHeap()->GetBlockCount();
    uint16_t h = Intern("Spine");
    EXPECT_EQ(Intern("spine"), h);
    table->Release(h);
    EXPECT_EQ(Find("SPINE"), h);
    EXPECT_STREQ(table->Text(h), "Spine");
    table->Release(h);
    EXPECT_EQ(Find("Spine"), 0);
    EXPECT_EQ(table->GetHeap()->GetBlockCount(), blocks);
    // A removed name can be interned again; the new handle is only checked to be nonzero, not
    // equal to the old one.
    uint16_t again = Intern("Spine");
    EXPECT_NE(again, 0);
    EXPECT_STREQ(table->Text(again), "Spine");
    table->Release(again);
    EXPECT_TRUE(table->GetHeap()->Validate());
}

TEST_F(Names, PinnedNamesSurvive) {
    // Releases do not lower a pinned entry's count, which stays at kPinned, so the name is still
    // found after five releases.
    uint16_t p = Intern("Root", true);
    for (int i = 0; i < 5; ++i) table->Release(p);
    EXPECT_EQ(Find("root"), p);
    EXPECT_EQ(table->GetRefCount(p), fNameTable::kPinned);
    EXPECT_EQ(Intern("ROOT"), p);  // interning a pinned name returns it as it is

    uint16_t c = Intern("Hip");
    // AddRef without pin adds one (1 to 2); with pin it turns the count into kPinned, after which
    // three releases leave the name in place.
    table->AddRef(c, false);
    EXPECT_EQ(table->GetRefCount(c), 2u);
    table->AddRef(c, true);
    EXPECT_EQ(table->GetRefCount(c), fNameTable::kPinned);
    table->Release(c);
    table->Release(c);
    table->Release(c);
    EXPECT_EQ(Find("hip"), c);
    uint16_t d = Intern("Knee");
    EXPECT_EQ(Intern("knee", true), d);  // interning with pin pins an existing entry
    EXPECT_EQ(table->GetRefCount(d), fNameTable::kPinned);
}

TEST_F(Names, FindCreatesNothing) {
    // A lookup of an unknown name must not allocate: the heap's block count is unchanged.
    const uint32_t blocks = table->GetHeap()->GetBlockCount();
    EXPECT_EQ(Find("NeverInterned"), 0);
    EXPECT_EQ(table->GetHeap()->GetBlockCount(), blocks);
    EXPECT_TRUE(fName::Find("NeverInterned").IsEmpty());
}

TEST_F(Names, FillingTheTableReturnsZeroAndKeepsNames) {
    // A small table, so that the fill loop runs out of room well before its 10000-iteration guard.
    fNameTable small(8192, 64, false);
    ASSERT_TRUE(small.IsUsable());
    std::vector<std::pair<uint16_t, std::string>> names;
    // Long names until one no longer fits, then short ones (one 16-byte
    // block each) until even those fail.
    bool shortNames = false;
    // Long names are interned until Intern returns 0, then short names "s<i>", and the second 0
    // ends the loop. Every fifth name (i % 5 == 0) is pinned, and a failed long name is skipped,
    // not retried.
    for (int i = 0;; ++i) {
        std::string text = (shortNames ? "s" : "name_") + std::to_string(i) + (shortNames ? "" : "_with_a_longer_tail");
        uint16_t h = small.Intern(text.c_str(), small.Hash(text.c_str()), i % 5 == 0);
        if (h == 0) {
            if (shortNames) break;
            shortNames = true;
            continue;
        }
        names.push_back({h, text});
        ASSERT_LT(i, 10000);
    }
    ASSERT_GT(names.size(), 50u);
    EXPECT_TRUE(small.GetHeap()->Validate());
    // Full: new texts fail, existing names are untouched and still found.
    EXPECT_EQ(small.Intern("s1", small.Hash("s1"), false), 0);
    // Pinning does not get past the full check: a new pinned text fails too.
    EXPECT_EQ(small.Intern("x", small.Hash("x"), true), 0);
    for (auto& [h, text] : names) {
        EXPECT_STREQ(small.Text(h), text.c_str());
        EXPECT_EQ(small.Find(text.c_str(), small.Hash(text.c_str())), h);
        EXPECT_EQ(small.Intern(text.c_str(), small.Hash(text.c_str()), false), h);  // existing: no room needed
    }
    // Releasing a few counted names makes room again.
    for (int i = 1; i < 4; ++i) {
        small.Release(names[i].first);
        small.Release(names[i].first);
    }
    EXPECT_NE(small.Intern("one_more", small.Hash("one_more"), false), 0);
    EXPECT_TRUE(small.GetHeap()->Validate());
}

TEST_F(Names, BadReleasesAreReportedAndIgnored) {
    // Sent before the counter is attached, so it is not counted.
    ReportMessage(kReportTrace, nullptr, "name test start", nullptr, 0, __FILE__, __LINE__, "test");
    ReportCounter counter;
    fReportChannel* def = GetDefaultReportChannel();
    if (def) counter.Attach(def);
    g_directReports = 0;
    // The old handler is kept so that it can be restored before the test ends.
    DebugOutputHandler old = SetDebugOutputHandler(CountDirect);

    uint16_t keep = Intern("Keep");
    uint16_t gone = Intern("Gone");
    // One intern and one release: "Gone" is removed and its slot is free.
    table->Release(gone);  // removed: its slot is free now
    const uint32_t before = table->GetRefCount(keep);

    // Three bad handles (a freed slot, one past the slot table, a sentinel); each must give at
    // least one report and change nothing else.
    table->Release(gone);   // free slot
    table->Release(60000);  // beyond the slot table
    table->Release(1);      // a sentinel
    const int reports = counter.count + g_directReports;
    EXPECT_GE(reports, 3);
    EXPECT_EQ(table->GetRefCount(keep), before);
    EXPECT_STREQ(table->Text(keep), "Keep");
    // A freed slot reads back as "", not as its old text.
    EXPECT_STREQ(table->Text(gone), "");
    EXPECT_TRUE(table->GetHeap()->Validate());

    // Restored and detached before the final release, so later reports go where they did before.
    SetDebugOutputHandler(old);
    if (def) counter.Detach(def);
    table->Release(keep);
}

TEST_F(Names, ConcurrentInternAndRelease) {
    std::vector<std::thread> threads;
    // Four threads share the names shared0 to shared49 and each also has names of its own. Every
    // iteration releases as many references as it adds, so after the join no shared name is left.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 3000; ++i) {
                std::string text = "shared" + std::to_string(i % 50);
                uint16_t h = Intern(text.c_str());
                ASSERT_NE(h, 0);
                // The table matches without case, so the text is compared without case too.
                ASSERT_EQ(StrICmp(table->Text(h), text.c_str()), 0);
                uint16_t own = Intern((text + "_t" + std::to_string(t)).c_str());
                // A net-zero AddRef and Release while other threads may be removing or re-adding
                // the same entry.
                table->AddRef(h, false);
                table->Release(h);
                table->Release(own);
                table->Release(h);
            }
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Find(("shared" + std::to_string(i)).c_str()), 0);
    EXPECT_TRUE(table->GetHeap()->Validate());
}

TEST(HandleHeap, AllocFreeMergesGaps) {
    // kHandleHeapTagSlots gives each slot a tag, which Alloc's second argument sets (7 for a).
    fHandleHeap heap(16384, 16, nullptr, kHandleHeapTagSlots, nullptr);
    ASSERT_TRUE(heap.IsUsable());
    ASSERT_TRUE(heap.Validate());
    uint16_t a = heap.Alloc(1, 7), b = heap.Alloc(20), c = heap.Alloc(100), d = heap.Alloc(16);
    for (uint16_t h : {a, b, c, d}) {
        ASSERT_NE(h, fHandleHeap::kNoHandle);
        // Handles below 3 are never returned; 2 is the bottom sentinel that Free ignores.
        EXPECT_GE(h, 3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(heap.Block(h)) % 16, 0u);
    }
    // Sizes round up to 16 bytes: 1 to 16, 20 to 32, 100 to 112, 16 stays 16, so bytes in use is
    // 16 + 32 + 112 + 16 = 176.
    EXPECT_EQ(heap.BlockBytes(a), 16u);
    EXPECT_EQ(heap.BlockBytes(b), 32u);
    EXPECT_EQ(heap.BlockBytes(c), 112u);
    EXPECT_EQ(heap.Tag(a), 7u);
    EXPECT_EQ(heap.GetBytesInUse(), 16u + 32 + 112 + 16);
    EXPECT_TRUE(heap.Validate());
    // Free b then c: the gaps merge and the space is reused from the bottom.
    heap.Free(b);
    heap.Free(c);
    EXPECT_TRUE(heap.Validate());
    EXPECT_FALSE(heap.IsBlock(b));
    // The merged gap is b's 32 bytes plus c's 112 bytes, 144 in all.
    uint16_t e = heap.Alloc(144);  // exactly the merged gap: takes the gap's slot
    EXPECT_EQ(heap.Block(e), heap.Block(b));
    EXPECT_TRUE(heap.Validate());
    heap.Free(a);
    heap.Free(d);  // merges with the topmost gap
    heap.Free(e);  // merges with gaps on both sides
    EXPECT_TRUE(heap.Validate());
    EXPECT_EQ(heap.GetBlockCount(), 0u);
    EXPECT_EQ(heap.GetBytesInUse(), 0u);
    heap.Free(e);  // already free: ignored
    heap.Free(2);  // the bottom sentinel: ignored
    EXPECT_TRUE(heap.Validate());
}

TEST(HandleHeap, SlotTableGrowsAndStaysBelow65535) {
    // Handles are 16-bit, so the slot table must stop below 65535 even with space left; more than
    // 60000 blocks of 16 bytes (about 0.96 MB) fit in 4 MiB.
    fHandleHeap heap(4u << 20, 16, nullptr, 0, nullptr);
    ASSERT_TRUE(heap.IsUsable());
    std::vector<uint16_t> handles;
    for (;;) {
        uint16_t h = heap.Alloc(16);
        if (h == fHandleHeap::kNoHandle) break;
        handles.push_back(h);
    }
    EXPECT_LE(heap.GetSlotCount(), 65534u);
    EXPECT_GT(handles.size(), 60000u);
    EXPECT_TRUE(heap.Validate());
    // Every other handle is freed, leaving free slots scattered through the table.
    for (size_t i = 0; i < handles.size(); i += 2) heap.Free(handles[i]);
    EXPECT_TRUE(heap.Validate());
    EXPECT_NE(heap.Alloc(16), fHandleHeap::kNoHandle);  // a freed slot serves again
}

TEST(HandleHeap, VirtualReturnPages) {
    // A virtual space that returns pages: 200 blocks of 1000 bytes commit more than 150000 bytes,
    // and once all are freed the committed size falls back to within three pages of the start.
    fHandleHeap heap(1u << 20, 16, nullptr, kMemSpaceVirtual | kMemSpaceReturnPages, nullptr);
    ASSERT_TRUE(heap.IsUsable());
    const size_t atStart = heap.GetCommitted();
    std::vector<uint16_t> handles;
    for (int i = 0; i < 200; ++i) {
        uint16_t h = heap.Alloc(1000);
        ASSERT_NE(h, fHandleHeap::kNoHandle);
        memset(heap.Block(h), 0xAB, 1000);  // the pages are usable
        handles.push_back(h);
    }
    EXPECT_GT(heap.GetCommitted(), atStart + 150000);
    for (uint16_t h : handles) heap.Free(h);
    EXPECT_TRUE(heap.Validate());
    EXPECT_LT(heap.GetCommitted(), atStart + 3 * heap.GetPageSize());
    // This block spans pages that were given back, so they must be committed again; the memset
    // touches all 5000 bytes.
    uint16_t h = heap.Alloc(5000);
    ASSERT_NE(h, fHandleHeap::kNoHandle);
    memset(heap.Block(h), 1, 5000);  // recommitted on demand
}
