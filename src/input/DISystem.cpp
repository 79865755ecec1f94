/*
 * Owns the platform input backend and every device it lists, and turns their buffered events into
 * timed binding evaluations. Initialise starts the backend and enumerates it through
 * AddDeviceThunk into AddDevice. AddDevice sorts the devices into standard pads and a polled list
 * that holds the mouse, the keyboard and the generic pads. Poll reads each polled device's events,
 * drives the pads, and then either merges the events in time order, evaluating the bindings over
 * each slice of the frame, or dispatches them per device and evaluates once. GetValue resolves a
 * code either to one device or to the largest value across a device class. The destructor releases
 * the devices before destroying and deleting the backend.
 */
#include "input/DISystem.h"

#include "core/debug/fReport.h"

using namespace platform::input;

namespace {

// Pad types form a range from joystick through first-person, both ends included.
bool IsPadType(uint32_t type) { return type >= kDeviceJoystick && type <= kDeviceFirstPerson; }

float Magnitude(float v) { return v < 0.0f ? -v : v; }

// Whether event a comes before event b: by time, then by sequence (the
// clocks and counters wrap).
bool Before(const fDIDevice::Event& a, const fDIDevice::Event& b) {
    // The unsigned difference is read as signed so the order survives wrap-around. Example: a.time
    // 2 and b.time 0xFFFFFFFE give a difference of 4, so a comes after b. This holds while two
    // events are less than 2^31 ticks apart.
    const int32_t dt = static_cast<int32_t>(a.time - b.time);
    if (dt != 0) return dt < 0;
    // Equal times fall back to the sequence counter, compared the same way.
    return static_cast<int32_t>(a.sequence - b.sequence) < 0;
}

}  // namespace

DISystem::DISystem(InputBackend* backend, const DISettings& settings) : m_backend(backend), m_settings(settings) {
    SetInstance(this);
    // Without a backend the previous tick stays 0.
    if (m_backend) m_previousTick = m_backend->GetTicks();
}

DISystem::~DISystem() {
    // Devices go before the backend; Destroy runs only after a successful Create, and the backend
    // is deleted either way.
    ReleaseDevices();
    RemoveAllListeners();
    if (m_backend && m_backendStarted) m_backend->Destroy();
    delete m_backend;
    m_backend = nullptr;
}

void DISystem::ReleaseDevices() {
    // Generic pads, the keyboard and the mouse all sit in m_polled and are deleted through it.
    // Standard pads and the window mouse are deleted on their own.
    for (uint32_t i = 0; i < m_xpadCount; ++i) delete m_xpads[i];
    for (uint32_t i = 0; i < m_polledCount; ++i) delete m_polled[i];
    delete m_windowMouse;
    for (auto& p : m_xpads) p = nullptr;
    for (auto& p : m_pads) p = nullptr;
    for (auto& p : m_polled) p = nullptr;
    m_xpadCount = m_padCount = m_polledCount = 0;
    m_keyboard = nullptr;
    m_mouse = nullptr;
    m_windowMouse = nullptr;
}

bool DISystem::Initialise() {
    // The window mouse is created even when the backend then fails; ReleaseDevices deletes it.
    if (m_settings.windowMouseWanted) m_windowMouse = new fMouseFromWM;
    if (!m_backend || !m_backend->Create()) {
        ReportMessage(kReportFatalError2, nullptr, "Input system: failed to create", "fInput", 0, __FILE__, __LINE__,
                      "DISystem::Initialise");
        return false;
    }
    m_backendStarted = true;
    // A failed enumeration undoes the devices and the backend, so a later Initialise starts from
    // nothing.
    if (!m_backend->Enumerate(&AddDeviceThunk, this)) {
        ReleaseDevices();
        m_backend->Destroy();
        m_backendStarted = false;
        ReportMessage(kReportFatalError2, nullptr, "Input system: failed to enumerate", "fInput", 0, __FILE__,
                      __LINE__, "DISystem::Initialise");
        return false;
    }
    // The tick is taken again so the first poll's span does not include start-up.
    m_previousTick = m_backend->GetTicks();
    SetAcquireWanted(m_foreground);
    return true;
}

void DISystem::AddDeviceThunk(const DeviceDesc& desc, void* self) { static_cast<DISystem*>(self)->AddDevice(desc); }

