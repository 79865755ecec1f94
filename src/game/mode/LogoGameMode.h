// The logo mode (application state 13): shows a logo image or a numbered
// series of them for its display time with fades, lets player 0 skip it,
// loads the game description once and then moves the application state on.
#pragma once
#include <cstdint>
#include <vector>

#include "core/str/fString.h"
#include "game/mode/GameModeBase.h"

class LogoGameMode : public GameModeBase {
public:
    static constexpr uint32_t kMaxImages = 8;
    static constexpr uint32_t kSkipButton = 17;
    static constexpr uint32_t kOverlaySlot = 4;

    // Kind 3 looks for the images name01 to name08, stopping at the first
    // missing one; other kinds show one image of the name. A skip flag makes
    // skipping allowed at once, otherwise after the display time. An overlay
    // name (not empty) is loaded into overlay slot 4.
    LogoGameMode(int32_t kind, const char* imageName, float displayTime, bool skipFlag, float time1, float time2,
                 const char* overlayName, bool loadDescription);
    ~LogoGameMode() override;

    void Advance(float dt) override;
    // Player 0 only, once skipping is allowed.
    void HandleInput(uint32_t player, ControllerDeviceState* record) override;
    bool AllowsOverlay() const override { return true; }
    uint32_t GetFadeColour() const override { return m_colour; }
    uint32_t GetControlContext() const override { return 2; }
    bool IsFinished() const { return m_elapsed > m_displayTime; }
    // Not ported: logs "Needs Porting:".
    void Render();

    float GetAlpha() const { return m_alpha; }
    float GetElapsed() const { return m_elapsed; }
    bool IsSkipped() const { return m_skipped != 0; }
    bool IsDescriptionLoaded() const { return m_descriptionLoaded != 0; }
    const std::vector<fString>& GetImages() const { return m_images; }
    uint32_t GetFrameIndex() const { return m_frameIndex; }
    void SetFadeTime(float t) { m_fadeTime = t; }
    void SetFrameInterval(float t) { m_frameInterval = t; }

private:
    bool IsFading() const;

    int32_t              m_kind;
    std::vector<fString> m_images;
    fString              m_textures[4];
    float                m_displayTime;
    float                m_skipAllowedTime;
    float                m_fadeTime = 0.0f;
    [[maybe_unused]] float                m_time1;
    [[maybe_unused]] float                m_time2;
    uint64_t             m_skipMask = uint64_t(1) << kSkipButton;
    uint32_t             m_colour = 0xFF000000u;
    float                m_frameInterval = 0.0f;
    float                m_elapsed = 0.0f;
    float                m_alpha = 1.0f;
    uint32_t             m_frameCount = 0;
    uint32_t             m_frameIndex = 0;
    float                m_frameTimer = 0.0f;
    uint8_t              m_loadDescription;
    uint8_t              m_descriptionLoaded = 0;
    uint8_t              m_loading = 0;
    uint8_t              m_skipped = 0;
};
