// The save snapshot: all of the game's persistent progress in one 8196-byte
// block, stored little-endian exactly as the save file holds it:
//   0     version word (1 to 4096 accepted from a file; 1 when fresh)
//   4     global block of 1024 bytes (its first 136 zeroed when fresh)
//   1028  seven slot records (SnapshotState) of 1024 bytes each
// The game data record holds the snapshot and three working records of the
// same layout; one exists, reached through GameDataRecord::Get().
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kSnapshotSize = 8196;
constexpr uint32_t kSnapshotGlobalOffset = 4;
constexpr uint32_t kSnapshotGlobalSize = 1024;
constexpr uint32_t kSnapshotGlobalClearSize = 136;
constexpr uint32_t kSnapshotRecordOffset = 1028;
constexpr uint32_t kSnapshotRecordSize = 1024;
constexpr uint32_t kSnapshotRecordCount = 7;
constexpr uint32_t kSnapshotVersionFresh = 1;
constexpr uint32_t kSnapshotVersionMax = 4096;

// Writes the fresh values of a slot record; the in-use flag (byte 0) is 1
// for an initialised record and 0 for a cleared one. Bytes the layout does
// not name keep their values.
void ResetSnapshotState(uint8_t* record, bool inUse);

// The fresh snapshot: version 1, the start of the global block zeroed and
// the seven records cleared.
void ResetSnapshot(uint8_t* snapshot);

// Takes over bytes read from a save file: at least 8196 bytes with a
// version from 1 to 4096 replace the snapshot with their first 8196 bytes;
// anything else resets it. True when the bytes were taken.
bool TakeOverSnapshot(uint8_t* snapshot, const uint8_t* bytes, size_t size);

uint32_t GetSnapshotVersion(const uint8_t* snapshot);
uint8_t* GetSnapshotRecord(uint8_t* snapshot, uint32_t index);  // null out of range

class GameDataRecord {
public:
    static constexpr uint32_t kWorkingRecordCount = 3;

    // Sets the global pointer; the snapshot starts fresh and the working
    // records cleared. Null when out of memory.
    static GameDataRecord* Create();
    static void Destroy(GameDataRecord* record);
    static GameDataRecord* Get();

    uint8_t* Snapshot() { return m_snapshot; }
    uint8_t* WorkingRecord(uint32_t index) { return index < kWorkingRecordCount ? m_working[index] : nullptr; }

private:
    GameDataRecord();

    alignas(16) uint8_t m_snapshot[kSnapshotSize];
    alignas(16) uint8_t m_working[kWorkingRecordCount][kSnapshotRecordSize];
};
