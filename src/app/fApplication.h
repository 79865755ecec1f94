// The application base class. A program derives its application from it,
// makes one on the stack of the program entry and calls Run: Init brings up
// the file system, the job system, the display settings of config.xml, the
// main window, input, system information and the graphics device; MainLoop
// runs timed frames on the calling thread until a close or quit message, or
// until something clears `running`; Shutdown tears it all down again. A
// quit signal (fQuitSignal) that comes before the first frame ends start-up
// at its next step, and no frame runs. The derived class hooks in through
// the sixteen virtual operations below, in this slot order.
#pragma once
#include <cstdint>

#include "core/kernel/fModuleRef.h"

class f3dDirect3D;
class f3dDevice;
class f3dSurface;
class f3dxEffectPool;
class fInputListener;
class XmlDocument;
class XmlElement;
struct fInputMouseRecord;

class fApplication {
public:
    // The use-kernel flag goes to both kernelStarted and useKernel. The
    // instance becomes the current application.
    fApplication(const char* name, bool startJobThreads, bool useKernel, const char* systemInfoSource);

    virtual ~fApplication();                                    // 0
    virtual void Init();                                        // 1
    virtual void Shutdown();                                    // 2
    virtual void MainLoop();                                    // 3
    virtual void ProcessInputMessages(float frameTime, fInputMouseRecord* messages, uint32_t count);  // 4
    virtual void Update(float frameTime);                       // 5
    virtual void Render();                                      // 6
    virtual void UpdateInput(float frameTime);                  // 7
    virtual void PostProcessInputMessages(float frameTime, fInputMouseRecord* messages, uint32_t count);  // 8
    virtual void PreUpdate(float frameTime);                    // 9
    virtual void PostUpdate(float frameTime);                   // 10
    virtual bool BeginRender();                                 // 11
    virtual void EndRender();                                   // 12
    virtual void PreFrame();                                    // 13
    virtual void PostFrame();                                   // 14
    virtual void ToggleFullscreen();                            // 15

    // Init, MainLoop and Shutdown, in that order; checks nothing.
    void Run();
    bool CreateGraphicsDevice(uint32_t width, uint32_t height, bool fullscreen, bool vsync);
    void ReleaseGraphics();
    void SetFrameMode(uint32_t mode) { frameMode = mode; }

    // The current application: set by the constructor, cleared at the end
    // of the base Shutdown.
    static fApplication* GetCurrent();

    // The frame clock, in microseconds: the performance counter unless a
    // test installs its own (null puts the performance counter back).
    using Clock = uint64_t (*)(void* context);
    static void SetClock(Clock clock, void* context);
    static uint64_t ReadClock();
    // The frame timing: the delta since the previous frame clamped to 10 to
    // 50 ms (a clock running backwards counts as a huge delta), and the
    // frame time in seconds that the slots receive.
    static uint64_t ClampFrameDelta(uint64_t now, uint64_t previous);
    static float FrameTimeFromDelta(uint64_t delta);

    f3dDirect3D*    direct3D = nullptr;
    f3dDevice*      device = nullptr;
    f3dxEffectPool* effectSet = nullptr;
    f3dSurface*     defaultRenderTarget = nullptr;
    float           aspectRatio = 1.0f;
    bool            running = false;
    bool            kernelStarted = false;
    XmlDocument*    configDocument = nullptr;
    XmlElement*     configRoot = nullptr;
    const char*     name = nullptr;  // not copied
    bool            startJobThreads = false;
    bool            useKernel = false;
    const char*     systemInfoSource = nullptr;
    fInputListener* toggleListener = nullptr;
    fInputListener* altListener = nullptr;
    fInputListener* modifierListener = nullptr;
    uint32_t        frameMode = 0;
    // Set by Init when the window or the graphics device could not be made,
    // after a fatal report; the program exits with a failure status. A quit
    // signal that ends start-up early is no failure.
    bool            startupFailed = false;

    // For measuring: when frameTimings is set, each frame writes the times
    // of its phases there, in milliseconds of the steady clock: step (from
    // the frame's start to its present: PreFrame, input and the update
    // slots), present (the device's Present), render (BeginRender to
    // EndRender) and the whole frame.
    struct FrameTimings {
        double stepMs = 0.0, presentMs = 0.0, renderMs = 0.0, frameMs = 0.0;
    };
    FrameTimings*   frameTimings = nullptr;

private:
    void ReleaseDirect3D();
    void FailStartup(const char* why);
    void RunFrame(uint64_t& previous);
};

// The application's start-up counters of the job system and of input.
fModuleRef& GetJobSystemModuleRef();
fModuleRef& GetInputModuleRef();
