/*
 * Implements small shared helpers: resource name qualification, a bounded byte search, a
 * full-frame-rate request counter reached through a registered pointer, and a visibility query
 * that answers 0xFFFF.
 */
#include "game/util/GameUtil.h"

#include <cstring>
#include <new>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/res/fResRef.h"
#include "core/res/fResTypeInfo.h"

fString QualifyName(const fResTypeInfo* type, const fString& name) {
    if (type) return fResQualifyName(name, type);
    // Without a type the name ends in a bare colon, so "door" becomes "door:".
    fString out = name;  // no kind: the name with an empty extension
    out += ":";
    return out;
}

fString QualifyNameC(const fResTypeInfo* type, const char* name) { return QualifyName(type, fString(name)); }

uint32_t MemFindByte(const void* buffer, uint32_t from, uint32_t to, uint8_t value) {
    if (!buffer) return 0xFFFFFFFFu;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // An empty or reversed range (from >= to) finds nothing. The range is not checked against the
    // buffer's length, so the caller must keep to stay within it.
    for (uint32_t i = from; i < to; ++i)
        if (bytes[i] == value) return i;
    return 0xFFFFFFFFu;
}

namespace {
uint32_t* g_fullFrameRateCounter = nullptr;
constexpr bool kVisibilityMapLoaded = false;
}  // namespace

void SetFullFrameRateCounter(uint32_t* counter) { g_fullFrameRateCounter = counter; }

void RequestFullFrameRate(bool on) {
    uint32_t* counter = g_fullFrameRateCounter;
    // Requests made while no counter is registered are dropped and are not replayed later.
    if (!counter) return;
    if (on)
        ++*counter;
    else if (*counter > 0)
        --*counter;
}

bool IsFullFrameRateRequested() { return g_fullFrameRateCounter && *g_fullFrameRateCounter > 0; }

uint32_t VisibilityMap::Query(const float*, uint32_t* outCode) {
    if (kVisibilityMapLoaded)
        ReportMessage(kReportMessage, nullptr, "Needs Porting:", "VisibilityMap", 0, __FILE__, __LINE__,
                      "VisibilityMap::Query");
    if (outCode) *outCode = 0xFFFF;
    return 0xFFFF;
}
