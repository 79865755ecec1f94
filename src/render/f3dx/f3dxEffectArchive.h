// f3dxEffectArchive: many f3dx effects with one shared list of shaders, read
// whole into one buffer. Offsets count from the start of the file:
//   6 u16 shared shader count    8 (not used)    12 shared shader chunks
//   16 entry count   20 entry table   28 name block   36 data block
// An entry (12 bytes) is a name offset in the name block, an f3dx file's
// offset in the data block and its size (0: the entry has no effect).
#pragma once
#include <cstdint>

class f3dxEffect;
class f3dxEffectPool;

// Receives every entry of an archive, in order, and takes over its effect.
class f3dxEffectArchiveSink {
public:
    virtual ~f3dxEffectArchiveSink() = default;
    virtual void Add(const char* name, f3dxEffect* effect) = 0;
};

class f3dxEffectArchive {
public:
    f3dxEffectArchive() = default;
    ~f3dxEffectArchive();
    f3dxEffectArchive(const f3dxEffectArchive&) = delete;
    f3dxEffectArchive& operator=(const f3dxEffectArchive&) = delete;

    // Reads the file whole and checks its tables against its size; false
    // when it cannot be opened, is not read whole or is damaged.
    bool ReadFile(const char* path);
    // Takes the bytes of an archive already in memory (copied) and checks
    // them as ReadFile does.
    bool SetBytes(const void* bytes, uint32_t size);

    // Loads every entry of the archive at path into the pool and hands
    // (name, effect or null) to the sink; false, with no entry handed over,
    // when the archive cannot be read whole or is damaged.
    static bool Load(f3dxEffectPool* pool, const char* path, f3dxEffectArchiveSink* sink);
    // The same for an archive already read.
    bool LoadEntries(f3dxEffectPool* pool, f3dxEffectArchiveSink* sink);

    uint32_t GetEntryCount() const { return m_entryCount; }
    uint32_t GetSize() const { return m_size; }

private:
    bool Check();

    uint8_t* m_bytes = nullptr;
    uint32_t m_size = 0;
    uint32_t m_shaderCount = 0;
    const uint8_t* m_shaders = nullptr;
    uint32_t m_shaderBytes = 0;
    uint32_t m_entryCount = 0;
    const uint8_t* m_entries = nullptr;
    const uint8_t* m_names = nullptr;
    const uint8_t* m_data = nullptr;
};
