/*
 * Keeps one owner's fade request for one fade id and reads the controller's state for that id. A
 * time of kNone (-1.0) means no request, so Combine's max picks a real request over kNone and its
 * min picks the quicker of two real requests.
 */
#include "game/flow/ScreenFader.h"

#include "game/flow/ScreenFadeController.h"

namespace {

// A requested time wins over none; of two requests the quicker one.
float Combine(float x, float y) {
    // Combine(-1.0, 0.5) returns 0.5 through the max, Combine(-1.0, -1.0) stays -1.0, and
    // Combine(0.3, 0.5) reaches the min and returns 0.3.
    if (x == ScreenFader::kNone || y == ScreenFader::kNone) return x > y ? x : y;
    return x < y ? x : y;
}

}  // namespace

uint32_t ScreenFader::GetState() const {
    const ScreenFadeController* controller = ScreenFadeController::Get();
    return controller ? controller->GetState(m_id) : ScreenFadeController::kClear;
}

void ScreenFader::Merge(const ScreenFader& other) {
    if (other.m_id != m_id) return;
    m_fadeIn = Combine(m_fadeIn, other.m_fadeIn);
    m_fadeOut = Combine(m_fadeOut, other.m_fadeOut);
    if (m_fadeOut > 0.0f) m_fadeIn = kNone;
}

bool ScreenFader::IsFadeInUnrequested() const {
    return GetState() == ScreenFadeController::kFadingIn && m_fadeIn == kNone && m_fadeOut == kNone;
}
