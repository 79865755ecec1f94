// The desktop mode and display bounds queries of the graphics service,
// answered by SDL's video service when the window service has started it.
#include <SDL2/SDL.h>

#include "platform/gpu/Device.h"

namespace platform::gpu {

bool GetDesktopMode(uint32_t display, DisplayMode* out) {
    if (!out || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(static_cast<int>(display), &mode) != 0 || mode.w <= 0 || mode.h <= 0)
        return false;
    out->format = kFmtX8R8G8B8;
    out->width = static_cast<uint32_t>(mode.w);
    out->height = static_cast<uint32_t>(mode.h);
    out->refreshRate = mode.refresh_rate > 0 ? static_cast<uint32_t>(mode.refresh_rate) : 0;
    return true;
}

bool GetDisplayBounds(uint32_t display, Rect* out) {
    if (!out || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_Rect r;
    if (SDL_GetDisplayBounds(static_cast<int>(display), &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    *out = Rect{r.x, r.y, r.x + r.w, r.y + r.h};
    return true;
}

}  // namespace platform::gpu
