// A scripted gaming-platform client: it answers from its fields, counts the
// calls made to it and lets a test post or deliver callbacks itself.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/gaming/GamingClient.h"

namespace testsupport {

class FakeGamingClient : public plat::GamingClient {
public:
    bool Init() override { ++inits; return true; }
    void Shutdown() override { ++shutdowns; }
    bool IsLoggedOn() override { return loggedOn; }
    uint32_t GetAppID() override { return appId; }
    // Counted; posts the statistics-received callback with result OK.
    bool RequestCurrentStats() override {
        ++statsRequests;
        PostStats(plat::kGamingStatsReceived, appId, plat::kGamingResultOK);
        return true;
    }
    uint32_t GetNumAchievements() override { return static_cast<uint32_t>(achievements.size()); }
    const char* GetAchievementName(uint32_t index) override {
        return index < achievements.size() ? achievements[index].first.c_str() : nullptr;
    }
    bool GetAchievement(const char* name, bool* achieved) override {
        for (const auto& a : achievements)
            if (a.first == name) {
                *achieved = a.second;
                return true;
            }
        *achieved = false;
        return false;
    }
    bool SetAchievement(const char* name) override {
        setCalls.push_back(name);
        return true;
    }
    bool StoreStats() override {
        ++stores;
        return true;
    }

    // Calls the registered sinks now.
    void Send(int32_t id, uint64_t gameId, int32_t result) {
        plat::GamingStatsResult data;
        data.gameId = gameId;
        data.result = result;
        Deliver(id, &data);
    }
    // Every client call counted so far.
    int Calls() const { return statsRequests + stores + static_cast<int>(setCalls.size()); }

    bool loggedOn = true;
    uint32_t appId = 77;
    std::vector<std::pair<std::string, bool>> achievements;
    int inits = 0;
    int shutdowns = 0;
    int statsRequests = 0;
    int stores = 0;
    std::vector<std::string> setCalls;
};

}  // namespace testsupport
