#include "game/save/SaveSnapshot.h"

#include <cstring>
#include <new>

namespace {

GameDataRecord* g_record = nullptr;

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

void PutF32(uint8_t* p, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    PutU32(p, v);
}

}  // namespace

void ResetSnapshotState(uint8_t* r, bool inUse) {
    r[0] = inUse ? 1 : 0;
    r[1] = 4;
    r[2] = 4;
    r[3] = r[4] = r[5] = 0;
    PutU16(r + 6, 0);
    PutU16(r + 8, 0);
    PutU16(r + 10, 0);
    r[12] = 0;
    r[13] = 3;
    r[14] = r[15] = r[16] = r[17] = 0;
    PutU16(r + 18, 0);
    PutU32(r + 20, 0);
    r[24] = 'Y';
    r[25] = 'R';
    r[26] = 'A';
    r[27] = 0;
    PutF32(r + 56, -49.39f);
    PutF32(r + 60, 5.62f);
    r[64] = 0;
    PutU32(r + 96, 0);
    memset(r + 100, 0, 128);
    r[228] = 0;
    r[292] = 0;
}

void ResetSnapshot(uint8_t* s) {
    PutU32(s, kSnapshotVersionFresh);
    memset(s + kSnapshotGlobalOffset, 0, kSnapshotGlobalClearSize);
    for (uint32_t i = 0; i < kSnapshotRecordCount; ++i)
        ResetSnapshotState(s + kSnapshotRecordOffset + i * kSnapshotRecordSize, false);
}

uint32_t GetSnapshotVersion(const uint8_t* s) {
    return (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
}

uint8_t* GetSnapshotRecord(uint8_t* s, uint32_t index) {
    return index < kSnapshotRecordCount ? s + kSnapshotRecordOffset + index * kSnapshotRecordSize : nullptr;
}

bool TakeOverSnapshot(uint8_t* snapshot, const uint8_t* bytes, size_t size) {
    if (bytes && size >= kSnapshotSize) {
        const uint32_t version = GetSnapshotVersion(bytes);
        if (version >= 1 && version <= kSnapshotVersionMax) {
            memcpy(snapshot, bytes, kSnapshotSize);
            return true;
        }
    }
    ResetSnapshot(snapshot);
    return false;
}

GameDataRecord::GameDataRecord() {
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
