/*
 * Plays the music track as a state machine over one voice. Play, Stop and SetPaused set the state,
 * fade time and end action; Update advances elapsed each frame, applies the volume scaled by the
 * fade ratio and moves between states. The volume is recomputed every frame from the MusicVolume
 * option, the controller's music level and master, and the stream's own volume. A fade start also
 * arms an automatic fade-out that Update triggers near the end of a non-looping track.
 */
#include "audio/game/MusicStream.h"

#include "audio/data/SoundData.h"
#include "audio/game/GameAudio.h"
#include "audio/voice/AudioVoice.h"
#include "core/str/fString.h"

namespace {

MusicStream* g_musicStream = nullptr;

// Fade progress; a fade of no length is complete.
float MusicFadeRatio(float elapsed, float length) {
    // The negated compare also treats negative and NaN lengths as complete. Example: elapsed 0.5
    // of length 2 gives 0.25.
    if (!(length > 0.0f)) return 1.0f;
    const float r = elapsed / length;
    return r < 1.0f ? r : 1.0f;
}

}  // namespace

// The false argument gives the music its 2D voice, in contrast to the effect slots' 3D voices.
MusicStream::MusicStream() : voice(new AudioVoice(false, nullptr)) { g_musicStream = this; }

MusicStream::~MusicStream() {
    voice->Stop(AudioVoice::kModeImmediate, 0.0f);
    voice->MarkForDestruction();
    // The voice is marked rather than deleted, and the pointer is dropped so nothing reaches it
    // afterwards.
    voice = nullptr;
    if (g_musicStream == this) g_musicStream = nullptr;
}

MusicStream* MusicStream::Get() { return g_musicStream; }

float MusicStream::CurrentVolume() const {
    const GameAudio* audio = GameAudio::Get();
    // Without a controller, both the music level and master count as 1.
    const float level = audio ? audio->musicLevel.level : 1.0f;
    const float master = audio ? audio->master : 1.0f;
    return GameAudio_MusicVolume() * level * master * volume;
}

void MusicStream::Update(float dt) {
    // Elapsed grows in every state; each transition resets it to 0.
    elapsed += dt;
    const float vol = CurrentVolume();
    switch (state) {
    case kPlaying:
        // The voice no longer plays, so the stream drops its data and returns to stopped.
        if (!(voice->stateFlags & AudioVoice::kPlaying)) {  // the track ended
            voice->SetSoundData(nullptr);
            state = kStopped;
            fadeTime = 0.0f;
            elapsed = 0.0f;
            break;
        }
        voice->SetVolume(vol);
        // Example: endFadeTime 2 on a 60-second track: at 58.1 s, 1.9 remains, so it fades out
        // over 2 s and, now kEndStop, stops.
        if (!(voice->stateFlags & AudioVoice::kLooping) && fadeEndAction == kEndArmed) {
            const float remaining = voice->duration - voice->GetElapsedTime();
            if (remaining < endFadeTime) {
                state = kFadingOut;
                fadeTime = endFadeTime;
                fadeEndAction = kEndStop;
                elapsed = 0.0f;
                endFadeTime = 0.0f;
            }
        }
        break;
    case kFadingIn:
        // Example: fadeTime 2 and elapsed 0.5 give vol x 0.25.
        voice->SetVolume(vol * MusicFadeRatio(elapsed, fadeTime));
        if (fadeTime <= elapsed) {
            state = kPlaying;
            fadeTime = 0.0f;
            elapsed = 0.0f;
        }
        break;
    case kFadingOut: {
        // The remaining fraction is clamped at 0, so an overrun frame is silent rather than
        // negative.
        const float left = 1.0f - MusicFadeRatio(elapsed, fadeTime);
        voice->SetVolume(vol * (left > 0.0f ? left : 0.0f));
        if (fadeTime <= elapsed) {
            if (fadeEndAction == kEndStop) {
                // Stop with the immediate mode takes the stopped path through the fallthrough.
                Stop(kTransitionImmediate, 0.0f);
            } else {
                // An armed fade-out fades the voice's current data back in over the same fadeTime.
                elapsed = 0.0f;
                state = kFadingIn;
            }
        }
        break;
    }
    default: break;  // stopped, or paused (its volume is not refreshed)
    }
}

void MusicStream::StartState(bool fade, float time) {
    // A fade start sets endFadeTime to the fade time, so after the fade-in Update still arms the
    // automatic fade-out before the end.
    if (fade) {
        state = kFadingIn;
        fadeTime = time;
        elapsed = 0.0f;
        fadeEndAction = kEndArmed;
        endFadeTime = time;
    } else {
        state = kPlaying;
        fadeTime = 0.0f;
        elapsed = 0.0f;
        fadeEndAction = kEndPlain;
        endFadeTime = 0.0f;
    }
}

