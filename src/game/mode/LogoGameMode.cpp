/*
 * Runs a logo screen by elapsed time. Advance works out the fade alpha, loads the game description
 * once after the fade-in, moves the application state on once the display time has passed, and
 * steps the image frame of kinds 3 and 5 outside the fades. HandleInput jumps the elapsed time
 * forward to the start of the final fade, and the next Advance carries on from there.
 */
#include "game/mode/LogoGameMode.h"

#include <algorithm>

#include "core/debug/fReport.h"
#include "game/manager/AppState.h"
#include "game/manager/GameFlowServices.h"
#include "game/manager/GameManager.h"
#include "input/ControllerDeviceState.h"
#include "game/res/GameResources.h"

LogoGameMode::LogoGameMode(int32_t kind, const char* imageName, float displayTime, bool skipFlag, float time1,
                           float time2, const char* overlayName, bool loadDescription)
    : m_kind(kind), m_displayTime(displayTime), m_skipAllowedTime(skipFlag ? 0.0f : displayTime), m_time1(time1),
      m_time2(time2), m_loadDescription(loadDescription ? 1 : 0) {
    const fString name(imageName);
    // For kind 3 with a name such as "logo" the images tried are logo01, logo02 and so on up to
    // logo08; a missing logo03 leaves two images.
    if (kind == 3) {
        for (uint32_t i = 1; i <= kMaxImages; ++i) {
            fString numbered(TempFormat("%s%.2d", name.CStr(), static_cast<int>(i)));
            if (!GameFlowServices::Get().TextureExists(numbered)) break;
            m_images.push_back(numbered);
        }
    } else {
        m_images.push_back(name);
    }
    // With kind 3 and no numbered image found this is 0, and the frame stepping in Advance then
    // never runs.
    m_frameCount = static_cast<uint32_t>(m_images.size());
    for (fString& t : m_textures) t = name;
    if (overlayName && overlayName[0]) OverlaySet::Load(kOverlaySlot, overlayName);
}

LogoGameMode::~LogoGameMode() {
    ReportMessage(kReportMessage, nullptr, "Needs port of:GUILib and GUIWrapper", "LogoGameMode", 0, __FILE__,
                  __LINE__, "LogoGameMode::~LogoGameMode");
}

// True in the fade-in (elapsed below the fade time) or the fade-out (elapsed past display time
// minus fade time); always false with no fade time.
bool LogoGameMode::IsFading() const {
    return m_fadeTime > 0.0f && (m_elapsed < m_fadeTime || m_elapsed > m_displayTime - m_fadeTime);
}

void LogoGameMode::Advance(float dt) {
    if (m_loading) return;
    m_alpha = 1.0f;
    // Example with fade 1 and display 5: at elapsed 0.5 alpha is 0.5, at 4.5 it is (5 - 4.5) / 1 =
    // 0.5, and between 1 and 4 it stays 1; after a skip it stays 1 throughout.
    if (m_fadeTime > 0.0f && !m_skipped) {
        if (m_elapsed < m_fadeTime)
            m_alpha = std::min(m_elapsed / m_fadeTime, 1.0f);
        else if (m_elapsed > m_displayTime - m_fadeTime)
            m_alpha = std::min((m_displayTime - m_elapsed) / m_fadeTime, 1.0f);
    }
    AppState* app = AppState::Get();
    // The description loads only after the fade-in and while the application state's query byte is
    // clear; m_loading makes any Advance reached during the load return at once.
    if (m_elapsed > m_fadeTime && m_loadDescription && !m_descriptionLoaded && !(app && app->GetQueryByte())) {
        m_loading = 1;
        GameManager::LoadGameDescription();
        m_loading = 0;
        m_descriptionLoaded = 1;
    }
    // Checked before elapsed grows, so the state moves on in the first Advance after the display
    // time was passed, and again in each later Advance of this mode.
    if (m_elapsed > m_displayTime && app) app->AdvanceState();
    m_elapsed += dt;
    if ((m_kind == 3 || m_kind == 5) && !IsFading() && m_frameCount > 0) {
        m_frameTimer += dt;
        // Catches up after a long step: with interval 0.1 and timer 0.25 the frame steps twice and
        // 0.05 is kept; an interval of 0 never steps.
        while (m_frameInterval > 0.0f && m_frameTimer >= m_frameInterval) {
            m_frameTimer -= m_frameInterval;
            m_frameIndex = (m_frameIndex + 1) % m_frameCount;
        }
    }
}

void LogoGameMode::HandleInput(uint32_t player, ControllerDeviceState* record) {
    // Without the skip flag, m_skipAllowedTime equals the display time.
    if (player != 0 || !record || m_elapsed < m_skipAllowedTime) return;
    bool pressed = false;
    // Only buttons set in m_skipMask count (button 17 alone by default); the loop stops at the
    // first press.
    for (uint32_t b = 0; b <= kLastButton && !pressed; ++b)
        pressed = ((m_skipMask >> b) & 1u) != 0 && record->GetButton(b) != 0;
    if (!pressed) return;
    const float finalFade = m_displayTime - m_fadeTime;
    // Elapsed never moves backwards; the press is then cleared from the record.
    if (m_elapsed < finalFade) m_elapsed = finalFade;
    m_skipped = 1;
    record->ClearButtons(false);
}

void LogoGameMode::Render() {
    ReportMessage(kReportMessage, nullptr, "Needs Porting:", "LogoGameMode", 0, __FILE__, __LINE__,
                  "LogoGameMode::Render");
}
