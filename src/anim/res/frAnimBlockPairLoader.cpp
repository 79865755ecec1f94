/*
 * Keeps up to two raw buffers per load, indexed by block id, each paired with its byte size.
 * TakeChunk allocates a buffer, and ReadChunk fills it only when the read's size equals the
 * recorded one. Finalisation goes to the derived kind through Finalise, and an out-of-range id is
 * routed to UnknownBlock first. ReleaseBlock is the one path that frees a buffer and resets its
 * size. GiveAwayBlock clears the same two fields without freeing, so ownership moves to the
 * caller. The destructor frees whatever is still held.
 */
#include "anim/res/frAnimBlockPairLoader.h"

#include "anim/module/frAnimReport.h"
#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/fMemory.h"

frAnimBlockPairLoader::~frAnimBlockPairLoader() {
    for (uint32_t id = 0; id < kBlockCount; ++id) ReleaseBlock(id);
}

bool frAnimBlockPairLoader::TakeChunk(uint32_t size, uint32_t blockId) {
    if (blockId >= kBlockCount) return false;
    ReleaseBlock(blockId);  // a block taken twice keeps only the later one
    // Set before the allocation below, so Reserved targets this id even when that allocation
    // fails.
    m_lastTaken = blockId;
    // An empty block still gets a buffer, so a present block is never null.
    void* p = MemAllocInArena(size ? size : 16);
    if (!p) {
        frAnimError(TempFormat("Out of memory for a %u-byte block %u; the resource is not loaded", size, blockId),
                    __FILE__, __LINE__, "frAnimBlockPairLoader::TakeChunk");
        return false;
    }
    m_block[blockId] = static_cast<uint8_t*>(p);
    // A zero-size block records size 0 against a 16-byte buffer, so ReadChunk later matches size 0
    // and reads nothing.
    m_size[blockId] = size;
    return true;
}

bool frAnimBlockPairLoader::ReadChunk(fAsyncFile* file, uint32_t size, uint32_t blockId) {
    // The read's size must equal the one TakeChunk recorded: a block taken at 100 bytes but read
    // at 96 is skipped and answers false.
    if (blockId < kBlockCount && m_block[blockId] && m_size[blockId] == size)
        return size == 0 || file->Read(m_block[blockId], size);
    // Stepping past the chunk keeps the next chunk's read aligned with its data.
    if (size) file->Seek(size, 1);
    return false;
}

void frAnimBlockPairLoader::Reserved() {
    if (m_lastTaken < kBlockCount) ReleaseBlock(m_lastTaken);
}

void frAnimBlockPairLoader::FinaliseRequest(uint32_t blockId, fResEntryRecord*, uint32_t) {
    FinaliseWithoutEntries(blockId);
}

void frAnimBlockPairLoader::FinaliseWithoutEntries(uint32_t blockId) {
    // UnknownBlock does not return, so Finalise only ever sees block 0 or 1.
    if (blockId >= kBlockCount) UnknownBlock();
    Finalise(blockId);
}

void frAnimBlockPairLoader::ReleaseBlock(uint32_t blockId) {
    if (blockId >= kBlockCount) return;
    MemFree(m_block[blockId]);
    m_block[blockId] = nullptr;
    m_size[blockId] = 0;
}

uint8_t* frAnimBlockPairLoader::GiveAwayBlock(uint32_t id) {
    // The id indexes the arrays directly and must be below kBlockCount.
    uint8_t* b = m_block[id];
    m_block[id] = nullptr;
    m_size[id] = 0;
    return b;
}
