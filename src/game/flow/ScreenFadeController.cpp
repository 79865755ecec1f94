#include "game/flow/ScreenFadeController.h"

#include "game/flow/NamedEventRegistry.h"
#include "game/flow/ScreenFader.h"

namespace {
ScreenFadeController* g_controller = nullptr;
}  // namespace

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
    Slot& s = m_slots[id];
    switch (s.state) {
        case kClear:
        case kFadingIn:
            s.state = kFadingOut;
            s.elapsed = 0.0f;
            s.fadeOutDuration = duration;
            s.startLevel = s.level;
            break;
        case kFadingOut: {
            if (s.fadeOutDuration - s.elapsed > duration) {
                s.elapsed = 0.0f;
                s.fadeOutDuration = duration;
                s.startLevel = s.level;
            }
            const float level = s.fadeOutDuration > 0.0f ? s.startLevel + s.elapsed / s.fadeOutDuration : 1.0f;
            if (level >= 1.0f) {
                s.level = 1.0f;
                s.state = kFadedOut;
            } else {
                s.level = level;
            }
            break;
        }
        default:
            break;
    }
}

void ScreenFadeController::FadeIn(float duration, uint32_t id) {
    if (duration == ScreenFader::kNone || id >= kIdCount) return;
    Slot& s = m_slots[id];
    switch (s.state) {
        case kFadingOut:
        case kFadedOut:
            s.state = kFadingIn;
            s.elapsed = 0.0f;
            s.fadeInDuration = duration;
            s.startLevel = s.level;
            break;
        case kFadingIn: {
            if (s.fadeInDuration - s.elapsed > duration) {
                s.elapsed = 0.0f;
                s.fadeInDuration = duration;
                s.startLevel = s.level;
            }
            const float level = s.fadeInDuration > 0.0f ? s.startLevel - s.elapsed / s.fadeInDuration : 0.0f;
            if (level <= 0.0f) {
                s.level = 0.0f;
                s.state = kClear;
                GetScreenFadedInEvent().Restart();
            } else {
                s.level = level;
            }
            break;
        }
        default:
            break;
    }
}
