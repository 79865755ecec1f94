// Overlay loading and linking: writer-built overlays run through the step
// chain; fixups, links, shared blocks, references, byte order, compression,
// per-part heaps, and corrupt input.
#include <gtest/gtest.h>

#include <string>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>
#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/io/fIOQueue.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResRef.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResSharedBlockTable.h"
#include "core/res/fResTypeInfo.h"
#include "support/OverlayFixture.h"

using namespace fResFormat;
using testsupport::LoadMain;
using testsupport::LoadPart;
using testsupport::WriteDesc;
using namespace testsupport;

namespace {

// The resource type behind typed references to the test kind.
fResTypeInfo* g_thingKind = nullptr;
struct Thing {
    static fResTypeInfo* GetResType() { return g_thingKind; }
    uint8_t bytes[40];
};

class ReportCounter : public fReportListener {
public:
    void OnReport(fReportRecord& r) override {
        ++count;
        kind = r.kind;
        last = r.text ? r.text : "";
    }
    int count = 0;
    int32_t kind = -1;
    std::string last;
};

}  // namespace

TEST_F(OverlayLoadTest, TwoPartsLinkThroughTheSteps) {
    const ovw::OverlayDesc d = TwoParts();
    ovw::Built b;
    ASSERT_TRUE(WriteDesc(d, Base("two"), &b));
    fResOverlayScope* scope = Open("two");
    fResOverlayData* o = scope->GetOverlay();
    ASSERT_TRUE(LoadMain(scope));
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateLinked);
    EXPECT_EQ(o->IsPartLoaded("main"), 2u);
    EXPECT_EQ(o->IsPartLoaded("EXTRA"), 1u);
    EXPECT_EQ(o->IsPartLoaded("nothing"), 0u);

    uint8_t* m0 = Block(o, b, "m0", d);
    uint8_t* m1 = Block(o, b, "m1", d);
    uint8_t* s0 = Block(o, b, "s0", d);
    ASSERT_TRUE(m0 && m1 && s0);
    EXPECT_EQ(m1[5], 105);
    EXPECT_EQ(Word(m0 + 0), Off(m1 + 8));                   // local fixup
    EXPECT_EQ(Word(m1 + 0), Off(m0 + 64));                  // to the end of a block
    EXPECT_EQ(Word(m0 + 8), 0u);                            // beta: defined by a part not loaded yet
    EXPECT_EQ(Word(m0 + 12), 0u);                           // gamma: defined nowhere
    EXPECT_EQ(Word(m0 + 16), Off(s0));                      // alpha: linked
    EXPECT_EQ(Word(m0 + 20), Off(s0 + 4) + 2);              // pointer fixup with addend
    EXPECT_EQ(Word(m0 + 24), 0u);                           // into a part not loaded
    EXPECT_EQ(memcmp(s0, Bytes(40, 50).data(), 40), 0);
    // The shared symbol was read here: its bit 10 is set.
    EXPECT_TRUE(o->Symbols()[b.SymbolIndex("alpha:thg")].flags & kSymbolRead);
    // The main part's kinds were told (code 3) about their resolved symbols.
    ASSERT_EQ(thing->events.size(), 1u);
    EXPECT_EQ(thing->events[0].data, s0);
    EXPECT_EQ(thing->events[0].code, 3u);

    // A typed handle binds through the overlay scope; an unknown name stays unbound.
    g_thingKind = thing;
    fResRef<Thing> h("Alpha", scope, true);
    EXPECT_TRUE(h.IsLoaded());
    EXPECT_EQ(h.Get(), reinterpret_cast<Thing*>(s0));
    EXPECT_EQ(h.Get()->bytes[1], 51);
    fResHandle missing(fString("gamma:thg"), scope);
    EXPECT_FALSE(missing.IsLoaded());
    // The reference named alpha bound through the scope it was registered in
    // (none here), so its slot reads 0.
    EXPECT_EQ(Word(m1 + 16), 0u);

    fResHandle zetaBefore(fString("zeta:oth"), scope);
    ASSERT_TRUE(zetaBefore.IsLoaded());
    ASSERT_TRUE(LoadPart(o, "EXTRA"));  // found without regard to case
    EXPECT_EQ(h.Get(), reinterpret_cast<Thing*>(s0));  // bound handles stay bound
    EXPECT_EQ(zetaBefore.GetData(), m1 + 4);
    uint8_t* e0 = Block(o, b, "e0", d);
    ASSERT_NE(e0, nullptr);
    EXPECT_EQ(Word(m0 + 8), Off(e0 + 16));   // the import follows the definition
    EXPECT_EQ(Word(m0 + 12), 0u);
    EXPECT_EQ(Word(m0 + 24), Off(e0 + 8));   // refreshed into the new part
    EXPECT_EQ(Word(e0 + 4), Off(m1));        // extra's own pointer fixup
    // u0's kind is not registered: no memory; a fixup into it writes 0 and
    // one out of it writes nothing.
    EXPECT_EQ(Block(o, b, "u0", d), nullptr);
    EXPECT_EQ(Word(e0 + 0), 0u);
    // zeta is defined by both parts: the part loaded first wins.
    fResHandle z(fString("zeta:oth"), scope);
    ASSERT_TRUE(z.IsLoaded());
    EXPECT_EQ(z.GetEntry()->GetData(), m1 + 4);
    EXPECT_EQ(o->IsPartLoaded("extra"), 2u);
    ASSERT_EQ(thing->events.size(), 3u);  // alpha and beta, code 2
    EXPECT_EQ(thing->events[2].code, 2u);
    EXPECT_FALSE(LoadPart(o, "extra"));   // loaded once
    scope->Release();
}

