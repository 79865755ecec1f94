/*
 * Keeps a frozen copy of the screen in one globally installed object. Request marks a capture,
 * Update (in the GUI pass) copies the back buffer into an owned render-target texture, and Show
 * copies that image back and runs the callback. The object holds counted references to the back
 * buffer, the texture and the texture's surface. The state goes from idle to requested to showing,
 * and back to idle only through Clear or a failed Update.
 */
#include "game/app/ScreenCapture.h"

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dTexture.h"

namespace {
ScreenCapture* g_screenCapture = nullptr;
}

ScreenCapture* ScreenCapture::Get() { return g_screenCapture; }
void ScreenCapture::Install(ScreenCapture* capture) { g_screenCapture = capture; }

ScreenCapture::ScreenCapture(f3dDevice* device_, fFragmentPipeline* graph_, uint32_t width_, uint32_t height_,
                             uint32_t format_, Callback callback_, void* context_)
    : device(device_), graph(graph_), width(width_), height(height_), format(format_), callback(callback_),
      context(context_) {
    backBuffer = device ? device->GetBackBufferSurface() : nullptr;
    // The only AddRef here; ReleaseReferences gives this reference back.
    if (backBuffer) backBuffer->AddRef();
}

ScreenCapture::~ScreenCapture() { ReleaseReferences(); }

void ScreenCapture::ReleaseReferences() {
    if (surface) surface->Release();
    if (texture) texture->Release();
    if (backBuffer) backBuffer->Release();
    // Nulling after each release means a second call, such as the destructor's, releases nothing
    // again.
    surface = nullptr;
    texture = nullptr;
    backBuffer = nullptr;
}

void ScreenCapture::Request() {
    // A request while showing does nothing, so Clear must come first.
    if (state == kIdle) state = kRequested;
}

void ScreenCapture::Update() {
    if (state != kRequested || !device) return;
    f3dSurface* back = device->GetBackBufferSurface();
    if (!back) {
        state = kIdle;
        return;
    }
    const uint32_t w = back->GetWidth(), h = back->GetHeight(), f = back->GetFormat();
    if (!texture || w != width || h != height || f != format) {
        if (surface) surface->Release();
        if (texture) texture->Release();
        surface = nullptr;
        // The new size and format are recorded before the texture is made. If creation fails, the
        // texture stays null and the next request tries again.
        width = w;
        height = h;
        format = f;
        texture = device->CreateTexture(format, width, height, 1, kf3dTextureRenderTarget);
        if (texture) surface = texture->GetSurface(0, 0);
    }
    if (!surface) {
        state = kIdle;
        return;
    }
    device->CopySurface(back, nullptr, surface, nullptr);
    state = kShowing;
}

void ScreenCapture::Show() {
    if (device && surface) {
        f3dSurface* back = device->GetBackBufferSurface();
        if (back) {
            device->SetRenderTarget(0, back);
            device->CopySurface(surface, nullptr, back, nullptr);
        }
    }
    // The callback runs even when there is no captured surface to copy.
    if (callback) callback(context);
}
