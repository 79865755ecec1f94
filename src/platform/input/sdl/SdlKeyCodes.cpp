// The window layer's key scan codes are SDL's: their keyboard codes.
#include <SDL2/SDL_scancode.h>

#include "platform/input/Keyboard.h"

namespace platform::input {

uint32_t KeyCodeFromScancode(uint32_t scancode) {
    switch (scancode) {
    case SDL_SCANCODE_RETURN: return kKeyEnter;
    case SDL_SCANCODE_KP_ENTER: return kKeyNumpadEnter;
    case SDL_SCANCODE_LALT: return kKeyLeftAlt;
    case SDL_SCANCODE_RALT: return kKeyRightAlt;
    case SDL_SCANCODE_LSHIFT: return kKeyLeftShift;
    case SDL_SCANCODE_RSHIFT: return kKeyRightShift;
    case SDL_SCANCODE_LCTRL: return kKeyLeftControl;
    case SDL_SCANCODE_RCTRL: return kKeyRightControl;
    default: return 0;
    }
}

}  // namespace platform::input