TEST_F(OverlayLoadTest, ByteOrderAndCompressionTwinsGiveTheSameBlocks) {
    std::vector<std::vector<uint8_t>> first;
    const char* ids[] = {"m0", "m1", "s0", "e0"};
    for (int twin = 0; twin < 4; ++twin) {
        ovw::OverlayDesc d = TwoParts();
        d.swap = twin & 1;
        d.compress = (twin & 2) != 0;
        const std::string name = "twin" + std::to_string(twin);
        ovw::Built b;
        ASSERT_TRUE(WriteDesc(d, Base(name.c_str()), &b));
        fResOverlayScope* scope = Open(name.c_str());
        fResOverlayData* o = scope->GetOverlay();
        ASSERT_TRUE(LoadMain(scope)) << twin;
        ASSERT_TRUE(LoadPart(o, "extra")) << twin;
        uint8_t* m0 = Block(o, b, "m0", d);
        uint8_t* s0 = Block(o, b, "s0", d);
        uint8_t* e0 = Block(o, b, "e0", d);
        ASSERT_TRUE(m0 && s0 && e0) << twin;
        EXPECT_EQ(Word(m0 + 8), Off(e0 + 16)) << twin;
        EXPECT_EQ(Word(m0 + 20), Off(s0 + 4) + 2) << twin;
        // The blocks with their pointer slots blanked are byte-identical.
        std::vector<std::vector<uint8_t>> blocks;
        const struct {
            const char* id;
            uint32_t slots[8];
        } blanks[] = {{"m0", {0, 8, 12, 16, 20, 24, 99}}, {"m1", {0, 16, 20, 99}}, {"s0", {99}}, {"e0", {0, 4, 99}}};
        for (const auto& bl : blanks) {
            uint8_t* m = Block(o, b, bl.id, d);
            size_t size = 0;
            for (const auto& p : d.parts)
                for (const auto& g : p.groups)
                    for (const auto& blk : g.blocks)
                        if (blk.id == bl.id) size = blk.data.size();
            std::vector<uint8_t> v(m, m + size);
            for (uint32_t s : bl.slots) {
                if (s == 99) break;
                memset(&v[s], 0, 4);
            }
            blocks.push_back(v);
        }
        if (twin == 0)
            first = blocks;
        else
            EXPECT_EQ(blocks, first) << twin;
        (void)ids;
        scope->Release();
    }
}

