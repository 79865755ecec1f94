#include "platform/gpu/soft/TileQueue.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <pthread.h>

#include "platform/sys/Affinity.h"
#include "platform/thread/PlatformThread.h"

namespace platform::gpu::soft {

namespace {

// Entries queued before Submit makes the submitting thread work too: it
// bounds the memory held by queued draws and keeps every worker busy.
constexpr uint64_t kMaxQueued = 2048;
// How long a worker out of work watches for more before it sleeps.
constexpr int64_t kWatchMicroseconds = 100;

// Spins until done() holds or kWatchMicroseconds have passed; done reads
// atomics only (the caller holds no lock). The processor is offered to
// other threads now and then, so that watching never holds up work when
// there are more threads than processors.
template <typename Done>
void TileQueueWatch(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kWatchMicroseconds);
    for (uint32_t i = 1; !done(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::yield();
        }
    }
}

std::atomic<bool> g_busyTiming{false};
std::atomic<uint64_t> g_busyNanoseconds{0};

// Adds the time the calls it wraps take to the busy count while busy
// timing is on; reads no clock while it is off.
class BusyTimer {
public:
    BusyTimer() : m_on(g_busyTiming.load(std::memory_order_relaxed)) {}
    ~BusyTimer() {
        if (m_nanoseconds) g_busyNanoseconds.fetch_add(m_nanoseconds, std::memory_order_relaxed);
    }
    template <typename Fn>
    void Run(Fn fn) {
        if (!m_on) return fn();
        const auto start = std::chrono::steady_clock::now();
        fn();
        m_nanoseconds += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }

private:
    bool m_on;
    uint64_t m_nanoseconds = 0;
};

}  // namespace

void TileQueue::SetBusyTiming(bool on) { g_busyTiming.store(on, std::memory_order_relaxed); }
uint64_t TileQueue::TakeBusyNanoseconds() { return g_busyNanoseconds.exchange(0, std::memory_order_relaxed); }

uint32_t TileQueue::HardwareWorkers() {
    // The processors this process may run on (a process started on a few
    // of them, with taskset say, runs that many workers, not one per
    // processor of the machine), as they stood at start-up: the thread
    // asking may have been pinned to one since (the game's main thread
    // is); all of the machine's when that cannot be read.
    if (const uint32_t n = plat::ProcessCpuCount()) return n;
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

TileQueue::TileQueue(uint32_t workers) {
    // The lock is taken around every entry and held for a few
    // microseconds: a thread that finds it taken spins a little before it
    // sleeps, since waking it would cost more than the wait.
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) == 0) {
        if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0)
            pthread_mutex_init(m_mutex.native_handle(), &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    const uint32_t extra = workers > 1 ? workers - 1 : 0;
    m_starts.resize(extra);
    for (uint32_t i = 0; i < extra; ++i) {
        m_starts[i] = {this, i + 1};
        int error = 0;
        PlatformThread* t = PlatformThreadCreateSuspended(&TileQueue::ThreadMain, &m_starts[i], 0, &error);
        if (!t) break;  // fewer workers; the results are the same
        m_threads.push_back(t);
    }
    m_ready.resize(m_threads.size() + 1);
    m_shares = std::make_unique<Share[]>(m_ready.size());
    for (PlatformThread* t : m_threads) PlatformThreadResume(t);
}

TileQueue::~TileQueue() {
    Finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_posted.fetch_add(1, std::memory_order_relaxed);
    }
    m_wake.notify_all();
    for (PlatformThread* t : m_threads) {
        uint32_t code = kPlatformThreadStillActive;
        while (PlatformThreadGetExitCode(t, &code) && code == kPlatformThreadStillActive) std::this_thread::yield();
        PlatformThreadClose(t);
    }
}