void DISystem::AddDevice(const DeviceDesc& desc) {
    // Standard-pad descriptors are numbered in order of listing; beyond four pads, or for non-pad
    // types, they are dropped.
    if (desc.xinput) {
        if (IsPadType(desc.type) && m_xpadCount < kMaxPads) {
            auto* pad = new fXInputPad(m_backend, m_xpadCount);
            pad->deadZone = m_settings.deadZone;
            m_xpads[m_xpadCount++] = pad;
        }
        return;
    }
    if (m_polledCount >= kMaxPolled) return;
    fDIDevice* made = nullptr;
    if (desc.type == kDeviceMouse) {
        // Only the first mouse and the first keyboard are kept, and the mouse only when wanted.
        if (!m_settings.mouseWanted || m_mouse) return;
        m_mouse = new fDIMouse(m_backend, desc);
        m_mouse->wheelScale = m_settings.wheelScale;
        made = m_mouse;
    } else if (desc.type == kDeviceKeyboard) {
        if (m_keyboard) return;
        m_keyboard = new fDIKeyboard(m_backend, desc);
        m_keyboard->textFromMessages = m_settings.textFromMessages;
        made = m_keyboard;
    } else if (IsPadType(desc.type)) {
        if (m_padCount >= kMaxPads) return;
        // Generic pads get instances 1..4 in order of listing.
        fDIPad* pad = new fDIPad(m_backend, m_padCount + 1, desc);
        m_pads[m_padCount++] = pad;
        made = pad;
    }
    // Descriptors of any other type make no device.
    if (made) m_polled[m_polledCount++] = made;
}

void DISystem::SetAcquireWanted(bool wanted) {
    for (uint32_t i = 0; i < m_polledCount; ++i) m_polled[i]->acquireWanted = wanted;
}

// ---- Poll --------------------------------------------------------------------

float DISystem::Poll(float frameTime) {
    // With focus tracking, acquisition follows the foreground state on every poll.
    if (m_settings.focusTracking) SetAcquireWanted(m_foreground);

    for (uint32_t d = 0; d < m_polledCount; ++d) {
        // All buffered events are read before BeginFrame starts the device's new frame.
        m_eventCount[d] = m_polled[d]->ReadEvents(m_events[d]);
        m_polled[d]->BeginFrame();
    }
    for (uint32_t i = 0; i < m_xpadCount; ++i) m_xpads[i]->Poll(IsVibrationAllowed());
    for (uint32_t i = 0; i < m_padCount; ++i) m_pads[i]->Vibrate(IsVibrationAllowed());

    const uint32_t now = m_backend ? m_backend->GetTicks() : m_previousTick;
    // The span is measured in backend ticks; a span of 0 makes the rate 0, so every event falls at
    // the frame's start.
    const uint32_t span = now - m_previousTick;
    const float rate = span ? 1.0f / static_cast<float>(span) : 0.0f;

    // The window mouse's records are applied first, with zero-length evaluations.
    if (m_windowMouse) m_windowMouse->Apply([this] { EvaluateBindings(0.0f); });

    float elapsed = 0.0f;
    if (m_settings.mergeEvents) {
        uint32_t next[kMaxPolled] = {};
        bool any = false;
        for (;;) {
            int chosen = -1;
            // This is a merge across devices: each pass takes the earliest unconsumed event, and
            // ties keep the lower device index because Before is strict.
            for (uint32_t d = 0; d < m_polledCount; ++d) {
                if (next[d] >= m_eventCount[d]) continue;
                if (chosen < 0 || Before(m_events[d][next[d]], m_events[chosen][next[chosen]]))
                    chosen = static_cast<int>(d);
            }
            if (chosen < 0) break;
            const fDIDevice::Event& e = m_events[chosen][next[chosen]++];
            m_polled[chosen]->HandleEvent(e);
            any = true;
            // The event's time inside the frame; an event stamped before the
            // previous poll counts from the frame's start.
            const int32_t since = static_cast<int32_t>(e.time - m_previousTick);
            // Example: previous tick 1000, now 1020, rate 0.05 and frame 0.016. An event at 1010
            // gives 10 * 0.05 * 0.016 = 0.008, so the bindings run for 0.008 - elapsed.
            float t = since > 0 ? static_cast<float>(since) * rate * frameTime : 0.0f;
            if (t > frameTime) t = frameTime;
            // Clamping to the frame and to the time already used keeps every slice non-negative.
            if (t < elapsed) t = elapsed;
            EvaluateBindings(t - elapsed);
            elapsed = t;
        }
        // A frame without events still evaluates the bindings once.
        if (!any) EvaluateBindings(0.0f);
    } else {
        // Unmerged, the events go device by device and the bindings run once, with zero length.
        for (uint32_t d = 0; d < m_polledCount; ++d)
            for (uint32_t i = 0; i < m_eventCount[d]; ++i) m_polled[d]->HandleEvent(m_events[d][i]);
        EvaluateBindings(0.0f);
    }
    m_previousTick = now;
    // The result is the frame time left after the last event; the unmerged path returns all of it.
    return frameTime - elapsed;
}

