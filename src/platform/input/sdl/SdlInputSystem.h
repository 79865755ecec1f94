// The SDL2 input backend. SDL's joystick and game-controller subsystems are
// started here (the window backend starts only video); their events are
// taken by an event watch where SDL queues them, so the window backend,
// which drops them, need not know about pads. Pads are found only when the
// devices are enumerated.
//
// An SDL game controller is presented as the standard wired pad under the
// name of its buffered-joystick face, with that face's layout: buttons 0-9
// A, B, X, Y, left and right shoulder, Back, Start, left and right stick
// press; the d-pad as hat 0; the left stick on X and Y, the right stick on
// X and Y rotation, the left trigger on Z and the right trigger on Z
// rotation (0 at rest, 1000 fully pulled). Any other joystick keeps its SDL
// name: axes 0-5 are X to Z rotation, axes 6 and 7 the two sliders, hats
// 0-3 and buttons 0-31 as they are. Stick data runs -1000..1000 with Y
// positive downwards, as SDL reports it.
#pragma once
#include <SDL2/SDL.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/input/InputBackend.h"

namespace platform::input::sdl {

// The name a game controller is presented under.
constexpr const char* kControllerName = "XBOX 360 For Windows (Controller) (XInput)";

// The buffered keyboard scan code of an SDL scan code; 0 for none.
uint32_t ScanCodeFromSdl(uint32_t scancode);

// SDL stick data (-32768..32767) on the buffered joystick's -1000..1000.
int32_t ScaleAxis(int32_t value);
// SDL slider data (-32768..32767) on 0..1000.
int32_t ScaleSlider(int32_t value);
// SDL hat bits as a hat angle in hundredths of a degree (centred: kPadHatCentred).
uint32_t HatAngle(uint8_t bits);

class SdlInputBackend final : public InputBackend {
public:
    static constexpr uint32_t kMaxQueuedEvents = 1024;  // per pad; later ones are dropped

    SdlInputBackend() = default;
    ~SdlInputBackend() override { Destroy(); }

    bool Create() override;
    bool Enumerate(void (*add)(const DeviceDesc& desc, void* context), void* context) override;
    void Destroy() override;

    uint32_t GetTicks() override;
    uint32_t NextSequence() override { return m_sequence.fetch_add(1); }

    uint32_t ReadPadEvents(uint32_t pad, DeviceEvent* out, uint32_t max) override;
    bool IsPadPresent(uint32_t pad) override;
    void SetPadRumble(uint32_t pad, float left, float right) override;

    // No pad on this platform answers the standard pad state query.
    bool GetPadState(uint32_t, PadState*) override { return false; }
    void SetPadVibration(uint32_t, uint16_t, uint16_t) override {}

    uint32_t ScanCodeOfKey(uint32_t windowKey) override { return ScanCodeFromSdl(windowKey); }
    bool GetEventTime(const void* native, uint32_t* time) override;
    bool GetMouseMotion(const void* native, int32_t* dx, int32_t* dy) override;

    // One SDL event as the event watch sees it: pad events are buffered,
    // others ignored. Tests hand in events with chosen timestamps here.
    void HandleEvent(const SDL_Event& e);
    // Tests: GetTicks answers ticks instead of SDL's clock.
    void SetFixedTicks(bool fixed, uint32_t ticks) {
        m_fixedTicks = fixed;
        m_ticks = ticks;
    }
    bool ArePadsStarted() const { return m_padsStarted; }
    uint32_t GetPadCount() const { return static_cast<uint32_t>(m_pads.size()); }
    // The last rumble sent to a pad (0..65535 each), for tests.
    void GetLastRumble(uint32_t pad, uint16_t* left, uint16_t* right) const;

private:
    struct Pad {
        SDL_Joystick*            joystick = nullptr;
        SDL_GameController*      controller = nullptr;
        SDL_JoystickID           id = -1;
        uint8_t                  dpad = 0;  // controller d-pad as hat bits
        bool                     removed = false;
        uint16_t                 rumbleLeft = 0, rumbleRight = 0;
        std::vector<DeviceEvent> queue;
    };

    static int Watch(void* self, SDL_Event* e);
    Pad* FindPad(SDL_JoystickID id, bool controller);
    void Queue(Pad& pad, uint32_t offset, uint32_t data, uint32_t time);

    bool              m_created = false;
    bool              m_padsStarted = false;
    bool              m_watching = false;
    bool              m_fixedTicks = false;
    uint32_t          m_ticks = 0;
    std::atomic<uint32_t> m_sequence{1};
    std::vector<Pad>  m_pads;
    std::mutex        m_lock;  // the pad queues: SDL may queue from another thread
};

}  // namespace platform::input::sdl
