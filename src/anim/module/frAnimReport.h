// Reports of the animation module (tag "frAnim").
//
// Loader allocations that fail refuse the resource. Runtime allocations
// that no caller could recover from (roots, leaves, list nodes, holder
// links, bone sets, bindings) end the program through frAnimFatal: a fatal
// report, then exit with a failure status.
#pragma once
#include <cstdint>

constexpr const char* kAnimReportTag = "frAnim";

// A fatal error report on the default channel, then the program ends.
[[noreturn]] void frAnimFatal(const char* message, const char* file, int32_t line, const char* function);

// An error report on the default channel; the caller goes on.
void frAnimError(const char* message, const char* file, int32_t line, const char* function);

// The allocation, or frAnimFatal when it cannot be had.
void* frAnimAllocOrDie(uint32_t size, const char* function);
