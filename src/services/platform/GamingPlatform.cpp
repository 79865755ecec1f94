/*
 * Binds the achievements service to the platform client's user statistics and keeps the local
 * player. The platform starts the client, builds GPAchievements over it and publishes itself for
 * Get. The service registers for the client's callbacks, which Update delivers through
 * RunCallbacks after the base update. Received statistics enable the service, refill its entries
 * and restart the queue, and each stored callback ends the head update. Teardown runs in reverse:
 * the service unregisters before the client shuts down.
 */
#include "services/platform/GamingPlatform.h"

#include "platform/gaming/LocalUser.h"

namespace {
GamingPlatform* g_gamingPlatform = nullptr;
}

GPAchievements::GPAchievements(GamingPlatform* owner, plat::GamingClient* client)
    : GPAchievementsBase(owner), m_client(client) {
    // Without a client the service stays disabled with game id 0, so an update of 100 or more
    // waits at the head of the queue.
    if (!m_client) return;
    m_gameId = m_client->GetAppID();
    m_client->RegisterCallback(plat::kGamingStatsReceived, this);
    m_client->RegisterCallback(plat::kGamingStatsStored, this);
    m_client->RegisterCallback(plat::kGamingAchievementStored, this);
}

GPAchievements::~GPAchievements() {
    if (!m_client) return;
    m_client->UnregisterCallback(plat::kGamingStatsReceived, this);
    m_client->UnregisterCallback(plat::kGamingStatsStored, this);
    m_client->UnregisterCallback(plat::kGamingAchievementStored, this);
}

void GPAchievements::RequestStats() {
    if (m_client && m_client->IsLoggedOn()) m_client->RequestCurrentStats();
}

void GPAchievements::StoreProgress(const std::string& name, float progress) {
    if (progress < 100.0f) {
        // Nothing to unlock: done at once, so later updates are not held.
        FirstUpdateDone();
        return;
    }
    if (!m_enabled || !m_client) return;  // retried when the statistics arrive
    // A name the client cannot keep, or a store it refuses, brings no
    // stored callback: the update is dropped rather than holding the queue.
    if (!m_client->SetAchievement(name.c_str()) || !m_client->StoreStats()) FirstUpdateDone();
}

void GPAchievements::OnGamingCallback(int32_t id, const void* data) {
    // The payload is cast by id; a null payload is ignored for every id.
    if (!data) return;
    if (id == plat::kGamingStatsReceived)
        OnStatsReceived(*static_cast<const plat::GamingStatsResult*>(data));
    else if (id == plat::kGamingStatsStored)
        OnStatsStored(*static_cast<const plat::GamingStatsResult*>(data));
    // kGamingAchievementStored: nothing to do.
}

void GPAchievements::OnStatsReceived(const plat::GamingStatsResult& result) {
    // Results for another game id, or a failed request, leave m_enabled as it was and the entries
    // untouched.
    if (result.gameId != m_gameId || result.result != plat::kGamingResultOK) return;
    m_enabled = 1;
    const uint32_t count = m_client->GetNumAchievements();
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = m_client->GetAchievementName(i);
        if (!name) continue;
        // operator[] adds any name the client lists that the game had not stored; the entry is
        // then overwritten from the client: progress 100 when achieved, else 0, and not reported.
        Entry& entry = m_entries[name];
        bool achieved = false;
        m_client->GetAchievement(name, &achieved);
        entry.complete = achieved ? 1 : 0;
        entry.progress = achieved ? 100.0f : 0.0f;
        entry.reported = 0;
    }
    // An unlock held before the statistics arrived is tried now.
    ClearBusy();
    ProcessQueue();
}

void GPAchievements::OnStatsStored(const plat::GamingStatsResult& result) {
    // Any stored result for this game, even a failed one, ends the head update, so the queue never
    // waits on it.
    if (result.gameId != m_gameId) return;
    FirstUpdateDone();
}

GamingPlatform::GamingPlatform(std::unique_ptr<plat::GamingClient> client)
    : GamingPlatformBase(kName), m_client(std::move(client)) {
    if (m_client) m_client->Init();
    m_achievements = std::make_unique<GPAchievements>(this, m_client.get());
    g_gamingPlatform = this;
}

GamingPlatform::~GamingPlatform() {
    // The service goes first so its destructor unregisters from a client that is still running.
    m_achievements.reset();
    if (m_client) m_client->Shutdown();
    // Cleared only while this is still the published platform, so a newer instance stays
    // reachable.
    if (g_gamingPlatform == this) g_gamingPlatform = nullptr;
}

GamingPlatform* GamingPlatform::Get() { return g_gamingPlatform; }

void GamingPlatform::RefreshLocalPlayer() {
    // The user is read only while no id is known; later calls keep the first name.
    if (m_player.uniqueId.IsEmpty()) {
        const std::string user = plat::LocalUserName();
        m_player.uniqueId = user.c_str();
        m_player.displayName = user.c_str();
        m_player.flag = 0;
    }
    // The achievements service is told before the listener.
    if (m_achievements) m_achievements->OnLocalPlayerChanged(true);
    if (PlatformListener* listener = GetListener()) listener->OnPlatformEvent(true);
}

bool GamingPlatform::GetLocalPlayer(LocalPlayerRecord* out) {
    if (out) *out = m_player;
    return !m_player.uniqueId.IsEmpty();
}

void GamingPlatform::Update(float dt) {
    GamingPlatformBase::Update(dt);
    if (m_client) m_client->RunCallbacks();
}
