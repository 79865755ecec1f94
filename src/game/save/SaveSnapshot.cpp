/*
 * Builds the one game data record and keeps the global pointer that Get answers; Create sets it
 * only on success, and Destroy clears it only when it is that same record.
 */
#include "game/save/SaveSnapshot.h"

#include <cstring>
#include <new>

namespace {

GameDataRecord* g_record = nullptr;

}  // namespace

GameDataRecord::GameDataRecord() {
    // Both arrays are zeroed first, so any bytes the reset functions leave alone start at zero.
    memset(m_snapshot, 0, sizeof(m_snapshot));
    memset(m_working, 0, sizeof(m_working));
    ResetSnapshot(m_snapshot);
    for (uint8_t* w : m_working) ResetSnapshotState(w, false);
}

GameDataRecord* GameDataRecord::Create() {
    GameDataRecord* record = new (std::nothrow) GameDataRecord();
    if (record) g_record = record;
    return record;
}

void GameDataRecord::Destroy(GameDataRecord* record) {
    if (!record) return;
    if (g_record == record) g_record = nullptr;
    delete record;
}

GameDataRecord* GameDataRecord::Get() { return g_record; }
