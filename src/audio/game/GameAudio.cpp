/*
 * Runs the game audio controller and the host it reads from. Module globals hold the living
 * controller and the installed host, and the static null host answers while none is installed.
 * Each frame Update asks the host for the local player's camera, places the listener by the camera
 * mode, derives master from the screen fade, sets the movie stream level and then updates the
 * effect instances. Pausing all effects goes through a counter, and PlaySound fills a request from
 * a description and hands it to the instance table.
 */
#include "audio/game/GameAudio.h"

#include "audio/AudioDevice.h"
#include "audio/game/GameAudioHost.h"
#include "platform/audio/Audio.h"
#include "services/options/Options.h"

namespace {

GameAudio*        g_gameAudio = nullptr;
GameAudioHost*    g_gameAudioHost = nullptr;
NullGameAudioHost g_nullGameAudioHost;

}  // namespace

// Falling back to the static null host is what lets callers use the result without a null check.
GameAudioHost& GameAudioHost::Get() { return g_gameAudioHost ? *g_gameAudioHost : g_nullGameAudioHost; }
void GameAudioHost::Install(GameAudioHost* host) { g_gameAudioHost = host; }

float GameAudio_SfxVolume() {
    const Options* options = Options::Get();
    return options ? options->SFXVolume : 1.0f;
}

float GameAudio_MusicVolume() {
    const Options* options = Options::Get();
    return options ? options->MusicVolume : 1.0f;
}

GameAudio::GameAudio() { g_gameAudio = this; }

GameAudio::~GameAudio() {
    // Only the registered controller clears the global, so destroying an older controller after a
    // newer one was constructed leaves the newer one reachable.
    if (g_gameAudio == this) {
        g_gameAudio = nullptr;
        platform::audio::SetStreamLevel(1.0f);
    }
}

GameAudio* GameAudio::Get() { return g_gameAudio; }

void GameAudio::Update(float dt) {
    GameAudioHost& host = GameAudioHost::Get();
    const int32_t player = host.GetLocalPlayerIndex();
    switch (cameraMode) {
    case kListenerAuto3D: {
        GameAudioCamera3D camera;
        if (host.GetCamera3D(player, &camera)) {
            cameraPosition = camera.position;
            // The listener moves only when the host reports a camera; otherwise it keeps its last
            // placement.
            Audio_SetListenerCamera(camera.position, camera.right, camera.up, camera.front);
        }
        break;
    }
    case kListenerAuto2D: {
        float x = 0.0f, y = 0.0f;
        if (host.GetCamera2DPosition(player, &x, &y)) {
            // A 2D camera puts the listener at z = -1 with the world axes as its rows, so (3, 4)
            // becomes (3, 4, -1).
            cameraPosition = Vector4(x, y, -1.0f);
            Audio_SetListenerCamera(cameraPosition, Vector4(1, 0, 0), Vector4(0, 1, 0), Vector4(0, 0, 1));
        }
        break;
    }
    case kListenerAvatarPosCamDir: {
        GameAudioCamera3D camera;
        if (host.GetCamera3D(player, &camera)) {
            // The position comes from avatar 0 and only the orientation from the camera.
            cameraPosition = avatars[0];
            Audio_SetListenerCamera(cameraPosition, camera.right, camera.up, camera.front);
        }
        break;
    }
    default: break;  // manual: the listener keeps what SetCameraPosition gave it
    }
    // Example: a fade level of 0.25 gives master 0.75, and a full fade gives 0.
    master = 1.0f - host.GetScreenFadeLevel();
    // Movies are heard at the music's level (the option, the subgame's
    // music level and the master level) times the game's movie multiplier.
    platform::audio::SetStreamLevel(GameAudio_MusicVolume() * musicLevel.level * master *
                                    host.GetMovieVolumeMultiplier());
    // Instances update after master is recomputed, so their volumes use this frame's master.
    instances.Update(dt);
}

void GameAudio::SetAvatarPosition(int32_t index, const Vector4& position, const Vector4& velocity) {
    if (index < 0 || index >= kAvatarSlots) return;
    avatars[index] = position;
    if (index == 0) Audio_SetListenerAvatar(position, velocity);
}

void GameAudio::SetCameraPosition(const Vector4& position, const Vector4& right, const Vector4& up,
                                  const Vector4& front) {
    // With any avatar count but 1 the camera position is ignored.
    if (avatarCount != 1) return;
    cameraPosition = position;
    Audio_SetListenerCamera(position, right, up, front);
}

void GameAudio::SetPauseAll(bool pause) {
    if (pause) {
        ++pauseCount;
        // As unsigned, a count of 0 or 1 after the increment counts as the first pause; a count
        // still negative after it becomes huge and pauses nothing.
        if (static_cast<uint32_t>(pauseCount) <= 1u) instances.SetPaused(true);
    } else {
        --pauseCount;
        // Instances resume only when the count returns to exactly 0.
        if (pauseCount == 0) instances.SetPaused(false);
    }
}

void GameAudio::PlaySound(int32_t* handle, const SoundEffectDesc* desc, const Vector4& position, float volume,
                          uint32_t value1, float value2, const void* /*endListener*/,
                          const SoundControllerRecord* /*controller*/) {
    int32_t unused = kInvalidSoundHandle;
    // A null handle pointer writes into a local instead.
    int32_t& out = handle ? *handle : unused;
    // The handle is cleared first, so every early return reports that nothing started.
    out = kInvalidSoundHandle;
    if (!desc) return;
    SoundPlayRequest request;
    // The fill records the variant it picked in the description's own bits.
    SoundEffectDesc::FillRequest(&request, const_cast<SoundEffectDesc*>(desc));
    // The fill chose no sound, so nothing starts.
    if (!request.sound) return;
    request.volumeMultiplier = volume;
    request.value1 = value1;
    request.value2 = value2;
    request.position = position;
    // The table writes the new handle, or kInvalidSoundHandle when no slot was free or outranked.
    instances.Start(&out, request);
}
