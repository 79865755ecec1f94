/*
 * Turns a LandscapeDesc into binary blocks: BuildLandscape lays out a main block (string table,
 * tiles, prop tables, props, prop tree, chunk and shape-block headers, tables, volumes, hulls), a
 * stream format block and a header, then each chunk's and each shape block's own content. Out
 * appends little-endian values, writes placeholders for address fields and records their targets
 * separately, set later by Point. Owner marks tie main-block bytes to description lines, so
 * OverflowLine can name the statement that pushes the block past 16 bits. Chunk and shape-block
 * sizes are measured by a first write into a throwaway Out that has no address list. AddToOverlay
 * then places the blocks in an overlay.
 */
#include "landscape/LandscapeWriter.h"

#include <cstring>
#include <map>

namespace lsw {
namespace {

// Field writes it as the placeholder of every address field; the real target is kept only in the
// Address list.
constexpr uint32_t kJunk = 0x5A5A5A5Au;  // what the file holds in run-time fields
// Fill's default, so Gap and AlignTo pad with it; the shape-set arrays pass their own fill bytes
// instead.
constexpr uint8_t kGapByte = 0xC3;       // gaps and skipped bytes

// Little-endian output with patchable address fields.
struct Out {
    // Held by reference, so several Out objects can append to one vector; WriteShapeBlock's inner
    // writer does this.
    std::vector<uint8_t>& b;
    // Null for probes and the format block: Field then still writes the placeholder but returns 0,
    // and Point does nothing.
    std::vector<Address>* addresses;
    // Where the bytes of each description line start: the bytes from one
    // mark to the next belong to its line (0: to none).
    std::vector<std::pair<uint32_t, uint32_t>>* owners = nullptr;

    // With owners null (every Out but the main block's) the marks are dropped. Two marks at one
    // offset give the earlier line no bytes.
    void Owner(uint32_t line) {
        if (owners) owners->push_back({At(), line});
    }

