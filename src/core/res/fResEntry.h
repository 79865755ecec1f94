// Entries: the records that resource handles bind to. A scope answers a
// lookup with an entry; every loaded overlay keeps one per symbol. An entry
// is an in-memory record of five words: its owner, the data word, the first
// bound handle, and two words whose meaning is the owner's (an overlay keeps
// there the heads of the symbol's definition list and fixup list).
//
// The data word is a 32-bit arena offset (see core/mem/Ptr32.h) with the low
// two bits used as a state: the resource is present when both state bits
// are zero and the offset is not zero. An overlay's unresolved symbol holds
// a value below 4. The handles bound to an entry form a circular ring (see
// fResHandle.h) that starts at the first handle; handles that have
// listeners come first in it.
#pragma once
#include <cstdint>

#include "core/mem/Ptr32.h"

class fResHandle;
class fResOverlayData;
struct fResLink;
struct fResFixupNode;

struct fResEntry {
    static constexpr uint32_t kStateMask = 3;

    fResOverlayData* owner;
    uint32_t         data;         // arena offset | state bits
    fResHandle*      firstHandle;  // null when no handle is bound
    fResLink*        links;        // owner's word: first definition
    fResFixupNode*   fixups;       // owner's word: first pointer waiting for the value

    uint32_t GetState() const { return data & kStateMask; }
    bool IsPresent() const { return (data & kStateMask) == 0 && (data & ~kStateMask) != 0; }
    // The data address when present, else null.
    void* GetData() const { return IsPresent() ? Ptr32<void>::FromOffset(data).Get() : nullptr; }

    // Calls NotifyListeners of the bound handles from the first one while
    // they have listeners; stops at the first handle without listeners or
    // when the ring comes round. Used when the entry's data changes in place.
    void NotifyHandles();
    // While the entry has a first handle: looks that handle's name up again
    // in its own scope, moves it to what is found (the null entry when
    // nothing, or when the lookup still answers this entry) and notifies its
    // listeners. Called when the entry goes away, after it can no longer be
    // found. Runs under the caller's lock.
    void UnbindAll();
};

// One definition of a symbol by a part of an overlay (an in-memory record
// kept in the part's link array, which lives in resource memory).
struct fResLink {
    static constexpr uint32_t kPresentBit = 0x80000000u;

    fResEntry* entry;  // the symbol's entry
    uint32_t   value;  // arena offset of the definition's data, 0 when it has none
    fResLink*  next;   // further definitions of the same symbol
    fResLink*  prev;
    uint32_t   part;   // the defining part's index | kPresentBit while the definition is present
};

// An entry record of a structured-data run, as the overlay loader rewrites
// it in place: the name's address and the address of the part's link with
// the entry's index, both as 4-byte arena offsets.
struct fResEntryRecord {
    Ptr32<const char> name;
    Ptr32<fResLink>   link;
};
static_assert(sizeof(fResEntryRecord) == 8, "entry records are two 4-byte slots");
