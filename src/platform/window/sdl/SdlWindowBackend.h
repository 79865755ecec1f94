// The SDL2 backend of the window service, as the service's factory sees it.
#pragma once
#include "platform/window/Window.h"

namespace platform::sdl {

// The one SDL window system of the process.
WindowSystem& GetSdlWindowSystem();

}  // namespace platform::sdl