TEST_F(OverlayLoadTest, SharedSymbolIsReadOnce) {
    ovw::OverlayDesc d = TwoParts();
    // A large shared block, so that skipping it is seen in the transfers.
    d.parts[0].groups[1].blocks[0].data = Bytes(1024 * 1024, 3);
    ovw::Built b1, b2;
    ASSERT_TRUE(WriteDesc(d, Base("one"), &b1));
    ASSERT_TRUE(WriteDesc(d, Base("two"), &b2));
    fResOverlayScope* one = Open("one");
    ASSERT_TRUE(LoadMain(one));
    uint8_t* s1 = Block(one->GetOverlay(), b1, "s0", d);
    ASSERT_NE(s1, nullptr);

    static uint64_t transferred = 0;
    transferred = 0;
    fIOQueue::SetTraceHook(
        [](const fIOTraceEvent& e, void*) {
            if (e.kind == fIOTraceEvent::kWindow || e.kind == fIOTraceEvent::kReadAhead || e.kind == fIOTraceEvent::kDirect)
                transferred += e.size;
        },
        nullptr);
    fResOverlayScope* two = Open("two");
    ASSERT_TRUE(LoadMain(two));
    fIOQueue::SetTraceHook(nullptr, nullptr);
    fResOverlayData* o2 = two->GetOverlay();
    const uint32_t alpha = b2.SymbolIndex("alpha:thg");
    EXPECT_FALSE(o2->Symbols()[alpha].flags & kSymbolRead);
    EXPECT_TRUE(one->GetOverlay()->Symbols()[alpha].flags & kSymbolRead);
    EXPECT_EQ(Block(o2, b2, "s0", d), s1);  // the first one's memory
    EXPECT_LT(transferred, b2.main.size() - 512 * 1024);
    fResSharedBlock* sb = fResSharedBlockTable::Get()->Find(
        o2->Symbols()[alpha].nameHash, fRes::HashU64((uint64_t)thing->GetTypeId() << 32 | 5381));
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->refCount, 2u);
    one->Release();
    // The memory stays while the second overlay holds it.
    EXPECT_EQ(sb->refCount, 1u);
    EXPECT_EQ(memcmp(Block(o2, b2, "s0", d), Bytes(1024 * 1024, 3).data(), 4096), 0);
    two->Release();
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
}

TEST_F(OverlayLoadTest, ReferencesBindByLookup) {
    ovw::OverlayDesc d = TwoParts();
    d.bindByLookup = true;
    ovw::Built b;
    ASSERT_TRUE(WriteDesc(d, Base("refs"), &b));
    fResOverlayScope* scope = Open("refs");
    ASSERT_TRUE(LoadMain(scope));
    fResOverlayData* o = scope->GetOverlay();
    EXPECT_EQ(Word(Block(o, b, "m1", d) + 16), Off(Block(o, b, "s0", d)));
    EXPECT_EQ(Word(Block(o, b, "m1", d) + 20), 0u);
    scope->Release();
}

// Symbols are hashed as look-ups hash names (lower-cased): one written in
// mixed case is found under any case. An overlay written before that (its
// mixed-case symbol hashed as written) still loads, and its other symbols
// and aux names are found.
TEST_F(OverlayLoadTest, MixedCaseSymbolsAreFoundAndOldOverlaysStillLoad) {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Thing", "thg", 3}};
    d.symbols = {{"MixedCase", "thg"}, {"plain", "thg"}};
    ovw::PartDesc p;
    p.name = "main";
    p.groups = {{false, 16, {{"b0", std::vector<uint8_t>(16, 7), "", 0}, {"b1", std::vector<uint8_t>(16, 9), "", 0}}}};
    p.links = {{"MixedCase:thg", "b0", 0}, {"plain:thg", "b1", 0}};
    d.parts = {p};
    d.mainPart = "main";
    d.aux = {{"MixedCase:thg", "Winter", 3}};
    ASSERT_TRUE(WriteDesc(d, Base("mixed")));
    fResOverlayScope* scope = Open("mixed");
    ASSERT_TRUE(LoadMain(scope));
    for (const char* name : {"MixedCase:thg", "mixedcase:thg", "MIXEDCASE:thg"}) {
        const auto* data = static_cast<const uint8_t*>(fResHandle(fString(name), scope).GetData());
        ASSERT_NE(data, nullptr) << name;
        EXPECT_EQ(data[0], 7) << name;
    }
    uint32_t value = 0;
    EXPECT_FALSE(scope->GetOverlay()->GetAuxFileName(&value, "MixedCase", thing, "winter").IsEmpty());
    EXPECT_EQ(value, 3u);
    scope->Release();

    // The old file, kept as written by the earlier writer.
    {
        std::ifstream in(std::string(std::getenv("FE_SOURCE_DIR") ? std::getenv("FE_SOURCE_DIR") : ".") +
                             "/tests/core/data/overlay/mixedcase_v14.ovl",
                         std::ios::binary);
        ASSERT_TRUE(in.good());
        std::ofstream out(Base("old") + ".ovl", std::ios::binary);
        out << in.rdbuf();
    }
    scope = Open("old");
    ASSERT_TRUE(LoadMain(scope));
    const auto* plain = static_cast<const uint8_t*>(fResHandle(fString("plain:thg"), scope).GetData());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain[0], 9);
    scope->Release();
}

