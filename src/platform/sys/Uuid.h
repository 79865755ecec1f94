// Fresh unique ids: the stand-in for the system's UUID service.
#pragma once
#include <cstdint>

namespace plat {

// Sixteen bytes of a random (version 4) UUID in the memory order of the
// system's UUID record: a 32-bit and two 16-bit fields, each least
// significant byte first, then eight bytes in order. The version nibble is
// the high nibble of byte 7, the variant bits the top two of byte 8. The
// bytes come from the kernel's random source. False when that source could
// not be read; out is then left zeroed.
bool CreateUuid(uint8_t out[16]);

}  // namespace plat