    uint32_t At() const { return uint32_t(b.size()); }
    void U8(uint8_t v) { b.push_back(v); }
    // Low byte first, and only the low 16 bits are kept: 0x12345 writes 45 23.
    void U16(uint32_t v) {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    // Built from two U16 calls, low half first, so 0x11223344 becomes 44 33 22 11.
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    // The float's bit pattern, copied unchanged and written like any U32.
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Fill(uint64_t n, uint8_t v = kGapByte) { b.insert(b.end(), n, v); }
    void Gap() { Fill(4); }
    // Pads with kGapByte until the size is a multiple of a; nothing is written when it already is.
    void AlignTo(uint32_t a) {
        while (b.size() % a) U8(kGapByte);
    }
    // A run-time address field; its target is set later with Point.
    uint32_t Field() {
        // Returns the index of the new Address entry (its target stays kNull until Point), not a
        // byte offset.
        const uint32_t at = At();
        U32(kJunk);
        if (addresses) addresses->push_back({at, kNull});
        return uint32_t(addresses ? addresses->size() - 1 : 0);
    }
    // field is an index from Field; Point must come before the list is read.
    void Point(uint32_t field, uint32_t target) {
        if (addresses) (*addresses)[field].target = target;
    }
    // Overwrites four bytes already written, in host byte order through memcpy; at + 4 must not
    // pass the end.
    void Set32(uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
};

// Bytes an item of each type takes; type 4 and any type above 8 take none.
uint32_t ItemSize(uint32_t type) {
    static const uint32_t kSizes[9] = {48, 96, 64, 64, 0, 64, 96, 64, 192};
    return type < 9 ? kSizes[type] : 0;
}

// ---- shape sets ------------------------------------------------------------

// Writes one shape set at o's end. Items whose type takes no space keep
// their code in the first bytes of whatever follows them; when nothing
// does, the code goes to *tail (the bytes just past the block).
void WriteShapeSet(const ShapeSetDesc& d, Out& o, std::vector<uint8_t>* tail) {
    // Each address recorded below is relative to start, so a caller can rebase the set wherever it
    // lands; WriteShapeBlock adds the set's offset.
    const uint32_t start = o.At();
    const uint32_t g = uint32_t(d.groups.size());
    auto rel = [&](uint32_t at) { return at - start; };
    // Records go straight into o's list rather than through Field and Point, because their offsets
    // are set-relative.
    std::vector<Address>* fields = o.addresses;
    auto record = [&](uint32_t field, uint32_t target) {
        if (fields) fields->push_back({rel(field), target == kNull ? kNull : rel(target)});
    };
    // A zeroed 76-byte header, patched with put; the address fields at 24 to 68 get their targets
    // from array and record below.
    o.Fill(76, 0);
    auto put = [&](uint32_t off, uint32_t v) { o.Set32(start + off, v); };
    put(0, g);
    put(4, d.d);
    put(8, d.e);
    put(12, d.f);
    put(16, d.m);
    put(20, d.trailing);
    put(32, d.g40 ? 1 : 0);
    put(52, d.g4 ? 1 : 0);
    put(56, d.counted ? 1 : 0);
    put(60, d.countedCount);
    put(64, 0x64646464);
    put(72, kJunk);
    // Records the field at start + field as pointing to the current end, or kNull when bytes is 0,
    // then appends the array. With d.d = 3, field 36 points at 12 bytes of 0x12.
    auto array = [&](uint32_t field, uint64_t bytes, uint8_t fill) {
        record(start + field, bytes ? o.At() : kNull);
        o.Fill(bytes, fill);
    };
    array(24, uint64_t(g) * 48, 0x22);
    // One 32-byte table a group: 24 filler bytes, the item count and a junk word; its word at 28
    // points at the group's pointer array, recorded in the loop below.
    const uint32_t tables = o.At();
    record(start + 28, g ? tables : kNull);
    for (const ShapeGroupDesc& group : d.groups) {
        o.Fill(24, 0x33);
        o.U32(uint32_t(group.items.size()));
        o.U32(kJunk);
    }
    array(32, d.g40 ? uint64_t(g) * 40 : 0, 0x11);
    array(36, uint64_t(d.d) * 4, 0x12);
    array(40, uint64_t(d.e) * 24, 0x13);
    array(44, uint64_t(d.f) * 52, 0x14);
    array(48, uint64_t(d.m) * 80, 0x15);
    array(52, d.g4 ? uint64_t(g) * 4 : 0, 0x16);
    array(56, d.counted ? uint64_t(d.countedCount) * 4 : 0, 0x17);
    array(68, d.trailing, 0x18);
    o.AlignTo(4);
    std::vector<uint32_t> pointerArrays;
    // One 4-byte slot for each item of each group; the slot is recorded to point at its item once
    // items are placed.
    for (uint32_t i = 0; i < g; ++i) {
        const uint32_t n = uint32_t(d.groups[i].items.size());
        pointerArrays.push_back(o.At());
        record(tables + i * 32 + 28, n ? o.At() : kNull);
        o.Fill(uint64_t(n) * 4, 0x44);
    }
    struct Code {
        uint32_t at, type;
    };
    std::vector<Code> codes;
    std::vector<std::pair<uint32_t, const MeshDesc*>> meshes;
    for (uint32_t i = 0; i < g; ++i)
        for (size_t k = 0; k < d.groups[i].items.size(); ++k) {
            const ShapeItemDesc& item = d.groups[i].items[k];
            // Every item starts on a 16-byte boundary; its type code is kept for the end, since
            // later writes would cover it.
            o.AlignTo(16);
            const uint32_t at = o.At();
            record(pointerArrays[i] + uint32_t(k) * 4, at);
            codes.push_back({at, item.type});
            o.Fill(ItemSize(item.type), 0x55);
            // Only type 8 items get a mesh description, at 96 bytes into the item. Its words at 44
            // and 64 hold flags now and are also recorded as address fields later.
            if (item.type != 8) continue;
            meshes.push_back({at, &item.mesh});
            const uint32_t desc = at + 96;
            o.Set32(desc + 0, item.mesh.vertices);
            o.Set32(desc + 4, item.mesh.triangles);
            o.Set32(desc + 32, item.mesh.entries);
            o.Set32(desc + 44, item.mesh.header ? 1 : 0);
            o.Set32(desc + 64, item.mesh.triangleValues ? 1 : 0);
        }
    // Mesh arrays go after all items, so the items stay together and each mesh's data follows in
    // item order.
    for (const auto& [at, m] : meshes) {
        const uint32_t desc = at + 96;
        if (m->header) {
            o.AlignTo(16);
            const uint32_t h = o.At();
            record(desc + 44, h);
            o.Fill(40, 0x66);
            // The record count split into two bytes, low first, keeping only 16 bits; the header
            // entry count takes one byte.
            o.b[h + 28] = uint8_t(m->records);
            o.b[h + 29] = uint8_t(m->records >> 8);
            o.b[h + 31] = m->headerEntries;
            o.AlignTo(16);
            // array adds start back, so these offsets are given relative to start; the fields lie
            // in the 40-byte header just written.
            array(h + 32 - start, uint64_t(m->records) * 80, 0x67);
            array(h + 36 - start, uint64_t(m->headerEntries) * 4, 0x68);
        }
        o.AlignTo(16);
        array(desc + 48 - start, uint64_t(m->vertices) * 12, 0x71);
        array(desc + 52 - start, uint64_t(m->triangles) * 6, 0x72);
        array(desc + 56 - start, m->triangles, 0x73);
        o.AlignTo(4);
        array(desc + 60 - start, uint64_t(m->entries) * 4, 0x74);
        if (m->triangleValues) {
            o.AlignTo(4);
            array(desc + 64 - start, uint64_t(m->triangles) * 4, 0x75);
        }
    }
    // The set ends on a 16-byte boundary; a code at or past this end does not fit inside the set.
    o.AlignTo(16);
    const uint32_t end = o.At();
    // Type codes go in last: a code of an item that takes no space lies in
    // what follows it.
    if (tail) tail->clear();
    // Codes go in item order, so where two items share an offset the later code stays. Only a code
    // past the end reaches tail, which is resized each time, so the last such code is the one
    // kept.
    for (const Code& c : codes) {
        if (c.at + 4 <= end) {
            o.Set32(c.at, c.type);
        } else if (tail) {
            tail->resize(4);
            std::memcpy(tail->data(), &c.type, 4);
        }
    }
}

// ---- landscapes ------------------------------------------------------------

// The string table: every distinct name in first-use order, each owned by
// the line of the statement that used it first.
struct Strings {
    // Parallel to offsets and lines. size counts each name plus its terminating zero: "ab" then
    // "c" gives offsets 0 and 3 and size 5.
    std::vector<std::string> names;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> lines;
    uint32_t size = 0;
    // Linear search; a duplicate is ignored and keeps the first line that used it.
    void Add(const std::string& s, uint32_t line) {
        for (const std::string& n : names)
            if (n == s) return;
        names.push_back(s);
        offsets.push_back(size);
        lines.push_back(line);
        size += uint32_t(s.size()) + 1;
    }
    // kNull when the name was never added.
    uint32_t Find(const std::string& s) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == s) return offsets[i];
        return kNull;
    }
};

// `frame`: the line owning the gap between nodes and children.
void WriteTree(Out& o, const TreeDesc& t, uint32_t nodesField, uint32_t childrenField, uint32_t frame = 0) {
    // Nodes are placed at the current end, 36 bytes each (six floats, five indices and a pad
    // word).
    o.Point(nodesField, t.nodes.empty() ? kNull : o.At());
    for (const TreeNodeDesc& n : t.nodes) {
        // A node with no line of its own is charged to its tree's statement.
        o.Owner(n.line ? n.line : t.line);
        for (int i = 0; i < 6; ++i) o.F32(n.box[i]);
        o.U16(n.firstItem);
        o.U16(n.ownEnd);
        o.U16(n.subtreeEnd);
        o.U16(n.childFirst);
        o.U16(n.childEnd);
        o.U16(0xEEEE);
    }
    // The 4-byte gap between nodes and children belongs to frame, which defaults to no line.
    o.Owner(frame);
    o.Gap();
    o.Point(childrenField, t.children.empty() ? kNull : o.At());
    o.Owner(t.line);
    for (uint32_t c : t.children) o.U32(c);
}

// The 60 bytes a prop tree header and a sub-tree share; returns the two
// address fields.
std::pair<uint32_t, uint32_t> WriteTreeFields(Out& o, const TreeDesc& t) {
    // 48 filler bytes, two address fields and two 16-bit counts, 60 bytes in all; WriteTree later
    // points the two fields.
    o.Fill(48, 0x77);
    const uint32_t nodes = o.Field();
    const uint32_t children = o.Field();
    o.U16(uint32_t(t.nodes.size()));
    o.U16(uint32_t(t.children.size()));
    return {nodes, children};
}

// Writes raw bytes, 12-byte level descriptors, their entry arrays, 16-byte tile and prop
// sub-meshes, 64-byte sub-tree headers, then the trees, with gaps between. It runs twice, once to
// measure and once for real, and the byte count depends only on c, so both runs agree.
void WriteChunkData(const ChunkDesc& c, Out& o) {
    o.b.insert(o.b.end(), c.raw.begin(), c.raw.end());
    o.Gap();
    std::vector<uint32_t> entryFields;
    for (const LevelDescriptorDesc& l : c.levels) {
        // Each descriptor's entries field is pointed only after every descriptor is written, since
        // the entries follow them all.
        entryFields.push_back(o.Field());
        o.U16(uint32_t(l.entries.size()));
        o.U16(l.globalLevel);
        o.U16(l.chunk);
        o.U16(0xEEEE);
    }
    o.Gap();
    for (size_t i = 0; i < c.levels.size(); ++i) {
        o.Point(entryFields[i], c.levels[i].entries.empty() ? kNull : o.At());
        for (const auto& e : c.levels[i].entries) {
            o.U16(e[0]);
            o.U16(e[1]);
        }
        o.Gap();
    }
    o.Gap();
    for (const TileSubMeshDesc& m : c.tileSubMeshes) {
        o.U32(m.indexOffset);
        o.U32(m.firstVertex);
        o.U16(m.streamFormat);
        o.U16(m.subTree);
        o.U16(m.maxVertex);
        o.U16(0xEEEE);
    }
    o.Gap();
    for (const PropSubMeshDesc& m : c.propSubMeshes) {
        o.U32(m.indexOffset);
        o.U32(m.firstVertex);
        o.U16(m.streamFormat);
        o.U16(m.maxVertex);
        o.U16(0xEEEE);
        o.U16(m.primitiveCount);
    }
    o.Gap();
    std::vector<std::pair<uint32_t, uint32_t>> treeFields;
    for (const TreeDesc& t : c.subTrees) {
        // Each sub-tree header is the 60 shared bytes plus 4 filler bytes.
        treeFields.push_back(WriteTreeFields(o, t));
        o.Fill(4, 0x78);
    }
    o.Gap();
    for (size_t i = 0; i < c.subTrees.size(); ++i) {
        WriteTree(o, c.subTrees[i], treeFields[i].first, treeFields[i].second);
        o.Gap();
    }
}

// 8 bytes an entry (set address, global shape, pad), then each set on a 16-byte boundary. The
// block is its own buffer starting at 0 in both the probe and the real write, so alignment and
// size come out the same.
void WriteShapeBlock(const ShapeBlockDesc& s, Out& o) {
    std::vector<uint32_t> setFields;
    for (const ShapeEntryDesc& e : s.entries) {
        setFields.push_back(o.Field());
        o.U16(e.globalShape);
        o.U16(0xEEEE);
    }
    o.Gap();
    for (size_t i = 0; i < s.entries.size(); ++i) {
        o.AlignTo(16);
        const uint32_t at = o.At();
        o.Point(setFields[i], at);
        std::vector<Address> inner;
        std::vector<uint8_t> tail;
        // Shares o's bytes but keeps its own address list and no owners, because the set records
        // set-relative offsets.
        Out so{o.b, &inner};
        WriteShapeSet(s.entries[i].set, so, &tail);
        // Rebases each set-relative field and target by the set's offset in the block; kNull stays
        // kNull.
        for (const Address& a : inner)
            if (o.addresses) o.addresses->push_back({at + a.field, a.target == kNull ? kNull : at + a.target});
        // A spilled type code takes the place of the gap, so it lies just past the set.
        if (tail.empty()) o.Gap();
        else o.b.insert(o.b.end(), tail.begin(), tail.end());
    }
}

// The line of the statement that takes a block past 65,535 bytes: each
// line's bytes added in the description's order, after those of no line;
// 0 when those alone are too many.
uint32_t OverflowLine(const std::vector<std::pair<uint32_t, uint32_t>>& owners, uint32_t size) {
    std::map<uint32_t, uint64_t> bytes;  // by line
    uint32_t from = 0, line = 0;
    for (const auto& [at, owner] : owners) {
        bytes[line] += at - from;
        from = at;
        line = owner;
    }
    bytes[line] += size - from;
    uint64_t total = 0;
    for (const auto& [owner, count] : bytes) {
        total += count;
        if (total > 0xFFFF) return owner;
    }
    return 0;
}

}  // namespace

uint32_t BuiltLandscape::StringOffset(const std::string& s) const {
    for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == s) return stringOffsets[i];
    return kNull;
}

