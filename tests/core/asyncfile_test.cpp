// fAsyncFile, fIOQueue and the read engine: request rows, the window and
// direct transfers (watched through the trace hook), ordering, coded reads
// through "BILZ", and the life of queues and pools with the file system.
#include <gtest/gtest.h>

#include <zlib.h>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/file/fPosixFileDevice.h"
#include "core/io/fAsyncFile.h"
#include "core/io/fCompressedStream.h"
#include "core/io/fIOPools.h"
#include "core/io/fIOQueue.h"
#include "core/io/fIOWaiter.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "core/support/TempDir.h"
#include "core/time/fTime.h"

namespace {

using testsupport::TempDir;

constexpr uint32_t kRead = 0x81;  // read, with the accepted filter bit

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
}

// Compressible text-like bytes.
std::vector<uint8_t> Text(size_t n, uint32_t seed) {
    static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "chunk ", "stream "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n)
        for (const char* c = kWords[rng() % 6]; *c && v.size() < n; ++c) v.push_back((uint8_t)*c);
    return v;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& src) {
    uLongf size = compressBound(src.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, src.data(), src.size(), 6), Z_OK);
    out.resize(size);
    return out;
}

// Records what the I/O threads do.
struct Trace {
    std::mutex lock;
    std::vector<fIOTraceEvent> events;
    static void Hook(const fIOTraceEvent& e, void* user) {
        Trace* t = static_cast<Trace*>(user);
        std::lock_guard<std::mutex> g(t->lock);
        t->events.push_back(e);
    }
    std::vector<fIOTraceEvent> Of(const fAsyncFile& f, uint32_t kind) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<fIOTraceEvent> out;
        for (const auto& e : events)
            if (e.file == f.GetState() && e.kind == kind) out.push_back(e);
        return out;
    }
};

// Records completions (context, ok) in the order they arrive.
struct Recorder : fIOCallback {
    std::mutex lock;
    std::vector<std::pair<uint32_t, bool>> calls;
    void OnIOComplete(uint32_t context, bool ok) override {
        std::lock_guard<std::mutex> g(lock);
        calls.emplace_back(context, ok);
    }
    std::vector<std::pair<uint32_t, bool>> Calls() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
};

// Holds the I/O thread inside a completion until released.
struct Blocker : fIOCallback {
    std::mutex lock;
    std::condition_variable cv;
    bool entered = false, released = false;
    void OnIOComplete(uint32_t, bool) override {
        std::unique_lock<std::mutex> g(lock);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return released; });
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        cv.notify_all();
    }
};

// A decoder that counts its destructions.
std::atomic<int> sDecodersDestroyed{0};
struct CountedStream : fCompressedStream {
    ~CountedStream() override { ++sDecodersDestroyed; }
};

class AsyncFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        fIOQueue::SetTraceHook(&Trace::Hook, &trace);
    }
    void TearDown() override { fIOQueue::SetTraceHook(nullptr, nullptr); }
    fString Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        testsupport::WriteFileBytes(dir.Posix(name), bytes.data(), bytes.size());
        return fString(dir.Kit(name).c_str());
    }
    TempDir dir;
    Trace trace;
};

}  // namespace

// ---- file rows ----

TEST_F(AsyncFileTest, ReadsOfNothingCompleteAtOnce) {
    auto bytes = Random(100, 1);
    fAsyncFile f(Write("a", bytes), kRead, nullptr);
    ASSERT_TRUE(f.IsOk());
    f.Wait();
    Recorder rec;
    uint8_t buf[16];
    EXPECT_TRUE(f.Read(buf, 0, &rec, 7));
    ASSERT_TRUE(f.Seek(0, 2));
    EXPECT_TRUE(f.Read(buf, 10, &rec, 8));
    EXPECT_TRUE(f.Read(buf, 10));  // no callback: just true
    auto calls = rec.Calls();  // called before Read returned
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(7u, true));
    EXPECT_EQ(calls[1], std::make_pair(8u, true));
    EXPECT_TRUE(trace.Of(f, fIOTraceEvent::kDirect).empty());
    EXPECT_TRUE(trace.Of(f, fIOTraceEvent::kWindow).empty());
}

