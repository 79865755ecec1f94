// The achievements service: the game's own list of achievements (progress
// per name) and the queue of updates that the back end still has to take.
// The back end works on one update (or a clear) at a time; while it does,
// the service is busy and further updates wait in the queue.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>

class GamingPlatformBase;

class GPAchievementsBase {
public:
    struct Entry {
        float progress = -1.0f;  // -1 until a progress is stored
        uint8_t complete = 0;
        uint8_t reported = 0;
    };
    struct PendingUpdate {
        std::string name;
        float progress;
    };

    explicit GPAchievementsBase(GamingPlatformBase* owner) : m_owner(owner) {}
    virtual ~GPAchievementsBase() = default;
    GPAchievementsBase(const GPAchievementsBase&) = delete;
    GPAchievementsBase& operator=(const GPAchievementsBase&) = delete;

    // With a local player, processes the queue.
    virtual void Update(float dt);
    // Clears busy, so the queue's first update is tried again.
    virtual void OnLocalPlayerChanged(bool flag);
    virtual void RequestStats() = 0;
    // Shows the achievements; true when an overlay opened, whose closing the
    // platform's listener is told of (OnOverlayClosed). Here nothing opens.
    virtual bool OpenGui();
    // Hands the queue's first update to the back end.
    virtual void StoreProgress(const std::string& name, float progress) = 0;
    // Resets the back end; here it reports done at once.
    virtual void ResetAll();
    virtual void OnUnused() {}
    // Told after the queue's first update was taken off.
    virtual void OnChanged() {}

    // Stores a progress strictly greater than the stored one (complete at
    // 100 or more) and queues it for the back end.
    void UpdateProgress(const char* name, float progress);
    // Empties the list and asks the back end for a reset; the pending queue
    // stays.
    void ClearAll();

    const std::map<std::string, Entry>& GetEntries() const { return m_entries; }
    const std::deque<PendingUpdate>& GetPending() const { return m_pending; }
    bool IsBusy() const { return m_busy != 0; }
    bool IsClearPending() const { return m_clearPending != 0; }
    GamingPlatformBase* GetOwner() const { return m_owner; }

protected:
    // Nothing while busy; a pending clear goes first, else the queue's
    // first update (which stays in the queue until the back end is done).
    void ProcessQueue();
    // The back end finished its work: busy clears; on success the clear is
    // done and the queue goes on.
    void BackEndDone(bool success);
    // The queue's first update is done: busy clears, it is dropped,
    // OnChanged, and the queue goes on.
    void FirstUpdateDone();
    void ClearBusy() { m_busy = 0; }

    std::map<std::string, Entry> m_entries;
    std::deque<PendingUpdate> m_pending;

private:
    GamingPlatformBase* m_owner;
    uint8_t m_clearPending = 0;
    uint8_t m_busy = 0;
    // ProcessQueue runs as a loop: a back end that is done at once asks for
    // another round instead of calling it again from inside.
    bool m_processing = false;
    bool m_processAgain = false;
};
