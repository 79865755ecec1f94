// The four pools of the asynchronous file layer: requests, file states,
// chunk cursors and waiters. Each is an fObjectPool behind its own
// fRecursiveLock, made of blocks of 128 elements (plus the 32-byte block
// header), with one reserve block, at most 128 on-demand blocks, and
// on-demand blocks released once fewer than 80 % of the elements are in use.
//
// The pools are made when the file system starts and destroyed when it
// shuts down (through fFileSystem::SetAsyncHooks). A pool whose elements
// are still in use at shutdown is kept, with a report, and serves the next
// start; its elements then return to it normally.
#pragma once
#include <cstdint>
#include "core/file/fDefaultHeapScope.h"

namespace fIOPools {

enum Kind : uint32_t { kRequests = 0, kStates = 1, kCursors = 2, kWaiters = 3, kKindCount = 4 };

// Makes the pools that do not exist yet. False when one could not be made.
bool Create();
// Destroys every pool that has no element in use.
void Destroy();
bool Exists(Kind kind);

// An element of the kind's size (uninitialised), or null when the pool is
// missing or used up.
void* Alloc(Kind kind);
void Free(Kind kind, void* element);
uint32_t InUse(Kind kind);

// The default heap pushed while it lives (see fDefaultHeapScope.h): what
// the file layer keeps past a call is made under it.
using DefaultHeapScope = fDefaultHeapScope;

}  // namespace fIOPools
