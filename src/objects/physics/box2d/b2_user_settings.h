// Box2D's settings for the program (read by Box2D's own b2_settings.h when
// B2_USER_SETTINGS is defined, which the build does when it compiles Box2D
// from its sources): the stock tuning constants and user data, and every
// allocation of the library served by the kit's allocator, so that physics
// memory shows in the heap statistics like any other.
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "core/mem/fMemory.h"

#define b2_lengthUnitsPerMeter 1.0f
#define b2_maxPolygonVertices 8

struct B2_API b2BodyUserData {
    b2BodyUserData() { pointer = 0; }
    uintptr_t pointer;
};

struct B2_API b2FixtureUserData {
    b2FixtureUserData() { pointer = 0; }
    uintptr_t pointer;
};

struct B2_API b2JointUserData {
    b2JointUserData() { pointer = 0; }
    uintptr_t pointer;
};

// A negative size asks for a minimal block.
inline void* b2Alloc(int32 size) { return MemAlloc(size > 0 ? static_cast<uint32_t>(size) : 0u); }
inline void b2Free(void* mem) { MemFree(mem); }

inline void b2Log(const char* string, ...) {
    va_list args;
    va_start(args, string);
    vprintf(string, args);
    va_end(args);
}
