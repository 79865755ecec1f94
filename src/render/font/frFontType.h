// The "Font" resource type and its loader. A font resource is a 32-byte
// header (frFontHeader) whose stream carries one chunk, word 0: the font
// data block. The loader reads the block into memory of the resource
// heap, and on finalising multiplies B and C by A once and hands the font
// to the module, which checks and fixes the block up; unloading takes the
// font out of the module and frees the block.
#pragma once
#include <cstdint>

#include "core/res/fResLoader.h"
#include "core/res/fResTypeInfo.h"

struct frFontHeader;

class frFontType : public fResTypeInfo {
public:
    frFontType() : fResTypeInfo("OMBR", "Font", 2, "fct") {}
    fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data) override;
    // `other` 0, `main` the allocated size of the data block + 32.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

class frFontDataLoader : public fResLoader {
public:
    explicit frFontDataLoader(frFontHeader* header) : m_header(header) {}

    // Chunk 0 only: allocates the header's data size and reads it,
    // consuming exactly the chunk's bytes. A data size beyond the chunk,
    // another chunk word or a font already loaded is refused. The data slot
    // the file brings is no block of ours: the first chunk 0 clears it, so
    // nothing later frees what the file names.
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t chunkWord) override;
    // Discarding: frees the block.
    void Reserved() override;
    void FinaliseRequest(uint32_t chunkWord, fResEntryRecord* entries, uint32_t count) override;
    void FinaliseWithoutEntries(uint32_t chunkWord) override;
    void ReleaseChunk(uint32_t chunkWord) override;

private:
    void Finalise(uint32_t chunkWord);
    void FreeData();

    frFontHeader* m_header;
    bool          m_finalised = false;
    bool          m_read = false;  // this loader has seen chunk 0
};
