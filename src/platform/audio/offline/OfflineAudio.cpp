/*
 * Holds the shared switch set and the newest live offline device, which creation records and
 * destruction clears only if it still points there.
 */
#include "platform/audio/offline/OfflineAudio.h"

namespace platform::audio::offline {

namespace {
OfflineDevice* g_current = nullptr;
}  // namespace

OfflineSwitches& Switches() {
    static OfflineSwitches switches;
    return switches;
}

bool OfflineDevice::LoseOn(BufferCall call) {
    OfflineSwitches& s = Switches();
    // Each matching call uses up one loss, so a loseCount of 2 loses the first two calls and then
    // answers false.
    if (call != s.loseOn || s.loseCount == 0) return false;
    --s.loseCount;
    return true;
}

OfflineDevice::~OfflineDevice() {
    if (g_current == this) g_current = nullptr;
}

OfflineDevice* CurrentDevice() { return g_current; }

int32_t CreateOfflineDevice(Device** device) {
    *device = nullptr;
    if (Switches().failCreation) return kAudioNoDriver;
    auto* made = new OfflineDevice;
    g_current = made;
    *device = made;
    return kAudioOk;
}

}  // namespace platform::audio::offline
