/*
 * Reads and writes the snapshot's little-endian fields byte by byte, so the layout does not depend
 * on the host's byte order or alignment. It also builds fresh or loaded snapshots. ResetSnapshot
 * writes version 1, zeroes the first 136 global bytes and clears the seven records through
 * ResetSnapshotState. TakeOverSnapshot copies a file's bytes only when their size and version
 * pass, and otherwise falls back to ResetSnapshot.
 */
#include "services/save/SaveSnapshotLayout.h"

#include <cstring>

uint32_t SnapshotGetU32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void SnapshotPutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

uint16_t SnapshotGetU16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

void SnapshotPutU16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

float SnapshotGetF32(const uint8_t* p) {
    const uint32_t v = SnapshotGetU32(p);
    float f;
    // memcpy moves the bit pattern unchanged, where a cast would convert the value.
    memcpy(&f, &v, 4);
    return f;
}

void SnapshotPutF32(uint8_t* p, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    SnapshotPutU32(p, v);
}

bool SnapshotTestFlag(const uint8_t* flags, int32_t n) {
    if (n < 1 || n > (int32_t)kSnapshotFlagCount) return false;
    // Flags count from 1: flag 10 is bit 9, so byte 1 with mask 1 << 1.
    const uint32_t bit = (uint32_t)(n - 1);
    return (flags[bit / 8] >> (bit % 8) & 1u) != 0;
}

void SnapshotSetFlag(uint8_t* flags, int32_t n, bool on) {
    if (n < 1 || n > (int32_t)kSnapshotFlagCount) return;
    const uint32_t bit = (uint32_t)(n - 1);
    const uint8_t mask = (uint8_t)(1u << (bit % 8));
    if (on)
        flags[bit / 8] |= mask;
    else
        flags[bit / 8] &= (uint8_t)~mask;
}

void ResetSnapshotState(uint8_t* r, bool inUse) {
    using namespace SnapshotField;
    r[kUsed] = inUse ? 1 : 0;
    r[kHealth] = kSnapshotDefaultHealth;
    r[kHealthMax] = kSnapshotDefaultHealth;
    r[kWind] = r[kWindMax] = r[kWindRestored] = 0;
    SnapshotPutU16(r + kCollectables, 0);
    SnapshotPutU16(r + kWindPowers, 0);
    SnapshotPutU16(r + kItems, 0);
    r[kEquippedItem] = 0;
    r[kContinuesMax] = kSnapshotDefaultContinuesMax;
    r[kContinueBits] = r[kSaveSlot] = r[kLastPlayed] = 0;
    // kPlayTime - kPad is 3, the pad bytes between kLastPlayed and the play time.
    memset(r + kPad, 0, kPlayTime - kPad);
    SnapshotPutU32(r + kPlayTime, 0);
    // Copies the default level with its terminator; the rest of the 32-byte field keeps its old
    // bytes.
    memcpy(r + kCurLevel, kSnapshotDefaultLevel, strlen(kSnapshotDefaultLevel) + 1);
    SnapshotPutF32(r + kNoloX, kSnapshotDefaultNoloX);
    SnapshotPutF32(r + kNoloY, kSnapshotDefaultNoloY);
    r[kKingLevel] = 0;
    SnapshotPutU32(r + kKingWaypoint, 0);
    memset(r + kFlags, 0, kSnapshotFlagBytes);
    // Only the first byte of each creator text is zeroed, which makes it empty.
    r[kCreatorId] = 0;
    r[kCreatorName] = 0;
}

void ResetSnapshot(uint8_t* s) {
    SnapshotPutU32(s, kSnapshotVersionFresh);
    memset(s + kSnapshotGlobalOffset, 0, kSnapshotGlobalClearSize);
    for (uint32_t i = 0; i < kSnapshotRecordCount; ++i)
        ResetSnapshotState(s + kSnapshotRecordOffset + i * kSnapshotRecordSize, false);
}

uint32_t GetSnapshotVersion(const uint8_t* s) { return SnapshotGetU32(s); }

uint8_t* GetSnapshotRecord(uint8_t* s, uint32_t index) {
    // Index 7 or more gives null; index 2 starts at 1028 + 2 * 1024 = 3076.
    return index < kSnapshotRecordCount ? s + kSnapshotRecordOffset + index * kSnapshotRecordSize : nullptr;
}

bool TakeOverSnapshot(uint8_t* snapshot, const uint8_t* bytes, size_t size) {
    if (bytes && size >= kSnapshotSize) {
        const uint32_t version = GetSnapshotVersion(bytes);
        // Version 0, a version above 4096 or fewer than 8196 bytes all reset the snapshot, so the
        // caller always gets a usable block.
        if (version >= 1 && version <= kSnapshotVersionMax) {
            memcpy(snapshot, bytes, kSnapshotSize);
            return true;
        }
    }
    ResetSnapshot(snapshot);
    return false;
}
