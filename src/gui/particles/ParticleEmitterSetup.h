// The sprite emitter set-up that the sprite script library fills from a
// script table.
#pragma once
#include <cstdint>

#include "gui/render/GUIQuad.h"

struct ParticleEmitterSetup {
    int32_t m_type;
    int32_t m_numParticles;
    GUIQuad m_texture;  // the region of the texture the particles show
    float m_lifetime;
    float m_minStartDist, m_maxStartDist;
    float m_minStartSpread, m_maxStartSpread;
    float m_minStartSpeed, m_maxStartSpeed;
    float m_minStartDir, m_maxStartDir;
    float m_minStartRot, m_maxStartRot;
    float m_minSpin, m_maxSpin;
    bool m_flipSpin;
    float m_accel[2];
    float m_friction;
    float m_minSize[2], m_maxSize[2];
    float m_fadeInTime, m_fadeOutTime;
    float m_sizeChange[2];
    float m_colour0[4];
    float m_colour1[4];

    // Both colours (1, 1, 1, 1), every other field 0; the type, particle
    // count and texture are left to the creator.
    void SetDefaults();
};
