// A screen fader: the fade request of one owner for one fade id (0 the
// whole screen, 1 to 4 the players). A time of -1.0 exactly means no
// request; every other value, 0.0 included, is one (0.0 asks for an
// immediate change). Owners fill their faders every frame and the game
// flow folds them together (Merge) and hands the result to the screen fade
// controller, so a request has to be repeated every frame while its fade
// runs.
#pragma once
#include <cstdint>

class ScreenFader {
public:
    static constexpr float kNone = -1.0f;

    explicit ScreenFader(uint32_t id) : m_id(id) {}

    // The controller's state of this fader's id (0 clear, 1 fading out,
    // 2 faded out, 3 fading in); 0 without a controller.
    uint32_t GetState() const;

    void SetFull() { Set(1.0f, kNone); }
    void SetZero() { Set(0.0f, kNone); }
    void FadeIn(float duration) { Set(duration, kNone); }
    void FadeOut(float duration) { Set(kNone, duration); }
    void Clear() { Set(kNone, kNone); }

    // Folds another fader of the same id into this one (another id changes
    // nothing): each time becomes the requested one when only one side
    // requests, the shorter one when both do; then a fade-out longer than
    // 0.0 cancels the fade-in.
    void Merge(const ScreenFader& other);
    // True when the controller fades this id in while this fader asks for
    // nothing at all (so the owner can renew the fade-in).
    bool IsFadeInUnrequested() const;

    float GetFadeIn() const { return m_fadeIn; }
    float GetFadeOut() const { return m_fadeOut; }
    uint32_t GetId() const { return m_id; }

private:
    void Set(float fadeIn, float fadeOut) {
        m_fadeIn = fadeIn;
        m_fadeOut = fadeOut;
    }

    float    m_fadeIn = kNone;
    float    m_fadeOut = kNone;
    uint32_t m_id;
};
