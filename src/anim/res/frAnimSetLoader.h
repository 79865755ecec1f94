// frAnimSetLoader: the loader of one animation set (see frAnimAnimation.h).
//
// Block 0 (clip records) is taken behind the set's name-id array in one
// header allocation, block 1 (name table) in a temporary buffer, block 2
// (payload) as is, all in the heap the overlay hands the loader. Pass 0
// publishes each clip as its Animation resource, pass 1 interns the names
// with their stored hashes, pass 2 lays every clip out in the payload.
//
// Every count, offset and index the lay-out follows is checked first; a set
// that fails is refused with a report: its published clips lose their link
// and present bit and no clip gets bit 4, so handles to them stay unloaded.
// The unload events free its blocks as usual. A block that cannot be
// allocated is remembered: its read steps the file past it and answers
// false, and the set is refused.
//
// A set without clips takes nothing: its reads step the file past each
// block, its finalisation and events do nothing.
#pragma once
#include <cstdint>

#include "core/res/fResLoader.h"

struct frAnimSetEntry;

class frAnimSetLoader : public fResLoader {
public:
    enum : uint32_t { kBlockHeaders = 0, kBlockNames = 1, kBlockPayload = 2, kBlockCount = 3 };
    enum : uint32_t { kEventHeaders = 0, kEventPayload = 2 };

    explicit frAnimSetLoader(frAnimSetEntry* entry) : m_entry(entry) {}
    ~frAnimSetLoader() override;

    bool TakeChunk(uint32_t size, uint32_t block) override;
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t block) override;
    // Releases the block taken last.
    void Reserved() override;
    void FinaliseRequest(uint32_t block, fResEntryRecord* entries, uint32_t count) override;
    // Block 0 without the run's entries publishes nothing.
    void FinaliseWithoutEntries(uint32_t block) override;
    // Events 0 (headers) and 2 (payload); 1 frees a name block still held.
    void ReleaseChunk(uint32_t code) override;

    // Frees block 0, 1 or 2 and clears its address.
    void ReleaseBlock(uint32_t block);

    bool IsRefused() const { return m_refused; }

private:
    void Publish(fResEntryRecord* entries, uint32_t count);
    void InternNames();
    void LayOut();
    void Refuse(const char* why);
    void ReleasePayload();
    void ReleaseHeaders();

    frAnimSetEntry* m_entry;
    uint8_t* m_nameBlock = nullptr;
    uint32_t m_size[kBlockCount] = {};
    bool m_failed[kBlockCount] = {};
    bool m_read[kBlockCount] = {};
    uint32_t m_lastTaken = kBlockCount;
    bool m_refused = false;
    bool m_started = false;
    bool m_headersShort = false;
    bool m_namesDone = false;
    fResEntryRecord* m_published = nullptr;
    uint32_t m_publishedCount = 0;
};
