/*
 * Lays out blend hierarchy and mapping assets as an entry record plus two data blocks (block1
 * holds fixed-size tables and pool.Add style sub-arrays, block0 holds the strings), and records
 * each pointer slot and name field so tests can check that they get resolved. BuildHierarchy and
 * BuildMapping fill plain bytes with a seeded pattern and then write counts, flags and zeroed
 * slots over it. The Add*ToOverlay functions register the asset type once and attach the built
 * blocks to the overlay, part and group descriptions.
 */
#include "anim/AnimWriter.h"

#include <cstring>

namespace anw {

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Appends zeroed bytes and returns the old size, which is the offset of the new region, so tables
// land back to back in call order.
uint32_t Grow(std::vector<uint8_t>& b, uint32_t bytes) {
    const uint32_t at = uint32_t(b.size());
    b.resize(at + bytes, 0);
    return at;
}

// Block 0 of a mapping: the mapping's name at 0, then every other string.
struct Pool {
    std::vector<uint8_t> bytes;
    // Returns the string's offset in the pool; each string is stored with its terminating 0, so
    // "ab" followed by "c" gives offsets 0 and 3.
    uint32_t Add(const std::string& s) {
        const uint32_t at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return at;
    }
};

// Marks the plain bytes of a record so that tests see them kept.
void Fill(std::vector<uint8_t>& b, uint32_t at, uint32_t size, uint8_t seed) {
    // The value wraps modulo 256, so a 20-byte record seeded 0xF0 ends with 0x03.
    for (uint32_t i = 0; i < size; ++i) b[at + i] = uint8_t(seed + i);
}

// Adds the type only once per extension, so repeated calls for the same kind of asset leave a
// single declaration.
void Declare(ovw::OverlayDesc& overlay, const char* name, const char* ext, uint16_t version) {
    for (const ovw::TypeDesc& t : overlay.types)
        if (t.ext == ext) return;
    overlay.types.push_back({"OMBR", name, ext, version});
}

void Add(const BuiltBlend& built, const std::string& name, const char* ext, ovw::OverlayDesc& overlay,
         ovw::PartDesc& part, ovw::GroupDesc& group) {
    // The symbol key is "name:ext" and the block is "ext.name"; the link maps one onto the other,
    // and the stream supplies block0 as index 0 and block1 as index 1.
    const std::string key = name + ":" + ext;
    overlay.symbols.push_back({name, ext});
    const std::string block = std::string(ext) + "." + name;
    group.blocks.push_back({block, built.entry, "", 0});
    part.links.push_back({key, block, 0});
    part.streams.push_back({key, 0, {{0, built.block0}, {1, built.block1}}});
}

}  // namespace

BuiltBlend BuildHierarchy(const HierarchyDesc& d) {
    BuiltBlend out;
    // The entry holds three counts at 0x08, 0x10 and 0x18, and four table slots at 0x0c through
    // 0x24 (the last one ends at byte 40).
    out.entry.assign(40, 0);
    std::vector<uint8_t>& b1 = out.block1;
    // Example: 2 A names and 1 B record with 3 values put A at 0, B at 24, the values at 44 and C
    // at 56.
    const uint32_t a = Grow(b1, uint32_t(d.aNames.size()) * 12);
    const uint32_t bAt = Grow(b1, uint32_t(d.b.size()) * 20);
    for (size_t i = 0; i < d.aNames.size(); ++i) {
        Fill(b1, a + uint32_t(i) * 12, 12, uint8_t(0x10 + i));
        Put16(b1, a + uint32_t(i) * 12 + 4, 0);
        // The 16-bit name field is zeroed over the fill pattern. The record keeps only the field's
        // position and the text; the string itself goes into block0.
        out.names.push_back({false, a + uint32_t(i) * 12 + 4, d.aNames[i], NameRelease::kCleared});
    }
    for (size_t i = 0; i < d.b.size(); ++i) {
        const uint32_t rec = bAt + uint32_t(i) * 20;
        Fill(b1, rec, 20, uint8_t(0x40 + i));
        Put32(b1, rec + 4, uint32_t(d.b[i].values.size()));
        Put32(b1, rec + 8, 0);
        Put16(b1, rec + 0x10, d.b[i].named ? 1 : 0);
        Put16(b1, rec + 0x12, 0);
    }
    // Value arrays follow all B records, so B's 20-byte stride is not broken up. An empty array
    // gets no slot, and its pointer field at +8 stays 0.
    for (size_t i = 0; i < d.b.size(); ++i) {
        if (d.b[i].values.empty()) continue;
        const uint32_t at = Grow(b1, uint32_t(d.b[i].values.size()) * 4);
        for (size_t k = 0; k < d.b[i].values.size(); ++k) Put32(b1, at + uint32_t(k) * 4, d.b[i].values[k]);
        out.slots.push_back({false, bAt + uint32_t(i) * 20 + 8, at});
    }
    const uint32_t c = Grow(b1, d.cCount * 8);
    if (d.cCount) Fill(b1, c, d.cCount * 8, 0x90);
    const uint32_t rest = Grow(b1, uint32_t(d.rest.size()));
    if (!d.rest.empty()) std::memcpy(&b1[rest], d.rest.data(), d.rest.size());
    out.tables = {a, bAt, c, rest};

    // Each A name is written with its terminating 0, in record order and ahead of the names of any
    // named B records.
    for (const std::string& s : d.aNames) out.block0.insert(out.block0.end(), s.c_str(), s.c_str() + s.size() + 1);
    for (size_t i = 0; i < d.b.size(); ++i) {
        if (!d.b[i].named) continue;
        const std::string& s = d.b[i].name;
        out.block0.insert(out.block0.end(), s.c_str(), s.c_str() + s.size() + 1);
        // Only B records whose flag at +0x10 is 1 get a name. These are marked kKept, while A
        // names are kCleared.
        out.names.push_back({false, bAt + uint32_t(i) * 20 + 0x12, s, NameRelease::kKept});
    }
    Put32(out.entry, 0x08, uint32_t(d.aNames.size()));
    Put32(out.entry, 0x10, uint32_t(d.b.size()));
    Put32(out.entry, 0x18, d.cCount);
    // Slots flagged true are offsets into the entry; the false ones above are offsets into block1.
    // The C and rest slots are pushed even when their tables are empty.
    out.slots.push_back({true, 0x0c, a});
    out.slots.push_back({true, 0x14, bAt});
    out.slots.push_back({true, 0x1c, c});
    out.slots.push_back({true, 0x24, rest});
    return out;
}

