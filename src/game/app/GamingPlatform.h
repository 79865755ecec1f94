// What the application asks of the gaming-platform services (the local
// player and the achievements overlay). The services module installs its
// object into the application; until then the application has none and
// every operation that needs one does nothing.
#pragma once

class GPAchievements {
public:
    virtual ~GPAchievements() = default;
    virtual void ShowOverlay() = 0;
    virtual void RequestStats() = 0;
};

// Told by the platform when its services come up (true) and when its
// overlay closes.
class PlatformListener {
public:
    virtual ~PlatformListener() = default;
    virtual void OnPlatformEvent(bool flag) = 0;
    virtual void OnPlatformIdle() {}
    virtual void OnOverlayClosed() = 0;
};

class GamingPlatform {
public:
    virtual ~GamingPlatform() = default;
    virtual void RefreshLocalPlayer() = 0;
    // The local player's record; read for its side effect of refreshing it.
    virtual const void* GetLocalPlayer() = 0;
    // Null when the platform has no achievements service.
    virtual GPAchievements* GetAchievements() = 0;
    // The platform's per-frame callbacks.
    virtual void Update(float /*dt*/) {}
};