TEST_F(OverlayLoadTest, FormatRows) {
    ovw::OverlayDesc d = TwoParts();
    d.parts[1].noStructuredSize = kNoStructuredData;
    ovw::Built b;
    std::string err;
    ASSERT_TRUE(ovw::BuildOverlay(d, b, err));
    const uint32_t mainIdx = b.PartIndex("main");
    // A symbol name offset beyond the data block, and a link record whose
    // symbol index is out of range.
    const uint32_t zeta = b.SymbolIndex("zeta:oth");
    uint8_t* sym = b.main.data() + b.metadataOffset + b.layout.symbols + zeta * 12;
    const uint32_t far = 0x7FFFFFF0;
    memcpy(sym, &far, 4);
    // Main part: link records follow the table block and the import fixups.
    const fResPartRecord* parts = reinterpret_cast<const fResPartRecord*>(b.main.data() + b.metadataOffset + b.layout.parts);
    PartTableLayout l;
    ComputePartTableLayout(parts[mainIdx], l);
    uint8_t* links = b.main.data() + b.parts[mainIdx].tableOffset + l.total + parts[mainIdx].importFixupSize;
    const uint32_t bad = 999;
    memcpy(links + 12, &bad, 4);  // the zeta link
    ASSERT_TRUE(ovw::WriteOverlay(b, Base("rows"), err));
    fResOverlayScope* scope = Open("rows");
    fResOverlayData* o = scope->GetOverlay();
    scope->AddRef();
    o->SetState(fResOverlayData::kStateQueued);
    ASSERT_TRUE(o->StartMainLoad("rows"));
    fIOWaiter waiter;
    ASSERT_TRUE(testsupport::RunChain(o, waiter));
    fResPartState* ps = o->GetPartState(mainIdx);
    ASSERT_NE(ps, nullptr);
    ASSERT_NE(ps->entries, nullptr);
    // Entry 1 names zeta, whose name is not readable: the empty string.
    EXPECT_STREQ(Ptr32<const char>::FromOffset(Word(reinterpret_cast<uint8_t*>(&ps->entries[1]))).Get(), "");
    EXPECT_STREQ(Ptr32<const char>::FromOffset(Word(reinterpret_cast<uint8_t*>(&ps->entries[0]))).Get(), "alpha");
    EXPECT_EQ(Word(reinterpret_cast<uint8_t*>(&ps->entries[1]) + 4), Off(&ps->links[1]));
    EXPECT_EQ(ps->links[1].entry, nullptr);  // the bad link record was skipped
    o->SetState(fResOverlayData::kStateCompleted);
    o->FinishPartLoad(kMainPartIndex);
    scope->Release();
    ASSERT_TRUE(LoadPart(o, "extra"));
    EXPECT_EQ(o->GetPartState(b.PartIndex("extra"))->structured, nullptr);  // 0x12345678: none
    scope->Release();
}

// A damaged file says which check failed, once per overlay, so that what
// fails next for want of it has its cause above it; a missing file stays
// silent. Either load fails and leaves nothing loaded.
TEST_F(OverlayLoadTest, FailedLoadSaysWhyOnceAndLeavesStateZero) {
    ReportCounter listener;
    fReportChannel* channel = GetDefaultReportChannel();
    if (!channel) {
        ReportMessage(kReportTrace, nullptr, "start", "", 0, __FILE__, __LINE__, "");
        channel = GetDefaultReportChannel();
    }
    ASSERT_EQ(listener.Attach(channel), 0);
    ovw::Built b;
    std::string err;
    ASSERT_TRUE(ovw::BuildOverlay(TwoParts(), b, err));
    b.main[0] = 'X';
    ASSERT_TRUE(ovw::WriteOverlay(b, Base("bad"), err));
    fResOverlayScope* scope = Open("bad");
    EXPECT_FALSE(LoadMain(scope));
    EXPECT_EQ(scope->GetOverlay()->GetState(), fResOverlayData::kStateIdle);
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(listener.kind, kReportError);
    EXPECT_NE(listener.last.find("bad.ovl is damaged: wrong magic"), std::string::npos) << listener.last;
    EXPECT_FALSE(LoadMain(scope));
    EXPECT_EQ(listener.count, 1);
    fResOverlayScope* none = Open("does_not_exist");
    EXPECT_FALSE(LoadMain(none));
    EXPECT_EQ(none->GetOverlay()->GetState(), fResOverlayData::kStateIdle);
    EXPECT_EQ(listener.count, 1);
    listener.Detach(channel);
    scope->Release();
    none->Release();
}

