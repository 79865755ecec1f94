// Deferred per-tile work: a draw is cut into entries, one for each screen
// tile it touches, and each tile runs its entries strictly in submission
// order, one worker at a time. Different tiles run on different workers at
// once. Since a pixel belongs to exactly one tile and every tile sees its
// draws in order, the results do not depend on the worker count or on
// which worker ran what.
//
// Workers are the pool's threads plus the submitting thread, which takes
// entries while the queue is full and while it waits in Finish. With one
// worker there are no threads and every entry runs inside Submit.
//
// Submissions are numbered from 1 in submission order. A submission may
// be held until given earlier submissions have run (or every one up to a
// given one: a barrier), so that a draw that samples what an earlier draw
// writes is queued behind it instead of waiting for it on the submitting
// thread. A submission that names the memory it writes passes the held
// ones that write none of it (a tile's entries then still meet every
// memory in submission order): the next frame's passes run beside the last
// one's held passes.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct PlatformThread;

namespace platform::gpu::soft {

// The pixels a tile job writes: the rectangle of width x height pixels from
// (left, top) of a surface cut into square tiles of tileSize pixels keyed
// by TileQueue::TileKey; the whole surface when left and top are 0 and the
// size is the surface's.
struct TileQueueExtent {
    uint32_t width, height, tileSize;
    uint32_t left = 0, top = 0;
};

class TileQueue {
public:
    // The work of one submission: RunTile is called once for each tile it
    // was queued on, possibly on several workers at once (for different
    // tiles), so it writes only memory inside that tile.
    class Job {
    public:
        virtual ~Job() = default;
        virtual void RunTile(uint32_t worker, uint32_t tile) = 0;
    };

    // workers counts the submitting thread.
    explicit TileQueue(uint32_t workers);
    ~TileQueue();  // finishes the queued work first
    TileQueue(const TileQueue&) = delete;
    TileQueue& operator=(const TileQueue&) = delete;

    uint32_t GetWorkerCount() const { return static_cast<uint32_t>(m_threads.size()) + 1; }
    // The processors the process may run on (at least 1): the default worker count.
    static uint32_t HardwareWorkers();

    // A screen tile's key, and its column and row back from the key.
    static uint32_t TileKey(int32_t tileX, int32_t tileY) {
        return static_cast<uint32_t>(tileY) << 16 | static_cast<uint32_t>(tileX);
    }
    static int32_t TileX(uint32_t key) { return static_cast<int32_t>(key & 0xFFFF); }
    static int32_t TileY(uint32_t key) { return static_cast<int32_t>(key >> 16); }
    // The pixels a job writes (see TileQueueExtent).
    using Extent = TileQueueExtent;
    // Queues job on tiles (any numbering; a tile names the same pixels in
    // every submission). Given the extent, each worker's home tiles are one
    // run of them in row order holding an equal share of the extent's
    // pixels, the first run worker 0's, as ForEach hands each worker one
    // run of its calls in order: work on the same part of the screen then
    // tends to stay on one worker, and a job on part of a surface (one
    // shadow map of an atlas, say) still has every worker at home in it.
    // Called from one thread at a time. Returns the submission's number, 0
    // when there are no tiles (nothing is queued).
    //
    // after: its entries start only once every submission numbered up to
    // after (and to the last barrier's) has run. writes: the memory its
    // entries write (any keys, compared as they are); without it, it is
    // taken to write everything, and never passes a held submission.
    // follows: earlier submissions (numbers Submit gave) whose entries must
    // all have run before its entries start, whatever has run before them.
    uint64_t Submit(const std::shared_ptr<Job>& job, const std::vector<uint32_t>& tiles, Extent extent = {},
                    uint64_t after = 0, const std::vector<const void*>* writes = nullptr,
                    const std::vector<uint64_t>* follows = nullptr);
    // The worker (below workers) whose ready list takes the tile key of a
    // job over extent: the same for every submission over the same extent,
    // so that a tile's pixels tend to stay in one worker's cache from draw
    // to draw.
    static uint32_t HomeOf(uint32_t key, Extent extent, uint32_t workers);
    // Entries submitted from now on start only after every submission made
    // so far has run, on any tile. Nothing waits here.
    void Barrier();
    // The number the next submission gets: everything submitted so far is
    // numbered below it.
    uint64_t NextSubmission() const { return m_nextSubmission; }
    // Returns once every submission numbered below mark has run, running
    // ready entries meanwhile.
    void WaitUntil(uint64_t mark);
    // The first submission not yet run (NextSubmission when all have).
    uint64_t FirstUnfinished() const { return m_firstUnfinished.load(std::memory_order_acquire); }
    // Returns when every queued entry has run.
    void Finish();
    // Returns once done() holds, running ready entries meanwhile; done is
    // read under the queue's lock, and whatever makes it hold calls
    // NotifyWaiters afterwards.
    void WaitFor(const std::function<bool()>& done);
    // Runs ready entries until the steady clock reaches deadline (the entry
    // running then finishes first), waiting for ready entries while there
    // are none. Without worker threads it returns at once.
    void HelpUntil(std::chrono::steady_clock::time_point deadline);
    void NotifyWaiters();
    // Calls fn(worker, i) for every i below count, spread over the workers
    // (the calling thread included, as worker 0; each worker's calls on one
    // thread at a time), and returns when all have returned. Each worker
    // takes the calls of its own share (an equal run of them, in worker
    // order) first, then those left in the others'. Queued tile entries keep
    // running meanwhile; workers take these calls first. Called from the
    // submitting thread.
    void ForEach(uint32_t count, const std::function<void(uint32_t worker, uint32_t index)>& fn);
    bool Idle() const { return m_queued.load(std::memory_order_acquire) == 0; }

