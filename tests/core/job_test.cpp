// Job system: tickets, batches, barriers, the ring, the scheduler and job
// threads. Most tests run with the main thread as the only job thread, as
// the program does; the ordering tests start one job thread to make jobs
// finish out of order.
#include "core/job/fJobSystem.h"
#include "core/job/fWorkSourceLabels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the value of each job it runs, in the order they ran.
struct RecordingJob : fJobDescriptor {
    std::mutex            lock;
    std::vector<uint32_t> ran;
    std::vector<uint32_t> ranInPlace;
    uint32_t              nullBlocks = 0;

    void Execute(void* parameters) override {
        std::lock_guard<std::mutex> g(lock);
        if (!parameters) {
            ++nullBlocks;
            ran.push_back(0xFFFFFFFFu);
            return;
        }
        ran.push_back(*static_cast<uint32_t*>(parameters));
    }
    void ExecuteInPlace(void* parameters) override { ranInPlace.push_back(*static_cast<uint32_t*>(parameters)); }
    std::vector<uint32_t> Ran() {
        std::lock_guard<std::mutex> g(lock);
        return ran;
    }
};

// Blocks until released; flags when it has started.
struct BlockingJob : fJobDescriptor {
    std::atomic<bool> started{false}, release{false}, done{false};
    void Execute(void*) override {
        started = true;
        while (!release) std::this_thread::yield();
        done = true;
    }
};

class JobTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fJobSystem::Initialise()); }
    void TearDown() override {
        fJobSystem::Shutdown();
        EXPECT_EQ(fJobSystem::Get(), nullptr);
    }

    static void Add(fJobQueue* q, fJobDescriptor* d, uint32_t value, uint32_t bytes = 4) {
        void* p = q->AllocJob(d, bytes, 0);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &value, 4);
        q->CommitJob();
    }
};

TEST_F(JobTest, InitialiseMakesTheCallerThreadZeroAndIsCounted) {
    EXPECT_EQ(fJobSystem::GetCurrentThreadMask(), 1u);
    EXPECT_TRUE(fJobSystem::Initialise());
    fJobSystem::Shutdown();
    EXPECT_NE(fJobSystem::Get(), nullptr);  // one reference left
    EXPECT_EQ(fJobSystem::GetReferenceCount(), 1);
}

TEST_F(JobTest, KickHandsOutTicketsInOrderAndRepeatsWhenNothingIsNew) {
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Kick(), 0u);  // nothing ever allocated: nothing to wait for
    Add(q, &job, 10);
    EXPECT_EQ(q->Kick(), 1u);
    EXPECT_EQ(q->Kick(), 1u);
    Add(q, &job, 20);
    Add(q, &job, 30);
    const uint32_t t2 = q->Kick();
    EXPECT_EQ(t2, 2u);
    EXPECT_FALSE(q->IsTicketComplete(1));
    EXPECT_TRUE(q->IsTicketComplete(0));
    q->Wait(t2, 0);
    EXPECT_TRUE(q->IsTicketComplete(1));
    EXPECT_TRUE(q->IsTicketComplete(2));
    EXPECT_EQ(job.Ran(), (std::vector<uint32_t>{10, 20, 30}));
    q->Wait(1, 0);  // complete already: returns at once
    q->Wait(0, 0);
    EXPECT_EQ(q->Kick(), 2u);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, ZeroByteJobGetsNullBlockAndStillRuns) {
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(256, kJobAllThreads, 0);
    EXPECT_EQ(q->AllocJob(&job, 0, 0), nullptr);
    q->CommitJob();
    q->KickAndWait(0);
    EXPECT_EQ(job.nullBlocks, 1u);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, WaitRunsEveryServedQueueInPriorityOrder) {
    RecordingJob job;
    fJobQueue* low = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 3);
    fJobQueue* high = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 0);
    Add(low, &job, 1);
    Add(low, &job, 2);
    Add(high, &job, 100);
    Add(high, &job, 101);
    const uint32_t t = low->Kick();
    high->Kick();
    low->Wait(t, 0);
    EXPECT_EQ(job.Ran(), (std::vector<uint32_t>{100, 101, 1, 2}));
    EXPECT_EQ(fJobSystem::Get()->GetPendingWork(kJobAllThreads), 0u);
    fJobSystem::DestroyJobQueue(low, 0);
    fJobSystem::DestroyJobQueue(high, 0);
}

