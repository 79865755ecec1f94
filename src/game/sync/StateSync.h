// State replication, the least the subgame needs: size-prefixed message
// blocks, reference-counted payload holders, the message handler base, the
// manager that keeps the registered context indices, the owner that frees
// blocks handed back, and the tick over a list of replication sources.
#pragma once
#include <cstdint>
#include <vector>

// A message block: its first word is its total size in bytes. Messages
// carry a 40-byte header (target context in the low byte of the second
// word, kind byte at offset 20) followed by their fields.
class StateSyncBlock {
public:
    static constexpr uint32_t kHeaderSize = 40;
    static constexpr uint32_t kTargetOffset = 4;
    static constexpr uint32_t kKindOffset = 20;

    // A zeroed block of that total size; null below 4 bytes or without memory.
    static StateSyncBlock* Create(uint32_t totalSize);
    static void Free(StateSyncBlock* block);

    uint32_t GetSize() const;
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    // The word or byte at offset; 0 when it does not lie inside the block.
    uint32_t ReadWord(uint32_t offset) const;
    uint8_t ReadByte(uint32_t offset) const;
    // Writes inside the block only (the size word included); false otherwise.
    bool WriteWord(uint32_t offset, uint32_t value);
    bool WriteByte(uint32_t offset, uint8_t value);

private:
    StateSyncBlock() = delete;
};

// A reference-counted copy of a payload with its version word.
class StateSyncRef {
public:
    // One reference; null without memory.
    static StateSyncRef* Create(const uint8_t* data, uint32_t size, uint32_t version);
    void AddRef() { ++m_refCount; }
    // Frees the holder with the last reference.
    void Release();

    const uint8_t* GetData() const { return m_data; }
    uint32_t GetSize() const { return m_size; }
    uint32_t GetVersion() const { return m_version; }
    uint32_t GetRefCount() const { return m_refCount; }

private:
    StateSyncRef() = default;
    ~StateSyncRef();

    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_version = 0;
    uint32_t m_refCount = 1;
};

// Receives the messages addressed to one id; takes over the block.
class StateSyncHandler {
public:
    explicit StateSyncHandler(uint32_t id) : m_id(id) {}
    virtual ~StateSyncHandler() = default;
    virtual void HandleMessage(StateSyncBlock* block) = 0;
    uint32_t GetId() const { return m_id; }

private:
    uint32_t m_id;
};

// The owner of the replication service: frees a block the service hands back.
class StateSyncOwner {
public:
    virtual ~StateSyncOwner() = default;
    virtual void FreeBlock(StateSyncBlock* block) = 0;
};

// One source of replicated state, ticked once a frame.
class StateSyncSource {
public:
    virtual ~StateSyncSource() = default;
    virtual void Tick() = 0;
};

class StateSyncManager {
public:
    static constexpr uint32_t kMaxIndex = 32;

    // False for an index of kMaxIndex or above, or after Shutdown.
    bool Register(uint32_t index);
    void Unregister(uint32_t index);
    bool IsRegistered(uint32_t index) const { return index < kMaxIndex && (m_registered >> index) & 1u; }
    // Unregisters everything; later registrations fail.
    void Shutdown();
    bool IsShutDown() const { return m_shutDown; }

private:
    uint32_t m_registered = 0;
    bool     m_shutDown = false;
};

namespace StateSync {
// Ticks every source of the list in order (null entries are skipped).
void TickAll(const std::vector<StateSyncSource*>& sources);
}  // namespace StateSync
