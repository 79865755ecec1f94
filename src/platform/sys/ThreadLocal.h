// Dynamically allocated thread-local slots (one pointer per thread and slot),
// for code that needs per-thread values created at run time.
#pragma once
#include <cstdint>

namespace plat {
constexpr uint32_t kTlsInvalid = 0xFFFFFFFFu;
// A new slot whose value is null in every thread; kTlsInvalid when none is left.
uint32_t TlsAlloc();
bool     TlsFree(uint32_t slot);
void*    TlsGetValue(uint32_t slot);
bool     TlsSetValue(uint32_t slot, void* value);
}  // namespace plat