namespace {

// Corruptions of a built overlay that must fail the load.
struct Corruption {
    const char* what;
    void (*apply)(ovw::Built& b);
};

uint8_t* Meta(ovw::Built& b, uint32_t table) { return b.main.data() + b.metadataOffset + table; }
fResPartRecord& PartRec(ovw::Built& b, uint32_t p) {
    return reinterpret_cast<fResPartRecord*>(Meta(b, b.layout.parts))[p];
}
uint8_t* PartTablesOf(ovw::Built& b, uint32_t p) { return b.main.data() + b.parts[p].tableOffset; }
void Put(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }
uint32_t MainIdx(ovw::Built& b) { return b.PartIndex("main"); }
uint8_t* AfterTables(ovw::Built& b, uint32_t p) {
    PartTableLayout l;
    ComputePartTableLayout(PartRec(b, p), l);
    return PartTablesOf(b, p) + l.total;
}

const Corruption kCorruptions[] = {
    {"metadata past the end", [](ovw::Built& b) { b.main.resize(b.metadataOffset + 10); }},
    {"symbol count overflows", [](ovw::Built& b) { Put(b.main.data() + 36, 0x20000000); }},
    {"part tables past the end", [](ovw::Built& b) { b.main.resize(b.parts[MainIdx(b)].tableOffset + 8); }},
    {"block count overflows", [](ovw::Built& b) { PartRec(b, MainIdx(b)).blockCount = 0x0CCCCCCD; }},
    {"compression 2", [](ovw::Built& b) { Put(b.main.data() + 8, Word(b.main.data() + 8) | 0x100); }},
    {"main part out of range", [](ovw::Built& b) { Put(b.main.data() + 12, 7); }},
    {"import block out of range", [](ovw::Built& b) { Put(AfterTables(b, MainIdx(b)), 77); }},
    {"import offset outside its block", [](ovw::Built& b) { Put(AfterTables(b, MainIdx(b)) + 4, 62); }},
    {"local block out of range", [](ovw::Built& b) {
         const uint32_t p = MainIdx(b);
         Put(AfterTables(b, p) + PartRec(b, p).importFixupSize + PartRec(b, p).linkCount * 12, 5);
     }},
    {"local target outside its block", [](ovw::Built& b) {
         const uint32_t p = MainIdx(b);
         Put(AfterTables(b, p) + PartRec(b, p).importFixupSize + PartRec(b, p).linkCount * 12 + 12, 33);
     }},
    {"reference block out of range", [](ovw::Built& b) { Put(Meta(b, b.layout.references) + 12, 1000); }},
    {"reference offset outside its block", [](ovw::Built& b) { Put(Meta(b, b.layout.references) + 16, 30); }},
    {"pointer source outside every block", [](ovw::Built& b) { Put(Meta(b, b.layout.pointerFixups), 5); }},
    {"pointer source at a block's end", [](ovw::Built& b) {
         Put(Meta(b, b.layout.pointerFixups), b.blockAddresses[b.parts[MainIdx(b)].firstBlock] + 62);
     }},
    {"pointer target outside every block", [](ovw::Built& b) { Put(Meta(b, b.layout.pointerFixups) + 4, 0xFFFFFF); }},
    {"structured entry link out of range", [](ovw::Built& b) {
         const uint32_t p = MainIdx(b);
         const fResPartRecord& r = PartRec(b, p);
         Put(AfterTables(b, p) + r.importFixupSize + r.linkCount * 12 + r.localFixupCount * 16 + 16 + 8 + 4, 9);
     }},
};

}  // namespace