TEST_F(AsyncFileTest, ReadBeforeTheOpenIsCutToTheDeviceSize) {
    auto bytes = Random(1000, 2);
    fAsyncFile f(Write("a", bytes), kRead, nullptr);
    std::vector<uint8_t> buf(5000, 0xEE);
    Recorder rec;
    ASSERT_TRUE(f.Read(buf.data(), 5000, &rec, 1));  // queued behind the open
    EXPECT_EQ(f.GetPosition(), 1000u);
    f.Wait();
    ASSERT_EQ(rec.Calls().size(), 1u);
    EXPECT_TRUE(rec.Calls()[0].second);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buf.begin()));
    EXPECT_EQ(buf[1000], 0xEE);
}

TEST_F(AsyncFileTest, SeekAndSetPositionStayWithinTheSize) {
    fAsyncFile f(Write("a", Random(500, 3)), kRead, nullptr);
    f.Wait();
    EXPECT_TRUE(f.Seek(500, 0));  // the end itself is allowed
    EXPECT_EQ(f.GetPosition(), 500u);
    EXPECT_TRUE(f.Seek((uint64_t)-100, 1));
    EXPECT_EQ(f.GetPosition(), 400u);
    EXPECT_TRUE(f.SetPosition(10));
    EXPECT_TRUE(f.IsOk());
    EXPECT_FALSE(f.Seek(501, 0));
    EXPECT_FALSE(f.IsOk());
    EXPECT_FALSE(f.Seek(0, 0));  // needs ok
    uint8_t b;
    Recorder rec;
    EXPECT_FALSE(f.Read(&b, 1, &rec, 5));
    ASSERT_EQ(rec.Calls().size(), 1u);
    EXPECT_FALSE(rec.Calls()[0].second);
}

