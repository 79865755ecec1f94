#include <cmath>

#include "core/math/fFastMath.h"
#include "core/math/fRandom.h"
#include "gui/particles/Particle.h"

// Chooses a random rotation axis with components from 0.1 to 1, normalised, a speed from 1 to 3
// and a start angle. Advance moves the angle and rebuilds the first two matrix rows from the
// axis-angle quaternion.
SharedRotation::SharedRotation() {
    const float z = 0.1f + 0.9f * RandomFloat();
    const float y = 0.1f + 0.9f * RandomFloat();
    const float x = 0.1f + 0.9f * RandomFloat();
    speed = 1.0f + 2.0f * RandomFloat();
    angle = RandomFloat() * kParticleTwoPi;
    const float len = std::sqrt(x * x + y * y + z * z);
    axis = Vector4(x / len, y / len, z / len, 0.0f);
    if (std::isnan(axis.x)) axis.x = 0.0f;
    if (std::isnan(axis.y)) axis.y = 0.0f;
    if (std::isnan(axis.z)) axis.z = 1.0f;
}

void SharedRotation::Advance(float h) {
    angle += h * speed;
    // A single subtraction wraps the angle only while h x speed stays below 2 pi.
    if (angle > kParticleTwoPi) angle -= kParticleTwoPi;
    float c;
    const float s = FastSinCos(angle * 0.5f, &c);
    const float qx = axis.x * s, qy = axis.y * s, qz = axis.z * s, qw = c;
    row0 = Vector4(1.0f - 2.0f * (qy * qy + qz * qz), 2.0f * (qx * qy + qw * qz), 2.0f * (qx * qz - qw * qy), 0.0f);
    row1 = Vector4(2.0f * (qx * qy - qw * qz), 1.0f - 2.0f * (qx * qx + qz * qz), 2.0f * (qy * qz + qw * qx), 0.0f);
}
