/*
 * Derives a positional sound's loudness and Doppler pitch from the shared device state. Offsets
 * and velocities are taken relative to the avatar and listener, then rotated into the camera's
 * right, up and front rows. The ranking gain instead uses a caller-given avatar position and the
 * plain world distance. All exponents are the device's fixed factors of 1, so each pow returns its
 * base.
 */
#include "audio/PositionalModel.h"

#include <cmath>

#include "audio/AudioDevice.h"

namespace {

constexpr float kInverseSpeedOfSound = 0.0029850746f;  // 1 / 335 world units per second

Vector4 InCameraRows(const Vector4& v, const AudioDeviceState& s) {
    return Vector4(Dot3(v, s.cameraRight), Dot3(v, s.cameraUp), Dot3(v, s.cameraFront));
}

float GainWithThreshold(float d, float minDistance, float maxDistance, float nearThreshold) {
    // The near tests come first, so a zero distance returns 1 before any division by d.
    if (d < nearThreshold || d < minDistance) return 1.0f;
    // Example: min 1, max 10, d 5.5 gives (1/5.5) x (1 - 4.5/9) = 0.18 x 0.5, about 0.09.
    if (d < maxDistance)
        return std::pow(minDistance / d, AudioDeviceState::kRolloffFactor) *
               (1.0f - (d - minDistance) / (maxDistance - minDistance));
    return 0.0f;
}

}  // namespace

AudioCameraOffset Audio_CameraOffset(const Vector4& sourcePosition) {
    const AudioDeviceState& s = Audio_State();
    const Vector4 rel = InCameraRows(sourcePosition - s.avatarPosition, s);
    AudioCameraOffset out;
    out.distance = std::sqrt(rel.x * rel.x + rel.y * rel.y + rel.z * rel.z);
    const float d = out.distance;
    // At zero distance these divisions give NaN, and the check below turns that into the direction
    // (0, 0, 1).
    const float x = rel.x / d, y = rel.y / d, z = rel.z / d;
    out.dir = Vector4(std::isfinite(x) ? x : 0.0f, std::isfinite(y) ? y : 0.0f, std::isfinite(z) ? z : 1.0f);
    return out;
}

float Audio_DopplerPitch(const Vector4& sourceVelocity, const Vector4& dir, float pitch) {
    const AudioDeviceState& s = Audio_State();
    const Vector4 v = InCameraRows(sourceVelocity - s.listenerVelocity, s);
    const float radial = v.x * dir.x + v.y * dir.y + v.z * dir.z;
    // base is (radial + 335) / 335; a radial speed of 33.5 gives 368.5 / 335 = 1.1, so the pitch
    // is scaled by 1.1.
    const float base = (radial * AudioDeviceState::kDistanceFactor + 335.0f) * kInverseSpeedOfSound;
    return std::pow(base, AudioDeviceState::kDopplerFactor) * pitch;
}

float Audio_DistanceGain(float distance, float minDistance, float maxDistance) {
    return GainWithThreshold(distance, minDistance, maxDistance, 0.00001f);
}

float Audio_RankingGain(const Vector4& sourcePosition, const Vector4& avatarPosition, float minDistance,
                        float maxDistance) {
    const Vector4 rel = sourcePosition - avatarPosition;
    const float d = std::sqrt(rel.x * rel.x + rel.y * rel.y + rel.z * rel.z);
    return GainWithThreshold(d, minDistance, maxDistance, 0.01f);
}
