// The application's side of the scene lighting: the sun lights and ambient
// colours made at start-up, and the scripts' ambient scale.
#include <new>

#include "game/app/App.h"
#include "game/app/RenderQuality.h"
#include "game/level/Level.h"
#include "game/light/LightTable.h"
#include "game/res/GameResources.h"
#include "game/util/GameUtil.h"
#include "game/save/GameSaveManager.h"
#include "game/save/SaveSnapshot.h"
#include "services/platform/GamingPlatform.h"
#include "lualib/LuaAppView.h"
#include "render/f3d/f3dColour.h"

namespace {

// One directional light to add at start-up: its direction (w is set to 0 when added), its RGB
// colour, whether it casts a shadow, and the light-table slot it goes into.
struct AppSunLight {
    const char* name;
    float direction[3];
    float colour[3];
    bool castsShadow;
    uint32_t slot;
};

// The alpha every sun's colour is built with; all three entries share it.
constexpr float kAppSunAlpha = 1.6666666f;

// The first entry is the shadow-casting sun in slot 0; the other two are dimmer, cast no shadow
// and share slot 1.
const AppSunLight kAppSunLights[3] = {
    {"Sun", {-0.102948f, -0.883104f, 0.457744f}, {0.6f, 0.558f, 0.42f}, true, 0},
    {"Sun01", {0.395067f, -0.872287f, -0.288161f}, {0.1f, 0.093f, 0.07f}, false, 1},
    {"Sun02", {-0.102948f, -0.674676f, 0.7309f}, {0.1f, 0.093f, 0.07f}, false, 1},
};

// Turns a table entry into the vector and colour the light table takes; table must be non-null.
void AddAppSunLight(LightTable* table, const AppSunLight& sun) {
    const Vector4 direction(sun.direction[0], sun.direction[1], sun.direction[2], 0.0f);
    const f3dColour colour = f3dColour::FromRGBA(sun.colour[0], sun.colour[1], sun.colour[2], kAppSunAlpha);
    table->AddDirectionalLight(sun.name, direction, colour, sun.castsShadow, sun.slot);
}

// The scripts' view of the application: its light table.
class AppLuaView final : public LuaAppView {
public:
    // position must point to at least three floats; nothing happens while no app or light table is
    // attached.
    void UpdateFireLight(bool on, const float* position) override {
        if (app && app->lightTable) app->lightTable->UpdateFireLight(on, Vector4(position[0], position[1], position[2]));
    }
    void SetSHLightingData(float value) override {
        if (app) app->SetSHLightingData(value);
    }

    // ---- Saves, settings and the gaming platform ----------------------------
    std::span<uint8_t> GetSaveSnapshot() override {
        // The whole snapshot as a span of kSnapshotSize bytes, or an empty span when no record
        // exists.
        GameDataRecord* record = GameDataRecord::Get();
        return record ? std::span<uint8_t>(record->Snapshot(), kSnapshotSize) : std::span<uint8_t>();
    }
    std::span<uint8_t> GetWorkingSnapshot(int32_t w) override {
        GameDataRecord* record = GameDataRecord::Get();
        // w counts from 1, so a w of 1 asks for working record 0; a w below 1, or a missing
        // record, gives an empty span.
        uint8_t* working = record && w >= 1 ? record->WorkingRecord(uint32_t(w - 1)) : nullptr;
        return working ? std::span<uint8_t>(working, kSnapshotRecordSize) : std::span<uint8_t>();
    }
    void Autosave() override { GameSaveManager::Autosave(); }
    void SetControlMethod(int32_t value) override {
        if (app) app->SetControlMethod(value);
    }
    void SetSlowMotionLevel(int32_t value) override {
        if (app) app->SetSlowMotionLevel(value);
    }
    void SetDPadPosition(int32_t value) override {
        if (app) app->SetDPadPosition(value);
    }
    int32_t GetControlMethod() override { return app ? app->GetControlMethod() : 0; }
    int32_t GetSlowMotionLevel() override { return app ? app->GetSlowMotionLevel() : 0; }
    int32_t GetDPadPosition() override { return app ? app->GetDPadPosition() : 0; }
    void SetNamedPreference(const char* name, uint32_t value) override {
        if (app) app->SetNamedPreference(name, value);
    }
    bool GetNamedPreference(const char* name, uint32_t* value) override {
        return app && app->GetNamedPreference(name, value);
    }
    void OpenAchievementsGui() override {
        if (app) app->OpenAchievementsGui();
    }
    GamingPlatformBase* GetGamingPlatform() override { return app ? app->GetGamingPlatform() : nullptr; }