TEST_F(AsyncFileTest, WaitAndSyncComeAfterEveryEarlierRequest) {
    auto bytes = Random(300000, 4);
    fAsyncFile f(Write("a", bytes), kRead, nullptr);
    Recorder rec;
    std::vector<uint8_t> buf(bytes.size());
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(f.Read(buf.data() + i * 100000, 100000, &rec, i + 1));
    ASSERT_TRUE(f.Sync(4, &rec));
    for (uint32_t i = 0; i < 50; ++i) ASSERT_TRUE(f.Read(buf.data(), 1, &rec, 10));  // at the end: at once
    f.Wait();
    auto calls = rec.Calls();
    ASSERT_EQ(calls.size(), 54u);
    std::vector<uint32_t> queued;
    for (auto& c : calls)
        if (c.first != 10) queued.push_back(c.first);
    EXPECT_EQ(queued, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(buf, bytes);
}

TEST_F(AsyncFileTest, ReleasingOneOfTwoHandlesClosesTheSharedFile) {
    sDecodersDestroyed = 0;  // the state's decoder goes with the state
    {
        fAsyncFile a(Write("a", Random(100, 5)), kRead, new CountedStream);
        a.Wait();
        fAsyncFileState* state = a.GetState();
        fAsyncFile b(a);
        a.Release();
        EXPECT_FALSE(a.IsValid());
        ASSERT_EQ(b.GetState(), state);
        b.Wait();  // the close was queued by a's release
        EXPECT_EQ(state->handle, 0u);
        EXPECT_EQ(state->openRequested, 0);
        EXPECT_EQ(sDecodersDestroyed, 0);
        uint8_t byte;
        Recorder rec;
        EXPECT_TRUE(b.Read(&byte, 1, &rec, 1));  // queued, and fails on the closed file
        b.Wait();
        ASSERT_EQ(rec.Calls().size(), 1u);
        EXPECT_FALSE(rec.Calls()[0].second);
    }
    // Gone once the queue has let it go too.
    for (int i = 0; i < 1000 && sDecodersDestroyed != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sDecodersDestroyed, 1);
}

TEST_F(AsyncFileTest, FailedOpenClearsOk) {
    fAsyncFile f(fString(dir.Kit("missing").c_str()), kRead, nullptr);
    // The open is queued; the I/O thread may already have failed it, so ok
    // is only read once every earlier request has been dispatched.
    f.Wait();
    EXPECT_FALSE(f.IsOk());
    Recorder rec;
    uint8_t buf[4];
    EXPECT_FALSE(f.Read(buf, 4, &rec, 9));
    ASSERT_EQ(rec.Calls().size(), 1u);  // at once
    EXPECT_EQ(rec.Calls()[0], std::make_pair(9u, false));
    // An empty handle refuses everything.
    fAsyncFile none;
    EXPECT_FALSE(none.IsOk());
    EXPECT_FALSE(none.Read(buf, 4, &rec, 10));
    EXPECT_FALSE(none.Sync(11, &rec));
    EXPECT_EQ(rec.Calls().size(), 3u);
}

TEST_F(AsyncFileTest, OneDecoderPerTag) {
    sDecodersDestroyed = 0;
    {
        auto* first = new CountedStream;
        fAsyncFile f(Write("a", Random(10, 6)), kRead, first);
        EXPECT_TRUE(f.AddDecoder(first));  // the same one again changes nothing
        EXPECT_FALSE(f.AddDecoder(new CountedStream));
        EXPECT_EQ(sDecodersDestroyed, 1);
        f.Wait();
    }
    for (int i = 0; i < 1000 && sDecodersDestroyed != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sDecodersDestroyed, 2);  // the file's own went with its state
}

TEST_F(AsyncFileTest, WaiterWatchesASyncPoint) {
    fAsyncFile f(Write("a", Random(70000, 7)), kRead, nullptr);
    std::vector<uint8_t> buf(70000);
    ASSERT_TRUE(f.Read(buf.data(), 70000));
    fIOWaiter* w = fIOWaiter::Create();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(f.Sync(w));
    EXPECT_TRUE(w->Wait());
    EXPECT_FALSE(w->IsWaiting());
    EXPECT_TRUE(w->Succeeded());
    fIOWaiter::Destroy(w);
}

TEST_F(AsyncFileTest, WriteSeekFlushAndCancelRequests) {
    fString path = Write("w", std::vector<uint8_t>(10, 0));
    fAsyncFile f(path, 0x3, nullptr);
    const char text[] = "written";
    fIORequest* w = f.MakeRequest(kIOWrite, (void*)text, 7, 2, nullptr, 0, 0);
    uint64_t where = 0;
    fIORequest* s = f.MakeRequest(kIOSeek, &where, 0, 4, nullptr, 0, 0);
    fIORequest* fl = f.MakeRequest(kIOFlush, nullptr, 0, 0, nullptr, 0, 0);
    ASSERT_TRUE(w && s && fl);
    // Hold the thread, then queue a read and a cancel of it behind the others.
    Blocker block;
    ASSERT_TRUE(f.Sync(0, &block));
    block.WaitEntered();
    uint8_t b[4] = {};
    Recorder rec;
    fIORequest* rd = f.MakeRequest(kIORead, b, 4, 0, &rec, 1, 0);
    fIORequest* cancel = f.MakeRequest(kIOCancel, rd, 0, 0, &rec, 2, 0);
    for (fIORequest* r : {rd, w, s, fl, cancel}) EXPECT_TRUE(f.Submit(r));
    block.Release();
    f.Wait();
    EXPECT_EQ(rd->GetStatus(), (uint32_t)kIOStatusCancelled);
    EXPECT_EQ(rec.Calls(), (std::vector<std::pair<uint32_t, bool>>{{1, true}, {2, true}}));
    rd->Release();
    cancel->Release();
    EXPECT_EQ(w->GetStatus(), (uint32_t)kIOStatusDone);
    EXPECT_EQ(s->GetStatus(), (uint32_t)kIOStatusDone);
    EXPECT_EQ(where, 4u);
    EXPECT_EQ(fl->GetStatus(), (uint32_t)kIOStatusDone);
    w->Release();
    s->Release();
    fl->Release();
    f.Release();
    EXPECT_EQ(testsupport::ReadFileText(dir.Posix("w")).substr(2, 7), "written");
}

// ---- the read engine ----

TEST_F(AsyncFileTest, LargeReadIsThreeDirectTransfers) {
    auto bytes = Random(20 << 20, 8);
    fAsyncFile f(Write("big", bytes), kRead, nullptr);
    std::vector<uint8_t> buf(bytes.size());
    ASSERT_TRUE(f.Read(buf.data(), (uint32_t)buf.size()));
    f.Wait();
    EXPECT_TRUE(buf == bytes);
    auto direct = trace.Of(f, fIOTraceEvent::kDirect);
    ASSERT_EQ(direct.size(), 3u);
    const uint64_t mib = 1 << 20;
    EXPECT_EQ(direct[0].offset, 0u);
    EXPECT_EQ(direct[0].size, 8 * mib);
    EXPECT_EQ(direct[1].offset, 8 * mib);
    EXPECT_EQ(direct[1].size, 8 * mib);
    EXPECT_EQ(direct[2].offset, 16 * mib);
    EXPECT_EQ(direct[2].size, 4 * mib);
    EXPECT_TRUE(trace.Of(f, fIOTraceEvent::kWindow).empty());
}

TEST_F(AsyncFileTest, ReadAcrossAWindowBoundary) {
    auto bytes = Random(1 << 20, 9);
    fAsyncFile f(Write("a", bytes), kRead, nullptr);
    ASSERT_TRUE(f.Seek(65534, 0));
    uint8_t buf[3];
    ASSERT_TRUE(f.Read(buf, 3));
    f.Wait();
    EXPECT_TRUE(std::equal(buf, buf + 3, bytes.begin() + 65534));
    // The first window, then the one after it (read ahead into the spare buffer).
    auto window = trace.Of(f, fIOTraceEvent::kWindow);
    auto ahead = trace.Of(f, fIOTraceEvent::kReadAhead);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].offset, 0u);
    ASSERT_GE(ahead.size(), 1u);
    EXPECT_EQ(ahead[0].offset, 65536u);
}

