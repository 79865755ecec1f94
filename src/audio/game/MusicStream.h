// The background music: one track at a time on its own 2D voice, with
// transitions between tracks (at once, after the current one, or through a
// fade), fades in and out, an automatic fade-out before a track's end, a
// nested pause, and the track's total and elapsed time. One lives with the
// game manager; MusicStream::Get() reaches it meanwhile. Main thread only.
#pragma once
#include <cstdint>

class AudioVoice;
class fString;

class MusicStream {
public:
    // state
    static constexpr int32_t kStopped = 0;
    static constexpr int32_t kPlaying = 1;
    static constexpr int32_t kPaused = 2;
    static constexpr int32_t kFadingIn = 3;
    static constexpr int32_t kFadingOut = 4;
    // Play transitions and stop modes.
    static constexpr int32_t kTransitionImmediate = 1;
    static constexpr int32_t kTransitionAtEnd = 2;
    static constexpr int32_t kTransitionFade = 3;
    // fadeEndAction: a fade-out ends stopped; while playing, 4 arms the
    // automatic fade-out before the end (and a fade-out with it fades the
    // same track back in).
    static constexpr int32_t kEndStop = 0;
    static constexpr int32_t kEndPlain = 1;
    static constexpr int32_t kEndArmed = 4;

    MusicStream();
    // Stops the voice at once and marks it for destruction.
    ~MusicStream();
    MusicStream(const MusicStream&) = delete;
    MusicStream& operator=(const MusicStream&) = delete;

    // The living stream; null when there is none.
    static MusicStream* Get();

    void Update(float dt);
    // A name that no loaded sound has leaves everything as it was.
    void Play(const fString& name, int32_t transition, float fadeTime, float startFraction);
    void Stop(int32_t mode, float fadeTime);
    // Nested: the first pause and the last resume act, at once.
    void SetPaused(bool pause, int32_t mode, float fadeTime);
    // 0 while stopped.
    float GetTotalTime() const;
    float GetTimeElapsed() const;
    // Restarts the voice at that time (the device buffer plays from its
    // first sample again).
    void SetTime(float seconds);
    // MusicVolume x the music level x master x volume.
    float CurrentVolume() const;

    float       volume = 1.0f;
    int32_t     state = kStopped;
    float       fadeTime = 0.0f;
    float       elapsed = 0.0f;
    int32_t     fadeEndAction = kEndStop;
    float       endFadeTime = 0.0f;
    AudioVoice* voice = nullptr;
    int32_t     pauseCount = 0;

private:
    bool FadeRequested(int32_t transition, float time) const { return transition == kTransitionFade && time > 0.0f; }
    void StartState(bool fade, float time);
};
