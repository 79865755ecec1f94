/*
 * Runs per-id screen fades from duration requests. Advance only grows every slot's elapsed time.
 * Each FadeOut or FadeIn call then passes one Way (the direction's states, end level and sign) to
 * Request, which starts, shortens, steps or ends the fade.
 */
#include "game/flow/ScreenFadeController.h"

#include "game/flow/NamedEventRegistry.h"
#include "game/flow/ScreenFader.h"

namespace {
ScreenFadeController* g_controller = nullptr;
}  // namespace

// The latest constructed controller replaces the global pointer.
ScreenFadeController::ScreenFadeController(FadeRenderer* renderer) : m_renderer(renderer) { g_controller = this; }

ScreenFadeController::~ScreenFadeController() {
    if (g_controller == this) g_controller = nullptr;
}

ScreenFadeController* ScreenFadeController::Get() { return g_controller; }

void ScreenFadeController::Advance(float dt) {
    for (Slot& s : m_slots) s.elapsed += dt;
}

void ScreenFadeController::FadeOut(float duration, uint32_t id) {
    if (duration == ScreenFader::kNone || id >= kIdCount) return;
    Request(m_slots[id], duration, kOut);
}

void ScreenFadeController::FadeIn(float duration, uint32_t id) {
    if (duration == ScreenFader::kNone || id >= kIdCount) return;
    if (Request(m_slots[id], duration, kIn)) GetScreenFadedInEvent().Restart();
}

bool ScreenFadeController::Request(Slot& s, float duration, const Way& way) {
    // A fade starts from the current level, so reversing a half-done fade continues from where it
    // stands; the starting call never ends the fade.
    if (s.state == way.startsFrom[0] || s.state == way.startsFrom[1]) {
        s.state = way.running;
        s.elapsed = 0.0f;
        s.*way.duration = duration;
        s.startLevel = s.level;
        return false;
    }
    if (s.state != way.running) return false;
    float& length = s.*way.duration;
    // For example, a 2.0 s fade out at 0.5 s elapsed has 1.5 s left; a new 1.0 s request restarts
    // it from the current level.
    if (length - s.elapsed > duration) {
        s.elapsed = 0.0f;
        length = duration;
        s.startLevel = s.level;
    }
    // Fading out from 0.0 with length 2.0 at 1.0 s elapsed gives level 0.5. A length of zero jumps
    // straight to the end level.
    const float level = length > 0.0f ? s.startLevel + way.sign * (s.elapsed / length) : way.end;
    if (way.sign > 0.0f ? level >= way.end : level <= way.end) {
        s.level = way.end;
        s.state = way.ended;
        return true;
    }
    s.level = level;
    return false;
}
