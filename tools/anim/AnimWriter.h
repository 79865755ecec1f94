// Animation writers: blend hierarchy ("hier") and hierarchy mapping
// ("amxml") resources built from a description, as the entry record and the
// two blocks the loaders read, with a report of where each table went and
// which name each field must receive. AddToOverlay places them in an
// overlay made with the overlay writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/OverlayWriter.h"

namespace anw {

// ---- descriptions -----------------------------------------------------------

struct HierarchyBDesc {
    std::vector<uint32_t> values;  // its k u32 values
    bool named = false;
    std::string name;
};
struct HierarchyDesc {
    std::vector<std::string> aNames;  // one A record each
    std::vector<HierarchyBDesc> b;
    uint32_t cCount = 0;
    std::vector<uint8_t> rest;
};

struct MappingQDesc {
    std::string first, second;
    std::string third;  // empty: no third string (offset 0)
};
struct MappingPDesc {
    std::string first, second;
};
struct MappingRSubDesc {
    std::string first, second, third;
    bool item = false;  // takes a 16-byte item
};
struct MappingRDesc {
    std::string name;
    std::vector<MappingRSubDesc> subs;
};
struct MappingSDesc {
    std::string name;
    std::vector<std::string> subs;
};
struct MappingTDesc {
    std::string name;
    bool named = false;  // the second string is present
    std::string second;
};
struct MappingDesc {
    std::string name;
    std::vector<MappingPDesc> p;
    std::vector<MappingQDesc> q;
    std::vector<MappingRDesc> r;
    std::vector<MappingSDesc> s;
    std::vector<MappingTDesc> t;
};

// ---- what the writer built ---------------------------------------------------

// What unloading does with a name.
enum class NameRelease { kCleared, kReleased, kKept };

// A slot the loader sets: in the entry or in block 1, naming an offset of
// block 1.
struct SlotPlacement {
    bool inEntry;
    uint32_t field;
    uint32_t target;
};
// A u16 field (in the entry or block 1) that receives the interned text.
struct NamePlacement {
    bool inEntry;
    uint32_t field;
    std::string text;
    NameRelease release;
};

struct BuiltBlend {
    std::vector<uint8_t> entry;  // 40 or 52 bytes
    std::vector<uint8_t> block0, block1;
    std::vector<SlotPlacement> slots;
    std::vector<NamePlacement> names;
    // Offsets of the tables in block 1, in the entry's order (A, B, C, rest
    // or P, Q, R, S, T); kAbsent for a mapping table whose count is 0.
    std::vector<uint32_t> tables;
};

constexpr uint32_t kAbsent = 0xFFFFFFFFu;

BuiltBlend BuildHierarchy(const HierarchyDesc& desc);
BuiltBlend BuildMapping(const MappingDesc& desc);

// The entry as a block of `group` under the symbol name + ":hier" or
// ":amxml", and one stream with blocks 0 and 1. Declares the type once.
void AddHierarchyToOverlay(const BuiltBlend& built, const std::string& name, ovw::OverlayDesc& overlay,
                           ovw::PartDesc& part, ovw::GroupDesc& group);
void AddMappingToOverlay(const BuiltBlend& built, const std::string& name, ovw::OverlayDesc& overlay,
                         ovw::PartDesc& part, ovw::GroupDesc& group);

}  // namespace anw
