// Loudness and Doppler pitch of a positional sound, computed relative to the
// player's avatar in camera space (the device pans from the camera).
#pragma once
#include "core/math/Vector4.h"

struct AudioCameraOffset {
    float   distance = 0.0f;
    Vector4 dir;  // unit direction in camera rows; (0, 0, 1) for a source at the avatar
};

// The source's offset from the avatar expressed in the camera rows.
AudioCameraOffset Audio_CameraOffset(const Vector4& sourcePosition);

// The Doppler pitch for a source velocity along `dir`, times `pitch`
// (before the buffer's pitch clamp).
float Audio_DopplerPitch(const Vector4& sourceVelocity, const Vector4& dir, float pitch);

// The distance gain: 1 near (below 0.00001 or below min), a falloff to 0 at
// max, 0 from max on; the tests run in that order.
float Audio_DistanceGain(float distance, float minDistance, float maxDistance);

// The gain that ranks competing instances: the distance gain with a near
// threshold of 0.01 and the world distance from the first avatar.
float Audio_RankingGain(const Vector4& sourcePosition, const Vector4& avatarPosition, float minDistance,
                        float maxDistance);