// A block is made at its declared size only when the file (or the zlib
// region it is inflated from) holds that much: a size far past the data is
// refused with a report before anything is set aside, in the own groups
// (the first and a later one) and the symbol groups, stored and compressed.
TEST_F(OverlayLoadTest, BlocksLargerThanTheirDataAreRefused) {
    ReportCounter listener;
    ReportMessage(kReportTrace, nullptr, "start", "", 0, __FILE__, __LINE__, "");
    fReportChannel* channel = GetDefaultReportChannel();
    ASSERT_EQ(listener.Attach(channel), 0);
    for (bool compress : {false, true})
        for (uint32_t block : {0u, 2u, 3u}) {  // m0 (own), m2 (a second own group), s0 (symbol)
            ovw::OverlayDesc d = TwoParts();
            d.parts[0].groups.insert(d.parts[0].groups.begin() + 1, {false, 16, {{"m2", Bytes(24, 3), "", 0}}});
            d.compress = compress;
            ovw::Built b;
            std::string err;
            ASSERT_TRUE(ovw::BuildOverlay(d, b, err));
            const uint32_t p = MainIdx(b);
            PartTableLayout l;
            ComputePartTableLayout(PartRec(b, p), l);
            Put(PartTablesOf(b, p) + l.blocks + block * sizeof(fResBlockRecord), 0x7FFFFF00);
            const std::string name = "big" + std::to_string(compress) + std::to_string(block);
            ASSERT_TRUE(ovw::WriteOverlay(b, Base(name.c_str()), err));
            const int before = listener.count;
            fResOverlayScope* scope = Open(name.c_str());
            EXPECT_FALSE(LoadMain(scope)) << name;
            EXPECT_EQ(scope->GetOverlay()->GetState(), fResOverlayData::kStateIdle) << name;
            EXPECT_EQ(listener.count, before + 1) << name;
            EXPECT_NE(listener.last.find("damaged: blocks larger than the data that fills them"), std::string::npos)
                << name << ": " << listener.last;
            scope->Release();
        }
    listener.Detach(channel);
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
}

TEST_F(OverlayLoadTest, CorruptInputFailsCleanly) {
    for (const Corruption& c : kCorruptions) {
        ovw::Built b;
        std::string err;
        ovw::OverlayDesc d = TwoParts();
        d.parts[1].pointers.clear();
        ASSERT_TRUE(ovw::BuildOverlay(d, b, err));
        c.apply(b);
        ASSERT_TRUE(ovw::WriteOverlay(b, Base("corrupt"), err));
        fResOverlayScope* scope = Open("corrupt");
        EXPECT_FALSE(LoadMain(scope)) << c.what;
        EXPECT_EQ(scope->GetOverlay()->GetState(), fResOverlayData::kStateIdle) << c.what;
        scope->Release();
    }
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
}

TEST_F(OverlayLoadTest, PartHeapsAndEverySlotLieInTheArena) {
    ovw::OverlayDesc d = TwoParts();
    // extra: 3 MiB of blocks in a part heap with a budget of 512 KiB.
    for (int i = 0; i < 12; ++i)
        d.parts[1].groups[0].blocks.push_back({"big" + std::to_string(i), Bytes(256 * 1024, (uint8_t)i), "", 0});
    ovw::Built b;
    ASSERT_TRUE(WriteDesc(d, Base("arena"), &b));
    fResOverlayScope* scope = Open("arena");
    fResOverlayData* o = scope->GetOverlay();
    ASSERT_TRUE(LoadMain(scope));
    ASSERT_TRUE(LoadPart(o, "extra", 100));
    const uint32_t extra = b.PartIndex("extra");
    fLockedHeap* heap = o->GetOwnPartHeap(extra);
    ASSERT_NE(heap, nullptr);
    EXPECT_GT(heap->Heap().GetRangeCount(), 1u);
    for (uint32_t g = 0; g < b.blockAddresses.size(); ++g) {
        uint8_t* m = o->GetBlockMemory(g);
        if (m) {
            EXPECT_TRUE(fArena::Contains(m)) << g;
        }
    }
    for (uint32_t p = 0; p < o->Header().partCount; ++p) {
        fResPartState* ps = o->GetPartState(p);
        ASSERT_NE(ps, nullptr);
        EXPECT_TRUE(fArena::Contains(ps->blocks));
        for (uint32_t i = 0; i < ps->linkCount; ++i)
            if (ps->links[i].value) {
                EXPECT_TRUE(fArena::Contains(Ptr32<void>::FromOffset(ps->links[i].value).Get()));
            }
    }
    for (uint32_t s = 0; s < o->Header().symbolCount; ++s)
        if (o->SymbolStates()[s].IsPresent()) {
            EXPECT_TRUE(fArena::Contains(o->SymbolStates()[s].GetData()));
        }
    uint8_t* big = Block(o, b, "big11", d);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big[100], (uint8_t)(11 + 100));
    scope->Release();
}

