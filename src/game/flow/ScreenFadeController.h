// The screen fade controller: the fade state of five fader ids (0 the game
// flow's whole screen, 1 to 4 the players). A state changes only in a call
// that carries a request (a duration other than -1.0); Advance only lets the
// elapsed times grow. One instance, owned by the game manager and reached
// through ScreenFadeController::Get(), which the faders read their state
// from.
#pragma once
#include <cstdint>

// What draws the fade levels (owned by the game manager).
class FadeRenderer {
public:
    virtual ~FadeRenderer() = default;
    virtual void Render() = 0;
};

class ScreenFadeController {
public:
    static constexpr uint32_t kIdCount = 5;
    enum State : uint32_t { kClear = 0, kFadingOut = 1, kFadedOut = 2, kFadingIn = 3 };

    struct Slot {
        uint32_t state;
        float    elapsed;
        float    fadeInDuration;
        float    fadeOutDuration;
        float    level;       // 0.0 clear to 1.0 fully faded out
        float    startLevel;  // the level the current fade started from
    };

    // Sets the global pointer (every value starts at 0).
    explicit ScreenFadeController(FadeRenderer* renderer);
    // Clears the global pointer when it names this object.
    ~ScreenFadeController();
    ScreenFadeController(const ScreenFadeController&) = delete;
    ScreenFadeController& operator=(const ScreenFadeController&) = delete;

    static ScreenFadeController* Get();

    // Adds dt to the elapsed time of every id.
    void Advance(float dt);
    // A duration of -1.0, or an id out of range, does nothing. Clear or
    // fading in: starts fading out from the current level. Fading out: a
    // request shorter than the remaining time restarts the fade with it
    // from the current level; then the level follows the elapsed time and
    // reaching 1.0 ends in faded out. Faded out: nothing.
    void FadeOut(float duration, uint32_t id);
    // The mirror of FadeOut; reaching 0.0 ends in clear and restarts the
    // named timer "ScreenFadedIn".
    void FadeIn(float duration, uint32_t id);

    // The state of an id; 0 for an id out of range.
    uint32_t GetState(uint32_t id) const { return id < kIdCount ? m_slots[id].state : kClear; }
    const Slot& GetSlot(uint32_t id) const { return m_slots[id < kIdCount ? id : 0]; }
    FadeRenderer* GetRenderer() const { return m_renderer; }

private:
    // The two directions of a fade: the states a request starts it from,
    // the state it runs in, its end level, the state it ends in, the sign of
    // its level's change and the slot's duration it follows.
    struct Way {
        uint32_t startsFrom[2];
        uint32_t running;
        float    end;
        uint32_t ended;
        float    sign;
        float Slot::*duration;
    };
    static constexpr Way kOut = {{kClear, kFadingIn}, kFadingOut, 1.0f, kFadedOut, 1.0f, &Slot::fadeOutDuration};
    static constexpr Way kIn = {{kFadingOut, kFadedOut}, kFadingIn, 0.0f, kClear, -1.0f, &Slot::fadeInDuration};

    // A request of the given direction on one slot; true when it ends the
    // fade.
    static bool Request(Slot& s, float duration, const Way& way);

    FadeRenderer* m_renderer;
    Slot          m_slots[kIdCount] = {};
};
