#include "audio/AudioDevice.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "audio/AudioTypes.h"
#include "core/debug/fReport.h"
#include "core/win/fWin32Utils.h"
#include "platform/audio/Audio.h"
#include "platform/sys/Debugger.h"

namespace pa = platform::audio;

// The one device state; the test reset (tests/audio/support) reaches it too.
AudioDeviceState g_audioDevice;

const AudioDeviceState& Audio_State() { return g_audioDevice; }

namespace {

constexpr const char* kChannel = "Audio";

// A component with all exponent bits set (NaN or an infinity) goes to the
// device as 0.
float Sanitise(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : v;
}

AudioInitResult SetUpPrimary() {
    AudioDeviceState& s = g_audioDevice;
    pa::PrimaryBuffer* primary = nullptr;
    if (pa::AudioFailed(s.device->CreatePrimaryBuffer(&primary))) primary = nullptr;
    s.primaryBuffer = primary;
    pa::WaveFormat format;
    format.formatTag = 1;
    format.channels = 2;
    format.samplesPerSec = 44100;
    format.bitsPerSample = 16;
    format.blockAlign = 4;
    format.avgBytesPerSec = 176400;
    if (primary && !pa::AudioFailed(primary->SetFormat(format))) {
        pa::Listener* listener = nullptr;
        if (pa::AudioFailed(primary->QueryListener(&listener))) listener = nullptr;
        s.listener = listener;
        return {1, fString()};
    }
    if (primary) primary->Release();
    s.primaryBuffer = nullptr;
    s.device->SetCooperativeLevel(fWin32Utils::GetMainWindow(), pa::kCoopNormal);
    return {0, fString("Failed to  set primary buffer format")};
}

// At process exit the output thread stops mixing before the memory system
// releases what it mixes from: the device is closed (its buffers with it)
// and anything made later is silent.
void ReleaseAudioDeviceAtExit() {
    AudioDeviceState& s = g_audioDevice;
    if (!s.device) return;
    pa::SetStreamDevice(nullptr);
    if (s.listener) s.listener->Release();
    if (s.primaryBuffer) s.primaryBuffer->Release();
    s.device->Release();
    s.listener = nullptr;
    s.primaryBuffer = nullptr;
    s.device = nullptr;
    s.audioOff = true;
}

}  // namespace

AudioInitResult Audio_InternalInitialise() {
    AudioDeviceState& s = g_audioDevice;
    if (s.initialised) {
        const int32_t answer = ReportMessage(kReportFatalError, nullptr, "static Initialise() called more than once",
                                             kChannel, 0, __FILE__, __LINE__, "Audio_InternalInitialise");
        if ((answer == kReportResultStop || answer == kReportResultStop2) && plat::IsDebuggerAttached())
            std::raise(SIGTRAP);
        ExitAfterFatalError();
    }
    s.initialised = true;
    // COM needs no initialising here, and there is no 3D helper library to load.
    pa::Device* device = nullptr;
    if (pa::AudioFailed(pa::CreateDevice(nullptr, &device)) || !device) {
        s.device = nullptr;
        s.audioOff = true;
        return {1, fString()};
    }
    s.device = device;
    // Movies play their sound on the same output.
    pa::SetStreamDevice(device);
    static const bool releasedAtExit = std::atexit(&ReleaseAudioDeviceAtExit) == 0;
    (void)releasedAtExit;
    s.device->SetCooperativeLevel(fWin32Utils::GetMainWindow(), pa::kCoopPriority);
    return SetUpPrimary();
}

void Audio_RestorePrimary() {
    AudioDeviceState& s = g_audioDevice;
    if (s.listener) s.listener->Release();
    s.listener = nullptr;
    if (s.primaryBuffer) s.primaryBuffer->Release();
    s.primaryBuffer = nullptr;
    if (s.device) SetUpPrimary();
}

void Audio_SetListenerAvatar(const Vector4& position, const Vector4& velocity) {
    g_audioDevice.avatarPosition = position;
    g_audioDevice.listenerVelocity = velocity;
    g_audioDevice.avatarMode = true;
}

void Audio_SetListenerCamera(const Vector4& position, const Vector4& right, const Vector4& up, const Vector4& front) {
    g_audioDevice.cameraPosition = position;
    g_audioDevice.cameraRight = right;
    g_audioDevice.cameraUp = up;
    g_audioDevice.cameraFront = front;
}

void Audio_UpdateListener(float dt) {
    AudioVoice::UpdateAll(dt);
    const AudioDeviceState& s = g_audioDevice;
    pa::Listener* l = s.listener;
    if (!l) return;
    const uint32_t deferred = pa::kApplyDeferred;
    const Vector4& v = s.listenerVelocity;
    l->SetVelocity(Sanitise(v.x), Sanitise(v.y), Sanitise(v.z), deferred);
    const Vector4& f = s.cameraFront;
    const Vector4& t = s.cameraUp;
    l->SetOrientation(Sanitise(f.x), Sanitise(f.y), Sanitise(f.z), Sanitise(t.x), Sanitise(t.y), Sanitise(t.z),
                      deferred);
    l->SetDistanceFactor(AudioDeviceState::kDistanceFactor, deferred);
    const Vector4& p = s.cameraPosition;
    l->SetPosition(Sanitise(p.x), Sanitise(p.y), Sanitise(p.z), deferred);
    // With an avatar, loudness and pitch shift are computed in software.
    const float factor = s.avatarMode ? 0.0f : 1.0f;
    l->SetRolloffFactor(factor * AudioDeviceState::kRolloffFactor, deferred);
    l->SetDopplerFactor(factor * AudioDeviceState::kDopplerFactor, deferred);
    l->CommitDeferredSettings();
}
