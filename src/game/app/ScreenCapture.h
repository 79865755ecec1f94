// ScreenCapture: a frozen copy of the screen. Idle (0) until a capture is
// requested (1); the next GUI pass copies the back buffer into the captured
// texture (made again whenever the back buffer's size or format changed)
// and shows the capture (2): the render step then skips the pipeline,
// copies the captured image back to the screen and runs the GUI pass.
//
// Main thread only.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dSurface;
class f3dTexture;
class fFragmentPipeline;

class ScreenCapture {
public:
    enum State : int32_t { kIdle = 0, kRequested = 1, kShowing = 2 };
    using Callback = void (*)(void* context);

    // Holds a reference to the device's back buffer; the captured texture
    // is made at the first capture.
    ScreenCapture(f3dDevice* device, fFragmentPipeline* graph, uint32_t width, uint32_t height, uint32_t format,
                  Callback callback, void* context);
    // Releases what is still held.
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // From idle: a capture at the next GUI pass.
    void Request();
    // Back to idle (the pipeline draws again).
    void Clear() { state = kIdle; }
    // In the GUI pass: a requested capture copies the back buffer and
    // shows from now on; a texture that cannot be made leaves it idle.
    void Update();
    // Copies the captured image to the back buffer and runs the callback.
    void Show();
    // Gives up the three references: the back buffer, the captured texture
    // and its surface.
    void ReleaseReferences();

    static ScreenCapture* Get();
    static void Install(ScreenCapture* capture);

    f3dDevice* device;
    fFragmentPipeline* graph;
    f3dSurface* backBuffer = nullptr;
    f3dTexture* texture = nullptr;
    f3dSurface* surface = nullptr;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    Callback callback;
    void* context;
    int32_t state = kIdle;
};