    // Render quality.
    int GetRenderQualityLevel() override { return app ? ::GetRenderQualityLevel() : 0; }

    // Levels.
    Level* LoadLevel(const char* name, SharedPhyWorld* world, const float* values, const char* extra) override {
        // Nothrow new gives null instead of throwing when allocation fails, so callers must check
        // the result.
        return new (std::nothrow) Level(name, Level::GetStringMap(), world, values, extra);
    }
    void ReleaseLevel(Level* level) override {
        // A null level is ignored; the level's own release runs before its memory is freed.
        if (!level) return;
        level->Release();
        delete level;
    }
    SharedPhyWorld* GetLevelWorld(Level* level) override { return level ? level->GetWorld() : nullptr; }
    void SetLevelWinter(Level* level, bool winter) override {
        if (level) level->SetWinter(winter);
    }
    void SetLevelSceneModel(Level* level, const char* model) override {
        if (level) level->SetSceneModel(model);
    }

    // Game flow, frame rate, movies and overlays.
    void Quit() override {
        // Clearing running is the whole quit request; nothing else is torn down here.
        if (app) app->running = false;
    }
    void SetPhotoMode(bool on) override { App::SetPhotoMode(on); }
    bool TakeHasBeenSuspended() override { return App::TakeHasBeenSuspended(); }
    void RequestFullFrameRate(bool on) override { ::RequestFullFrameRate(on); }
    void ClearFireLight() override {
        if (app && app->lightTable) app->lightTable->ClearFireLight();
    }
    bool CanPlayMovieFile(const char* name) override { return app && app->CanPlayMovieFile(name); }
    void PlayMovieFile(const char* name, bool flag, int32_t fitMode, int32_t colour) override {
        if (app) app->PlayMovieFile(name, flag, fitMode, colour);
    }
    void StopMoviePlayback() override {
        if (app) app->StopMoviePlayback();
    }
    // With no app attached, playback counts as done.
    bool IsMoviePlaybackDone() override { return !app || app->IsMoviePlaybackDone(); }
    void NotifySplashMovieFinished() override {
        if (app) app->NotifySplashMovieFinished();
    }
    void LoadOverlay(uint32_t slot, const char* name) override { OverlaySet::Load(slot, name); }
    void UnloadOverlay(uint32_t slot) override { OverlaySet::Unload(slot); }

    // Set and cleared by App::AttachLuaView; the forwarders that reach the app check it and answer
    // defaults while it is null.
    App* app = nullptr;
};

// The single view instance the scripts reach once AttachLuaView installs it.
AppLuaView g_appLuaView;

}  // namespace

void App::CreateSunLights() {
    if (!lightTable) return;
    const float grey034[4] = {0.34f, 0.34f, 0.34f, 1.0f};
    const float grey04[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    lightTable->SetAmbient(grey034, 0);
    AddAppSunLight(lightTable, kAppSunLights[0]);
    lightTable->SetAmbient(grey04, 1);
    AddAppSunLight(lightTable, kAppSunLights[1]);
    AddAppSunLight(lightTable, kAppSunLights[2]);
}

// Scales the ambient lighting through the light table; ignored when there is none.
void App::SetSHLightingData(float value) {
    if (lightTable) lightTable->SetAmbientScale(value);
}

// Attaching always points the view at this app; detaching clears it only if this app is the one
// attached, so another app's view is left in place.
void App::AttachLuaView(bool on) {
    if (on) {
        g_appLuaView.app = this;
        LuaAppView::Install(&g_appLuaView);
    } else if (g_appLuaView.app == this) {
        g_appLuaView.app = nullptr;
        LuaAppView::Install(nullptr);
    }
}
