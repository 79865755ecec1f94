/*
 * Hands out short-lived memory from a list of heap chunks. Take bumps a cursor. Alloc moves on to
 * a later chunk that fits, or links a new one after the current one. Rewinding only resets the
 * position, so chunks are freed only by the destructor.
 */
#include "render/fragment/fRenderArena.h"

#include "core/mem/fMemory.h"

namespace {

// Bytes needed to align the chunk's first usable byte, plus size.
uint64_t NeededIn(fRenderArenaChunk* chunk, uint32_t size, uint32_t alignment) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(chunk->Data());
    // Rounds up to the alignment, which is a power of two. A data start ending in 0x10 with
    // alignment 64 costs 48 bytes of padding before size.
    const uintptr_t aligned = (first + alignment - 1) & ~uintptr_t(alignment - 1);
    return uint64_t(aligned - first) + size;
}

}  // namespace

fRenderArena::fRenderArena() : head{nullptr, 0}, current(&head), cursor(nullptr), end(nullptr) {}

fRenderArena::~fRenderArena() {
    fRenderArenaChunk* chunk = head.next;
    while (chunk) {
        fRenderArenaChunk* next = chunk->next;
        MemFree(chunk);
        chunk = next;
    }
}

void* fRenderArena::Alloc(uint32_t size, uint32_t alignment) {
    // The header is 16 bytes here; below 8-byte alignment the chunk size
    // rule (size + alignment + 8) would not leave room for it.
    if (alignment < 8) alignment = 8;
    fRenderArenaChunk* found = nullptr;
    // Unlinks the first fitting chunk after current. Skipped chunks stay in place, behind it once
    // it is relinked.
    for (fRenderArenaChunk* prev = current; prev->next; prev = prev->next) {
        fRenderArenaChunk* chunk = prev->next;
        if (NeededIn(chunk, size, alignment) <= chunk->size) {
            prev->next = chunk->next;
            found = chunk;
            break;
        }
    }
    if (!found) {
        const uint64_t want = uint64_t(size) + alignment + 8;
        // Rounds to whole 64 KB granules. Size 100 at alignment 16 wants 124 bytes and gets 65536,
        // of which 65520 are usable.
        const uint64_t total = (want + kChunkGranule - 1) & ~uint64_t(kChunkGranule - 1);
        if (total > 0xFFFF0000ull) return nullptr;
        found = static_cast<fRenderArenaChunk*>(MemAllocAligned(kChunkAlignment, uint32_t(total), 0));
        if (!found) return nullptr;
        found->size = uint32_t(total) - fRenderArenaChunk::kHeaderSize;
    }
    found->next = current->next;
    current->next = found;
    current = found;
    cursor = found->Data();
    end = cursor + found->size;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(cursor) + alignment - 1) & ~uintptr_t(alignment - 1);
    cursor = reinterpret_cast<uint8_t*>(at + size);
    return reinterpret_cast<void*>(at);
}

void fRenderArena::Rewind() {
    current = &head;
    // A null cursor sends the next Take to Alloc, which then searches from head.
    cursor = nullptr;
    end = nullptr;
}

void fRenderArena::RewindTo(const Position& mark) {
    current = mark.chunk;
    cursor = mark.cursor;
    end = mark.end;
}