template <typename Stop>
bool TileQueue::RunReady(uint32_t worker, std::unique_lock<std::mutex>& lock, Stop stop) {
    bool ran = false;
    BusyTimer busy;
    while (m_readyCount != 0 && !stop()) {
        const uint32_t key = PopReady(worker);
        Tile& tile = m_tiles[key];  // elements of the map stay where they are
        tile.owned = true;
        // The tile's entries run back to back on this worker, so its pixels
        // stay in this worker's cache.
        while (!tile.entries.empty()) {
            std::shared_ptr<Job> job = std::move(tile.entries.front().job);
            const uint64_t submission = tile.entries.front().submission;
            tile.entries.pop_front();
            lock.unlock();
            busy.Run([&] {
                job->RunTile(worker, key);
                job.reset();  // a finished draw is freed outside the lock
            });
            lock.lock();
            ran = true;
            // Waiters are woken when the queue empties or drops to the
            // level a full queue waits for.
            const uint64_t left = m_queued.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (left == 0 || left == kMaxQueued / 2) m_done.notify_all();
            EntryDone(submission);
            if (stop()) break;
        }
        tile.owned = false;
        if (!tile.entries.empty()) {
            PushReady(key, tile.home);
            m_posted.fetch_add(1, std::memory_order_relaxed);
            m_wake.notify_one();
            m_done.notify_all();
        }
    }
    return ran;
}

uint32_t TileQueue::HomeOf(uint32_t key, Extent extent, uint32_t workers) {
    if (workers < 2) return 0;
    const uint64_t column = static_cast<uint32_t>(TileX(key)), row = static_cast<uint32_t>(TileY(key)), size = extent.tileSize;
    // The part of the tile inside the extent, from the extent's corner.
    const uint64_t tileLeft = column * size, tileTop = row * size;
    const uint64_t left = std::max<uint64_t>(tileLeft, extent.left), top = std::max<uint64_t>(tileTop, extent.top);
    const uint64_t right = std::min<uint64_t>(tileLeft + size, uint64_t{extent.left} + extent.width);
    const uint64_t bottom = std::min<uint64_t>(tileTop + size, uint64_t{extent.top} + extent.height);
    if (!size || left >= right || top >= bottom) return static_cast<uint32_t>((column + row) % workers);
    // The tile's middle pixel, counted in row order of the tiles: the
    // workers' runs then hold equal numbers of pixels even where the edge
    // tiles are cut short.
    const uint64_t width = right - left, height = bottom - top;
    const uint64_t middle = (top - extent.top) * extent.width + (left - extent.left) * height + width * height / 2;
    return static_cast<uint32_t>(middle * workers / (uint64_t{extent.width} * extent.height));
}

uint32_t TileQueue::PopReady(uint32_t worker) {
    std::deque<uint32_t>* from = &m_ready[worker];
    const bool own = !from->empty();
    if (!own)
        for (std::deque<uint32_t>& other : m_ready)
            if (other.size() > from->size()) from = &other;
    const uint32_t key = own ? from->front() : from->back();
    if (own) from->pop_front();
    else from->pop_back();
    --m_readyCount;
    return key;
}

uint32_t TileQueue::ThreadMain(void* arg) {
    const Start* start = static_cast<const Start*>(arg);
    TileQueue* q = start->queue;
    std::unique_lock<std::mutex> lock(q->m_mutex);
    auto work = [&] { return q->m_quit || q->m_readyCount != 0 || q->SpreadPending(); };
    while (true) {
        if (!work()) {
            // A draw's stages come in quick succession: a worker out of
            // work watches for more for a short while before it sleeps,
            // since waking a sleeping thread costs more than the wait.
            const uint64_t posted = q->m_posted.load(std::memory_order_relaxed);
            lock.unlock();
            TileQueueWatch([&] { return q->m_posted.load(std::memory_order_relaxed) != posted; });
            lock.lock();
        }
        q->m_wake.wait(lock, work);
        if (q->m_quit) return 0;
        if (q->SpreadPending()) {
            q->RunSpread(start->worker, lock);
            continue;
        }
        // A ForEach begun meanwhile is joined after the running entry.
        q->RunReady(start->worker, lock, [&] { return q->SpreadPending(); });
    }
}

void TileQueue::RunSpread(uint32_t worker, std::unique_lock<std::mutex>& lock) {
    Spread* spread = m_spread;
    ++spread->helpers;
    lock.unlock();
    {
        BusyTimer busy;
        // The worker's own share first, then what is left of the others'.
        busy.Run([&] {
            for (uint32_t k = 0; k < spread->workers; ++k) {
                Share& share = spread->shares[(worker + k) % spread->workers];
                for (uint32_t i; share.next.load(std::memory_order_relaxed) < share.end &&
                                 (i = share.next.fetch_add(1, std::memory_order_relaxed)) < share.end;)
                    (*spread->fn)(worker, i);
            }
        });
    }
    lock.lock();
    if (spread->helpers.fetch_sub(1, std::memory_order_acq_rel) == 1) m_done.notify_all();
}