TEST_F(AsyncFileTest, RandomReadsEqualTheFile) {
    // Queued back to back at random positions; one file's reads are
    // performed one at a time, so each is checked (on the I/O thread) before
    // the next overwrites the shared buffer.
    auto bytes = Random(3 << 20, 10);
    fAsyncFile f(Write("a", bytes), kRead, nullptr);
    struct Check : fIOCallback {
        const std::vector<uint8_t>* file;
        std::vector<uint8_t> buf = std::vector<uint8_t>(300 << 10);
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        std::atomic<int> bad{0}, seen{0};
        void OnIOComplete(uint32_t i, bool ok) override {
            auto [pos, n] = ranges[i];
            if (!ok || !std::equal(buf.begin(), buf.begin() + n, file->begin() + pos)) ++bad;
            ++seen;
        }
    } check;
    check.file = &bytes;
    std::mt19937 rng(11);
    for (uint32_t i = 0; i < 1000; ++i) {
        // Sizes spread from 1 byte to 300 KiB, many of them small.
        uint64_t n = 1 + (uint64_t)(std::pow(2.0, std::uniform_real_distribution<double>(0, 18.2)(rng)));
        n = std::min<uint64_t>(n, 300 << 10);
        uint64_t pos = rng() % (bytes.size() - n);
        check.ranges.emplace_back(pos, n);
    }
    for (uint32_t i = 0; i < 1000; ++i) {
        ASSERT_TRUE(f.Seek(check.ranges[i].first, 0));
        ASSERT_TRUE(f.Read(check.buf.data(), (uint32_t)check.ranges[i].second, &check, i));
    }
    f.Wait();
    EXPECT_EQ(check.seen, 1000);
    EXPECT_EQ(check.bad, 0);
}

// ---- ordering ----

