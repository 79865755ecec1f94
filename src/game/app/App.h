// The game's application: the kit application filled with the game. It is
// made on the stack of BrisvellMain, run once (Init, MainLoop, Shutdown)
// and destroyed. It owns what lives for the whole run (the game manager,
// the render pipeline and its nodes, the light table, the movie player, the
// gaming platform) and the three persistent settings.
#pragma once
#include "game/app/AppStartup.h"
#include <cstdint>

#include "app/fApplication.h"
#include "core/str/fString.h"
#include "render/f3d/f3dColour.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "services/platform/GamingPlatformBase.h"

class GameManager;
class frAnimImmediateStageHandlers;
class GamingPlatform;
struct DOFOverride;
struct FogOverride;
struct BloomOverride;
class fResScopeSet;
class fFragmentRenderLayer;
class frFontRenderer;
class ScreenCapture;
struct AppRenderObjects;
class LightTable;
class fMovie2PlayerBase;
class f3dTexture;
class BlobShadowRenderer;
class SpriteEffect;

// The render pipeline's client: the layer asks it to draw each active view
// while it prepares, and tells it when a scene node begins to draw.
class RenderLayerClient : public fFragmentLayerClient {
public:
    virtual void DrawSceneView(fRenderView* /*view*/) {}
    virtual void OnNodeExecute(fFragmentNode* /*node*/) {}
    void CullAndSubmit(fRenderView* view) override { DrawSceneView(view); }
    void BeginNode(fFragmentNode* node) override { OnNodeExecute(node); }
};

// An interface with one operation that nothing calls.
class AppUnusedListener {
public:
    virtual ~AppUnusedListener() = default;
    virtual void OnUnused() {}
};

class App : public fApplication, public RenderLayerClient, public PlatformListener, public AppUnusedListener {
public:
    static constexpr const char* kName = "BrisvellMobile";

    App();
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Every start-up step in order, then every shutdown step in order
    // (AppStartup); none stops the sequence.
    void Init() override;
    void Shutdown() override;
    // The frame step: the main camera from the player of view 0, the game
    // manager's frame, the lights, the platform, then the full-rate hold
    // and the frame mode it picks.
    void Update(float dt) override;
    // While the start-up clear context exists every frame ends white; the
    // first frame after the play mode started the game releases it.
    void EndRender() override;
    // Begins the base's frame; when that succeeds, sets the blur ranges of
    // the play mode's depth-of-field override and the cameras of the
    // render nodes from the main camera.
    bool BeginRender() override;
    // The render step: the frame's post-effect settings, lights and
    // landscapes, the layer's preparation, then the pipeline (or the frozen
    // screen capture).
    void Render() override;
    // The effect set-up at the given render quality level, and its release
    // at shutdown. Without a device only the game-object manager is made.
    void SetupEffects(int32_t quality);
    void ReleaseRenderObjects();
    // Undoes SetupEffects for a caller that lent the app its own device and
    // effect pool (tests, benchmarks), as the shutdown's render steps do: the
    // render objects, the screen capture, with `unregisterMaterialType` the
    // fragment material type too, and the app's device and pool pointers
    // (releasing those stays the caller's).
    void ReleaseEffects(bool unregisterMaterialType);
    // "gPerPlatformBrightness" of the pipeline's global constants to 1.0.
    void SetPerPlatformBrightness();
    void CreatePostEffectSettings();
    // The ambient colours and the three sun lights of the light table.
    void CreateSunLights();
    // The light table's ambient scale (negative: its start value); nothing
    // without a light table.
    void SetSHLightingData(float value);
    // Installs this application as the script library's view of it (false
    // withdraws it when it is this one's).
    void AttachLuaView(bool on);
    // Both from the current play mode's override; nothing without one.
    void UpdateDistanceFog();
    void UpdateGlare();
    // What the two steps write from an override.
    void ApplyFogOverride(const FogOverride& fog);
    void ApplyBloomOverride(const BloomOverride& bloom);
    // RenderLayerClient
    void DrawSceneView(fRenderView* view) override;
    void OnNodeExecute(fFragmentNode* node) override;
    // The subgame's post-effect callbacks, per view, once the post-effect
    // nodes have drawn (the GUI node runs them before its GUI pass).
    void RunPostEffectCallbacks();
    // The GUI pass: the screen capture's update, the subgame's 2D objects
    // and GUI callbacks, the sprite effect and the GUI renderer's flush.
    void RunGuiPass();
    void PreFrame() override {}
    // Waits for the animation jobs of the frame.
    void PostFrame() override;
    // Alt+Enter keeps the window mode.
    void ToggleFullscreen() override {}
    virtual void OnSuspend();
    virtual void OnUnusedAppSlot() {}

    // The current application as an App; null when there is none.
    static App* Get();

    // Persistent settings: read once at start-up; each setter writes its
    // value through at once.
    void LoadPersistentSettings();
    void SetControlMethod(int32_t value);
    void SetSlowMotionLevel(int32_t value);
    void SetDPadPosition(int32_t value);
    int32_t GetControlMethod() const { return controlMethod; }
    int32_t GetSlowMotionLevel() const { return slowMotionLevel; }
    int32_t GetDPadPosition() const { return dPadPosition; }
    // Named DWORD values of the settings key; a null name is the unnamed
    // value. Get leaves *value alone and answers false when there is none.
    void SetNamedPreference(const char* name, uint32_t value);
    bool GetNamedPreference(const char* name, uint32_t* value) const;

    void NotifySplashMovieFinished();