TEST_F(OverlayLoadTest, DebugPartDescribesAddressesAndAuxNamesAreFound) {
    ovw::OverlayDesc d = TwoParts();
    d.aux = {{"alpha:thg", "Winter", 9}, {"beta:thg", "Summer", 4}};
    d.hasDebug = true;
    d.debug.text = std::string("a.cpp;Foo\0b.cpp;Bar", 20);
    d.debug.lines = {{0, 0, 5, 0}, {8, 1, 9, 0}};
    d.debug.entries = {{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}};
    d.parts[0].groups[0].blocks[0].debugCount = 2;  // m0
    d.swap = true;
    ovw::Built b;
    ASSERT_TRUE(WriteDesc(d, Base("dbg"), &b));
    fResOverlayScope* scope = Open("dbg");
    fResOverlayData* o = scope->GetOverlay();
    ASSERT_TRUE(LoadMain(scope));
    uint8_t* m0 = Block(o, b, "m0", d);
    fString name, rest;
    int32_t line = 0;
    EXPECT_FALSE(o->Describe(m0 + 10, name, rest, line));  // the debug part is not loaded
    EXPECT_EQ(line, -1);
    ASSERT_TRUE(o->StartDebugLoad());
    fIOWaiter waiter;
    ASSERT_TRUE(testsupport::RunChain(o, waiter));
    EXPECT_TRUE(o->IsDebugLoaded());
    EXPECT_FALSE(o->StartDebugLoad());  // once
    ASSERT_TRUE(o->Describe(m0 + 10, name, rest, line));
    EXPECT_STREQ(name.CStr(), "b.cpp");
    EXPECT_STREQ(rest.CStr(), "Bar");
    EXPECT_EQ(line, 9);
    ASSERT_TRUE(o->Describe(m0 + 3, name, rest, line));
    EXPECT_STREQ(name.CStr(), "a.cpp");
    EXPECT_EQ(line, 5);
    o->FreeDebugRegion();
    EXPECT_FALSE(o->IsDebugLoaded());

    uint32_t value = 0;
    std::string expected = dir.Kit("dbg") + "_alpha_thg_winter.aux";
    for (char& c : expected) c = (char)tolower(c);
    EXPECT_STREQ(o->GetAuxFileName(&value, "alpha", thing, "WINTER").CStr(), expected.c_str());
    EXPECT_EQ(value, 9u);
    EXPECT_TRUE(o->GetAuxFileName(&value, "alpha", thing, "Summer").IsEmpty());
    EXPECT_TRUE(o->GetAuxFileName(&value, "alpha", other, "Winter").IsEmpty());
    scope->Release();
}

TEST_F(OverlayLoadTest, SharedBlockTableGrowsAndReleases) {
    fResSharedBlockTable* t = fResSharedBlockTable::Get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetBucketCount(), 17u);
    std::vector<fResSharedBlock*> blocks;
    for (uint32_t i = 0; i < 40; ++i) {
        bool created = false;
        blocks.push_back(t->FindOrCreate(i, 7, nullptr, 16, 20, &created));
        ASSERT_TRUE(created);
        EXPECT_EQ(blocks.back()->size, 32u);  // rounded up to the alignment
        EXPECT_EQ(blocks.back()->refCount, 1u);
    }
    EXPECT_EQ(t->GetBucketCount(), 47u);  // 17 -> 29 -> 47: primes at or above 1.5 x
    bool created = true;
    EXPECT_EQ(t->FindOrCreate(5, 7, nullptr, 16, 20, &created), blocks[5]);
    EXPECT_FALSE(created);
    EXPECT_EQ(blocks[5]->refCount, 2u);
    EXPECT_EQ(t->Find(5, 8), nullptr);
    t->Release(blocks[5]);
    EXPECT_EQ(t->Find(5, 7), blocks[5]);
    for (fResSharedBlock* b : blocks) t->Release(b);
    EXPECT_EQ(t->GetCount(), 0u);
}
