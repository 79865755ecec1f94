// Small operations of the game layer that many of its parts share.
#pragma once
#include <cstdint>

#include "core/cont/RefPtrArray.h"
#include "core/cont/fTreeMap.h"
#include "core/str/fString.h"

class fResTypeInfo;

// The resource reference name: name + ":" + the type's extension (empty
// when the type has none, or when there is no type).
fString QualifyName(const fResTypeInfo* type, const fString& name);
fString QualifyNameC(const fResTypeInfo* type, const char* name);

// Constructs a one-pointer handle as null.
template <class T>
void NullHandleInit(T** handle) {
    *handle = nullptr;
}

// The index of the first byte equal to value in [from, to) of the buffer, or
// 0xFFFFFFFF (also for a null buffer).
uint32_t MemFindByte(const void* buffer, uint32_t from, uint32_t to, uint8_t value);

// The nested full-frame-rate request counter of the application's frame
// pacing. The application registers its counter (null unregisters);
// requests without one do nothing.
void SetFullFrameRateCounter(uint32_t* counter);
// True adds one request, false takes one away (never below zero).
void RequestFullFrameRate(bool on);
// Whether any request is open.
bool IsFullFrameRateRequested();

// The visibility map of a level: not ported (nothing loads one yet).
class VisibilityMap {
public:
    // Logs "Needs Porting:" when a map is loaded; the code is always 0xFFFF.
    static uint32_t Query(const float point[3], uint32_t* outCode);
};
