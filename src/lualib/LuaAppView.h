// What the script library sees of the application: the operations the
// scripts call on the application's objects (its light table, the game data
// record, the settings, the gaming platform). The application installs
// itself while it exists; without it the calls do nothing.
#pragma once
#include <cstdint>
#include <span>

class GamingPlatformBase;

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

    // ---- Saves, settings and the gaming platform ----------------------------
    // The game data record's snapshot block (kSnapshotSize bytes) and its
    // working record w, 1 to 3 (kSnapshotRecordSize bytes); empty without a
    // record or for another w.
    virtual std::span<uint8_t> GetSaveSnapshot() { return {}; }
    virtual std::span<uint8_t> GetWorkingSnapshot(int32_t /*w*/) { return {}; }
    // The save manager's autosave of the snapshot.
    virtual void Autosave() {}
    // The three persistent settings: each setter stores and writes through.
    virtual void SetControlMethod(int32_t /*value*/) {}
    virtual void SetSlowMotionLevel(int32_t /*value*/) {}
    virtual void SetDPadPosition(int32_t /*value*/) {}
    virtual int32_t GetControlMethod() { return 0; }
    virtual int32_t GetSlowMotionLevel() { return 0; }
    virtual int32_t GetDPadPosition() { return 0; }
    // Named preferences (a null name is the unnamed value); Get answers
    // false and leaves *value alone when there is none.
    virtual void SetNamedPreference(const char* /*name*/, uint32_t /*value*/) {}
    virtual bool GetNamedPreference(const char* /*name*/, uint32_t* /*value*/) { return false; }
    virtual void OpenAchievementsGui() {}
    // Null when there is none.
    virtual GamingPlatformBase* GetGamingPlatform() { return nullptr; }

    // Render quality: the level the application set at start-up (0 from a
    // view that has none).
    virtual int GetRenderQualityLevel() { return 0; }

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

    // ---- Game flow, frame rate, movies and overlays -------------------------
    // Clears the application's running flag: the main loop ends after the
    // current frame.
    virtual void Quit() {}
    // The photo-mode flag.
    virtual void SetPhotoMode(bool /*on*/) {}
    // The suspended flag; reading clears it.
    virtual bool TakeHasBeenSuspended() { return false; }
    // One more (true) or one fewer (false) full-frame-rate request.
    virtual void RequestFullFrameRate(bool /*on*/) {}
    // Removes the fire light from the scene light table.
    virtual void ClearFireLight() {}
    // Movies. Without a movie player no file can play, starting does
    // nothing and the playback counts as done.
    virtual bool CanPlayMovieFile(const char* /*name*/) { return false; }
    virtual void PlayMovieFile(const char* /*name*/, bool /*flag*/, int32_t /*value*/, int32_t /*colour*/) {}
    virtual void StopMoviePlayback() {}
    virtual bool IsMoviePlaybackDone() { return true; }
    virtual void NotifySplashMovieFinished() {}
    // Overlay slots: loads the named overlay package into a slot (an empty
    // name unloads it), or unloads a slot.
    virtual void LoadOverlay(uint32_t /*slot*/, const char* /*name*/) {}
    virtual void UnloadOverlay(uint32_t /*slot*/) {}

protected:
    ~LuaAppView() = default;
};
