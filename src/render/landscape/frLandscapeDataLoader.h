// frLandscapeDataLoader: the landscape kind's block loader. Block ids carry
// the kind in their high 16 bits (0 base, 1 chunk, 2 shape-set block) and
// the index in the low 16. Each block is prepared (memory in the resource
// heap, device buffers made at once), read asynchronously in file order
// (buffer parts straight into buffers locked for discard), fixed up and
// registered at finalisation, and released at unload.
//
// A block that cannot be prepared or read is refused: its read steps the
// file over the whole chunk without reading and answers false, and
// finalisation skips it. A loader only finalises what it prepared itself.
#pragma once
#include <cstdint>
#include <vector>

#include "core/res/fResLoader.h"
#include "render/landscape/frLandscapeData.h"

class f3dDevice;
class frLandscapeType;

class frLandscapeDataLoader : public fResLoader {
public:
    frLandscapeDataLoader(frLandscapeHeader* header, f3dDevice* device, frLandscapeType* type);
    ~frLandscapeDataLoader() override;

    // Sets aside what the block's chunk of `size` bytes fills; a block whose
    // sizes add up to more than its chunk is refused before anything is made.
    bool PrepareBlock(uint32_t blockId, uint32_t size);
    bool ReadBlock(fAsyncFile* file, uint32_t size, uint32_t blockId);
    void DiscardBlock(uint32_t blockId);
    void Finalise(uint32_t blockId);
    void Unload(uint32_t blockId);

    // The resource system's slots.
    bool TakeChunk(uint32_t size, uint32_t chunkWord) override { return PrepareBlock(chunkWord, size); }
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t chunkWord) override {
        return ReadBlock(file, size, chunkWord);
    }
    void Reserved() override { DiscardBlock(m_lastPrepared); }
    void FinaliseRequest(uint32_t chunkWord, fResEntryRecord*, uint32_t) override { Finalise(chunkWord); }
    void FinaliseWithoutEntries(uint32_t chunkWord) override { Finalise(chunkWord); }
    void ReleaseChunk(uint32_t chunkWord) override { Unload(chunkWord); }

private:
    bool PrepareBase(uint32_t size);
    bool PrepareChunk(uint32_t index, uint32_t size);
    bool PrepareShapes(uint32_t index, uint32_t size);
    bool ReadBase(fAsyncFile* file, uint32_t size);
    bool ReadChunkData(fAsyncFile* file, uint32_t size, uint32_t index);
    bool ReadShapes(fAsyncFile* file, uint32_t size, uint32_t index);
    bool FinaliseBase();
    bool CreateStreamFormats();
    bool FinaliseChunk(uint32_t index);
    bool FinaliseShapes(uint32_t index);
    void UnloadBase();
    void UnloadChunk(uint32_t index);
    void UnloadShapes(uint32_t index);
    // Discards the block whether or not it is still marked prepared.
    void DropBlock(uint32_t blockId);

    bool IsBaseLoaded() const;
    bool WasPrepared(uint32_t blockId) const;
    void Forget(uint32_t blockId);
    // Locks each buffer slot of the list for discard; on any failure
    // unlocks those locked and answers false. Null slots lock nothing.
    bool LockAll(const uint32_t* const* slots, void** bits, uint32_t count);
    void UnlockAll(const uint32_t* const* slots, uint32_t count);
    uint32_t MakeBuffer(bool index, uint32_t bytes, bool* ok);

    frLandscapeHeader*    m_header;
    f3dDevice*            m_device;
    frLandscapeType*      m_type;
    uint8_t*              m_formatBlock = nullptr;  // while the base block loads
    std::vector<uint32_t> m_prepared;               // block ids this loader prepared
    uint32_t              m_lastPrepared = 0xFFFFFFFFu;
    bool                  m_queued = false;  // the current read queued a part
};