    // For measuring: while on (off by default), every queue adds the time
    // its workers (the submitting thread included) spend inside tile jobs
    // and ForEach calls to one process-wide count, which Take returns and
    // clears.
    static void SetBusyTiming(bool on);
    static uint64_t TakeBusyNanoseconds();

private:
    struct Entry {
        std::shared_ptr<Job> job;
        uint64_t submission;
    };
    // A submission held until every submission up to after and each it
    // follows has run, and no held submission before it writes what it
    // writes.
    struct Held {
        std::shared_ptr<Job> job;
        uint64_t submission;
        std::vector<uint32_t> tiles;
        Extent extent;
        uint64_t after;
        bool writesAll;  // no writes given
        std::vector<const void*> writes;
        std::vector<uint64_t> follows;
        size_t followed = 0;  // follows[0, followed) are known to have run
    };
    struct Tile {
        std::deque<Entry> entries;
        uint32_t home = 0;   // the worker whose ready list takes it
        bool owned = false;  // a worker is running its entries
    };
    // One worker's share of a ForEach's calls: [next, end) are not yet taken.
    struct alignas(64) Share {
        std::atomic<uint32_t> next{0};
        uint32_t end = 0;
    };
    // The calls of a ForEach in progress.
    struct Spread {
        const std::function<void(uint32_t, uint32_t)>* fn;
        Share* shares;  // one per worker
        uint32_t workers;
        alignas(64) std::atomic<uint32_t> helpers{0};  // workers inside RunSpread (changed under the lock; watched)
        bool Pending() const {
            for (uint32_t w = 0; w < workers; ++w)
                if (shares[w].next.load(std::memory_order_relaxed) < shares[w].end) return true;
            return false;
        }
    };
    static uint32_t ThreadMain(void* arg);
    bool SpreadPending() const { return m_spread && m_spread->Pending(); }
    // Takes calls of m_spread until none is left; entered and left with the lock held.
    void RunSpread(uint32_t worker, std::unique_lock<std::mutex>& lock);
    // Runs entries until stop() holds (under the lock) or none is ready;
    // returns with the lock held.
    template <typename Stop>
    bool RunReady(uint32_t worker, std::unique_lock<std::mutex>& lock, Stop stop);

    struct Start {
        TileQueue* queue;
        uint32_t worker;
    };
    std::vector<PlatformThread*> m_threads;
    std::unique_ptr<Share[]> m_shares;  // the ForEach in progress's, one per worker
    std::vector<Start> m_starts;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    void PushReady(uint32_t key, uint32_t home) {
        m_ready[home].push_back(key);
        ++m_readyCount;
    }
    // The worker's own next tile, or else the last of the worker with the
    // most; some tile must be ready.
    uint32_t PopReady(uint32_t worker);

    // Puts a submission's entries on their tiles; under the lock.
    void Enqueue(const std::shared_ptr<Job>& job, uint64_t submission, const std::vector<uint32_t>& tiles, Extent extent);
    // Releases the held submissions that may start (see Held); under the
    // lock. Wakes the workers and waiters when it did.
    void ReleaseHeld();
    // Whether a submission's writes meet those of held ones (blocked).
    static bool WritesMeet(bool writesAll, const std::vector<const void*>& writes, bool blockedAll,
                           const std::vector<const void*>& blocked);
    // Counts one finished entry of a submission; under the lock.
    void EntryDone(uint64_t submission);
    // Whether every entry of a submission has run; under the lock.
    bool Ran(uint64_t submission) const {
        const uint64_t first = FirstUnfinished();
        return submission < first || m_left[submission - first] == 0;
    }
    // Whether the submissions from follows[*followed] on have all run,
    // moving *followed past those that have; under the lock.
    bool FollowsRan(const std::vector<uint64_t>& follows, size_t* followed) const {
        while (*followed < follows.size() && Ran(follows[*followed])) ++*followed;
        return *followed == follows.size();
    }

    std::unordered_map<uint32_t, Tile> m_tiles;
    // Held submissions, oldest first.
    std::deque<Held> m_held;
    uint64_t m_barrierAfter = 0;  // every later submission starts after this one
    // What the held submissions ReleaseHeld last looked at write (all of
    // them when m_heldScanned).
    std::vector<const void*> m_blockedWrites;
    bool m_blockedAll = false;
    bool m_heldScanned = true;
    // Submission numbers: the next one (only the submitting thread changes
    // it), and the first whose entries have not all run (the next one when
    // all have; changed under m_mutex, read anywhere: WaitUntil watches it
    // without the lock); m_left holds the entries left of each from
    // m_firstUnfinished on (under m_mutex).
    uint64_t m_nextSubmission = 1;
    std::atomic<uint64_t> m_firstUnfinished{1};
    std::deque<uint32_t> m_left;
    // Per submission from m_firstUnfinished on: how many held submissions
    // that follow it were held while it had not run (under m_mutex); its
    // end then looks at the held ones.
    std::deque<uint32_t> m_awaited;
    // Tiles with entries that no worker holds, per home worker.
    std::vector<std::deque<uint32_t>> m_ready;
    size_t m_readyCount = 0;
    // The counters workers watch while they spin each have a cache line of
    // their own, so that watching never slows the writes to what lies
    // beside them.
    alignas(64) std::atomic<uint64_t> m_queued{0};  // entries not yet finished
    alignas(64) std::atomic<uint64_t> m_posted{0};  // counts postings of work, for workers watching for more
    alignas(64) Spread* m_spread = nullptr;  // under m_mutex
    bool m_quit = false;
};

}  // namespace platform::gpu::soft
