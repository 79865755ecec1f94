// The application's start-up and shutdown steps, in their fixed order:
// resource types are registered before anything loads resources, the
// device exists before any module takes device resources, and the game
// manager exists before the effect set-up. No step stops the sequence on a
// failure; a module that did not start leaves its objects missing.
//
// Each step runs through RunInitStep / RunShutdownStep, so a test can
// record the order by overriding them and forwarding here. Steps for
// modules that have no home yet (audio, models, landscapes, fonts,
// animation, hit-check, sounds, render set-up, trails,
// lights, gaming platform, GUI, capture)
// do nothing until those modules install themselves.
#pragma once
#include <cstdint>

class App;

class AppStartup {
public:
    enum InitStep : uint32_t {
        kInitRenderQuality, kInitBase, kInitScreenOrientation, kInitSettings, kInitStartupClear,
        kInitAudio, kInitAppPaths, kInitRes, kInitInput, kInitDeviceResourceTypes,
        kInitAnimation, kInitHitcheck, kInitParticles, kInitText, kInitScriptDebugChannel,
        kInitGameResourceTypes, kInitSpritesSoundsSaves, kInitHttp, kInitBackBuffers, kInitGameManager,
        kInitLanguage, kInitAnimDeferredFree, kInitAppHeap, kInitEffects, kInitTrailPool,
        kInitBlobShadows, kInitSunLights, kInitHideCursor, kInitValidateHeap, kInitGamingPlatform,
        kInitWebServiceRequest,
        kInitStepCount
    };
    enum ShutdownStep : uint32_t {
        kShutdownCaptureReferences, kShutdownGamingPlatform, kShutdownValidateHeap, kShutdownOverlays,
        kShutdownGameManager, kShutdownBlobShadows, kShutdownTrailPool, kShutdownRenderObjects,
        kShutdownBackBuffers, kShutdownHttp, kShutdownSavesSounds, kShutdownGui, kShutdownGameResourceTypes,
        kShutdownParticles, kShutdownScriptDebugChannelAndText, kShutdownDeviceResourceTypes,
        kShutdownInputAndRes, kShutdownAppPaths, kShutdownAnimStageHandlers, kShutdownBase,
        kShutdownStepCount
    };

    static const char* InitStepName(uint32_t step);
    // The last start-up step whose work a shutdown step takes down: after a
    // start-up cut short before it, the shutdown step is skipped.
    static InitStep ShutdownStepNeeds(ShutdownStep step);
    static const char* ShutdownStepName(uint32_t step);

    virtual ~AppStartup() = default;
    virtual void RunInitStep(App& app, InitStep step);
    virtual void RunShutdownStep(App& app, ShutdownStep step);

    // The installed steps, or the default ones.
    static AppStartup& Get();
    // Not owned; null puts the default steps back.
    static void Install(AppStartup* steps);
};

// The counted modules of the application with no counter elsewhere.
struct fModuleRef;
fModuleRef& GetTextModuleRef();
fModuleRef& GetScriptDebugChannelModuleRef();
fModuleRef& GetHttpModuleRef();
