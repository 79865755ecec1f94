// The resource system's entry points: start-up and shut-down, the global
// resource lock, the shared null entry and the integer hashes of the
// resource tables.
//
// Every resource module counts itself in through the resource module
// counter: ModuleStartup(GetResModuleRef(), fRes::Init) at its Init and
// ModuleShutdown(GetResModuleRef(), fRes::Shutdown) at its Shutdown, so the
// first Init makes the system and the last Shutdown destroys it.
#pragma once
#include <cstdint>

#include "core/kernel/fModuleRef.h"
#include "core/res/fResEntry.h"
#include "core/res/fResHash.h"

class fResLock;

namespace fRes {

// The entry of every unbound handle: data word 1 (state 1, no data), no
// handles, ever. Constant-initialised.
extern constinit fResEntry NullEntry;

// Makes the resource lock and its mutex (not guarded: callers count through
// GetResModuleRef). Their pending work is the rebind pass.
void Init();
// Runs the pending work once more and destroys the lock and the mutex;
// nothing happens when there is no lock.
void Shutdown();
// The resource lock; null before Init and after Shutdown.
fResLock* GetLock();

// Stores the address as the value of the entry record's link (as an arena
// offset) and sets the link's present bit, so the definition counts as
// present. A record without a link, or an address outside resource memory,
// is reported and changes nothing.
void MarkBlockEntry(fResEntryRecord* record, const void* address);

// Thomas Wang's 64-bit integer hash, cut to 32 bits.
uint32_t HashU64(uint64_t key);
// HashU32, the 32-bit key mix, is in fResHash.h.

}  // namespace fRes

// The resource module counter.
fModuleRef& GetResModuleRef();