    // Movies, by the scripts' names: "Videos/" + name + "_43.wmv" when the
    // display aspect is below the square root of 2, else "_32.wmv"; ".wmv"
    // when that file does not exist. A name that would leave the folder (a
    // ".." component, a leading separator, a drive) names no file: the
    // result is empty.
    static fString MovieFileName(const char* name, float aspect);
    // True when the chosen file exists.
    bool CanPlayMovieFile(const char* name) const;
    // Nothing while a movie is held; otherwise makes the player, keeps the
    // fit mode and the background colour of the index, opens the file and
    // makes the player's resources.
    void PlayMovieFile(const char* name, bool unused, int32_t fitMode, int32_t colourIndex);
    // Pauses a held movie; the next render steps finish and delete it.
    void StopMoviePlayback();
    bool IsMoviePlaybackDone() const { return moviePlayer == nullptr; }
    // The render step's movie step: a finished movie is finished, closed and
    // deleted; a ready one starts; a playing one's frame is drawn; a movie
    // no longer playing is marked finished.
    void RunMovieStep();
    // The frame through the GUI system's renderer on the display's GUI
    // frame: fit 4 stretches, 3 covers (centred, the overflow cut by the
    // screen), any other fits inside, centred, over a background quad.
    void DrawMovieFrame(f3dTexture* frame);
    // The background colours by script index; 0xFF000000 for any other.
    static f3dColour MovieBackgroundColour(int32_t index);
    // Opens the platform's achievements; while an overlay it opened is
    // shown, the music and the sound effects are paused.
    void OpenAchievementsGui();

    // PlatformListener
    void OnPlatformEvent(bool flag) override;
    void OnOverlayClosed() override;

    // The has-been-suspended flag: set by OnSuspend, read and cleared by
    // scripts. The photo-mode flag: set by scripts, read by the render step.
    static bool TakeHasBeenSuspended();
    static bool HasBeenSuspended();
    static void SetPhotoMode(bool on);
    static bool IsPhotoMode();

    GamingPlatform* GetGamingPlatform() const { return gamingPlatform; }
    // Made by the start-up step and deleted by the shutdown step.
    void SetGamingPlatform(GamingPlatform* platform) { gamingPlatform = platform; }

    uint32_t fullRateRequests = 0;
    fResScopeSet* mainScope = nullptr;
    frFontRenderer* fontRenderers[2] = {nullptr, nullptr};
    f3dxCamera mainCamera;
    f3dxCamera initialCamera;
    void* backBuffers[2] = {nullptr, nullptr};
    fFragmentRenderLayer* renderLayer = nullptr;
    // The pipeline's nodes, view, effects and settings (AppRender.h).
    AppRenderObjects* render = nullptr;
    GameManager* gameManager = nullptr;
    LightTable* lightTable = nullptr;
    void* levelList = nullptr;
    void* gameObjectManager = nullptr;
    SpriteEffect* spriteEffect = nullptr;
    frAnimImmediateStageHandlers* animStageHandlers = nullptr;
    GamingPlatform* gamingPlatform = nullptr;
    ScreenCapture* screenCapture = nullptr;
    float fullRateHold = 0.0f;
    float frameTime = 0.0f;  // the time Update received this frame
    fMovie2PlayerBase* moviePlayer = nullptr;
    uint8_t movieFinished = 0;
    int32_t movieFitMode = 0;
    f3dColour movieBackground{0};
    float renderScale = 1.0f;
    uint8_t highResGui = 0;
    void* webConnection = nullptr;
    int32_t controlMethod = 0;
    int32_t slowMotionLevel = 1;
    int32_t dPadPosition = 1;
    BlobShadowRenderer* blobShadows = nullptr;
    // Keeps the screen white until the first game screen is ready.
    struct StartupClear {
        f3dDevice* device = nullptr;
        f3dSurface* held = nullptr;
    };
    StartupClear* startupClear = nullptr;
    // How many start-up steps ran: fewer than all when a quit signal ended
    // start-up early, and then Shutdown skips the steps that would take
    // down what was never made.
    uint32_t initStepsRun = AppStartup::kInitStepCount;

private:
public:
    // Makes the start-up clear context and shows one white image (begin,
    // clear, end, present). Without a device the context has nothing to
    // clear and no image is shown.
    void BeginStartupClear();
    // Clears colour, depth and stencil to opaque white, holding a reference
    // to the current render target meanwhile; nothing without a device.
    static void ClearWhite(f3dDevice* device);

    // Copies a player's game camera into the main camera, making its
    // orientation orthonormal on the way (forward normalised, right from
    // up x forward, up from forward x right), then the position and the
    // field of view; the main camera's matrices are marked for rebuilding.
    void CopyPlayerCamera(const f3dxCamera& player);

    // The near blur is on for an enabled override whose near end lies below
    // its near start, the far blur for one whose far start lies below its
    // far end.
    static void ApplyDepthOfField(const DOFOverride& override);

protected:
    // True once the play mode has advanced its subgame in the running phase.
    virtual bool HasGameStarted() const;

private:
    // Copies the game camera of the current play mode's player of view 0
    // into the main camera; without a play mode, subgame or camera the main
    // camera keeps its value.
    void UpdateMainCamera();
    // Counts the hold down (or fills it while a request is raised) and sets
    // the frame mode, 1 while held and 3 after, when that state changes and
    // in the first frame.
    void UpdateFullRateHold(float dt);

    int8_t m_fullRateState = -1;  // -1 before the first frame, else 1 held / 0 not
};

// Makes the application on its stack, runs it and returns 0 whatever Run
// did; *startupFailed (when given) tells whether start-up failed.
int BrisvellMain(bool* startupFailed = nullptr);
