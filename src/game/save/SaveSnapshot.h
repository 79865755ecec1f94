// The game data record: the save snapshot (its layout in
// services/save/SaveSnapshotLayout.h) and three working records of the
// slot records' layout. One exists, reached through GameDataRecord::Get().
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/save/SaveSnapshotLayout.h"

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