TEST_F(AsyncFileTest, PriorityAndDeadlineOrderTwoFiles) {
    // Read 1: priority 0, deadline now. Read 2: priority 100, deadline now +
    // 10 ms (served first) or + 30 ms (served second). Each row submits the
    // read expected second first, so only the ordering rule can make the
    // completions come out right. Deadlines become absolute at submission:
    // a row whose two submissions lay more than 3 ms apart is tried again.
    struct Row {
        uint64_t deadline;
        uint32_t first;
    };
    fAsyncFile a(Write("a", Random(1000, 12)), kRead, nullptr);
    fAsyncFile b(Write("b", Random(1000, 13)), kRead, nullptr);
    fAsyncFile hold(Write("h", Random(10, 14)), kRead, nullptr);
    for (Row row : {Row{10, 2}, Row{30, 1}}) {
        SCOPED_TRACE(row.deadline);
        bool measured = false;
        for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
            a.Wait();
            b.Wait();
            hold.Wait();
            Blocker block;
            ASSERT_TRUE(hold.Sync(0, &block));
            block.WaitEntered();
            Recorder rec;
            uint8_t ba[10], bb[10];
            ASSERT_TRUE(a.Seek(0, 0) && b.Seek(0, 0));
            uint64_t t0 = GetTimeMilliseconds();
            if (row.first == 2) {
                ASSERT_TRUE(a.Read(ba, 10, &rec, 1, 0, 0));
                ASSERT_TRUE(b.Read(bb, 10, &rec, 2, row.deadline, 100));
            } else {
                ASSERT_TRUE(b.Read(bb, 10, &rec, 2, row.deadline, 100));
                ASSERT_TRUE(a.Read(ba, 10, &rec, 1, 0, 0));
            }
            measured = GetTimeMilliseconds() - t0 <= 3;
            block.Release();
            a.Wait();
            b.Wait();
            auto calls = rec.Calls();
            ASSERT_EQ(calls.size(), 2u);
            if (measured) {
                EXPECT_EQ(calls[0].first, row.first);
            }
        }
        EXPECT_TRUE(measured);
    }
}

TEST(IOQueueOrder, TiedFilesComeOutReversed) {
    // Three files whose first requests tie (equal priority, deadlines less
    // than 25 ms apart) and one with a clearly earlier deadline.
    fAsyncFileState files[4];
    fIORequest first[4];
    const uint64_t deadlines[4] = {1000, 1010, 1020, 900};
    for (int i = 0; i < 4; ++i) {
        first[i].deadline = deadlines[i];
        files[i].requests.PushBack(&first[i]);
    }
    fAsyncFileState* order[4] = {&files[0], &files[1], &files[2], &files[3]};
    fIOQueue::SortFiles(order, 4);
    EXPECT_EQ(order[0], &files[3]);
    EXPECT_EQ(order[1], &files[2]);
    EXPECT_EQ(order[2], &files[1]);
    EXPECT_EQ(order[3], &files[0]);
    // A file without waiting requests never goes before one with them.
    fAsyncFileState empty;
    fAsyncFileState* two[2] = {&empty, &files[0]};
    fIOQueue::SortFiles(two, 2);
    EXPECT_EQ(two[0], &files[0]);
    for (auto& f : files) f.requests = fIORequestList();

    // The merge sort keeps the rule too: ties of the second half go ahead.
    fIORequest r[3];
    r[0].deadline = 100;
    r[1].deadline = 200;
    r[2].deadline = 105;
    fIORequest* list[3] = {&r[0], &r[1], &r[2]};
    fIOQueue::SortRequests(list, 3);
    EXPECT_EQ(list[0], &r[2]);
    EXPECT_EQ(list[1], &r[0]);
    EXPECT_EQ(list[2], &r[1]);
}

