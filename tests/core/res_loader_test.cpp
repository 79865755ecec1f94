// Stream loaders: the passes over a part's streams, the reads, the timed
// hand-over, the release order and the recorded runs of shared symbols.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "core/io/fAsyncFile.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLoader.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/time/fTime.h"
#include "support/OverlayFixture.h"

using namespace testsupport;

namespace {

// One record per loader callback: the op letter, the chunk word it received and the pump counter
// at that moment.
struct Call {
    char op;  // P prepare, R read, F finalise with entries, W without, X release
    uint32_t word;
    uint32_t pump;
};
std::vector<Call> g_calls;
// Holds the bytes read for each chunk word, so each read can be checked against the chunk that was
// written.
std::map<uint32_t, std::vector<uint8_t>> g_read;
uint32_t g_pump = 0;
// g_slow makes each finalise without entries sleep 1 ms. g_ready makes GetCurrentPass report 0
// instead of 1000.
bool g_slow = false;
bool g_ready = false;

class RecordingLoader : public fResLoader {
public:
    explicit RecordingLoader(void* data) : m_data(data) {}
    // Accepting every chunk means each stream's chunk is read in its own pass.
    bool TakeChunk(uint32_t, uint32_t word) override {
        g_calls.push_back({'P', word, g_pump});
        return true;
    }
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t word) override {
        g_calls.push_back({'R', word, g_pump});
        std::vector<uint8_t>& buf = g_read[word];
        buf.assign(size, 0);
        // The buffer is sized to the chunk before the read, so g_read[word].size() equals the
        // chunk's size.
        return file->Read(buf.data(), size);
    }
    void FinaliseRequest(uint32_t word, fResEntryRecord* entries, uint32_t count) override {
        g_calls.push_back({'F', word, g_pump});
        // The value of the run's entries: 4 bytes into the symbol's data.
        for (uint32_t i = 0; i < count; ++i) fRes::MarkBlockEntry(&entries[i], static_cast<uint8_t*>(m_data) + 4);
    }
    void FinaliseWithoutEntries(uint32_t word) override {
        g_calls.push_back({'W', word, g_pump});
        if (g_slow) SleepSeconds(0.001f);
    }
    void ReleaseChunk(uint32_t word) override { g_calls.push_back({'X', word, g_pump}); }
    uint32_t GetCurrentPass() override { return g_ready ? 0 : 1000; }

private:
    void* m_data;
};

class StreamKind : public fResTypeInfo {
public:
    StreamKind() : fResTypeInfo("OMBR", "Stream", 1, "stm") {}
    // Registering this kind gives every "stm" stream a RecordingLoader built over the symbol's
    // data.
    fResLoader* CreateLoader(void* data) override { return new RecordingLoader(data); }
};

// Every byte of a chunk holds the low byte of its word, so a read from the wrong place shows up.
ovw::ChunkDesc Chunk(uint32_t word, uint32_t size) { return {word, std::vector<uint8_t>(size, (uint8_t)word)}; }

class Loaders : public OverlayLoadTest {
protected:
    void SetUp() override {
        OverlayLoadTest::SetUp();
        kind = new StreamKind();
        g_calls.clear();
        g_read.clear();
        g_pump = 0;
        // All globals are reset after the base SetUp and before any overlay loads.
        g_slow = g_ready = false;
    }
    void TearDown() override {
        OverlayLoadTest::TearDown();
        delete kind;
    }
    std::vector<uint32_t> Words(char op) const {
        std::vector<uint32_t> v;
        for (const Call& c : g_calls)
            if (c.op == op) v.push_back(c.word);
        return v;
    }
    StreamKind* kind = nullptr;
};

ovw::OverlayDesc StreamOverlay() {
    ovw::OverlayDesc d;
    // "Nobody" is declared in the file but no type object is made for it, so its stream u gets no
    // loader.
    d.types = {{"OMBR", "Stream", "stm", 1}, {"OMBR", "Nobody", "nob", 1}};
    d.symbols = {{"s0", "stm"}, {"u", "nob"}, {"s1", "stm"}, {"s2", "stm"}};
    ovw::PartDesc p;
    p.name = "main";
    p.groups = {{false, 16, {{"own", Bytes(16, 1), "", 0}}}};
    p.links = {{"s0:stm", "own", 0}, {"s1:stm", "own", 4}, {"s2:stm", "own", 8}};
    // The streams have 3, 2, 1 and 2 chunks. s0, s1 and s2 are linked 0, 4 and 8 bytes into the
    // 16-byte own block.
    p.streams = {{"s0:stm", 0, {Chunk(0x00, 5), Chunk(0x01, 3), Chunk(0x02, 7)}},
                 {"u:nob", 0, {Chunk(0x90, 11), Chunk(0x91, 2)}},
                 {"s1:stm", 0, {Chunk(0x10, 6)}},
                 {"s2:stm", 0, {Chunk(0x20, 4), Chunk(0x21, 9)}}};
    d.parts = {p};
    return d;
}

}  // namespace

