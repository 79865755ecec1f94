// fRenderArena: the render layer's chunked arena for the short-lived memory
// of a frame and of a pass. Chunks are 64-byte aligned, a multiple of 64 KB
// in total size, and kept in one list; rewinding only moves the current
// chunk back, so the chunks after it are reused by later allocations.
// Chunks are freed only when the arena dies.
#pragma once
#include <cstddef>
#include <cstdint>

struct fRenderArenaChunk {
    fRenderArenaChunk* next;
    uint32_t size;  // usable bytes after the header

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + kHeaderSize; }
    static constexpr uint32_t kHeaderSize = 16;
};

class fRenderArena {
public:
    static constexpr uint32_t kChunkGranule = 65536;
    static constexpr uint32_t kChunkAlignment = 64;

    // Where allocation stands: current chunk, cursor and end (the frame
    // mark is a copy of it).
    struct Position {
        fRenderArenaChunk* chunk;
        uint8_t* cursor;
        uint8_t* end;
    };

    fRenderArena();
    ~fRenderArena();
    fRenderArena(const fRenderArena&) = delete;
    fRenderArena& operator=(const fRenderArena&) = delete;

    // Moves on to the first chunk after the current one with room for size
    // bytes at the alignment (a power of two), or to a new chunk linked
    // right after the current one, and takes the bytes from its start.
    // Null only when the kit heap fails.
    void* Alloc(uint32_t size, uint32_t alignment);

    // The callers' fast path: bump the cursor when the current chunk has
    // room, else Alloc.
    void* Take(uint32_t size, uint32_t alignment) {
        const uintptr_t at = (reinterpret_cast<uintptr_t>(cursor) + alignment - 1) & ~uintptr_t(alignment - 1);
        if (cursor && at + size <= reinterpret_cast<uintptr_t>(end)) {
            cursor = reinterpret_cast<uint8_t*>(at + size);
            return reinterpret_cast<void*>(at);
        }
        return Alloc(size, alignment);
    }

    // Back to before the first chunk: the next allocation reuses the first
    // chunk that fits.
    void Rewind();
    Position Mark() const { return {current, cursor, end}; }
    void RewindTo(const Position& mark);

    fRenderArenaChunk head;  // head.next is the first chunk
    fRenderArenaChunk* current;
    uint8_t* cursor;
    uint8_t* end;
};