void TileQueue::ForEach(uint32_t count, const std::function<void(uint32_t worker, uint32_t index)>& fn) {
    if (m_threads.empty() || count < 2) {
        BusyTimer busy;
        busy.Run([&] {
            for (uint32_t i = 0; i < count; ++i) fn(0, i);
        });
        return;
    }
    Spread spread;
    spread.fn = &fn;
    spread.workers = GetWorkerCount();
    spread.shares = m_shares.get();
    for (uint32_t w = 0; w < spread.workers; ++w) {
        spread.shares[w].next.store(static_cast<uint32_t>(uint64_t{count} * w / spread.workers), std::memory_order_relaxed);
        spread.shares[w].end = static_cast<uint32_t>(uint64_t{count} * (w + 1) / spread.workers);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_spread = &spread;
    m_posted.fetch_add(1, std::memory_order_relaxed);
    m_wake.notify_all();
    RunSpread(0, lock);
    // Every call is taken; wait for the workers still inside theirs. A
    // worker that comes later finds no spread.
    if (spread.helpers.load(std::memory_order_acquire) != 0) {
        lock.unlock();
        TileQueueWatch([&] { return spread.helpers.load(std::memory_order_acquire) == 0; });
        lock.lock();
    }
    m_done.wait(lock, [&] { return spread.helpers.load(std::memory_order_acquire) == 0; });
    m_spread = nullptr;
}

uint64_t TileQueue::Submit(const std::shared_ptr<Job>& job, const std::vector<uint32_t>& tiles, Extent extent,
                           uint64_t after, const std::vector<const void*>* writes, const std::vector<uint64_t>* follows) {
    if (tiles.empty()) return 0;
    if (m_threads.empty()) {
        BusyTimer busy;
        busy.Run([&] {
            for (uint32_t tile : tiles) job->RunTile(0, tile);
        });
        m_firstUnfinished.store(++m_nextSubmission, std::memory_order_release);
        return m_nextSubmission - 1;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t submission = m_nextSubmission++;
    m_left.push_back(static_cast<uint32_t>(tiles.size()));
    m_awaited.push_back(0);
    ReleaseHeld();
    after = std::min(std::max(after, m_barrierAfter), submission - 1);
    static const std::vector<const void*> kNone;
    static const std::vector<uint64_t> kNoneFollowed;
    const bool writesAll = writes == nullptr;
    const std::vector<const void*>& written = writes ? *writes : kNone;
    const std::vector<uint64_t>& followed = follows ? *follows : kNoneFollowed;
    size_t ran = 0;
    // ReleaseHeld left what the held submissions write in m_blockedWrites.
    if (FirstUnfinished() > after && FollowsRan(followed, &ran) &&
        (m_held.empty() || (m_heldScanned && !WritesMeet(writesAll, written, m_blockedAll, m_blockedWrites))))
        Enqueue(job, submission, tiles, extent);
    else {
        m_held.push_back({job, submission, tiles, extent, after, writesAll, written, followed, ran});
        for (size_t k = ran; k < followed.size(); ++k)
            if (!Ran(followed[k])) ++m_awaited[followed[k] - FirstUnfinished()];
    }
    m_queued.fetch_add(tiles.size(), std::memory_order_acq_rel);
    m_posted.fetch_add(1, std::memory_order_relaxed);
    m_wake.notify_all();
    // A full queue: the submitting thread works until it has room again.
    while (m_queued.load(std::memory_order_acquire) > kMaxQueued) {
        if (!RunReady(0, lock, [&] { return m_queued.load(std::memory_order_acquire) <= kMaxQueued / 2; }))
            m_done.wait(lock, [&] { return m_queued.load(std::memory_order_acquire) <= kMaxQueued / 2 || m_readyCount != 0; });
    }
    return submission;
}

void TileQueue::Enqueue(const std::shared_ptr<Job>& job, uint64_t submission, const std::vector<uint32_t>& tiles,
                        Extent extent) {
    for (uint32_t key : tiles) {
        Tile& tile = m_tiles[key];
        tile.entries.push_back({job, submission});
        if (tile.entries.size() == 1) {
            tile.home = HomeOf(key, extent, static_cast<uint32_t>(m_ready.size()));
            if (!tile.owned) PushReady(key, tile.home);
        }
    }
}

void TileQueue::EntryDone(uint64_t submission) {
    const uint64_t first = FirstUnfinished();
    if (--m_left[submission - first] != 0) return;
    const bool awaited = m_awaited[submission - first] != 0;
    if (submission == first) {
        uint64_t next = first;
        while (!m_left.empty() && m_left.front() == 0) {
            m_left.pop_front();
            m_awaited.pop_front();
            ++next;
        }
        m_firstUnfinished.store(next, std::memory_order_release);
        // Waiters for a submission.
        m_done.notify_all();
    }
    // Submissions held behind this one: those that follow it, and those
    // held until every submission up to one has run. (Held submissions
    // that wait only for held ones before them are looked at again when
    // those are released.)
    if (!m_held.empty() && (awaited || submission == first)) ReleaseHeld();
}

bool TileQueue::WritesMeet(bool writesAll, const std::vector<const void*>& writes, bool blockedAll,
                           const std::vector<const void*>& blocked) {
    if (blockedAll) return true;
    if (writesAll) return !blocked.empty();
    for (const void* w : writes)
        if (std::find(blocked.begin(), blocked.end(), w) != blocked.end()) return true;
    return false;
}

void TileQueue::ReleaseHeld() {
    // Held submissions looked at per call: those further on wait for a
    // later call (for no longer than the ones before them hold them).
    constexpr size_t kLookAhead = 64;
    bool released = false;
    bool& blockedAll = m_blockedAll;
    std::vector<const void*>& blocked = m_blockedWrites;
    blockedAll = false;
    blocked.clear();
    size_t i = 0;
    while (i < m_held.size() && i < kLookAhead && !blockedAll) {
        Held& held = m_held[i];
        if (FirstUnfinished() > held.after && FollowsRan(held.follows, &held.followed) &&
            !WritesMeet(held.writesAll, held.writes, blockedAll, blocked)) {
            Enqueue(held.job, held.submission, held.tiles, held.extent);
            m_held.erase(m_held.begin() + static_cast<std::ptrdiff_t>(i));
            released = true;
            continue;
        }
        // What it writes stays behind it.
        if (held.writesAll) blockedAll = true;
        for (const void* w : held.writes)
            if (std::find(blocked.begin(), blocked.end(), w) == blocked.end()) blocked.push_back(w);
        ++i;
    }
    m_heldScanned = i == m_held.size() || blockedAll;
    if (!released) return;
    m_posted.fetch_add(1, std::memory_order_relaxed);
    m_wake.notify_all();
    m_done.notify_all();
}

void TileQueue::Barrier() {
    if (m_threads.empty()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_barrierAfter = m_nextSubmission - 1;
}

void TileQueue::WaitUntil(uint64_t mark) {
    if (m_threads.empty()) return;
    WaitFor([this, mark] { return FirstUnfinished() >= mark; });
}

void TileQueue::Finish() {
    if (m_threads.empty() || Idle()) return;
    WaitFor([this] { return m_queued.load(std::memory_order_acquire) == 0; });
}

void TileQueue::WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!done()) {
        if (RunReady(0, lock, done)) continue;
        // The entries it waits for run on the workers: watch, then sleep.
        const uint64_t posted = m_posted.load(std::memory_order_relaxed);
        lock.unlock();
        TileQueueWatch([&] { return done() || m_posted.load(std::memory_order_relaxed) != posted; });
        lock.lock();
        m_done.wait(lock, [&] { return done() || m_readyCount != 0; });
    }
}

void TileQueue::HelpUntil(std::chrono::steady_clock::time_point deadline) {
    if (m_threads.empty()) return;
    auto past = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!past()) {
        if (RunReady(0, lock, past)) continue;
        m_done.wait_until(lock, deadline, [&] { return m_readyCount != 0; });
    }
}

void TileQueue::NotifyWaiters() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_done.notify_all();
}

}  // namespace platform::gpu::soft
