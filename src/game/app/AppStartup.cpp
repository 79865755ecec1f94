/*
 * Runs the application's start-up and shutdown one numbered step at a time. RunInitStep and
 * RunShutdownStep each switch on a step, do that step's set-up or teardown on the App, and ignore
 * steps they do not handle. Get hands out the installed step runner, or the default one until
 * Install gives another. The name tables label the steps, and ShutdownStepNeeds ties each shutdown
 * step to the init step whose work it undoes. Several init steps install global hooks and modules
 * that the matching shutdown steps remove again.
 */
#include "game/app/AppStartup.h"

#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStageSets.h"
#include "anim/track/frAnimDeferredFree.h"
#include "app/fInput.h"
#include "audio/AudioDevice.h"
#include "audio/data/SoundData.h"
#include "audio/data/SoundEffectDesc.h"
#include "core/kernel/fModuleRef.h"
#include "core/mem/fHeap.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResScopeSet.h"
#include "core/win/fWin32Utils.h"
#include "game/app/App.h"
#include "game/app/AppRender.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/BlobShadowRenderer.h"
#include "game/app/GameRenderWorld.h"
#include "game/app/RenderQuality.h"
#include "game/app/ScreenCapture.h"
#include "game/app/WebService.h"
#include "game/lang/PlatformProfile.h"
#include "game/manager/GameManager.h"
#include "game/objects/GameObjectWorld.h"
#include "game/res/GameResources.h"
#include "game/save/GameSaveManager.h"
#include "gui/particles/ParticleRenderBinding.h"
#include "gui/res/FontAuthored.h"
#include "gui/res/Sprite.h"
#include "gui/res/TextureRegion.h"
#include "gui/text/Text.h"
#include "lualib/ParticleEffectCache.h"
#include "lualib/world/ProfileTimer.h"
#include "objects/core/LuaGameObjectManager.h"
#include "model/res/frModel.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/trails/LuaTextureTrail3D.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dTexture.h"
#include "render/font/frFont.h"
#include "render/landscape/frLandscape.h"
#include "render/res/FragmentMaterial.h"
#include "render/res/Texture.h"
#include "script/frLua.h"
#include "services/language/Language.h"
#include "services/http/fHTTP.h"
#include "services/options/Options.h"
#include "services/platform/GamingPlatform.h"
#include "services/settings/AppPaths.h"

namespace {

// The runner Get returns while none is installed; Install(nullptr) goes back to it.
AppStartup  g_defaultSteps;
AppStartup* g_steps = nullptr;

// Each reference is paired across a start-up and a shutdown step through ModuleStartup and
// ModuleShutdown; the getters below hand the same objects to other code.
fModuleRef g_textRef;
fModuleRef g_debugChannelRef;
fModuleRef g_httpRef;

// Indexed by InitStep, so the entries must stay in the enum's order; the declared size makes a
// list longer than kInitStepCount fail to compile.
constexpr const char* kInitNames[AppStartup::kInitStepCount] = {
    "render quality", "base init", "screen orientation", "persistent settings", "start-up clear",
    "audio", "application paths", "resources", "input", "device resource types",
    "animation", "hit-check", "particles", "text", "script debug channel",
    "game resource types", "sprites, sounds and saves", "HTTP", "back buffers", "game manager",
    "language", "deferred animation free", "application heap", "effects", "trail pool",
    "blob shadows", "sun lights", "hide cursor", "validate heap", "gaming platform",
    "web-service request",
};
constexpr const char* kShutdownNames[AppStartup::kShutdownStepCount] = {
    "capture references", "gaming platform", "validate heap", "overlays",
    "game manager", "blob shadows", "trail pool", "render objects",
    "back buffers", "HTTP", "saves and sounds", "GUI", "game resource types",
    "particles", "script debug channel and text", "device resource types",
    "input and resources", "application paths", "animation stage handlers", "base shutdown",
};

// The game-object manager's pass for released animation blocks.
void FlushAnimBlocks() {
    // Does nothing when no scheduler exists, as after the saves-and-sounds shutdown step destroys
    // it.
    if (frAnimDeferredFree* scheduler = frAnimDeferredFree::Get()) scheduler->Flush();
}


// Takes (or gives back) the two references to the device's back buffer.
void HoldBackBuffers(App& app) {
    // Every slot takes its own reference to the same surface, so ReleaseBackBuffers releases once
    // per slot. With no device or no render target, every slot is set to null.
    f3dSurface* target = app.device ? app.device->GetRenderTarget(0) : nullptr;
    for (void*& held : app.backBuffers) {
        if (target) target->AddRef();
        held = target;
    }
}
void ReleaseBackBuffers(App& app) {
    for (void*& held : app.backBuffers) {
        // Clearing the slots makes a second release do nothing.
        if (held) static_cast<f3dSurface*>(held)->Release();
        held = nullptr;
    }
}

// Checks the calling thread's current heap under its lock.
void ValidateCurrentHeap() {
    fLockedHeap* heap = GetCurrentHeap();
    if (!heap) return;
    // Validate runs only while the heap's lock is held.
    heap->Lock();
    heap->Heap().Validate(0, true);
    heap->Unlock();
}

// The one start-up request to the web service; without a host no
// connection is made and nothing is sent. The reply is not used.
void SendTouchRequest(App& app) {
    const Options* options = Options::Get();
    const fString uuid = options ? options->GameUUID : fString();
    // Nothing is sent without options or with an empty host. The connection is kept in the App and
    // closed by the HTTP shutdown step.
    if (!options || options->WebServiceHost.CStr()[0] == '\0') return;
    WebService& service = WebService::Get();
    app.webConnection = service.Connect(options->WebServiceHost.CStr(), 80, false, 1048576);
    if (!app.webConnection) return;
    // The post's reply is not stored. A failed Connect leaves webConnection null, which the HTTP
    // shutdown step skips.
    service.Post(app.webConnection, MakeTouchPath(uuid).CStr(), nullptr, 60.0f);
}

}  // namespace