// ---- Values ------------------------------------------------------------------

fInputDevice* DISystem::GetPad(uint32_t n) {
    // Standard pads come first, then generic pads.
    if (n < m_xpadCount) return m_xpads[n];
    n -= m_xpadCount;
    return n < m_padCount ? m_pads[n] : nullptr;
}

fInputDevice* DISystem::FindDevice(uint32_t instance, uint32_t subIndex) {
    switch (instance) {
    case fDIKeyboard::kInstance: return subIndex == 0 ? m_keyboard : nullptr;
    case fDIMouse::kInstance: return subIndex == 0 ? m_mouse : nullptr;
    case fMouseFromWM::kInstance: return subIndex == 0 ? m_windowMouse : nullptr;
    default: break;
    }
    // Sub-indices 0 and 1 of an instance reach the same pad.
    if (instance >= 1 && instance <= 4 && subIndex <= 1) return GetPad(instance - 1);
    return nullptr;
}

float DISystem::GetValue(fInputCode code) {
    code = fInputCodeStripThreshold(code);
    const uint32_t classBits = code & kInputClassMask;
    const uint32_t index = fInputCodeIndex(code);
    // Instance or sub-index bits address one device. For the standard-pad class the instance picks
    // a standard pad directly, never a generic one.
    if (code & (kInputInstanceMask | kInputSubIndexMask)) {
        const uint32_t instance = fInputCodeInstance(code);
        const uint32_t sub = fInputCodeSubIndex(code);
        fInputDevice* device = nullptr;
        if (classBits == kInputClassXPad)
            device = instance >= 1 && instance <= 4 && sub <= 1 ? GetXInputPad(instance - 1) : nullptr;
        else
            device = FindDevice(instance, sub);
        return device ? device->GetValue(index) : 0.0f;
    }
    // Across a class, the value of largest magnitude wins with its sign, and ties keep the earlier
    // device. Example: -0.7 and 0.4 give -0.7.
    auto largest = [index](auto* const* devices, uint32_t count) {
        float value = 0.0f;
        for (uint32_t i = 0; i < count; ++i) {
            const float v = devices[i]->GetValue(index);
            if (Magnitude(v) > Magnitude(value)) value = v;
        }
        return value;
    };
    switch (classBits) {
    case kInputClassXPad: return largest(m_xpads, m_xpadCount);
    case kInputClassPad: return largest(m_pads, m_padCount);
    case kInputClassMouse: return m_mouse ? m_mouse->GetValue(index) : 0.0f;
    case kInputClassWindowMouse: return m_windowMouse ? m_windowMouse->GetValue(index) : 0.0f;
    case kInputClassKeyboard: return m_keyboard ? m_keyboard->GetValue(index) : 0.0f;
    default: return 0.0f;
    }
}

uint32_t DISystem::GetActiveCodes(fInputCode* codes, float* values, uint32_t max) {
    uint32_t count = 0;
    for (uint32_t d = 0; d < m_polledCount; ++d) {
        const fDIDevice* device = m_polled[d];
        // Only polled devices are listed, so standard pads and the window mouse never appear here.
        const uint32_t prefix = device->GetDeviceClass() | (device->GetInstance() << 20);
        for (uint32_t i = 0; i < device->GetValueCount(); ++i) {
            // The scan stops as soon as max codes are filled.
            if (count >= max) return count;
            const float v = device->GetValue(i);
            // Values below 0.01 in magnitude are skipped.
            if (Magnitude(v) < 0.01f) continue;
            codes[count] = prefix | i;
            values[count++] = v;
        }
    }
    return count;
}

// Without a keyboard there is no typed text.
const uint32_t* DISystem::TakeTypedText() { return m_keyboard ? m_keyboard->TakeTypedText() : nullptr; }