TEST_F(JobTest, BarrierHoldsBackLaterRecordsOfAHigherPriorityQueue) {
    RecordingJob job;
    fJobQueue* producer = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 2);
    fJobQueue* consumer = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 0);
    Add(producer, &job, 1);
    const uint32_t awaited = producer->Kick();
    Add(consumer, &job, 50);  // before the barrier: free to run first
    consumer->AddDependency(producer, awaited);
    Add(consumer, &job, 51);
    const uint32_t t = consumer->Kick();
    EXPECT_EQ(fJobSystem::Get()->GetPendingWork(kJobAllThreads), 4u);  // three jobs and the barrier
    consumer->Wait(t, 0);
    EXPECT_EQ(job.Ran(), (std::vector<uint32_t>{50, 1, 51}));
    fJobSystem::DestroyJobQueue(producer, 0);
    fJobSystem::DestroyJobQueue(consumer, 0);
}

TEST_F(JobTest, TicketsCompleteInOrderWhenALaterBatchFinishesFirst) {
    uint32_t mask = 0;
    ASSERT_TRUE(fJobSystem::CreateJobThread(&mask, nullptr, nullptr, kJobThreadStackSize, nullptr, -1));
    EXPECT_EQ(mask, 2u);
    BlockingJob slow;
    RecordingJob fast;
    fJobQueue* q = fJobSystem::CreateJobQueue(1024, mask | 1u, 0);
    Add(q, &slow, 0);
    const uint32_t t1 = q->Kick();
    while (!slow.started) std::this_thread::yield();  // taken by the job thread
    Add(q, &fast, 7);
    const uint32_t t2 = q->Kick();
    while (fast.Ran().empty()) fJobSystem::RunOneJob();
    EXPECT_FALSE(q->IsTicketComplete(t2));  // its jobs are done, but ticket 1 is not
    EXPECT_FALSE(q->IsTicketComplete(t1));
    slow.release = true;
    q->Wait(t2, 0);
    EXPECT_TRUE(slow.done);
    EXPECT_TRUE(q->IsTicketComplete(t1));
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, FenceHoldsBackTheNextBatchOfTheSameQueue) {
    uint32_t mask = 0;
    ASSERT_TRUE(fJobSystem::CreateJobThread(&mask, nullptr, nullptr, kJobThreadStackSize, "Fence", 3));
    EXPECT_EQ(mask, 8u);
    BlockingJob slow;
    RecordingJob after;
    fJobQueue* q = fJobSystem::CreateJobQueue(1024, mask | 1u, 0);
    Add(q, &slow, 0);
    q->KickAndFence();
    while (!slow.started) std::this_thread::yield();
    Add(q, &after, 9);
    const uint32_t t2 = q->Kick();
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(fJobSystem::RunOneJob());  // the barrier blocks it
    EXPECT_TRUE(after.Ran().empty());
    slow.release = true;
    q->Wait(t2, 0);
    EXPECT_EQ(after.Ran(), (std::vector<uint32_t>{9}));
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, FullRingOnTheMainThreadRunsJobsThenSucceeds) {
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(256, kJobAllThreads, 0);  // room for a few 48-byte records
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 40; ++i) {
        Add(q, &job, i, 16);
        expected.push_back(i);
    }
    EXPECT_FALSE(job.Ran().empty());  // allocation had to run jobs for room
    q->KickAndWait(0);
    EXPECT_EQ(job.Ran(), expected);
    EXPECT_LE(q->GetHighWater(), 256u);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, FullRingGivesNullToAThreadThatIsNoJobThread) {
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(256, kJobAllThreads, 0);
    while (q->HasSpace(16, 1)) Add(q, &job, 1, 16);
    void* fromOther = reinterpret_cast<void*>(1);
    std::thread([&] { fromOther = q->AllocJob(&job, 16, 0); }).join();
    EXPECT_EQ(fromOther, nullptr);
    EXPECT_EQ(q->AllocJob(&job, 256, 0), nullptr);  // can never fit: null even here
    q->KickAndWait(0);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, RingWrapsAndKeepsParameters) {
    // Sizes chosen so records end at odd places and wrap often.
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(400, kJobAllThreads, 0);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t bytes = 4 + (i * 37) % 120;
        void* p = q->AllocJob(&job, bytes, 0);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xAB, bytes);
        std::memcpy(p, &i, 4);
        q->CommitJob();
        expected.push_back(i);
        if (i % 7 == 0) q->Kick();
    }
    q->KickAndWait(0);
    EXPECT_EQ(job.Ran(), expected);

    // Drained after every job: the ring is empty each time it must wrap.
    job.ran.clear();
    expected.clear();
    for (uint32_t i = 0; i < 40; ++i) {
        Add(q, &job, 1000 + i, 16 + (i % 3) * 16);
        q->KickAndWait(0);
        expected.push_back(1000 + i);
    }
    EXPECT_EQ(job.Ran(), expected);
    fJobSystem::DestroyJobQueue(q, 0);
}

