// The season collision mask: one process-wide word that the level's
// collision build and the ray hit checks AND every collision category word
// with. It starts with bits 5 and 6 (the season bits) cleared.
#pragma once
#include <cstdint>

struct SeasonCollisionMask {
    static constexpr uint32_t kDefault = 0xFFFFFF9Fu;

    static uint32_t Get();
    static void Set(uint32_t mask);
    // Back to kDefault.
    static void Reset();
};