void MusicStream::Play(const fString& name, int32_t transition, float time, float startFraction) {
    // An empty name replays or resumes the data the voice already holds.
    const bool named = name.CStr()[0] != '\0';
    const bool fade = FadeRequested(transition, time);
    switch (state) {
    case kStopped: {
        if (!named) {
            // Replays whatever data the voice still holds.
            voice->Play(voice->soundData, AudioVoice::kModeImmediate, 0.0f);
        } else {
            const SoundDataRecord* data = FindAudio(name);
            if (!data) return;
            voice->SetSoundData(nullptr);
            voice->Play(data, AudioVoice::kModeImmediate, 0.0f);
        }
        // Example: a 120-second track with startFraction 0.25 starts at 30 s; a track of no known
        // duration starts at its beginning.
        if (voice->duration > 0.0f) voice->SetTime(startFraction * voice->duration);
        // An unnamed replay keeps the voice's previous volume until the next Update.
        if (named) voice->SetVolume(CurrentVolume());
        StartState(fade, time);
        return;
    }
    case kPlaying:
    case kFadingIn:
    case kFadingOut: {
        // An unnamed Play is ignored while music is active.
        if (!named) return;
        if (fade) {  // the current track fades out and, armed, back in
            state = kFadingOut;
            fadeTime = time;
            elapsed = 0.0f;
            fadeEndAction = kEndArmed;
            endFadeTime = time;
            return;
        }
        const SoundDataRecord* data = FindAudio(name);
        if (!data) return;
        // The old track is rewound before its data is dropped.
        if (voice->duration > 0.0f) voice->SetTime(0.0f);
        voice->SetSoundData(nullptr);
        // kTransitionAtEnd passes the queue mode; every other transition replaces the track at
        // once.
        voice->Play(data, transition == kTransitionAtEnd ? AudioVoice::kModeQueue : AudioVoice::kModeImmediate,
                    0.0f);
        if (voice->duration > 0.0f) voice->SetTime(startFraction * voice->duration);
        // Only the non-fade case reaches here, because a fade returned above.
        StartState(false, 0.0f);
        return;
    }
    case kPaused: {
        if (!named) {
            // Resuming by an empty name leaves fadeEndAction and endFadeTime as they were.
            fadeTime = fade ? time : 0.0f;
            state = fade ? kFadingIn : kPlaying;
            elapsed = 0.0f;
            voice->Pause(false);
            return;
        }
        const SoundDataRecord* data = FindAudio(name);
        if (!data) return;
        if (voice->duration > 0.0f) voice->SetTime(0.0f);
        voice->SetSoundData(nullptr);
        voice->Play(data, AudioVoice::kModeImmediate, 0.0f);
        if (voice->duration > 0.0f) voice->SetTime(startFraction * voice->duration);
        StartState(fade, time);
        return;
    }
    default: return;
    }
}

void MusicStream::Stop(int32_t mode, float time) {
    switch (state) {
    case kPlaying:
    case kFadingIn:
    case kFadingOut:
        // The fade time is not checked: with 0, MusicFadeRatio returns 1 and the next Update stops
        // the track.
        if (mode == kTransitionFade) {
            state = kFadingOut;
            fadeTime = time;
            fadeEndAction = kEndStop;
            elapsed = 0.0f;
            endFadeTime = 0.0f;
            return;
        }
        [[fallthrough]];
    case kPaused:
        voice->Stop(AudioVoice::kModeImmediate, 0.0f);
        voice->SetSoundData(nullptr);
        // The pitch goes back to 1 so the next track does not inherit it.
        voice->SetPitch(1.0f);
        state = kStopped;
        fadeTime = 0.0f;
        elapsed = 0.0f;
        fadeEndAction = kEndStop;
        endFadeTime = 0.0f;
        return;
    // Already stopped: nothing to do.
    default: return;
    }
}

void MusicStream::SetPaused(bool pause, int32_t /*mode*/, float /*fadeTime*/) {
    if (pause) {
        ++pauseCount;
        // Same unsigned test as the controller's pause: 0 or 1 after the increment acts.
        if (static_cast<uint32_t>(pauseCount) > 1u) return;
    } else {
        --pauseCount;
        if (pauseCount != 0) return;
    }
    // Only the first pause and the last resume get here; a pause abandons any fade.
    switch (state) {
    case kPlaying:
    case kFadingIn:
    case kFadingOut:
        if (pause) {
            fadeTime = 0.0f;
            elapsed = 0.0f;
            state = kPaused;
            voice->Pause(true);
        }
        return;
    case kPaused:
        if (!pause) {
            fadeTime = 0.0f;
            state = kPlaying;
            elapsed = 0.0f;
            voice->Pause(false);
        }
        return;
    default: return;
    }
}

// While stopped both times read 0, whatever data the voice still holds.
float MusicStream::GetTotalTime() const { return state == kStopped ? 0.0f : voice->duration; }

float MusicStream::GetTimeElapsed() const { return state == kStopped ? 0.0f : voice->GetElapsedTime(); }

void MusicStream::SetTime(float seconds) {
    // The stream's state and fade are left untouched by the restart.
    voice->Stop(AudioVoice::kModeImmediate, 0.0f);
    voice->SetTime(seconds);
    voice->Play(nullptr, AudioVoice::kModeImmediate, 0.0f);
}
