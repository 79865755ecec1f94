// The gaming platform of this system over a platform client, with the
// achievements service that reaches the client's user statistics. One
// instance at a time is reachable through Get.
#pragma once
#include <memory>

#include "platform/gaming/GamingClient.h"
#include "services/platform/GPAchievementsBase.h"
#include "services/platform/GamingPlatformBase.h"

class GamingPlatform;

class GPAchievements : public GPAchievementsBase, public plat::GamingCallbackSink {
public:
    // Takes the game id from the client and registers its three callbacks.
    GPAchievements(GamingPlatform* owner, plat::GamingClient* client);
    ~GPAchievements() override;

    // Asks the client for the statistics when the user is logged on.
    void RequestStats() override;
    // Stores an update of 100 or more once the statistics are known (set,
    // then store; the stored callback ends the work). An update below 100
    // has nothing to unlock and is done at once; one of 100 or more made
    // before the statistics arrived waits at the head of the queue.
    void StoreProgress(const std::string& name, float progress) override;

    void OnGamingCallback(int32_t id, const void* data) override;

    bool IsEnabled() const { return m_enabled != 0; }
    uint64_t GetGameId() const { return m_gameId; }

private:
    void OnStatsReceived(const plat::GamingStatsResult& result);
    void OnStatsStored(const plat::GamingStatsResult& result);

    plat::GamingClient* m_client;
    uint8_t m_enabled = 0;
    uint64_t m_gameId = 0;
};

class GamingPlatform : public GamingPlatformBase {
public:
    static constexpr const char* kName = "Windows Gaming Platform (tm)";

    // Starts the client, then makes the achievements service over it.
    explicit GamingPlatform(std::unique_ptr<plat::GamingClient> client);
    // Drops the service, then shuts the client down.
    ~GamingPlatform() override;

    // Reads the local user once; then always tells the achievements service
    // and the listener.
    void RefreshLocalPlayer() override;
    bool GetLocalPlayer(LocalPlayerRecord* out) override;
    GPAchievementsBase* GetAchievements() override { return m_achievements.get(); }
    const GPAchievementsBase* GetAchievements() const override { return m_achievements.get(); }
    // The achievements' update, then the client's callbacks.
    void Update(float dt) override;

    plat::GamingClient* GetClient() const { return m_client.get(); }
    // The current platform; null when there is none.
    static GamingPlatform* Get();

private:
    std::unique_ptr<plat::GamingClient> m_client;
    LocalPlayerRecord m_player;
    std::unique_ptr<GPAchievements> m_achievements;
};