fModuleRef& GetTextModuleRef() { return g_textRef; }
fModuleRef& GetScriptDebugChannelModuleRef() { return g_debugChannelRef; }
fModuleRef& GetHttpModuleRef() { return g_httpRef; }

// Out-of-range steps get "?" instead of reading past the table.
const char* AppStartup::InitStepName(uint32_t step) { return step < kInitStepCount ? kInitNames[step] : "?"; }
const char* AppStartup::ShutdownStepName(uint32_t step) {
    return step < kShutdownStepCount ? kShutdownNames[step] : "?";
}

AppStartup::InitStep AppStartup::ShutdownStepNeeds(ShutdownStep step) {
    // One entry per shutdown step, in ShutdownStep order. The trail-pool shutdown is keyed to
    // kInitTrailPool. The device-resource shutdown, which also undoes the animation and hit-check
    // steps, is keyed to kInitHitcheck.
    static constexpr InitStep kNeeds[kShutdownStepCount] = {
        kInitEffects,              // capture references
        kInitGamingPlatform,       // gaming platform
        kInitRenderQuality,        // validate heap
        kInitGameManager,          // overlays
        kInitGameManager,          // game manager
        kInitBlobShadows,          // blob shadows
        kInitTrailPool,            // trail pool
        kInitEffects,              // render objects
        kInitStartupClear,         // back buffers and the start-up clear
        kInitHttp,                 // HTTP
        kInitSpritesSoundsSaves,   // saves, sounds and the block scheduler
        kInitRenderQuality,        // GUI
        kInitGameResourceTypes,    // game resource types
        kInitParticles,            // particles
        kInitScriptDebugChannel,   // script debug channel and text
        kInitHitcheck,             // device resource types, animation, hit-check
        kInitInput,                // input and resources
        kInitAppPaths,             // application paths
        kInitAnimation,            // animation stage handlers
        kInitBase,                 // base
    };
    // A step past the table maps to kInitRenderQuality.
    return step < kShutdownStepCount ? kNeeds[step] : kInitRenderQuality;
}

AppStartup& AppStartup::Get() { return g_steps ? *g_steps : g_defaultSteps; }
void AppStartup::Install(AppStartup* steps) { g_steps = steps; }

