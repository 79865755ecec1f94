// The gaming-platform client: user statistics and achievements of the
// signed-in user, with results delivered as numbered callbacks. Callbacks
// are only ever delivered inside RunCallbacks, on the calling thread, in the
// order they were posted.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace plat {

enum : int32_t {
    kGamingStatsReceived = 1101,        // GamingStatsResult
    kGamingStatsStored = 1102,          // GamingStatsResult
    kGamingAchievementStored = 1103,    // GamingAchievementStoredResult
};

// Result codes carried by the callbacks.
enum : int32_t {
    kGamingResultOK = 1,
    kGamingResultFail = 2,
};

struct GamingStatsResult {
    uint64_t gameId = 0;
    int32_t result = 0;
};

struct GamingAchievementStoredResult {
    uint64_t gameId = 0;
    char name[128] = {};
};

// Receives the callbacks it was registered for; data points at the
// callback's struct.
class GamingCallbackSink {
public:
    virtual ~GamingCallbackSink() = default;
    virtual void OnGamingCallback(int32_t id, const void* data) = 0;
};

class GamingClient {
public:
    virtual ~GamingClient() = default;

    virtual bool Init() = 0;
    virtual void Shutdown() = 0;
    // Delivers every callback posted so far (and those posted meanwhile).
    virtual void RunCallbacks();

    virtual bool IsLoggedOn() = 0;
    virtual uint32_t GetAppID() = 0;

    // Asks for the user's statistics; kGamingStatsReceived follows.
    virtual bool RequestCurrentStats() = 0;
    virtual uint32_t GetNumAchievements() = 0;
    // Null for an index out of range.
    virtual const char* GetAchievementName(uint32_t index) = 0;
    // False for an unknown name (achieved is then false).
    virtual bool GetAchievement(const char* name, bool* achieved) = 0;
    virtual bool SetAchievement(const char* name) = 0;
    // Keeps what was set; kGamingStatsStored follows when this answers true.
    virtual bool StoreStats() = 0;

    // A sink registered twice for one id is called once.
    void RegisterCallback(int32_t id, GamingCallbackSink* sink);
    void UnregisterCallback(int32_t id, GamingCallbackSink* sink);
    uint32_t GetRegisteredCount() const { return static_cast<uint32_t>(m_sinks.size()); }

protected:
    void PostStats(int32_t id, uint64_t gameId, int32_t result);
    // Calls every sink registered for id now.
    void Deliver(int32_t id, const void* data);

private:
    struct Registration {
        int32_t id;
        GamingCallbackSink* sink;
    };
    struct Posted {
        int32_t id;
        GamingStatsResult stats;
    };
    std::vector<Registration> m_sinks;
    std::deque<Posted> m_posted;
};

// The client this machine uses: the local one (see local/LocalGamingClient.h).
std::unique_ptr<GamingClient> MakeGamingClient();

}  // namespace plat
