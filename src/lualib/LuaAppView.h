// What the script library sees of the application: the operations the
// scripts call on the application's objects (its light table). The
// application installs itself while it exists; without it the calls do
// nothing.
#pragma once

class Level;
class SharedPhyWorld;

class LuaAppView {
public:
    // The installed view; null when none.
    static LuaAppView* Get();
    // Installs a view (null withdraws it); not owned.
    static void Install(LuaAppView* view);

    // The fire light on at (x, y) of position (made on demand), or off.
    virtual void UpdateFireLight(bool on, const float* position) = 0;
    // The light table's ambient scale; negative selects its start value.
    virtual void SetSHLightingData(float value) = 0;

    // Levels: the level library makes and releases its current level
    // through these; the level stays opaque here. Without an application
    // no level is made.
    // A new level (name, the 16 friction scales or null, extra text or
    // null), using the given world or making its own when it has collision.
    virtual Level* LoadLevel(const char* /*name*/, SharedPhyWorld* /*world*/, const float* /*values*/,
                             const char* /*extra*/) {
        return nullptr;
    }
    // Releases and frees the level.
    virtual void ReleaseLevel(Level* /*level*/) {}
    // The level's physics world; null when it has none.
    virtual SharedPhyWorld* GetLevelWorld(Level* /*level*/) { return nullptr; }
    virtual void SetLevelWinter(Level* /*level*/, bool /*winter*/) {}
    virtual void SetLevelSceneModel(Level* /*level*/, const char* /*model*/) {}

protected:
    ~LuaAppView() = default;
};