// Runs jobs whose blocks are {index, size, then size - 8 bytes of index & 0xFF}
// and checks every block arrives whole and in order.
struct PatternJob : fJobDescriptor {
    uint32_t next = 0;
    uint32_t bad = 0;
    void Execute(void* parameters) override {
        uint32_t header[2];
        std::memcpy(header, parameters, 8);
        if (header[0] != next++) ++bad;
        const auto* bytes = static_cast<const uint8_t*>(parameters);
        for (uint32_t i = 8; i < header[1]; ++i)
            if (bytes[i] != (header[0] & 0xFF)) ++bad;
    }
};

TEST_F(JobTest, RingSurvivesRandomInterleaving) {
    PatternJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(512, kJobAllThreads, 0);
    uint32_t seed = 12345;
    auto random = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t size = 8 + random(200);
        auto* p = static_cast<uint8_t*>(q->AllocJob(&job, size, 0));
        if (!p) {  // the uncommitted records fill the ring: publish them and try again
            q->CommitJob();
            p = static_cast<uint8_t*>(q->AllocJob(&job, size, 0));
        }
        ASSERT_NE(p, nullptr);
        const uint32_t header[2] = {i, size};
        std::memcpy(p, header, 8);
        std::memset(p + 8, static_cast<int>(i & 0xFF), size - 8);
        if (random(3) == 0) q->CommitJob();  // several records per commit too
        if (random(5) == 0) q->Kick();
        for (uint32_t r = random(3); r > 0; --r) fJobSystem::RunOneJob();
    }
    q->CommitJob();
    q->KickAndWait(0);
    EXPECT_EQ(job.next, 5000u);
    EXPECT_EQ(job.bad, 0u);
    EXPECT_LE(q->GetHighWater(), 512u);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, EmptyRingTakesAnyRecordSmallerThanIt) {
    // After one record the read position sits in the middle; a record
    // larger than either free part still fits once the ring is empty.
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(256, kJobAllThreads, 0);
    Add(q, &job, 1, 100);  // 144 bytes
    q->KickAndWait(0);
    void* p = q->AllocJob(&job, 160, 0);  // 192 bytes
    ASSERT_NE(p, nullptr);
    uint32_t v = 2;
    std::memcpy(p, &v, 4);
    q->CommitJob();
    q->KickAndWait(0);
    EXPECT_EQ(job.Ran(), (std::vector<uint32_t>{1, 2}));
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, WrapMarkIsHonouredOnlyForCommittedData) {
    // A record that does not fit behind 480 wraps to 0 and leaves a mark at
    // 480. The reader reaches the mark before that record is committed: the
    // ring is empty until the commit. Later two records committed together
    // end at the old mark and at the end of the ring: the spent mark must
    // not make the reader skip the second one.
    ASSERT_EQ(fJobQueue::RecordSize(0), 32u);
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(640, kJobAllThreads, 0);
    Add(q, &job, 1, 288);  // 0..320
    Add(q, &job, 2, 128);  // 320..480
    ASSERT_TRUE(fJobSystem::RunOneJob());
    void* wrapped = q->AllocJob(&job, 160, 0);  // 0..192, not committed yet
    ASSERT_NE(wrapped, nullptr);
    const uint32_t three = 3;
    std::memcpy(wrapped, &three, 4);
    ASSERT_TRUE(fJobSystem::RunOneJob());
    EXPECT_FALSE(fJobSystem::RunOneJob());  // nothing committed to run
    q->CommitJob();
    ASSERT_TRUE(fJobSystem::RunOneJob());
    for (uint32_t value : {4u, 5u}) {  // 192..480 and 480..640, one commit
        void* p = q->AllocJob(&job, value == 4 ? 256 : 128, 0);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &value, 4);
    }
    q->CommitJob();
    for (int i = 0; i < 4; ++i) fJobSystem::RunOneJob();
    EXPECT_EQ(job.Ran(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    q->KickAndWait(0);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, HasSpaceBoundsAnySplitOfTheBytes) {
    struct Case {
        uint32_t ring, bytes, jobs;
        bool     expected;
    } cases[] = {
        {256, 0, 0, true},     {256, 100, 3, true},  // 240 bytes
        {240, 100, 3, false},  // would end exactly at the end while the reader is at 0
        {256, 300, 1, false},  {1024, 0, 31, true}, {1024, 0, 32, false},  // 32 headers fill it exactly
    };
    for (const Case& c : cases) {
        fJobQueue* q = fJobSystem::CreateJobQueue(c.ring, kJobAllThreads, 0);
        EXPECT_EQ(q->HasSpace(c.bytes, c.jobs), c.expected) << c.ring << " " << c.bytes << " " << c.jobs;
        fJobSystem::DestroyJobQueue(q, 0);
    }
    // After HasSpace, unchecked allocations of any split succeed.
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(256, kJobAllThreads, 0);
    ASSERT_TRUE(q->HasSpace(100, 3));
    for (uint32_t bytes : {4u, 4u, 92u}) {
        void* p = q->AllocJobUnchecked(&job, bytes, 0);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &bytes, 4);
    }
    q->CommitJob();
    q->KickAndWait(0);
    EXPECT_EQ(job.Ran().size(), 3u);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, CommitSizedReleasesTheUnusedBytes) {
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 0);
    void* p = q->AllocJob(&job, 500, 0);
    uint32_t v = 5;
    std::memcpy(p, &v, 4);
    q->CommitJobSized(4);
    EXPECT_EQ(q->GetHighWater(), fJobQueue::RecordSize(4));
    q->KickAndWait(0);
    EXPECT_EQ(job.Ran(), (std::vector<uint32_t>{5}));
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, WaitModes) {
    RecordingJob a, b;
    fJobQueue* qa = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 1);
    fJobQueue* qb = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 0);

    // Unknown modes do nothing.
    Add(qa, &a, 1);
    const uint32_t t1 = qa->Kick();
    qa->Wait(t1, 3);
    EXPECT_FALSE(qa->IsTicketComplete(t1));

    // Mode 1 runs only the awaited queue's jobs.
    Add(qb, &b, 2);
    qb->Kick();
    qa->Wait(t1, 1);
    EXPECT_EQ(a.Ran(), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(b.Ran().empty());

    // Mode 2 runs the records up to the ticket in place.
    Add(qa, &a, 3);
    const uint32_t t2 = qa->Kick();
    Add(qa, &a, 4);  // a later batch: left for the scheduler
    qa->Wait(t2, 2);
    EXPECT_EQ(a.ranInPlace, (std::vector<uint32_t>{3}));
    qa->KickAndWait(0);
    qb->KickAndWait(0);
    EXPECT_EQ(a.Ran(), (std::vector<uint32_t>{1, 4}));
    fJobSystem::DestroyJobQueue(qa, 0);
    fJobSystem::DestroyJobQueue(qb, 0);
}

