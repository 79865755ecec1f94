// The save snapshot's layout: all of the game's persistent progress in one
// 8196-byte block, stored little-endian exactly as the save file holds it:
//   0     version word (1 to 4096 accepted from a file; 1 when fresh)
//   4     global block of 1024 bytes (its first 136 zeroed when fresh):
//         4 a word zeroed when fresh, 8 the 128 bytes of global flags,
//         136 the version id (i32)
//   1028  seven slot records of 1024 bytes each
// A slot record (and each working record, which has the same layout) holds
// its fields in its first 356 bytes; the offsets are below.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kSnapshotSize = 8196;
constexpr uint32_t kSnapshotGlobalOffset = 4;
constexpr uint32_t kSnapshotGlobalSize = 1024;
constexpr uint32_t kSnapshotGlobalClearSize = 136;
constexpr uint32_t kSnapshotGlobalFlagsOffset = 8;
constexpr uint32_t kSnapshotVersionIdOffset = 136;
constexpr uint32_t kSnapshotRecordOffset = 1028;
constexpr uint32_t kSnapshotRecordSize = 1024;
constexpr uint32_t kSnapshotRecordCount = 7;
constexpr uint32_t kSnapshotVersionFresh = 1;
constexpr uint32_t kSnapshotVersionMax = 4096;

// Flag areas (global and per record): flag n (1 to 1024) at byte
// (n - 1) / 8, bit (n - 1) % 8, least significant bit first.
constexpr uint32_t kSnapshotFlagBytes = 128;
constexpr uint32_t kSnapshotFlagCount = kSnapshotFlagBytes * 8;

// The fields of a slot record: byte offsets, and the sizes of the texts
// (zero-terminated within their field).
namespace SnapshotField {
constexpr uint32_t kUsed = 0;           // u8, 0 or 1
constexpr uint32_t kHealth = 1;         // u8
constexpr uint32_t kHealthMax = 2;      // u8
constexpr uint32_t kWind = 3;           // u8
constexpr uint32_t kWindMax = 4;        // u8
constexpr uint32_t kWindRestored = 5;   // u8
constexpr uint32_t kCollectables = 6;   // u16
constexpr uint32_t kWindPowers = 8;     // u16, one bit per power
constexpr uint32_t kItems = 10;         // u16, one bit per item
constexpr uint32_t kEquippedItem = 12;  // u8
constexpr uint32_t kContinuesMax = 13;  // u8
constexpr uint32_t kContinueBits = 14;  // u8
constexpr uint32_t kSaveSlot = 15;      // u8
constexpr uint32_t kLastPlayed = 16;    // u8, 0 or 1
constexpr uint32_t kPad = 17;           // 3 zero bytes
constexpr uint32_t kPlayTime = 20;      // i32
constexpr uint32_t kCurLevel = 24;      // text
constexpr uint32_t kNoloX = 56;         // f32
constexpr uint32_t kNoloY = 60;         // f32
constexpr uint32_t kKingLevel = 64;     // text
constexpr uint32_t kKingWaypoint = 96;  // i32; the king fields count above 0
constexpr uint32_t kFlags = 100;        // kSnapshotFlagBytes
constexpr uint32_t kCreatorId = 228;    // text
constexpr uint32_t kCreatorName = 292;  // text
constexpr uint32_t kEnd = 356;          // the bytes a record's copy moves

constexpr uint32_t kLevelTextSize = 32;
constexpr uint32_t kCreatorTextSize = 64;
}  // namespace SnapshotField

// The defaults of a record's fields.
constexpr uint8_t kSnapshotDefaultHealth = 4;
constexpr uint8_t kSnapshotDefaultContinuesMax = 3;
constexpr const char* kSnapshotDefaultLevel = "YRA";
constexpr float kSnapshotDefaultNoloX = -49.39f;
constexpr float kSnapshotDefaultNoloY = 5.62f;

// Writes the defaults of a slot record's fields; the in-use flag is 1 for
// an initialised record and 0 for a cleared one. Bytes the layout does not
// name keep their values.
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

// Little-endian reads and writes of the layout's fields.
uint32_t SnapshotGetU32(const uint8_t* p);
void SnapshotPutU32(uint8_t* p, uint32_t v);
uint16_t SnapshotGetU16(const uint8_t* p);
void SnapshotPutU16(uint8_t* p, uint16_t v);
float SnapshotGetF32(const uint8_t* p);
void SnapshotPutF32(uint8_t* p, float f);

// Flag n (1 to kSnapshotFlagCount) of a 128-byte flag area; other numbers
// test false and change nothing.
bool SnapshotTestFlag(const uint8_t* flags, int32_t n);
void SnapshotSetFlag(uint8_t* flags, int32_t n, bool on);
