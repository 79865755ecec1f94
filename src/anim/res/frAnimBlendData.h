// Blend hierarchy and hierarchy mapping data: the resource entries, the
// record layouts of their blocks and the sizes shared by the loaders and
// the writers. Both kinds arrive in two blocks: block 0, a temporary name
// block; block 1, the kept tables, owned by the entry once loaded. Address
// slots of the entries and records are Ptr32 (arena offsets).
#pragma once
#include <cstdint>

#include "core/mem/Ptr32.h"

// Blend hierarchy entry (40 bytes).
struct frAnimHierarchyEntry {
    static constexpr uint32_t kLoading = 1u;

    uint32_t flags;
    uint32_t word04;
    uint32_t aCount;
    Ptr32<uint8_t> aRecords;  // also block 1 itself
    uint32_t bCount;
    Ptr32<uint8_t> bRecords;
    uint32_t cCount;
    Ptr32<uint8_t> cRecords;
    uint32_t word20;
    Ptr32<uint8_t> rest;  // the data after the C records
};
static_assert(sizeof(frAnimHierarchyEntry) == 40, "the hierarchy entry is 40 bytes");

// Hierarchy mapping entry (52 bytes). Tables whose count is 0 keep a null slot.
struct frAnimMappingEntry {
    static constexpr uint32_t kLoading = 1u;
    static constexpr uint32_t kLoaded = 2u;

    uint32_t flags;
    uint16_t name;
    uint16_t word06;
    Ptr32<uint8_t> block;  // block 1
    uint32_t pCount;
    Ptr32<uint8_t> pRecords;
    uint32_t qCount;
    Ptr32<uint8_t> qRecords;
    uint32_t rCount;
    Ptr32<uint8_t> rRecords;
    uint32_t sCount;
    Ptr32<uint8_t> sRecords;
    uint32_t tCount;
    Ptr32<uint8_t> tRecords;
};
static_assert(sizeof(frAnimMappingEntry) == 52, "the mapping entry is 52 bytes");

namespace frAnimBlend {

// Blend hierarchy records.
constexpr uint32_t kARecordSize = 12;
constexpr uint32_t kAName = 0x04;  // u16
constexpr uint32_t kBRecordSize = 20;
constexpr uint32_t kBCount = 0x04;  // u32 k
constexpr uint32_t kBValues = 0x08; // slot: k u32 values
constexpr uint32_t kBNamed = 0x10;  // u16, non-zero: the record takes a name
constexpr uint32_t kBName = 0x12;   // u16
constexpr uint32_t kCRecordSize = 8;

// Hierarchy mapping records.
constexpr uint32_t kPRecordSize = 16;
constexpr uint32_t kQRecordSize = 52;
constexpr uint32_t kRRecordSize = 12;
constexpr uint32_t kRSubRecordSize = 60;
constexpr uint32_t kRItemSize = 16;
constexpr uint32_t kSRecordSize = 12;
constexpr uint32_t kSSubRecordSize = 20;
constexpr uint32_t kTRecordSize = 40;
constexpr uint32_t kSubCount = 0x06;  // R and S: u16 sub-record count
constexpr uint32_t kSubSlot = 0x08;   // R and S: slot of the sub-records
constexpr uint32_t kRItemSlot = 0x38; // R sub-record: non-zero takes an item; slot
constexpr uint32_t kQOptional = 0x2c; // Q: string offset, only when non-zero
constexpr uint32_t kTNamed = 0x26;    // T: u16, non-zero: the string at 0x20 is named

// One name of a mapping record: where its string offset is and where the
// interned name goes.
struct NameField {
    uint32_t offset;
    uint32_t name;
};
constexpr NameField kQNames[] = {{0x00, 0x04}, {0x08, 0x0c}, {0x2c, 0x30}};
constexpr NameField kPNames[] = {{0x00, 0x04}, {0x08, 0x0c}};
constexpr NameField kRName = {0x00, 0x04};
constexpr NameField kRSubNames[] = {{0x04, 0x00}, {0x08, 0x02}, {0x0c, 0x10}};
constexpr NameField kSName = {0x00, 0x04};
constexpr NameField kSSubName = {0x00, 0x04};
constexpr NameField kTNames[] = {{0x00, 0x04}, {0x20, 0x24}};

}  // namespace frAnimBlend
