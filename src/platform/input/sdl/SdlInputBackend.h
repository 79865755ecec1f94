// The SDL2 backend of the input service, as the service's factory sees it.
#pragma once
#include "platform/input/InputBackend.h"

namespace platform::input::sdl {

InputBackend* CreateSdlInputBackend();

}  // namespace platform::input::sdl