TEST_F(JobTest, DestroyRunsWhatIsLeft) {
    RecordingJob job;
    fJobQueue* q = fJobSystem::CreateJobQueue(1024, kJobAllThreads, 0);
    Add(q, &job, 1);
    void* p = q->AllocJob(&job, 4, 0);  // allocated, never committed
    uint32_t v = 2;
    std::memcpy(p, &v, 4);
    EXPECT_EQ(fJobSystem::Get()->GetQueueCount(), 1u);
    fJobSystem::DestroyJobQueue(q, 9);
    EXPECT_EQ(job.Ran(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(fJobSystem::Get()->GetQueueCount(), 0u);
    fJobSystem::DestroyJobQueue(nullptr, 0);
}

TEST_F(JobTest, QueueCreationRejectsBadArguments) {
    EXPECT_EQ(fJobSystem::CreateJobQueue(0, kJobAllThreads, 0), nullptr);
    EXPECT_EQ(fJobSystem::CreateJobQueue(1024, kJobAllThreads, 8), nullptr);
    fJobQueue* q = fJobSystem::CreateJobQueue(1000, 0xFE, 7);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->GetBufferSize(), 1008u);
    EXPECT_EQ(q->GetThreadMask(), 0xFEu);
    EXPECT_EQ(q->GetCreatorMask(), 1u);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, JobThreadsRunJobsAndStopAtShutdown) {
    uint32_t masks = 0;
    for (int i = 0; i < 3; ++i) {
        uint32_t mask = 0;
        ASSERT_TRUE(fJobSystem::CreateJobThread(&mask, nullptr, nullptr, kJobThreadStackSize, nullptr, -1));
        masks |= mask;
    }
    EXPECT_EQ(masks, 0x0Eu);
    uint32_t taken = 0;
    EXPECT_FALSE(fJobSystem::CreateJobThread(&taken, nullptr, nullptr, kJobThreadStackSize, nullptr, 2));

    struct CountingJob : fJobDescriptor {
        std::atomic<uint32_t> runs{0};
        std::atomic<uint32_t> offMain{0};
        std::thread::id       main = std::this_thread::get_id();
        void Execute(void*) override {
            ++runs;
            if (std::this_thread::get_id() != main) ++offMain;
        }
    } job;
    // A queue the main thread does not serve: only the job threads run it.
    fJobQueue* q = fJobSystem::CreateJobQueue(4096, masks, 0);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(q->AllocJob(&job, 0, 0), nullptr);
        q->CommitJob();
    }
    q->KickAndWait(0);
    EXPECT_EQ(job.runs.load(), 500u);
    EXPECT_EQ(job.offMain.load(), 500u);
    fJobSystem::DestroyJobQueue(q, 0);
}

TEST_F(JobTest, QueuesGetDiagnosticLabels) {
    fWorkSourceLabels& labels = GetWorkSourceLabels();
    const uint32_t before = labels.GetCount();
    fJobQueue* q = fJobSystem::CreateJobQueue(256, kJobAllThreads, 0);
    char label[32];
    labels.GetLabel(q, label, sizeof label);
    EXPECT_EQ(std::strncmp(label, "Anon ", 5), 0);
    labels.GetLabel(nullptr, label, sizeof label);
    EXPECT_STREQ(label, "no worksource.");
    labels.GetLabel(&label, label, sizeof label);
    EXPECT_STREQ(label, "Worksource");
    fJobSystem::DestroyJobQueue(q, 0);
    EXPECT_EQ(labels.GetCount(), before);
}

TEST(JobSystemAbsent, NothingWithoutInitialise) {
    EXPECT_EQ(fJobSystem::Get(), nullptr);
    EXPECT_EQ(fJobSystem::CreateJobQueue(256, kJobAllThreads, 0), nullptr);
    EXPECT_FALSE(fJobSystem::RunOneJob());
    fJobSystem::Shutdown();  // unmatched: ignored
    EXPECT_EQ(fJobSystem::GetReferenceCount(), 0);
}

}  // namespace