BuiltBlend BuildMapping(const MappingDesc& d) {
    BuiltBlend out;
    out.entry.assign(52, 0);
    std::vector<uint8_t>& b1 = out.block1;
    Pool pool;
    // This first Add puts the mapping's own name at pool offset 0. The name is tracked through
    // entry field 0x04.
    pool.Add(d.name);
    out.names.push_back({true, 0x04, d.name, NameRelease::kCleared});
    // Writes the string's pool offset into offsetField and zeroes the 16-bit nameField. It then
    // records nameField with its release kind.
    auto name = [&](uint32_t rec, uint32_t offsetField, uint32_t nameField, const std::string& text, NameRelease r) {
        Put32(b1, rec + offsetField, pool.Add(text));
        Put16(b1, rec + nameField, 0);
        out.names.push_back({false, rec + nameField, text, r});
    };
    // An empty table records kAbsent and gets no entry slot, but it still returns the current end
    // of block1. The fill seed is the low byte of the slot offset, so P bytes start at 0x10.
    auto table = [&](uint32_t count, uint32_t size, uint32_t entryCount, uint32_t entrySlot) {
        const uint32_t at = Grow(b1, count * size);
        Put32(out.entry, entryCount, count);
        out.tables.push_back(count ? at : kAbsent);
        if (count) out.slots.push_back({true, entrySlot, at});
        if (count) Fill(b1, at, count * size, uint8_t(entrySlot));
        return at;
    };

    const uint32_t p = table(uint32_t(d.p.size()), 16, 0x0c, 0x10);
    const uint32_t q = table(uint32_t(d.q.size()), 52, 0x14, 0x18);
    const uint32_t r = table(uint32_t(d.r.size()), 12, 0x1c, 0x20);
    // R sub-records, then the items.
    std::vector<uint32_t> rSubs;
    // Sub-arrays of 60 bytes are grown per R record right after the R table, with the count at +6
    // and the pointer at +8.
    for (size_t i = 0; i < d.r.size(); ++i) {
        const uint32_t rec = r + uint32_t(i) * 12;
        Put16(b1, rec + 6, uint16_t(d.r[i].subs.size()));
        Put32(b1, rec + 8, 0);
        const uint32_t at = Grow(b1, uint32_t(d.r[i].subs.size()) * 60);
        if (!d.r[i].subs.empty()) out.slots.push_back({false, rec + 8, at});
        rSubs.push_back(at);
    }
    // Sub records are filled only after every R array exists, and items are grown only after that.
    // So block1 runs R subs, then items, then S.
    for (size_t i = 0; i < d.r.size(); ++i)
        for (size_t k = 0; k < d.r[i].subs.size(); ++k) {
            const uint32_t sub = rSubs[i] + uint32_t(k) * 60;
            Fill(b1, sub, 60, uint8_t(0x60 + k));
            // The word at +0x38 is a 0/1 marker until the item loop below sets it as a pointer
            // slot.
            Put32(b1, sub + 0x38, d.r[i].subs[k].item ? 1 : 0);
        }
    for (size_t i = 0; i < d.r.size(); ++i)
        for (size_t k = 0; k < d.r[i].subs.size(); ++k) {
            if (!d.r[i].subs[k].item) continue;
            const uint32_t item = Grow(b1, 16);
            Fill(b1, item, 16, 0xA0);
            out.slots.push_back({false, rSubs[i] + uint32_t(k) * 60 + 0x38, item});
        }
    const uint32_t s = table(uint32_t(d.s.size()), 12, 0x24, 0x28);
    std::vector<uint32_t> sSubs;
    for (size_t i = 0; i < d.s.size(); ++i) {
        const uint32_t rec = s + uint32_t(i) * 12;
        Put16(b1, rec + 6, uint16_t(d.s[i].subs.size()));
        Put32(b1, rec + 8, 0);
        const uint32_t at = Grow(b1, uint32_t(d.s[i].subs.size()) * 20);
        if (!d.s[i].subs.empty()) {
            out.slots.push_back({false, rec + 8, at});
            Fill(b1, at, uint32_t(d.s[i].subs.size()) * 20, 0xC0);
        }
        sSubs.push_back(at);
    }
    const uint32_t t = table(uint32_t(d.t.size()), 40, 0x2c, 0x30);

    // Strings in the loader's naming order: Q, P, R with subs, S with subs, T.
    for (size_t i = 0; i < d.q.size(); ++i) {
        const uint32_t rec = q + uint32_t(i) * 52;
        name(rec, 0x00, 0x04, d.q[i].first, NameRelease::kCleared);
        name(rec, 0x08, 0x0c, d.q[i].second, NameRelease::kCleared);
        // With no third string, the offset at 0x2c is zeroed and no name is recorded, so 0x30
        // keeps its fill bytes.
        if (d.q[i].third.empty()) {
            Put32(b1, rec + 0x2c, 0);
        } else {
            name(rec, 0x2c, 0x30, d.q[i].third, NameRelease::kCleared);
        }
    }
    for (size_t i = 0; i < d.p.size(); ++i) {
        const uint32_t rec = p + uint32_t(i) * 16;
        name(rec, 0x00, 0x04, d.p[i].first, NameRelease::kCleared);
        name(rec, 0x08, 0x0c, d.p[i].second, NameRelease::kCleared);
    }
    for (size_t i = 0; i < d.r.size(); ++i) {
        name(r + uint32_t(i) * 12, 0x00, 0x04, d.r[i].name, NameRelease::kCleared);
        for (size_t k = 0; k < d.r[i].subs.size(); ++k) {
            const uint32_t sub = rSubs[i] + uint32_t(k) * 60;
            // In R subs the name fields sit at 0x00 and 0x02, ahead of their offsets at 0x04 and
            // 0x08. These names are marked kReleased, not kCleared.
            name(sub, 0x04, 0x00, d.r[i].subs[k].first, NameRelease::kReleased);
            name(sub, 0x08, 0x02, d.r[i].subs[k].second, NameRelease::kReleased);
            name(sub, 0x0c, 0x10, d.r[i].subs[k].third, NameRelease::kReleased);
        }
    }
    for (size_t i = 0; i < d.s.size(); ++i) {
        name(s + uint32_t(i) * 12, 0x00, 0x04, d.s[i].name, NameRelease::kCleared);
        for (size_t k = 0; k < d.s[i].subs.size(); ++k)
            name(sSubs[i] + uint32_t(k) * 20, 0x00, 0x04, d.s[i].subs[k], NameRelease::kCleared);
    }
    for (size_t i = 0; i < d.t.size(); ++i) {
        const uint32_t rec = t + uint32_t(i) * 40;
        // T names are kKept. The second name, with its offset at 0x20, exists only when the flag
        // at 0x26 is 1.
        name(rec, 0x00, 0x04, d.t[i].name, NameRelease::kKept);
        Put16(b1, rec + 0x26, d.t[i].named ? 1 : 0);
        if (d.t[i].named) {
            name(rec, 0x20, 0x24, d.t[i].second, NameRelease::kKept);
        } else {
            Put32(b1, rec + 0x20, 0);
        }
    }
    // Pool offsets follow the naming order: mapping name, then Q, P, R, S and T.
    out.block0 = std::move(pool.bytes);
    return out;
}

void AddHierarchyToOverlay(const BuiltBlend& built, const std::string& name, ovw::OverlayDesc& overlay,
                           ovw::PartDesc& part, ovw::GroupDesc& group) {
    // Declared once per overlay with extension "hier" and version 14, before the asset's symbol,
    // block and stream are added.
    Declare(overlay, "BlendHierarchy", "hier", 14);
    Add(built, name, "hier", overlay, part, group);
}

void AddMappingToOverlay(const BuiltBlend& built, const std::string& name, ovw::OverlayDesc& overlay,
                         ovw::PartDesc& part, ovw::GroupDesc& group) {
    Declare(overlay, "HierarchyMapping", "amxml", 11);
    Add(built, name, "amxml", overlay, part, group);
}

}  // namespace anw
