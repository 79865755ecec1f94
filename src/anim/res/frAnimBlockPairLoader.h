// The block handling shared by the blend hierarchy and mapping loaders.
// Each resource arrives as block 0 (names) and block 1 (tables). A block is
// taken in the heap the overlay hands the loader (the load's arena heap),
// read through the overlay's file, then finalised by the kind. A block that
// cannot be allocated is remembered: its read steps the file past it and
// answers false, and the kind's finalisation and unload skip it. Blocks the
// loader still holds when it is deleted (an interrupted load) are freed.
#pragma once
#include <cstdint>

#include "core/res/fResLoader.h"

class frAnimBlockPairLoader : public fResLoader {
public:
    static constexpr uint32_t kBlockCount = 2;

    ~frAnimBlockPairLoader() override;

    // Slot 2 (inside slot 1, which hands the heap): allocates the block.
    bool TakeChunk(uint32_t size, uint32_t blockId) override;
    // Slot 3: reads the block; false (the file stepped past it) for an
    // unknown id or a block that could not be allocated.
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t blockId) override;
    // Slot 5: releases the block taken last.
    void Reserved() override;
    // Slots 6 and 7: finalise block 0 or 1; any other id is fatal.
    void FinaliseRequest(uint32_t blockId, fResEntryRecord* entries, uint32_t count) override;
    void FinaliseWithoutEntries(uint32_t blockId) override;
    // Slot 8: the kind's unload events, from the last block down.
    void ReleaseChunk(uint32_t code) override { OnEvent(code); }

    // Frees the buffer of block 0 or 1 and clears its size and address.
    void ReleaseBlock(uint32_t blockId);

protected:
    virtual void Finalise(uint32_t blockId) = 0;
    virtual void OnEvent(uint32_t code) = 0;
    [[noreturn]] virtual void UnknownBlock() = 0;

    uint8_t* Block(uint32_t id) const { return m_block[id]; }
    uint32_t Size(uint32_t id) const { return m_block[id] ? m_size[id] : 0; }
    // Hands block 1 over to the entry: the loader forgets it.
    uint8_t* GiveAwayBlock(uint32_t id);
    // Block 1 was laid out into the entry by this loader: a stream that
    // brings a block again undoes that layout first (OnEvent(1)), so the
    // earlier block and its names are not lost.
    bool m_laidOut = false;

private:
    uint32_t m_size[kBlockCount] = {};
    uint8_t* m_block[kBlockCount] = {};
    uint32_t m_lastTaken = kBlockCount;
};
