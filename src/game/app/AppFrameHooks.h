// What the frame step asks of modules that install themselves when they
// exist: the per-player game camera table, the light table's per-frame
// update and the animation module's end-of-frame wait. Until a module
// installs an implementation the null one answers no camera, updates no
// lights and waits for the animation module.
#pragma once
#include <cstdint>

struct f3dxCamera;

class AppFrameHooks {
public:
    virtual ~AppFrameHooks() = default;
    // The game camera of a player index; null when there is none.
    virtual const f3dxCamera* GetPlayerCamera(int32_t /*index*/) { return nullptr; }
    // LightTable::Update of the application's light table.
    virtual void UpdateLights(float /*dt*/, float /*rate*/, bool /*flag*/) {}
    // Returns once the animation jobs of the frame are finished (the
    // animation module's wait; nothing while the module is down).
    virtual void WaitForAnimate();

    static AppFrameHooks& Get();
    // Not owned; null puts the null hooks back.
    static void Install(AppFrameHooks* hooks);
};
