// The gaming platform as the game sees it: a local player and an
// achievements service, with a listener told when the local player is known.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class GPAchievementsBase;

// Told by the platform when its local player is known (true) and when its
// overlay closes.
class PlatformListener {
public:
    virtual ~PlatformListener() = default;
    virtual void OnPlatformEvent(bool flag) = 0;
    virtual void OnPlatformIdle() {}
    virtual void OnOverlayClosed() = 0;
};

struct LocalPlayerRecord {
    fString uniqueId;
    fString displayName;
    uint8_t flag = 0;
};

class GamingPlatformBase {
public:
    explicit GamingPlatformBase(const char* name) : m_name(name) {}
    virtual ~GamingPlatformBase() = default;
    GamingPlatformBase(const GamingPlatformBase&) = delete;
    GamingPlatformBase& operator=(const GamingPlatformBase&) = delete;

    virtual void RefreshLocalPlayer() = 0;
    // Copies the local player into out (when given); true when there is one.
    virtual bool GetLocalPlayer(LocalPlayerRecord* out) = 0;
    // Null when the platform has no achievements service.
    virtual GPAchievementsBase* GetAchievements() { return nullptr; }
    virtual const GPAchievementsBase* GetAchievements() const { return nullptr; }
    // Once a frame: the achievements service's Update when there is one.
    virtual void Update(float dt);

    const fString& GetName() const { return m_name; }
    PlatformListener* GetListener() const { return m_listener; }
    // Not owned; may be null.
    void SetListener(PlatformListener* listener) { m_listener = listener; }

private:
    fString m_name;
    PlatformListener* m_listener = nullptr;
};
