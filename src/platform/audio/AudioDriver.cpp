// The choice of sound backend. Adding a backend is one more folder and one
// more row below.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/audio/Audio.h"
#include "platform/audio/offline/OfflineAudio.h"
#include "platform/audio/sdl/SdlAudio.h"

namespace platform::audio {

namespace {

struct Backend {
    const char* name;
    int32_t (*create)(Device**);
};

constexpr Backend kBackends[] = {
    {"offline", &offline::CreateOfflineDevice},
    {"sdl", &sdl::CreateSdlDevice},
};
constexpr const char* kDefaultBackend = "sdl";

}  // namespace

namespace {
// The stream device pointer and stream level are process-wide; the release store pairs with the
// acquire load, so a reader that sees a device pointer also sees the writes made before it was
// published.
std::atomic<Device*> g_streamDevice{nullptr};
std::atomic<float>   g_streamLevel{1.0f};
}  // namespace

void SetStreamDevice(Device* device) { g_streamDevice.store(device, std::memory_order_release); }
Device* GetStreamDevice() { return g_streamDevice.load(std::memory_order_acquire); }

void SetStreamLevel(float level) {
    // The negated test sends NaN to 0 as well as negatives, so the stored level always lies in [0,
    // 1]; for example 1.5 becomes 1 and -0.2 becomes 0.
    g_streamLevel.store(!(level > 0.0f) ? 0.0f : (level > 1.0f ? 1.0f : level), std::memory_order_relaxed);
}
float GetStreamLevel() { return g_streamLevel.load(std::memory_order_relaxed); }

int32_t CreateDevice(const char* name, Device** device) {
    if (!device) return kAudioInvalidParam;
    *device = nullptr;
    // A null or empty name falls back to the environment variable, and if that is unset or empty
    // too, to the default backend.
    if (!name || !*name) name = std::getenv("FE_AUDIO_DRIVER");
    if (!name || !*name) name = kDefaultBackend;
    // Names match exactly and case-sensitively, in table order, and the matching create function's
    // result is returned as is.
    for (const Backend& backend : kBackends)
        if (std::strcmp(backend.name, name) == 0) return backend.create(device);
    // On an unknown name *device stays null and the known names are listed on stderr.
    std::fprintf(stderr, "No sound backend named \"%s\"; known:", name);
    for (const Backend& backend : kBackends) std::fprintf(stderr, " %s", backend.name);
    std::fputc('\n', stderr);
    return kAudioNoDriver;
}

}  // namespace platform::audio
