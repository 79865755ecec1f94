// Loads one resource entry through its kind's loader as the overlay's
// stream steps drive it, without an overlay around it: the input (see
// FuzzKindInput.h) is the entry (tag 0) and its stream's chunks in order
// (tag 2, the chunk word being the block id the loader is handed). For
// each chunk: take it in the resource heap, read it from a file, wait,
// finalise it without entry records; then the loader goes and a second one
// releases every chunk, last first, as an unload does. The entry and the
// blocks live in a locked heap of the kit arena (resource memory, so the
// loaders' 32-bit references can name them), which must be empty again
// afterwards.
#pragma once
#include <cstdint>

#include "FuzzKindInput.h"

class fResTypeInfo;

namespace fuzz {

// `entrySize` is the entry's record size: a shorter input block is padded
// with zero bytes, a longer one cut. With `records` > 0 the chunk of word
// `recordWord` is finalised with that many entry records (names null, each
// with its own link), as a stream whose run of entries is ready. Ends the
// process (Fail) when the heap is not empty after the unload.
void LoadStream(fResTypeInfo* type, const KindInput& input, uint32_t entrySize, uint32_t recordWord = 0,
                uint32_t records = 0);

}  // namespace fuzz
