// The pad products the game knows and the default mapping of each known
// device: records of (context, action, code), all in the "Default" context,
// that a missing or empty control file is made from.
#pragma once
#include <cstdint>

#include "input/fInputCode.h"

class ControlDeviceConfig;

struct DefaultMapping {
    int32_t    context;
    int32_t    action;
    fInputCode code;
};

constexpr uint32_t kKnownPadCount = 20;
constexpr uint32_t kKeyMouseMappingCount = 21;

// The known pad whose product name equals the name ignoring case; -1 when none.
int32_t FindKnownPad(const char* name);
// Product name of a known pad (null outside the list).
const char* GetKnownPadName(uint32_t pad);

// Pad kinds.
enum : int32_t {
    kPadKindWiredController = 2,  // "XBOX 360 For Windows (Controller)"
    kPadKindStandard = 3,         // "XBOX 360 For Windows (Controller) (XInput)"
    kPadKindOther = 4,
};
int32_t GetPadKind(const char* name);

// The keyboard-and-mouse table for a keyboard-and-mouse configuration, the
// table of its known pad for a pad configuration; false (nothing stored)
// for a pad not in the list.
bool GetDefaultMappingTable(const ControlDeviceConfig& config, const DefaultMapping** records, uint32_t* count);
// The default table of a known pad (false outside the list).
bool GetKnownPadMappingTable(uint32_t pad, const DefaultMapping** records, uint32_t* count);