void AppStartup::RunInitStep(App& app, InitStep step) {
    switch (step) {
        case kInitRenderQuality: SetRenderQualityLevel(kSystemRenderQuality); break;
        // Calls the base class's Init directly, so no override in App is re-entered.
        case kInitBase: app.fApplication::Init(); break;
        case kInitSettings: app.LoadPersistentSettings(); break;
        // The back-buffers shutdown step deletes app.startupClear if it is still set.
        case kInitStartupClear: app.BeginStartupClear(); break;
        // Making the paths builds the save (working) folder from the
        // start-up folder.
        // Without a sound device the game runs silent; the result is not read.
        case kInitAudio: (void)Audio_InternalInitialise(); break;
        case kInitAppPaths: AppPaths::Create(GetCurrentFolder()); break;
        case kInitRes: ModuleStartup(GetResModuleRef(), [] { fRes::Init(); }); break;
        case kInitInput: ModuleStartup(GetInputModuleRef(), [] { fInput::Initialise(); }); break;
        case kInitDeviceResourceTypes:
            frModel::Initialise(app.device);
            Texture::RegisterType(app.device);
            frFont::RegisterModule(app.device, nullptr, 1216, 512, 1);
            frLandscape::RegisterType(app.device);
            break;
        case kInitParticles:
            InitParticleRenderer(app.device);
            // The game's back-ends are installed with the particle renderer; the particles
            // shutdown step uninstalls them before the renderer goes.
            AppSceneBackEnds::Install(&GameSceneBackEnds::Instance());
            break;
        case kInitHitcheck: Hitcheck2D::Register(); break;
        case kInitText: ModuleStartup(g_textRef, [] { Text::RegisterType(); }); break;
        case kInitScriptDebugChannel: ModuleStartup(g_debugChannelRef, [] { frLua::CreateDebugChannel(); }); break;
        case kInitGameResourceTypes:
            TextureRegion::RegisterType();
            FontAuthored::RegisterType();
            break;
        case kInitSpritesSoundsSaves:
            Sprite::RegisterType();
            BVAudio::Register();
            SoundEffectDesc::Initialise();
            GameSaveManager::Create();
            break;
        case kInitHttp: ModuleStartup(g_httpRef, [] { fHTTP::Initialise(); }); break;
        case kInitBackBuffers: HoldBackBuffers(app); break;
        case kInitGameManager:
            // The manager is created only when absent, so repeating the step keeps the existing
            // one; the clock hook is set either way.
            if (!app.gameManager) app.gameManager = new GameManager(0.033333335f, 0.125f);
            ProfileTimer::SetClockHook(&GameManager::GetFrameCounter);
            break;
        case kInitAnimation:
            if (!app.animStageHandlers) app.animStageHandlers = new frAnimImmediateStageHandlers();
            // frAnim::Init runs on every call. The stage handlers stay in the App until the
            // stage-handlers shutdown step deletes them.
            frAnim::Init(app.animStageHandlers);
            break;
        case kInitAnimDeferredFree:
            frAnimDeferredFree::Create();
            // The game-object manager gets FlushAnimBlocks, which reaches the scheduler created on
            // the line before.
            LuaGameObjectManager::SetDeferredFreeFlush(&FlushAnimBlocks);
            break;
        case kInitLanguage:
            PlatformProfile::Select(PlatformProfile::kStartupId);
            GameLanguages::BuildFromProfile();
            Language::SelectAtStartup();
            break;
        // The application heap is the block scheduler's: one fixed 512 KiB
        // range in the arena, where the blocks' slots can name it.
        case kInitAppHeap:
            // Does nothing if the deferred-free step has not created the scheduler.
            if (frAnimDeferredFree* scheduler = frAnimDeferredFree::Get()) scheduler->InitHeap(0x80000);
            break;
        case kInitEffects:
            // The game's render world is installed before SetupEffects, so the set-up reaches it
            // instead of the null world.
            AppRenderWorld::Install(&GameRenderWorld::Instance());
            app.SetupEffects(GetRenderQualityLevel());
            break;
        // After the effect set-up installed the scene and the material kind.
        case kInitTrailPool: LuaTextureTrail3D::CreatePool(app.device, GetGameResourceScope()); break;
        case kInitBlobShadows:
            // Created only once. It is given the address of app.mainCamera and is deleted by the
            // blob-shadows shutdown step.
            if (!app.blobShadows)
                app.blobShadows =
                    new BlobShadowRenderer(app.device, app.effectSet, app.defaultRenderTarget, &app.mainCamera, 0);
            break;
        case kInitSunLights: app.CreateSunLights(); break;
        case kInitHideCursor: fWin32Utils::ShowMouseCursor(false); break;
        case kInitValidateHeap: ValidateCurrentHeap(); break;
        case kInitGamingPlatform: {
            // An existing platform is kept. A new one reports to the App as its listener and stays
            // with it until the gaming-platform shutdown step deletes it.
            if (app.GetGamingPlatform()) break;
            auto* platform = new GamingPlatform(plat::MakeGamingClient());
            platform->SetListener(&app);
            app.SetGamingPlatform(platform);
            break;
        }
        case kInitWebServiceRequest: SendTouchRequest(app); break;
        default: break;  // modules not present yet
    }
}

