// What the script library sees of the application: the operations the
// scripts call on the application's objects (its light table). The
// application installs itself while it exists; without it the calls do
// nothing.
#pragma once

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

    // Render quality: the level the application set at start-up (0 from a
    // view that has none).
    virtual int GetRenderQualityLevel() { return 0; }

protected:
    ~LuaAppView() = default;
};
