/*
 * Gives a sprite emitter set-up its starting values: zero ranges, times, forces and sizes, and the
 * same four values of 1 for both colours.
 */
#include "gui/particles/ParticleEmitterSetup.h"

void ParticleEmitterSetup::SetDefaults() {
    m_lifetime = 0.0f;
    m_minStartDist = m_maxStartDist = 0.0f;
    m_minStartSpread = m_maxStartSpread = 0.0f;
    m_minStartSpeed = m_maxStartSpeed = 0.0f;
    m_minStartDir = m_maxStartDir = 0.0f;
    m_minStartRot = m_maxStartRot = 0.0f;
    m_minSpin = m_maxSpin = 0.0f;
    m_flipSpin = false;
    m_accel[0] = m_accel[1] = 0.0f;
    m_friction = 0.0f;
    m_minSize[0] = m_minSize[1] = 0.0f;
    m_maxSize[0] = m_maxSize[1] = 0.0f;
    m_fadeInTime = m_fadeOutTime = 0.0f;
    m_sizeChange[0] = m_sizeChange[1] = 0.0f;
    // Both colour arrays get the same values, so the start and end colours match until one of them
    // is written.
    for (int i = 0; i < 4; ++i) m_colour0[i] = m_colour1[i] = 1.0f;
}