void AppStartup::RunShutdownStep(App& app, ShutdownStep step) {
    switch (step) {
        case kShutdownGameManager:
            // Removes the clock hook from the game-manager start-up step before deleting the
            // manager; the null pointer left behind lets the step run again.
            ProfileTimer::SetClockHook(nullptr);
            delete app.gameManager;
            app.gameManager = nullptr;
            break;
        case kShutdownGamingPlatform:
            // Deleting a null platform does nothing, so this step also holds when the platform
            // step never ran.
            delete app.GetGamingPlatform();
            app.SetGamingPlatform(nullptr);
            break;
        case kShutdownValidateHeap: ValidateCurrentHeap(); break;
        // Before the render objects go with the scene and the manager.
        case kShutdownTrailPool: LuaTextureTrail3D::DestroyPool(); break;
        case kShutdownBlobShadows:
            delete app.blobShadows;
            app.blobShadows = nullptr;
            break;
        case kShutdownRenderObjects:
            app.ReleaseRenderObjects();
            // Uninstalls only if the game's world is still the installed one, leaving any other
            // installed world in place.
            if (&AppRenderWorld::Get() == &GameRenderWorld::Instance()) AppRenderWorld::Install(nullptr);
            break;
        case kShutdownCaptureReferences:
            // The capture is freed here too, so repeated runs leak nothing.
            if (app.screenCapture) app.screenCapture->ReleaseReferences();
            // Uninstalled only when this capture is the installed one.
            if (ScreenCapture::Get() == app.screenCapture) ScreenCapture::Install(nullptr);
            delete app.screenCapture;
            app.screenCapture = nullptr;
            break;
        case kShutdownOverlays:
            // Slot 0; the game manager's teardown unloads every slot.
            OverlaySet::Unload(0);
            break;
        case kShutdownBackBuffers:
            ReleaseBackBuffers(app);
            delete app.startupClear;  // only left when no game frame ran
            app.startupClear = nullptr;
            break;
        case kShutdownHttp:
            // The web connection is closed before the HTTP module shuts down, and the pointer is
            // cleared so a second run skips it.
            if (app.webConnection) WebService::Get().Close(app.webConnection);
            app.webConnection = nullptr;
            ModuleShutdown(g_httpRef, [] { fHTTP::Shutdown(); });
            break;
        case kShutdownSavesSounds:
            GameSaveManager::Destroy();
            SoundEffectDesc::Shutdown();
            BVAudio::Unregister();
            // The flush hook is removed before the scheduler it reaches is destroyed, which also
            // undoes the deferred-free start-up step.
            LuaGameObjectManager::SetDeferredFreeFlush(nullptr);
            frAnimDeferredFree::Destroy();
            break;
        case kShutdownGameResourceTypes:
            // Unregisters in the reverse of the registration order across the two start-up steps.
            Sprite::UnregisterType();
            FontAuthored::UnregisterType();
            TextureRegion::UnregisterType();
            break;
        case kShutdownParticles:
            // Uninstalling first makes Get fall back to the null back-ends while the particle
            // renderer shuts down.
            AppSceneBackEnds::Install(nullptr);
            ShutdownParticleRenderer();
            ParticleEffectCache::Clear();
            break;
        case kShutdownScriptDebugChannelAndText:
            // Reverse of start-up, where text started before the debug channel.
            ModuleShutdown(g_debugChannelRef, [] { frLua::DestroyDebugChannel(); });
            ModuleShutdown(g_textRef, [] { Text::UnregisterType(); });
            break;
        case kShutdownDeviceResourceTypes:
            // This one step undoes parts of the hit-check, device-resource and animation start-up
            // steps.
            Hitcheck2D::Unregister();
            frFont::UnregisterModule();
            frLandscape::UnregisterType();
            frAnim::Shutdown();
            frModel::Shutdown();
            FragmentMaterial::UnregisterType();
            Texture::UnregisterType();
            break;
        case kShutdownInputAndRes:
            // Input goes before resources, the reverse of their start-up order.
            ModuleShutdown(GetInputModuleRef(), [] { fInput::Shutdown(); });
            ModuleShutdown(GetResModuleRef(), [] { fRes::Shutdown(); });
            break;
        case kShutdownAppPaths: AppPaths::Destroy(); break;
        case kShutdownAnimStageHandlers:
            // These are the handlers given to frAnim::Init; frAnim::Shutdown is called in the
            // device-resource step.
            delete app.animStageHandlers;
            app.animStageHandlers = nullptr;
            break;
        case kShutdownBase:
            // Calls the base class's Shutdown directly, matching the base init step.
            app.fApplication::Shutdown();
            break;
        default: break;  // modules not present yet
    }
}