// Each section of the main block is laid out in a fixed order, with gaps between; address fields
// are pointed as their targets are written. Sizes and counts are checked against 16 bits before
// the header is written, and on failure error is set and false returned.
bool BuildLandscape(const LandscapeDesc& d, BuiltLandscape& out, std::string& error) {
    out = BuiltLandscape{};
    Strings strings;
    // Descriptions built without material lines give those materials no line (0).
    auto materialLine = [&](size_t i) { return i < d.materialLines.size() ? d.materialLines[i] : 0u; };
    // Names go in as materials, semantics, volume names, then hull names; this order fixes every
    // string offset.
    for (size_t i = 0; i < d.materials.size(); ++i) strings.Add(d.materials[i], materialLine(i));
    for (const StreamFormatDesc& f : d.streamFormats)
        for (const StreamElementDesc& e : f.elements) strings.Add(e.semantic, f.line);
    for (const VolumeDesc& v : d.volumes)
        if (v.named) strings.Add(v.name, v.line);
    for (const HullDesc& h : d.hulls)
        if (h.named) strings.Add(h.name, h.line);
    // Kept in the result for StringOffset, which looks names up the same way Find does.
    out.strings = strings.names;
    out.stringOffsets = strings.offsets;

    // The main block, in the fix-up's order.
    std::vector<std::pair<uint32_t, uint32_t>> owners;
    Out o{out.mainBlock, &out.mainAddresses, &owners};
    for (size_t i = 0; i < strings.names.size(); ++i) {
        o.Owner(strings.lines[i]);
        o.b.insert(o.b.end(), strings.names[i].begin(), strings.names[i].end());
        o.U8(0);
    }
    o.Owner(0);
    // Aligned only when there are strings, but a gap follows in every case.
    if (strings.size) o.AlignTo(4);
    o.Gap();
    out.tilesAt = o.At();
    std::vector<uint32_t> tileFields;
    for (size_t t = 0; t < d.tiles.size(); ++t) {
        o.Owner(d.tiles[t].line);
        // Tile records are 68 bytes; with no box a tile writes placeholder floats t + i, so tile 2
        // writes 2, 3, up to 16.
        for (int i = 0; i < 15; ++i) o.F32(d.tiles[t].box ? (*d.tiles[t].box)[i] : float(t) + float(i));
        tileFields.push_back(o.Field());
        o.U16(uint32_t(d.tiles[t].levels.size()));
        o.U16(0xEEEE);
    }
    o.Owner(0);
    o.Gap();
    for (size_t t = 0; t < d.tiles.size(); ++t) {
        // Level arrays follow every tile record, 12 bytes a level; a tile without levels gets
        // kNull.
        o.Point(tileFields[t], d.tiles[t].levels.empty() ? kNull : o.At());
        for (const TileLevelDesc& l : d.tiles[t].levels) {
            o.Owner(l.line);
            o.U16(l.first);
            o.U16(l.end);
            o.U16(l.subTreeFirst);
            o.U16(l.subTreeEnd);
            o.F32(l.distance);
        }
        o.Owner(d.tiles[t].line);
        o.Gap();
    }
    o.Owner(0);
    o.Gap();
    std::vector<uint32_t> tableFields;
    const uint32_t propTablesAt = o.At();
    auto tableLine = [&](size_t t) { return t < d.propLevelTableLines.size() ? d.propLevelTableLines[t] : 0; };
    for (size_t t = 0; t < d.propLevelTables.size(); ++t) {
        const auto& table = d.propLevelTables[t];
        o.Owner(tableLine(t));
        tableFields.push_back(o.Field());
        o.U16(uint32_t(table.size()));
        o.U16(0xEEEE);
    }
    o.Owner(0);
    o.Gap();
    for (size_t t = 0; t < d.propLevelTables.size(); ++t) {
        o.Point(tableFields[t], d.propLevelTables[t].empty() ? kNull : o.At());
        for (const PropLevelDesc& l : d.propLevelTables[t]) {
            o.Owner(l.line);
            o.U16(l.first);
            o.U16(l.end);
            o.F32(l.distance);
        }
        o.Owner(tableLine(t));
        o.Gap();
    }
    o.Owner(0);
    o.Gap();
    const uint32_t propsAt = o.At();
    for (const PropDesc& p : d.props) {
        o.Owner(p.line);
        for (float f : p.position) o.F32(f);
        for (int16_t r : p.rotation) o.U16(uint16_t(r));
        o.U16(p.levelTable);
        o.U16(0xEEEE);
    }
    o.Owner(0);
    o.Gap();
    uint32_t propTreeAt = kNull;
    // The prop tree is written only with props; tree statements alone add no bytes.
    if (!d.props.empty()) {
        propTreeAt = o.At();
        // The tree's frame comes with the first prop; its nodes and
        // children with their statements.
        const uint32_t frame = d.props.front().line;
        o.Owner(frame);
        const auto fields = WriteTreeFields(o, d.propTree);
        o.Fill(8, 0x79);
        // Passing frame charges the gap between nodes and children to the first prop's line.
        WriteTree(o, d.propTree, fields.first, fields.second, frame);
        o.Owner(frame);
        o.Fill(8, kGapByte);
        o.Owner(0);
    }
    out.chunksAt = o.At();
    for (const ChunkDesc& c : d.chunks) {
        o.Owner(c.line);
        for (int i = 0; i < 8; ++i) o.U32(kJunk);
        uint32_t dataSize = uint32_t(c.raw.size());
        {
            std::vector<uint8_t> data;
            // A probe with no address list only measures the chunk data; the header records are 60
            // bytes each.
            Out probe{data, nullptr};
            WriteChunkData(c, probe);
            dataSize = uint32_t(data.size());
        }
        o.U32(dataSize);
        o.U32(uint32_t(c.raw.size()));
        o.U32(uint32_t(c.indices.size()));
        o.U32(uint32_t(c.vertices.size()));
        o.U32(0xEEEEEEEE);
        o.U16(uint32_t(c.levels.size()));
        o.U16(uint32_t(c.tileSubMeshes.size()));
        o.U16(uint32_t(c.propSubMeshes.size()));
        o.U16(uint32_t(c.subTrees.size()));
    }
    o.Owner(0);
    o.Gap();
    out.shapeBlocksAt = o.At();
    // Shape-block headers are 20 bytes and carry the block size measured by a probe write.
    for (const ShapeBlockDesc& s : d.shapeBlocks) {
        std::vector<uint8_t> data;
        Out probe{data, nullptr};
        WriteShapeBlock(s, probe);
        o.Owner(s.line);
        o.U32(kJunk);
        o.U32(kJunk);
        o.U32(uint32_t(data.size()));
        o.U32(0xEEEEEEEE);
        o.U16(uint32_t(s.entries.size()));
        o.U16(0xEEEE);
    }
    o.Owner(0);
    o.Gap();
    const uint32_t levelTableAt = o.At();
    o.Owner(d.levelLine);
    // The level and shape tables are filler, 4 bytes an entry, owned by their count statements.
    o.Fill(uint64_t(d.levelCount) * 4, 0x99);
    o.Owner(0);
    o.Gap();
    const uint32_t shapeTableAt = o.At();
    o.Owner(d.shapeLine);
    o.Fill(uint64_t(d.shapeCount) * 4, 0x99);
    o.Owner(0);
    o.Gap();
    const uint32_t materialsAt = o.At();
    for (size_t i = 0; i < d.materials.size(); ++i) {
        o.Owner(materialLine(i));
        // Each material entry is its name's offset in the string table.
        o.U32(strings.Find(d.materials[i]));
    }
    o.Owner(0);
    o.Gap();
    const uint32_t formatTableAt = o.At();
    for (const StreamFormatDesc& fd : d.streamFormats) {
        o.Owner(fd.line);
        o.Fill(4, 0x99);
    }
    o.Owner(0);
    o.Gap();
    out.volumesAt = o.At();
    std::vector<std::pair<uint32_t, uint32_t>> volumeFields;
    // Volume records are 24 bytes: two address fields, the name offset (kNull when unnamed),
    // counts, root and padding.
    for (const VolumeDesc& v : d.volumes) {
        o.Owner(v.line);
        const uint32_t nodes = o.Field();
        const uint32_t cells = o.Field();
        volumeFields.push_back({nodes, cells});
        o.U32(v.named ? strings.Find(v.name) : kNull);
        o.U16(uint32_t(v.nodes.size()));
        o.U16(uint32_t(v.cells.size()));
        o.U16(v.root);
        o.Fill(6, 0xEE);
    }
    o.Owner(0);
    o.Gap();
    for (size_t i = 0; i < d.volumes.size(); ++i) {
        const VolumeDesc& v = d.volumes[i];
        o.Owner(v.line);
        // Volume nodes are 20 bytes (four floats, two indices); then the cell records and their
        // plane arrays.
        o.Point(volumeFields[i].first, v.nodes.empty() ? kNull : o.At());
        for (const VolumeNodeDesc& n : v.nodes) {
            for (float f : n.plane) o.F32(f);
            o.U16(n.positive);
            o.U16(n.negative);
        }
        o.Gap();
        o.Point(volumeFields[i].second, v.cells.empty() ? kNull : o.At());
        std::vector<uint32_t> planeFields;
        for (const auto& cell : v.cells) {
            planeFields.push_back(o.Field());
            o.U16(uint32_t(cell.size()));
            o.U16(0xEEEE);
        }
        o.Gap();
        for (size_t c = 0; c < v.cells.size(); ++c) {
            o.Point(planeFields[c], v.cells[c].empty() ? kNull : o.At());
            for (const auto& plane : v.cells[c])
                for (float f : plane) o.F32(f);
        }
        o.Gap();
    }
    o.Owner(0);
    o.Gap();
    out.hullsAt = o.At();
    std::vector<uint32_t> hullFields;
    for (const HullDesc& h : d.hulls) {
        o.Owner(h.line);
        hullFields.push_back(o.Field());
        o.U32(h.named ? strings.Find(h.name) : kNull);
        o.U16(h.firstVertex);
        o.U16(h.firstIndex);
        o.U16(h.primitiveCount);
        o.U16(h.itemCount);
    }
    o.Owner(0);
    o.Gap();
    for (size_t i = 0; i < d.hulls.size(); ++i) {
        o.Owner(d.hulls[i].line);
        // Hull items are filler, 60 bytes each; the field is kNull when there are none.
        o.Point(hullFields[i], d.hulls[i].itemCount ? o.At() : kNull);
        o.Fill(uint64_t(d.hulls[i].itemCount) * 60, 0x5D);
        o.Gap();
    }
    o.Owner(0);

    // The stream format block.
    Out f{out.formatBlock, nullptr};
    uint32_t elementCount = 0;
    for (const StreamFormatDesc& fd : d.streamFormats) elementCount += uint32_t(fd.elements.size());
    f.U32(kJunk);
    f.U32(kJunk);
    f.U16(uint32_t(d.streamFormats.size()));
    f.U16(elementCount);
    f.U32(0xEEEEEEEE);
    for (const StreamFormatDesc& fd : d.streamFormats) {
        f.U16(uint32_t(fd.elements.size()));
        f.U16(0xEEEE);
    }
    if (elementCount) f.Gap();
    for (const StreamFormatDesc& fd : d.streamFormats)
        for (const StreamElementDesc& e : fd.elements) {
            f.U32(strings.Find(e.semantic));
            f.U16(e.format);
            f.U8(e.index);
            f.U8(0xEE);
        }

    // Sizes that must fit their 16-bit fields.
    const struct {
        const char* what;
        size_t value;
    } sizes[] = {{"main block", out.mainBlock.size()},  {"stream format block", out.formatBlock.size()},
                 {"hull indices", d.hullIndices.size()}, {"hull vertices", d.hullVertices.size()},
                 {"second indices", d.secondIndices.size()}, {"second vertices", d.secondVertices.size()},
                 {"string table", strings.size},          {"tiles", d.tiles.size()},
                 {"prop level tables", d.propLevelTables.size()}, {"props", d.props.size()},
                 {"chunks", d.chunks.size()},             {"shape-set blocks", d.shapeBlocks.size()},
                 {"materials", d.materials.size()},       {"stream formats", d.streamFormats.size()},
                 {"volumes", d.volumes.size()},           {"hulls", d.hulls.size()}};
    for (const auto& s : sizes)
        if (s.value > 0xFFFF) {
            // Only the main block's overflow is traced to a line; every other overflow is reported
            // against the landscape.
            const uint32_t line = &s == &sizes[0] ? OverflowLine(owners, uint32_t(out.mainBlock.size())) : 0;
            error = std::string(line ? "line " + std::to_string(line) + ": " : "landscape: ") +
                    "too large for its 16-bit field: " + s.what;
            return false;
        }

    // The header: run-time fields zero, then the sizes and counts.
    Out h{out.header, nullptr};
    // The zero words hold the run-time addresses listed in headerAddresses below, at offsets 0x00
    // to 0x34.
    for (int i = 0; i < 18; ++i) h.U32(0);
    for (size_t i = 0; i < 12; ++i) h.U16(uint32_t(sizes[i].value));
    h.U16(d.levelCount);
    h.U16(d.shapeCount);
    for (size_t i = 12; i < 16; ++i) h.U16(uint32_t(sizes[i].value));
    h.U32(0);
    const uint32_t main = 0;
    auto headerPtr = [&](uint32_t field, bool present, uint32_t target) {
        out.headerAddresses.push_back({field, present ? target : kNull});
    };
    // Targets are offsets in base, where the main block starts at 0; the string table opens the
    // main block, so its target is 0 too.
    headerPtr(0x00, true, main);
    headerPtr(0x04, strings.size != 0, 0);
    headerPtr(0x08, !d.tiles.empty(), out.tilesAt);
    headerPtr(0x0C, !d.propLevelTables.empty(), propTablesAt);
    headerPtr(0x10, !d.props.empty(), propsAt);
    headerPtr(0x14, propTreeAt != kNull, propTreeAt);
    headerPtr(0x18, !d.chunks.empty(), out.chunksAt);
    headerPtr(0x1C, !d.shapeBlocks.empty(), out.shapeBlocksAt);
    headerPtr(0x20, d.levelCount != 0, levelTableAt);
    headerPtr(0x24, d.shapeCount != 0, shapeTableAt);
    headerPtr(0x28, !d.materials.empty(), materialsAt);
    headerPtr(0x2C, !d.streamFormats.empty(), formatTableAt);
    headerPtr(0x30, !d.volumes.empty(), out.volumesAt);
    headerPtr(0x34, !d.hulls.empty(), out.hullsAt);

    // The blocks' content.
    auto append = [](std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    // base is the main block, format block, hull indices, hull vertices, second indices and second
    // vertices, in that order.
    append(out.base, out.mainBlock);
    append(out.base, out.formatBlock);
    append(out.base, d.hullIndices);
    append(out.base, d.hullVertices);
    append(out.base, d.secondIndices);
    append(out.base, d.secondVertices);
    for (const ChunkDesc& c : d.chunks) {
        std::vector<uint8_t> data;
        out.chunkAddresses.emplace_back();
        Out co{data, &out.chunkAddresses.back()};
        WriteChunkData(c, co);
        // Chunk content is indices, vertices, then the chunk data; chunkAddresses are relative to
        // the data's start, which follows indices.size() + vertices.size() bytes.
        std::vector<uint8_t> content = c.indices;
        append(content, c.vertices);
        append(content, data);
        out.chunks.push_back(std::move(content));
    }
    for (const ShapeBlockDesc& s : d.shapeBlocks) {
        std::vector<uint8_t> data;
        out.shapeAddresses.emplace_back();
        Out so{data, &out.shapeAddresses.back()};
        WriteShapeBlock(s, so);
        out.shapeBlocks.push_back(std::move(data));
    }
    return true;
}

// Declares the landscape type once, adds the symbol, the header block and its link, and one stream
// holding base as BlockId(0, 0), chunk i as BlockId(1, i) and shape block i as BlockId(2, i).
void AddToOverlay(const BuiltLandscape& built, const std::string& name, ovw::OverlayDesc& overlay,
                  ovw::PartDesc& part, ovw::GroupDesc& group) {
    bool declared = false;
    // Checks the extension, so adding several landscapes to one overlay declares the type once.
    for (const ovw::TypeDesc& t : overlay.types) declared = declared || t.ext == "landscape";
    if (!declared) overlay.types.push_back({"OMBR", "landscape", "landscape", 9});
    overlay.symbols.push_back({name, "landscape"});
    const std::string block = "landscape." + name;
    group.blocks.push_back({block, built.header, "", 0});
    part.links.push_back({name + ":landscape", block, 0});
    ovw::StreamDesc stream{name + ":landscape", 0, {}};
    stream.chunks.push_back({BlockId(0, 0), built.base});
    for (size_t i = 0; i < built.chunks.size(); ++i) stream.chunks.push_back({BlockId(1, uint32_t(i)), built.chunks[i]});
    for (size_t i = 0; i < built.shapeBlocks.size(); ++i)
        stream.chunks.push_back({BlockId(2, uint32_t(i)), built.shapeBlocks[i]});
    part.streams.push_back(std::move(stream));
}

// Appends one shape set at out's end, recording its addresses relative to the set's start; a type
// code that does not fit goes to tail.
void AppendShapeSet(const ShapeSetDesc& desc, std::vector<uint8_t>& out, std::vector<Address>* addresses,
                    std::vector<uint8_t>* tail) {
    Out o{out, addresses};
    WriteShapeSet(desc, o, tail);
}

}  // namespace lsw
