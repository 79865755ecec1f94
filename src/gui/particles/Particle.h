// One particle record, the ring that holds an emitter's live particles, and
// the shared 3D rotations that tumbling particles use.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "render/f3d/f3dColour.h"

constexpr float kParticleTwoPi = 6.2831855f;

struct SharedRotation {
    Vector4 row0{1.0f, 0.0f, 0.0f, 0.0f};  // the rotated x axis
    Vector4 row1{0.0f, 1.0f, 0.0f, 0.0f};  // the rotated y axis
    Vector4 axis;
    float angle;
    float speed;
    float pad[2] = {0.0f, 0.0f};

    // Draws five random numbers: the axis's z, y and x (each 0.1 + 0.9 x
    // random, then normalised), the speed (1 + 2 x random) and the angle.
    SharedRotation();
    // angle += h x speed (one turn taken off above 2 pi); the rows become the
    // first two rows of the rotation about the axis by the angle.
    void Advance(float h);
};

struct Particle {
    Vector4 position;
    Vector4 size;  // x, y: the quad's width and height
    f3dColour colour{0};
    SharedRotation* rotation = nullptr;  // one of the manager's, or none
    Vector4 velocity;
    float spin = 0.0f;
    float angle = 0.0f;
    float scratch0[2] = {0.0f, 0.0f};
    float age = 0.0f;
    float scratch1[3] = {0.0f, 0.0f, 0.0f};
    Vector4 baseSize;
    uint8_t frame = 0;
    uint8_t sequence = 0;  // the emitter's spawn counter at birth
    uint8_t culled = 0;
};

// Live particles are the records head, head + 1, ... (count of them, indices
// modulo the capacity); the oldest is at the head.
struct ParticleRing {
    Particle* particles = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
    uint32_t head = 0;
};
