// frModelSetLoader: the loader of one model set. Block 0 holds the set's
// names and vertex declarations, block 1 the part table and the model
// records with their arrays, block 2+i part i's CPU, index and vertex runs.
// Block 1 is laid out in place when it is finalised; every count, index and
// offset a reader follows is checked first, and a block that fails is
// refused with a report (block 1: no model gets data; a part: its render
// items never get the loaded bit).
//
// A part whose prepare failed is remembered: its read steps the file over
// the block's bytes and answers false, and finalise and unload skip it.
#pragma once
#include <cstdint>
#include <vector>

#include "core/res/fResLoader.h"

class f3dDevice;
struct frModelSetData;
struct frModelData;

class frModelSetLoader : public fResLoader {
public:
    enum : uint32_t { kBlockNames = 0, kBlockShared = 1, kBlockFirstPart = 2 };

    frModelSetLoader(frModelSetData* set, f3dDevice* device);
    ~frModelSetLoader() override;

    // The resource system's slots; the block id is the chunk word.
    bool TakeChunk(uint32_t size, uint32_t block) override;
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t block) override;
    void Reserved() override;  // abort the block last taken
    void FinaliseRequest(uint32_t block, fResEntryRecord* entries, uint32_t count) override;
    void FinaliseWithoutEntries(uint32_t block) override { FinaliseRequest(block, nullptr, 0); }
    void ReleaseChunk(uint32_t block) override;
    // Block 1 needs the run of model entries: the pass is the block last taken.
    uint32_t GetCurrentPass() override { return m_lastTaken; }

    bool ReadShared(fAsyncFile* file, uint32_t size);
    bool PreparePart(uint32_t index, uint32_t size);
    bool ReadPart(fAsyncFile* file, uint32_t index, uint32_t size, bool* queued);
    void FinalisePart(uint32_t index);
    void AbortPart(uint32_t index);
    void UnloadPart(uint32_t index);
    void UnloadShared();

private:
    bool FinaliseShared(fResEntryRecord* entries, uint32_t count);
    bool ReadNames(std::vector<uint32_t>& nameStarts, uint32_t* declStart);
    bool ReadDeclarations(const std::vector<uint32_t>& nameStarts, uint32_t declStart);
    bool LayOutModels();
    bool CheckPart(uint32_t index) const;
    void ReleaseDeclarations();
    void ReleaseNames();
    void FreeBlock1();
    void ReleasePartData(uint32_t index, bool unlock);
    void MarkItems(uint32_t index, bool loaded);
    bool IsRefused(uint32_t index) const;

    frModelSetData*       m_set;
    f3dDevice*            m_device;
    uint8_t*              m_block0 = nullptr;
    uint32_t              m_block0Size = 0;
    uint32_t              m_block1Size = 0;
    uint32_t              m_lastTaken = 0;
    bool                  m_sharedRead = false;  // this loader made the block-1 buffer
    bool                  m_started = false;     // a chunk was taken: the record's runtime words are ours
    std::vector<uint32_t> m_refusedParts;  // parts whose prepare or read failed
};