TEST_F(Loaders, PassesReadsAndReleaseOrder) {
    // The same layout is loaded once plain and once compressed, and both must give the same calls.
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        g_calls.clear();
        g_read.clear();
        ovw::OverlayDesc d = StreamOverlay();
        d.compress = compress;
        const std::string name = compress ? "sz" : "s";
        ASSERT_TRUE(WriteDesc(d, Base(name.c_str())));
        fResOverlayScope* s = fRes::FindOrCreateOverlay(dir.Kit(name).c_str(), nullptr);
        s->AddWant(-1.0f);
        ASSERT_EQ(s->GetOverlay()->GetState(), fResOverlayData::kStateLinked);
        // Pass 0 takes every stream's first chunk, pass 1 streams 0 and 2,
        // pass 2 stream 0; the unregistered kind's stream gets no loader.
        const std::vector<uint32_t> order = {0x00, 0x10, 0x20, 0x01, 0x21, 0x02};
        EXPECT_EQ(Words('P'), order);
        EXPECT_EQ(Words('R'), order);
        EXPECT_EQ(Words('W'), order);
        // Every chunk was read from its own place, past the skipped ones.
        for (uint32_t w : order) {
            ASSERT_EQ(g_read.count(w), 1u);
            // Each buffer is compared with a fresh chunk of its size, which checks that every byte
            // came from the right chunk even though u's chunks lay in between and were skipped.
            EXPECT_EQ(g_read[w], Chunk(w, (uint32_t)g_read[w].size()).data) << w;
        }
        EXPECT_EQ(g_read[0x10].size(), 6u);
        g_calls.clear();
        // Releasing the want releases the chunks. Index 2 goes first (0x02), then index 1 with s2
        // before s0(0x21, 0x01), then index 0 (0x20, 0x10, 0x00).
        s->ReleaseWant();
        // Highest chunk first, within it the last stream first.
        EXPECT_EQ(Words('X'), (std::vector<uint32_t>{0x02, 0x21, 0x01, 0x20, 0x10, 0x00}));
        s->Release();
    }
}

TEST_F(Loaders, TimedHandOverSpreadsOverPumps) {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Stream", "stm", 1}};
    ovw::PartDesc p;
    p.name = "main";
    p.groups = {{false, 16, {{"own", Bytes(16, 1), "", 0}}}};
    for (uint32_t i = 0; i < 100; ++i) {
        const std::string sym = "t" + std::to_string(i);
        d.symbols.push_back({sym, "stm"});
        p.streams.push_back({sym + ":stm", 0, {Chunk(i, 4)}});
    }
    d.parts = {p};
    ASSERT_TRUE(WriteDesc(d, Base("t")));
    fResOverlayScope* s = fRes::FindOrCreateOverlay(dir.Kit("t").c_str(), nullptr);
    fResLock* lock = fRes::GetLock();
    fResManager* m = fResManager::Get();
    g_slow = true;
    // The manager is driven by hand under the resource lock: one transition step, then pumps until
    // it is no longer busy, waiting briefly while a request is pending.
    lock->Enter();
    s->AddWant(-1.0f);
    m->TransitionStep();
    while (m->IsBusy()) {
        // The counter is raised before each pump, so every finalise records which pump it ran in.
        ++g_pump;
        m->LoadPump();
        if (m->GetCurrentRequest() && m->GetWaiter().IsWaiting()) m->GetWaiter().Wait(1);
    }
    lock->Leave();
    EXPECT_EQ(s->GetOverlay()->GetState(), fResOverlayData::kStateLinked);
    std::map<uint32_t, uint32_t> perPump;
    for (const Call& c : g_calls)
        if (c.op == 'W') ++perPump[c.pump];
    EXPECT_EQ(Words('W').size(), 100u);
    EXPECT_GE(perPump.size(), 3u);  // 100 ms of work in slices of about 10 ms
    // At 1 ms per finalise, no single pump may hand over more than 20.
    for (auto& [pump, n] : perPump) EXPECT_LE(n, 20u) << pump;
    g_slow = false;
    s->ReleaseWant();
    s->Release();
}

TEST_F(Loaders, SharedSymbolRunIsCopiedByTheOverlayThatDidNotReadIt) {
    auto make = [](const char* part) {
        ovw::OverlayDesc d;
        d.types = {{"OMBR", "Stream", "stm", 1}};
        // The third field marks tex as shared, so both overlays name the same symbol.
        d.symbols = {{"tex", "stm", true}};
        ovw::PartDesc p;
        p.name = part;
        p.groups = {{true, 16, {{"blk", Bytes(32, 60), "tex:stm", 0}}}};
        p.links = {{"tex:stm", "blk", 0}};
        p.streams = {{"tex:stm", 1, {Chunk(0x30, 8)}}};
        p.structured = true;
        p.runs = {{{{"tex:stm", 0}}}};
        d.parts = {p};
        return d;
    };
    ASSERT_TRUE(WriteDesc(make("amain"), Base("a")));
    ASSERT_TRUE(WriteDesc(make("bmain"), Base("b")));
    // With g_ready set, the loader reports pass 0 as current.
    g_ready = true;
    fResOverlayScope* a = fRes::FindOrCreateOverlay(dir.Kit("a").c_str(), nullptr);
    fResOverlayScope* b = fRes::FindOrCreateOverlay(dir.Kit("b").c_str(), nullptr);
    a->AddWant(-1.0f);
    fResHandle ha(fString("tex:stm"), a);
    ASSERT_TRUE(ha.IsLoaded());
    EXPECT_EQ(static_cast<uint8_t*>(ha.GetData())[0], 64);  // the loader's value: block + 4
    EXPECT_EQ(Words('F').size(), 1u);
    b->AddWant(-1.0f);
    // b neither reads nor finalises: it takes the value that a recorded for the run.
    EXPECT_EQ(Words('F').size(), 1u);  // no loader in b: it did not read the block
    EXPECT_EQ(Words('R').size(), 1u);
    fResHandle hb(fString("tex:stm"), b);
    ASSERT_TRUE(hb.IsLoaded());
    EXPECT_EQ(hb.GetData(), ha.GetData());  // the recorded value, 4 bytes into the block
    a->ReleaseWant();
    b->ReleaseWant();
    a->Release();
    b->Release();
}