TEST_F(AsyncFileTest, OneFilesRequestsCompleteInSubmissionOrder) {
    fAsyncFile f(Write("a", Random(200000, 15)), kRead, nullptr);
    Recorder rec;
    std::vector<uint8_t> buf(200000);
    std::mt19937 rng(16);
    for (uint32_t i = 0; i < 40; ++i)
        ASSERT_TRUE(f.Read(buf.data() + i * 5000, 5000, &rec, i, rng() % 100, (int32_t)(rng() % 3) * 50));
    f.Wait();
    auto calls = rec.Calls();
    ASSERT_EQ(calls.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(calls[i].first, i);
}

// ---- coded reads ----

class CodedReadTest : public AsyncFileTest {
protected:
    void SetUp() override {
        AsyncFileTest::SetUp();
        source = Text(1 << 20, 17);
        packed = Compress(source);
        std::vector<uint8_t> file = Random(kRegion, 18);  // stored bytes before the region
        file.insert(file.end(), packed.begin(), packed.end());
        std::vector<uint8_t> tail = Random(1000, 19);
        file.insert(file.end(), tail.begin(), tail.end());
        path = Write("coded", file);
    }
    fChunkEntry Entry(uint32_t tag = kCompressedStreamTag) const {
        return fChunkEntry{kRegion, packed.size(), kRegion, source.size(), tag};
    }
    static constexpr uint64_t kRegion = 5000;
    std::vector<uint8_t> source, packed;
    fString path;
};

TEST_F(CodedReadTest, ReadsInsideTheStreamSkipOnce) {
    fAsyncFile f(path, kRead, new fCompressedStream);
    fChunkEntry e = Entry();
    ASSERT_TRUE(f.SetChunkTable(&e, 1));
    f.Wait();
    EXPECT_EQ(f.GetSize(), kRegion + packed.size() + 1000 + source.size() - packed.size());
    ASSERT_TRUE(f.Seek(kRegion + 70000, 0));
    uint8_t a[100], b[100];
    ASSERT_TRUE(f.Read(a, 100));
    ASSERT_TRUE(f.Read(b, 100));
    f.Wait();
    EXPECT_TRUE(std::equal(a, a + 100, source.begin() + 70000));
    EXPECT_TRUE(std::equal(b, b + 100, source.begin() + 70100));
    EXPECT_EQ(trace.Of(f, fIOTraceEvent::kSkip).size(), 1u);
    EXPECT_TRUE(trace.Of(f, fIOTraceEvent::kDirect).empty());  // a coded read never goes direct
}

TEST_F(CodedReadTest, WholeRegionAndTheBytesAroundIt) {
    fAsyncFile f(path, kRead, new fCompressedStream);
    fChunkEntry e = Entry();
    ASSERT_TRUE(f.SetChunkTable(&e, 1));
    // Stored bytes before the region, the decoded region, stored bytes after it.
    std::vector<uint8_t> before(kRegion), region(source.size()), after(1000);
    ASSERT_TRUE(f.Read(before.data(), (uint32_t)before.size()));
    ASSERT_TRUE(f.Read(region.data(), (uint32_t)region.size()));
    ASSERT_TRUE(f.Read(after.data(), 2000));  // cut to what is there
    f.Wait();
    EXPECT_TRUE(f.IsOk());
    EXPECT_EQ(before, Random(kRegion, 18));
    EXPECT_TRUE(region == source);
    EXPECT_EQ(after, Random(1000, 19));
    // Going back restarts the stream; one read may cross into and out of it.
    ASSERT_TRUE(f.Seek(kRegion + 10, 0));
    uint8_t c[50];
    ASSERT_TRUE(f.Read(c, 50));
    std::vector<uint8_t> across(kRegion + source.size() + 1000);
    ASSERT_TRUE(f.Seek(0, 0));
    ASSERT_TRUE(f.Read(across.data(), (uint32_t)across.size()));
    f.Wait();
    EXPECT_TRUE(std::equal(c, c + 50, source.begin() + 10));
    std::vector<uint8_t> expect = before;
    expect.insert(expect.end(), source.begin(), source.end());
    expect.insert(expect.end(), after.begin(), after.end());
    EXPECT_TRUE(across == expect);
    // Emptying the table makes the stored bytes readable again.
    ASSERT_TRUE(f.SetChunkTable(nullptr, 0));
    ASSERT_TRUE(f.Seek(kRegion, 0));
    uint8_t raw[64];
    ASSERT_TRUE(f.Read(raw, 64));
    f.Wait();
    EXPECT_TRUE(std::equal(raw, raw + 64, packed.begin()));
}

TEST_F(CodedReadTest, CorruptStreamsAndUnknownTagsFail) {
    struct Row {
        const char* what;
        size_t corruptAt;  // byte of the stored stream to damage (SIZE_MAX: none)
        uint32_t tag;
    };
    const Row rows[] = {{"header", 0, kCompressedStreamTag},
                        {"middle", 2000, kCompressedStreamTag},
                        {"no decoder for the tag", SIZE_MAX, fMakeTag("ABCD")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> file = Random(kRegion, 18);
        std::vector<uint8_t> damaged = packed;
        if (row.corruptAt != SIZE_MAX)
            for (size_t i = row.corruptAt; i < row.corruptAt + 64; ++i) damaged[i] ^= 0x5A;
        file.insert(file.end(), damaged.begin(), damaged.end());
        fAsyncFile f(Write("bad", file), kRead, new fCompressedStream);
        fChunkEntry e = Entry(row.tag);
        ASSERT_TRUE(f.SetChunkTable(&e, 1));
        ASSERT_TRUE(f.Seek(kRegion, 0));
        std::vector<uint8_t> out(source.size());
        Recorder rec;
        ASSERT_TRUE(f.Read(out.data(), (uint32_t)out.size(), &rec, 1));
        f.Wait();
        ASSERT_EQ(rec.Calls().size(), 1u);
        EXPECT_FALSE(rec.Calls()[0].second);
        EXPECT_FALSE(f.IsOk());
    }
}

TEST_F(CodedReadTest, TableEntriesThatOverflowAreRefused) {
    fAsyncFile f(path, kRead, nullptr);
    fChunkEntry e{~0ull - 5, 10, 0, 10, 0};
    EXPECT_FALSE(f.SetChunkTable(&e, 1));
    EXPECT_FALSE(f.SetChunkTable(nullptr, 3));
    f.Wait();
}

// What the file layer keeps past a call (pool blocks, the file's path) comes
// from the default heap, not from a heap the caller has pushed for its own
// data: that heap may be gone while the I/O thread still releases requests
// and file states.
TEST_F(AsyncFileTest, NothingIsKeptInTheCallersHeap) {
    auto bytes = Random(1000, 30);
    const fString name = Write("a", bytes);
    std::vector<uint8_t> buf(bytes.size());
    std::vector<void*> requests;
    requests.reserve(300);
    constexpr size_t kSize = 4u << 20;
    fLockedHeap scratch(kSize, fArena::ReserveRange(kSize), kMemSpaceVirtual);
    auto inUse = [&scratch] {
        scratch.Lock();
        const size_t bytes = scratch.Heap().GetStats().bytesInUse;
        scratch.Unlock();
        return bytes;
    };
    PushHeap(&scratch);
    const size_t before = inUse();
    size_t during = 0;
    {
        fAsyncFile f(name, kRead, nullptr);
        // More than a pool block holds, so that the requests pool grows here.
        for (int i = 0; i < 300; ++i) requests.push_back(fIOPools::Alloc(fIOPools::kRequests));
        const bool read = f.Read(buf.data(), uint32_t(buf.size()));
        f.Wait();
        during = inUse();
        PopHeap();
        EXPECT_TRUE(read);
        EXPECT_EQ(buf, bytes);
    }
    for (void* r : requests) fIOPools::Free(fIOPools::kRequests, r);
    EXPECT_EQ(during, before);
}

// ---- life ----

TEST(AsyncFileLife, IdleDeviceEndsItsThreadQuickly) {
    fAsyncFileInstall();
    // Best of up to 20 tries: on a loaded machine a single wake-up can be
    // scheduled late, but an idle thread that ends promptly does so on most.
    double best = 1e9;
    for (int i = 0; i < 20 && best >= 10.0; ++i) {
        auto* d = new fPosixFileDevice(fString("/"));
        ASSERT_NE(d->GetQueueThread(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let it go idle
        auto t0 = std::chrono::steady_clock::now();
        delete d;
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    EXPECT_LT(best, 10.0);
}

TEST(AsyncFileLife, DirectShutdownEndsQueuesAndPools) {
    ASSERT_EQ(fFileSystem::Get(), nullptr);
    ASSERT_TRUE(fFileSystem::Init());
    ASSERT_TRUE(fFileSystem::Init());
    EXPECT_TRUE(fIOPools::Exists(fIOPools::kRequests));
    fFileSystem::Shutdown();
    EXPECT_EQ(fFileSystem::Get(), nullptr);
    EXPECT_FALSE(fIOPools::Exists(fIOPools::kRequests));
    fFileSystem::Release();
    fFileSystem::Release();
    EXPECT_EQ(fFileSystem::Get(), nullptr);

    ASSERT_TRUE(fFileSystem::Init());
    TempDir dir;
    auto bytes = Random(1000, 20);
    testsupport::WriteFileBytes(dir.Posix("a"), bytes.data(), bytes.size());
    {
        fAsyncFile f(fString(dir.Kit("a").c_str()), kRead, nullptr);
        std::vector<uint8_t> buf(1000);
        ASSERT_TRUE(f.Read(buf.data(), 1000));
        f.Wait();
        EXPECT_EQ(buf, bytes);
        // A file still held at shutdown is closed there; its handle then does nothing.
        fFileSystem::Release();
        EXPECT_EQ(fFileSystem::Get(), nullptr);
        EXPECT_FALSE(f.IsOk());
        EXPECT_FALSE(f.Read(buf.data(), 10));
    }
    ASSERT_TRUE(fFileSystem::Init());
    EXPECT_TRUE(fIOPools::Exists(fIOPools::kStates));
    fFileSystem::Release();
}

// The whole life of the file system under a heap the caller pushed for its
// own data: what the file system keeps (itself, its devices and queues, a
// device and a decoder the caller made, a file's paths) comes from the
// default heap, so the caller's heap is back where it was as soon as the
// caller's own strings are gone, with the file still open.
TEST(AsyncFileLife, TheFileSystemKeepsNothingInTheCallersHeap) {
    ASSERT_EQ(fFileSystem::Get(), nullptr);
    TempDir dir;
    const auto bytes = Random(3000, 31);
    testsupport::WriteFileBytes(dir.Posix("a"), bytes.data(), bytes.size());
    const std::string root = dir.Kit(), name = dir.Kit("a");
    std::vector<uint8_t> buf(bytes.size());
    std::optional<fAsyncFile> file;
    constexpr size_t kSize = 4u << 20;
    fLockedHeap scratch(kSize, fArena::ReserveRange(kSize), kMemSpaceVirtual);
    auto inUse = [&scratch] {
        scratch.Lock();
        const size_t n = scratch.Heap().GetStats().bytesInUse;
        scratch.Unlock();
        return n;
    };
    PushHeap(&scratch);
    const size_t before = inUse();
    const bool init = fFileSystem::Init();
    bool added = false;
    if (init) {
        const fString rootText(root.c_str()), nameText(name.c_str());
        added = fFileSystem::Get()->AddDevice(new fPosixFileDevice(rootText));
        file.emplace(nameText, kRead, new fCompressedStream);
    }
    const bool read = file && file->Read(buf.data(), uint32_t(buf.size()));
    if (file) file->Wait();
    const size_t open = inUse();
    file.reset();
    fFileSystem::Shutdown();
    const size_t after = inUse();
    PopHeap();
    ASSERT_TRUE(init);
    EXPECT_TRUE(added);
    EXPECT_TRUE(read);
    EXPECT_EQ(buf, bytes);
    EXPECT_EQ(open, before);
    EXPECT_EQ(after, before);
}
