// The choice of input backend. Adding a backend is one more folder and one
// more row below.
#include "platform/input/InputBackend.h"

#include "platform/input/sdl/SdlInputBackend.h"

namespace platform::input {

namespace {

// The first row is the default.
constexpr InputBackend* (*kBackends[])() = {
    &sdl::CreateSdlInputBackend,
};

}  // namespace

InputBackend* CreateInputBackend() { return kBackends[0](); }

}  // namespace platform::input
