/*
 * Turns an OverlayDesc into the bytes of an overlay: a main file of headers, a string data block,
 * metadata sections and part data, plus numbered part files and a debug file. Builder::Run keeps a
 * fixed order. OrderSymbols sorts symbols by type and name hash, OrderParts sorts parts by
 * lower-cased name and finds the main part, and AssignBlocks gives blocks addresses and part-local
 * numbers. The pointer fixups, part data and metadata that cite those indices and addresses come
 * after. WriteOverlay then stores the Built result under a base name.
 */
#include "overlay/OverlayWriter.h"

#include "common/WriteWholeFile.h"
#include <zlib.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include "core/str/fHash.h"

namespace ovw {

using namespace fResFormat;

uint32_t NameHash(const std::string& name) { return HashBytes(name.data(), (uint32_t)name.size()); }

// A symbol's hash is taken of its name lower-cased ('A'..'Z'), as look-ups
// hash the names they are given, so a name written in mixed case is found.
uint32_t SymbolHash(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return NameHash(lower);
}

// Hashes the lower-cased text before the last colon, so "Foo:tex" hashes as "foo". A name without
// a colon gives 0.
uint32_t LookupHash(const std::string& resName) {
    const size_t colon = resName.rfind(':');
    if (colon == std::string::npos) return 0;
    std::string plain = resName.substr(0, colon);
    for (char& c : plain)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return NameHash(plain);
}

// Keys are "name:ext" with the extension lower-cased, as made in OrderSymbols. 0xFFFFFFFF means
// not found.
uint32_t Built::SymbolIndex(const std::string& key) const {
    for (uint32_t i = 0; i < symbolKeys.size(); ++i)
        if (symbolKeys[i] == key) return i;
    return 0xFFFFFFFF;
}

uint32_t Built::PartIndex(const std::string& name) const {
    for (uint32_t i = 0; i < parts.size(); ++i)
        if (parts[i].name == name) return i;
    return 0xFFFFFFFF;
}

namespace {

// Appends numbers in the file's byte order.
struct Out {
    std::vector<uint8_t>& b;
    bool swap;
    // Numbers are byte-swapped when the overlay's byte order differs. Bytes copies raw data
    // unswapped.
    void U32(uint32_t v) {
        if (swap) v = Swap32(v);
        const size_t at = b.size();
        b.resize(at + 4);
        memcpy(&b[at], &v, 4);
    }
    void U16(uint16_t v) {
        if (swap) v = Swap16(v);
        const size_t at = b.size();
        b.resize(at + 2);
        memcpy(&b[at], &v, 2);
    }
    void Bytes(const void* p, size_t n) {
        const uint8_t* s = static_cast<const uint8_t*>(p);
        b.insert(b.end(), s, s + n);
    }
    void Zeros(size_t n) { b.resize(b.size() + n, 0); }
    // Overwrites four bytes already written, used for region records filled in after the data is
    // compressed.
    void PatchU32(size_t at, uint32_t v) {
        if (swap) v = Swap32(v);
        memcpy(&b[at], &v, 4);
    }
    uint32_t Size() const { return (uint32_t)b.size(); }
};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}

// Sizes the output by compressBound, compresses at best speed, then shrinks to the real compressed
// size. Any zlib failure returns false.
bool Compress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    uLongf n = compressBound((uLong)in.size());
    out.resize(n);
    if (compress2(out.data(), &n, in.data(), (uLong)in.size(), Z_BEST_SPEED) != Z_OK) return false;
    out.resize(n);
    return true;
}

// Block positions after the parts are ordered.
struct BlockRef {
    // Index of the part in sorted file order.
    uint32_t part;
    // Number of the block within its part, counting own groups first.
    uint32_t local;
    uint32_t size;
    // The address from AssignBlocks. It counts 4-byte words when word addressing is on.
    uint32_t address;
};

class Builder {
public:
    Builder(const OverlayDesc& d, Built& out, std::string& err) : d_(d), out_(out), err_(err) {}
    bool Run();

private:
    // Errors about an item of a text description name its line (At).
    bool Fail(const std::string& m) {
        err_ = line_ > 0 ? "line " + std::to_string(line_) + ": " + m : m;
        return false;
    }
    // Later errors concern the item read from that line (0: none).
    void At(int line) { line_ = line; }
    // Puts each distinct string once in the data block, NUL-terminated, and returns its offset.
    // For example, "a", "bc", "a" give 0, 2, 0.
    uint32_t Str(const std::string& s) {
        auto it = strings_.find(s);
        if (it != strings_.end()) return it->second;
        const uint32_t at = (uint32_t)data_.size();
        data_.insert(data_.end(), s.begin(), s.end());
        data_.push_back(0);
        strings_[s] = at;
        return at;
    }
    // Returns through Fail, so an unknown key yields false with an error.
    bool Symbol(const std::string& key, uint32_t& index) {
        index = out_.SymbolIndex(key);
        return index != 0xFFFFFFFF || Fail("unknown symbol " + key);
    }
    bool Block(const std::string& id, BlockRef& ref) {
        auto it = blocks_.find(id);
        if (it == blocks_.end()) return Fail("unknown block " + id);
        ref = it->second;
        return true;
    }
    uint32_t Address(const BlockRef& b, uint32_t offset) const {
        // With word addressing, byte offsets become word counts. For example, offset 8 adds 2.
        return b.address + (d_.wordAddresses ? offset / 4 : offset);
    }
    bool OrderSymbols();
    bool OrderParts();
    bool AssignBlocks();
    bool WritePart(uint32_t p, std::vector<uint8_t>& file, uint32_t fileNumber, PartPlacement& place,
                   fResPartRecord& rec);

    const OverlayDesc& d_;
    Built& out_;
    std::string& err_;
    std::vector<uint8_t> data_;
    std::map<std::string, uint32_t> strings_;
    std::vector<uint32_t> symbolType_;     // file order -> type index
    std::vector<const SymbolDesc*> syms_;  // file order
    std::vector<const PartDesc*> parts_;   // file order
    // Filled by AssignBlocks. Table order, block numbering and region order in WritePart all
    // follow it.
    std::vector<std::vector<const GroupDesc*>> groups_;  // per part, own groups first
    std::map<std::string, BlockRef> blocks_;
    // One per part in sorted order, written as the parts section.
    std::vector<fResPartRecord> records_;
    std::vector<std::vector<fResPointerFixup>> pointerFixups_;
    uint32_t mainPart_ = 0;
    int line_ = 0;
};

// Each symbol takes the first type whose extension matches case-insensitively. The stable sort
// groups symbols by type, then by name hash, and keeps description order on ties. So each type's
// symbols are contiguous, as the types section needs. Duplicates are found on the sorted keys,
// which compare names case-sensitively.
bool Builder::OrderSymbols() {
    struct S {
        uint32_t type, hash;
        const SymbolDesc* s;
    };
    std::vector<S> v;
    for (const SymbolDesc& s : d_.symbols) {
        At(s.line);
        uint32_t t = 0;
        while (t < d_.types.size() && Lower(d_.types[t].ext) != Lower(s.ext)) ++t;
        if (t == d_.types.size()) return Fail("symbol " + s.name + " has an unknown extension " + s.ext);
        v.push_back({t, SymbolHash(s.name), &s});
    }
    std::stable_sort(v.begin(), v.end(), [](const S& a, const S& b) {
        return a.type != b.type ? a.type < b.type : a.hash < b.hash;
    });
    for (const S& s : v) {
        At(s.s->line);
        const std::string key = s.s->name + ":" + Lower(s.s->ext);
        if (out_.SymbolIndex(key) != 0xFFFFFFFF) return Fail("symbol " + key + " given twice");
        out_.symbolKeys.push_back(key);
        syms_.push_back(s.s);
        symbolType_.push_back(s.type);
    }
    At(0);
    return true;
}

bool Builder::OrderParts() {
    if (d_.parts.empty()) return Fail("an overlay needs a part");
    for (const PartDesc& p : d_.parts) parts_.push_back(&p);
    // Part order is case-insensitive by name. Equal names end up adjacent, which the duplicate
    // check below relies on.
    std::stable_sort(parts_.begin(), parts_.end(), [](const PartDesc* a, const PartDesc* b) {
        return Lower(a->name) < Lower(b->name);
    });
    // With no main= given, the main part is the first part of the description, not the first after
    // sorting. It is matched by exact name.
    const std::string main = d_.mainPart.empty() ? d_.parts[0].name : d_.mainPart;
    mainPart_ = 0xFFFFFFFF;
    for (uint32_t i = 0; i < parts_.size(); ++i) {
        At(parts_[i]->line);
        if (i > 0 && Lower(parts_[i]->name) == Lower(parts_[i - 1]->name)) return Fail("part " + parts_[i]->name + " given twice");
        if (parts_[i]->name == main) mainPart_ = i;
        PartPlacement pl;
        pl.name = parts_[i]->name;
        out_.parts.push_back(pl);
    }
    At(d_.mainPartLine);
    if (mainPart_ == 0xFFFFFFFF) return Fail("no part named " + main);
    At(0);
    return true;
}

bool Builder::AssignBlocks() {
    // Addresses start at 0x1000 and run on across parts. global numbers blocks across all parts
    // for firstBlock.
    uint32_t address = 0x1000, global = 0;
    groups_.resize(parts_.size());
    records_.resize(parts_.size());
    for (uint32_t p = 0; p < parts_.size(); ++p) {
        fResPartRecord& r = records_[p];
        memset(&r, 0, sizeof r);
        // Own groups go first, then symbol groups, each kept in description order.
        for (int pass = 0; pass < 2; ++pass)
            for (const GroupDesc& g : parts_[p]->groups)
                if (g.symbols == (pass == 1)) groups_[p].push_back(&g);
        r.firstBlock = global;
        r.firstAddress = address;
        uint32_t local = 0;
        for (const GroupDesc* g : groups_[p]) {
            At(g->line);
            // Example: 16 passes, while 0, 24 or 65536 fail.
            if (g->alignment == 0 || (g->alignment & (g->alignment - 1)) || g->alignment > 0x8000)
                return Fail("group alignment must be a power of two up to 32768");
            if (g->blocks.size() > 0xFFFF) return Fail("too many blocks in a group");
            if (g->symbols) ++r.symbolGroupCount;
            for (const BlockDesc& b : g->blocks) {
                At(b.line);
                if (d_.wordAddresses && b.data.size() % 4) return Fail("block " + b.id + ": size not a multiple of 4");
                // Block ids share one map for all parts, so an id must be unique in the whole
                // overlay.
                if (blocks_.count(b.id)) return Fail("block " + b.id + " given twice");
                if (g->symbols && out_.SymbolIndex(b.symbol) == 0xFFFFFFFF) return Fail("block " + b.id + ": unknown symbol " + b.symbol);
                blocks_[b.id] = BlockRef{p, local, (uint32_t)b.data.size(), address};
                out_.blockAddresses.push_back(address);
                address += BlockSpan((uint32_t)b.data.size(), d_.wordAddresses);
                ++local;
                ++global;
            }
        }
        uint32_t own = 0;
        for (const GroupDesc* g : groups_[p]) own += g->symbols ? 0 : 1;
        At(parts_[p]->line);
        if (own > 0xFFFF) return Fail("too many groups");
        r.ownGroupCount = (uint16_t)own;
        r.blockCount = local;
        // A part with no blocks gets lastAddress = firstAddress - 1. For example, first 0x1000
        // gives last 0xFFF.
        r.lastAddress = address - 1;  // an empty part ends before it starts
        out_.parts[p].firstBlock = r.firstBlock;
        out_.parts[p].firstAddress = r.firstAddress;
        address += 0x10;  // a gap between parts
    }
    At(0);
    return true;
}

// Writes part p's data (tables, fixups, links, structured data, descriptor,
// blocks, stream chunks) at the end of file.
bool Builder::WritePart(uint32_t p, std::vector<uint8_t>& file, uint32_t fileNumber, PartPlacement& place,
                        fResPartRecord& r) {
    const PartDesc& part = *parts_[p];
    Out o{file, d_.swap};
    place.file = fileNumber;
    place.tableOffset = o.Size();

    // Streams: those whose symbol has a block in this part get their own
    // regions when compressed; they go last so that they are contiguous.
    std::vector<const StreamDesc*> streams;
    std::vector<bool> ownRegion;
    // Streams whose symbol has no block in this part come first. Those with one come second, so
    // the own-region streams, which exist only when compressing, form one contiguous run from
    // firstOwn.
    for (int pass = 0; pass < 2; ++pass)
        for (const StreamDesc& s : part.streams) {
            bool hasBlock = false;
            for (const GroupDesc* g : groups_[p])
                if (g->symbols)
                    for (const BlockDesc& b : g->blocks) hasBlock |= b.symbol == s.symbol;
            if (hasBlock == (pass == 1)) {
                streams.push_back(&s);
                ownRegion.push_back(hasBlock && d_.compress);
            }
        }
    At(part.line);
    if (streams.size() > 0xFFFF) return Fail("too many streams");
    r.streamCount = (uint16_t)streams.size();
    // passes is the largest chunk count among shared-region streams. ownPasses is the largest
    // among own-region streams.
    uint32_t chunkCount = 0, passes = 0, ownPasses = 0, firstOwn = (uint32_t)streams.size(), ownCount = 0;
    for (uint32_t i = 0; i < streams.size(); ++i) {
        At(streams[i]->line);
        if (streams[i]->chunks.size() > 0xFFFF) return Fail("too many chunks");
        chunkCount += (uint32_t)streams[i]->chunks.size();
        if (ownRegion[i]) {
            firstOwn = std::min(firstOwn, i);
            ++ownCount;
            ownPasses = std::max(ownPasses, (uint32_t)streams[i]->chunks.size());
        } else {
            passes = std::max(passes, (uint32_t)streams[i]->chunks.size());
        }
    }
    if (!ownCount) firstOwn = 0;
    r.chunkCount = chunkCount;

    // 1. Table block.
    for (const GroupDesc* g : groups_[p]) {
        uint16_t a = (uint16_t)g->alignment;
        // Symbol groups store the alignment as its log2, and own groups store it as is. For
        // example, 16 is written as 4 and 16.
        if (g->symbols) a = (uint16_t)__builtin_ctz(g->alignment);
        o.U16(a);
        o.U16((uint16_t)g->blocks.size());
    }
    std::vector<const BlockDesc*> own, sym;
    for (const GroupDesc* g : groups_[p])
        for (const BlockDesc& b : g->blocks) {
            // 20 bytes per block: size, address, zero, symbol index (0 for own blocks), and debug
            // count. Own and symbol blocks are collected here for the data regions.
            o.U32((uint32_t)b.data.size());
            o.U32(blocks_[b.id].address);
            o.U32(0);
            o.U32(g->symbols ? out_.SymbolIndex(b.symbol) : 0);
            o.U32(b.debugCount);
            (g->symbols ? sym : own).push_back(&b);
        }
    for (const StreamDesc* s : streams) {
        At(s->line);
        uint32_t idx;
        if (!Symbol(s->symbol, idx)) return false;
        // 16 bytes per stream, in the reordered stream order.
        o.U32(idx);
        o.U16(s->run);
        o.U16((uint16_t)s->chunks.size());
        o.U32(0);
        o.U32(0);
    }
    for (const StreamDesc* s : streams)
        for (const ChunkDesc& c : s->chunks) {
            // 8 bytes per chunk: its word and its size.
            o.U32(c.word);
            o.U32((uint32_t)c.data.size());
        }
    // 2. Import fixups.
    for (const ImportDesc& im : part.imports) {
        At(im.line);
        BlockRef b;
        uint32_t s;
        if (!Block(im.block, b) || !Symbol(im.symbol, s)) return false;
        // Import and link blocks must lie in this part, because they are written as part-local
        // block numbers.
        if (b.part != p) return Fail("import " + im.block + ": block of another part");
        o.U32(b.local);
        o.U32(im.offset);
        o.U32(s);
    }
    // Each import record is 12 bytes, so this is a size in bytes, not a count.
    r.importFixupSize = (uint32_t)part.imports.size() * 12;
    // 3. Links.
    for (const LinkDesc& l : part.links) {
        At(l.line);
        uint32_t s, blk = kNoBlock;
        if (!Symbol(l.symbol, s)) return false;
        if (!l.block.empty()) {
            BlockRef b;
            if (!Block(l.block, b)) return false;
            if (b.part != p) return Fail("link " + l.symbol + ": block of another part");
            blk = b.local;
        }
        o.U32(s);
        o.U32(blk);
        o.U32(l.offset);
    }
    r.linkCount = (uint32_t)part.links.size();
    // 4. Local fixups.
    for (const LocalDesc& l : part.locals) {
        At(l.line);
        BlockRef a, b;
        if (!Block(l.srcBlock, a) || !Block(l.dstBlock, b)) return false;
        if (a.part != p || b.part != p) return Fail("local fixup across parts");
        o.U32(a.local);
        o.U32(l.srcOffset);
        o.U32(b.local);
        o.U32(l.dstOffset);
    }
    r.localFixupCount = (uint32_t)part.locals.size();
    // 5. Structured data.
    r.structuredDataSize = part.noStructuredSize;
    if (part.structured) {
        // A 16-byte header, then 8 bytes per run (zero and its first entry), then 8 bytes per
        // entry. For example, runs of 2 and 3 entries take 72 bytes, with firsts 0 and 2.
        const uint32_t start = o.Size();
        uint32_t entries = 0;
        for (const RunDesc& run : part.runs) entries += (uint32_t)run.entries.size();
        o.U32((uint32_t)part.runs.size());
        o.U32(entries);
        o.U32(0);
        o.U32(0);
        uint32_t first = 0;
        for (const RunDesc& run : part.runs) {
            o.U32(0);
            o.U32(first);
            first += (uint32_t)run.entries.size();
        }
        for (const RunDesc& run : part.runs)
            for (const EntryDesc& e : run.entries) {
                At(e.line);
                uint32_t s;
                if (!Symbol(e.symbol, s)) return false;
                o.U32(s);
                o.U32(e.link);
            }
        r.structuredDataSize = o.Size() - start;
    }
    // Data of the blocks and streams, as regions.
    std::vector<std::vector<uint8_t>> regions;
    regions.emplace_back();
    // Region 0 joins all own blocks. Each symbol block gets its own region, padded with zeros to
    // the read size for its group's alignment.
    for (const BlockDesc* b : own) regions[0].insert(regions[0].end(), b->data.begin(), b->data.end());
    for (const BlockDesc* b : sym) {
        uint32_t a = 16, rs;
        for (const GroupDesc* g : groups_[p])
            for (const BlockDesc& x : g->blocks)
                if (&x == b) a = g->alignment;
        At(b->line);
        if (!SymbolBlockReadSize((uint32_t)b->data.size(), a, rs)) return Fail("block too large");
        std::vector<uint8_t> v(b->data);
        v.resize(rs, 0);
        regions.push_back(std::move(v));
    }
    const uint32_t firstPass = (uint32_t)regions.size();
    const uint32_t allPasses = std::max(passes, ownPasses);
    // Each pass region joins chunk number pass of every shared-region stream that has one. For
    // example, streams of 2 and 1 chunks give region A0+B0, then A1.
    for (uint32_t pass = 0; pass < (d_.compress ? passes : allPasses); ++pass) {
        std::vector<uint8_t> v;
        for (uint32_t i = 0; i < streams.size(); ++i)
            if (!ownRegion[i] && pass < streams[i]->chunks.size())
                v.insert(v.end(), streams[i]->chunks[pass].data.begin(), streams[i]->chunks[pass].data.end());
        regions.push_back(std::move(v));
    }
    // Each own-region stream then gets ownPasses regions. Streams with fewer chunks get empty
    // ones, so every such stream spans the same count.
    if (d_.compress)
        for (uint32_t i = firstOwn; i < firstOwn + ownCount; ++i)
            for (uint32_t pass = 0; pass < ownPasses; ++pass)
                regions.push_back(pass < streams[i]->chunks.size() ? streams[i]->chunks[pass].data : std::vector<uint8_t>());
    (void)firstPass;
    At(0);

    // Without compression the regions are written back to back, with no descriptor.
    if (!d_.compress) {
        for (const auto& v : regions) o.Bytes(v.data(), v.size());
        return true;
    }
    // 6. Compression descriptor, then the compressed regions.
    const uint32_t descStart = o.Size();
    o.U32(0);
    o.U32((uint32_t)sym.size());
    o.U32(firstOwn);
    o.U32(ownCount);
    o.U32(passes);
    o.U32(ownCount * ownPasses);
    const uint32_t records = o.Size();
    o.Zeros(regions.size() * 12);
    r.descriptorSize = o.Size() - descStart;
    for (size_t i = 0; i < regions.size(); ++i) {
        const uint32_t at = o.Size();
        std::vector<uint8_t> z;
        if (!regions[i].empty()) {
            if (!Compress(regions[i], z)) return Fail("zlib failed");
            o.Bytes(z.data(), z.size());
        }
        o.PatchU32(records + i * 12, at);
        o.PatchU32(records + i * 12 + 4, (uint32_t)z.size());
        o.PatchU32(records + i * 12 + 8, (uint32_t)regions[i].size());
    }
    return true;
}

bool Builder::Run() {
    if (!OrderSymbols() || !OrderParts() || !AssignBlocks()) return false;
    const uint32_t P = (uint32_t)parts_.size();

    // Pointer fixups of each part, sorted by target address.
    pointerFixups_.resize(P);
    // Sources must be in the part that lists the fixup, while targets may be in any part. Each
    // part's fixups are stably sorted by target address.
    for (uint32_t p = 0; p < P; ++p) {
        for (const PointerDesc& pd : parts_[p]->pointers) {
            At(pd.line);
            BlockRef a, b;
            if (!Block(pd.srcBlock, a) || !Block(pd.dstBlock, b)) return false;
            if (a.part != p) return Fail("pointer fixup source in another part");
            pointerFixups_[p].push_back({Address(a, pd.srcOffset), Address(b, pd.dstOffset), pd.addend});
        }
        std::stable_sort(pointerFixups_[p].begin(), pointerFixups_[p].end(),
                         [](const fResPointerFixup& x, const fResPointerFixup& y) { return x.target < y.target; });
    }
    At(0);

    // Data block strings.
    std::vector<uint32_t> typeText, symName, refName, auxVariant, depName;
    for (const TypeDesc& t : d_.types) typeText.push_back(Str(t.ns + ":" + t.name + ":" + t.ext));
    for (const SymbolDesc* s : syms_) symName.push_back(Str(s->name));
    for (const ReferenceDesc& r : d_.references) refName.push_back(Str(r.name));
    for (const AuxDesc& a : d_.aux) auxVariant.push_back(Str(a.variant));
    for (const std::string& dep : d_.dependencies) depName.push_back(Str(dep));

    // String pool: part names.
    std::vector<uint8_t> pool;
    // Part names go to the pool in sorted order, each NUL-terminated. Each record keeps its name's
    // offset.
    for (uint32_t p = 0; p < P; ++p) {
        records_[p].name = (uint32_t)pool.size();
        pool.insert(pool.end(), parts_[p]->name.begin(), parts_[p]->name.end());
        pool.push_back(0);
    }

    // Numbered part files: which file each part lands in.
    const bool numbered = d_.partFiles && d_.wordAddresses;
    std::vector<uint32_t> fileOf(P, kMainFile);
    if (d_.partFiles) {
        std::vector<fResPartRecord> probe(P);
        bool first = true;
        for (uint32_t p = 0; p < P; ++p) {
            // dataOffset 0 marks a part that opens a new file: the first non-main part, and any
            // part flagged newfile.
            probe[p].dataOffset = 1;
            if (p == mainPart_) continue;
            if (first || parts_[p]->newFile) probe[p].dataOffset = 0;
            first = false;
        }
        std::vector<uint32_t> bounds(P + 1);
        const uint32_t nb = numbered ? BuildPartFileBoundaries(probe.data(), P, mainPart_, bounds.data()) : 0;
        uint32_t prevFile = 0xFFFFFFFE;
        for (uint32_t p = 0; p < P; ++p) {
            if (p == mainPart_) continue;
            const uint32_t f = numbered ? PartFileNumber(p, mainPart_, kFlagPartFiles | kFlagWordAddresses, bounds.data(), nb) : 0;
            At(parts_[p]->line);
            // The computed numbers must change exactly where the probe opens a new file. The
            // 0xFFFFFFFE start makes the first non-main part a change.
            if (numbered && (f != prevFile) != (probe[p].dataOffset == 0))
                return Fail("part " + parts_[p]->name + ": this order of parts cannot be given numbered part files");
            prevFile = f;
            fileOf[p] = f;
        }
    }

    // Header and metadata sizes.
    fResOverlayHeader h{};
    memcpy(h.magic, "FRES", 4);
    h.version = 14;
    h.byteOrder = d_.swap ? 1 : 0;
    h.noTableB = d_.tableB ? 0 : 1;
    h.flags = (d_.tableA ? kFlagTableA : 0) | (d_.partFiles ? kFlagPartFiles : 0) |
              (d_.wordAddresses ? kFlagWordAddresses : 0) | (d_.shortenAux ? kFlagShortenAux : 0) |
              (d_.bindByLookup ? kFlagBindByLookup : 0) | (d_.compress ? (1u << kCompressionShift) : 0);
    h.mainPart = mainPart_;
    h.dataSize = (uint32_t)data_.size();
    h.wordCount = (uint32_t)d_.words.size();
    h.auxCount = (uint32_t)d_.aux.size();
    h.dependencyCount = (uint16_t)d_.dependencies.size();
    h.typeCount = (uint16_t)d_.types.size();
    h.symbolCount = (uint32_t)syms_.size();
    h.referenceCount = (uint32_t)d_.references.size();
    h.partCount = P;
    h.blockTotal = (uint32_t)out_.blockAddresses.size();
    uint32_t pf = 0;
    for (auto& v : pointerFixups_) pf += (uint32_t)v.size();
    h.pointerFixupCount = pf;
    if (d_.hasDebug) {
        h.debugTextSize = (uint32_t)d_.debug.text.size();
        h.debugLineCount = (uint32_t)d_.debug.lines.size();
        h.debugIndexCount = (uint32_t)d_.debug.index.size();
    }
    fResOverlayHeader2 h2{};
    h2.stringPoolSize = (uint32_t)pool.size();
    h2.debugEntryCount = d_.hasDebug ? (uint32_t)d_.debug.entries.size() : 0;
    h2.keptDataSize = d_.keptDataSize;
    At(0);
    // The metadata section sizes come from the header counts. The total is checked against what is
    // actually written further on.
    if (!ComputeMetadataLayout(h, h2, out_.layout)) return Fail("metadata too large");

    // Part data: the main part right after the metadata, then the parts
    // that live in the main file, then the part files.
    std::vector<uint8_t> mainData;
    std::map<uint32_t, std::vector<uint8_t>> files;
    std::vector<uint32_t> order{mainPart_};
    for (uint32_t p = 0; p < P; ++p)
        if (p != mainPart_) order.push_back(p);
    // Parts in the main file begin after the headers, the data block and the metadata. Part files
    // begin at 0.
    const uint32_t metaEnd = kHeadersSize + h.dataSize + out_.layout.total;
    for (uint32_t p : order) {
        std::vector<uint8_t>& target = fileOf[p] == kMainFile ? mainData : files[fileOf[p]];
        const uint32_t base = fileOf[p] == kMainFile ? metaEnd : 0;
        const uint32_t start = (uint32_t)target.size();
        // Region offsets are absolute file offsets: build in place.
        std::vector<uint8_t> tmp(base + start, 0);
        fResPartRecord& r = records_[p];
        if (!WritePart(p, tmp, fileOf[p], out_.parts[p], r)) return false;
        target.insert(target.end(), tmp.begin() + base + start, tmp.end());
        // The record's dataOffset is relative to the start of the part data in its file, not the
        // absolute offset.
        r.dataOffset = start;
        uint32_t fp = 0;
        // Fixups are written grouped by part in sorted order, so a part's first fixup index is the
        // sum of the counts before it.
        for (uint32_t q = 0; q < p; ++q) fp += (uint32_t)pointerFixups_[q].size();
        r.firstPointerFixup = fp;
        r.debugBase = parts_[p]->debugBase;
    }

    // The main file.
    Out o{out_.main, d_.swap};
    o.Bytes(h.magic, 4);
    o.Bytes(&h.reserved4, 4);
    o.U32(h.flags);
    o.U32(h.mainPart);
    o.U32(h.dataSize);
    o.U32(h.wordCount);
    o.U32(h.auxCount);
    o.U16(h.dependencyCount);
    o.U16(h.typeCount);
    for (uint32_t v : {h.field32, h.symbolCount, h.referenceCount, h.partCount, h.field48, h.blockTotal, h.reserved56,
                       h.reserved60, h.pointerFixupCount, h.debugTextSize, h.debugLineCount, h.debugIndexCount})
        o.U32(v);
    o.U32(h2.stringPoolSize);
    o.U32(h2.debugEntryCount);
    o.U32(h2.keptDataSize);
    // Pads the second header. The data block follows, then the metadata from metadataOffset.
    o.Zeros(52);
    o.Bytes(data_.data(), data_.size());
    out_.metadataOffset = o.Size();
    // 1 types
    for (uint32_t t = 0; t < d_.types.size(); ++t) {
        // Symbols are grouped by type, so first is the index of the type's first symbol. A type
        // with no symbols writes first 0 and count 0.
        uint32_t first = 0, count = 0;
        for (uint32_t s = 0; s < symbolType_.size(); ++s)
            if (symbolType_[s] == t) {
                if (!count) first = s;
                ++count;
            }
        o.U32(typeText[t]);
        o.U16(d_.types[t].version);
        o.U16(0);
        o.U32(first);
        o.U32(count);
    }
    // 2 symbols
    for (uint32_t s = 0; s < syms_.size(); ++s) {
        // 12 bytes per symbol: name offset, case-insensitive name hash, shared flag and type
        // index.
        o.U32(symName[s]);
        o.U32(SymbolHash(syms_[s]->name));
        o.U16(syms_[s]->shared ? kSymbolShared : 0);
        o.U16((uint16_t)symbolType_[s]);
    }
    // 3, 4 per-symbol tables
    if (d_.tableA)
        for (const SymbolDesc* s : syms_) o.U32(s->tableA);
    if (d_.tableB)
        for (const SymbolDesc* s : syms_) o.U32(s->tableB);
    // 5 pool
    o.Bytes(pool.data(), pool.size());
    // 6 parts
    for (const fResPartRecord& r : records_) {
        for (uint32_t v : {r.name, r.firstBlock, r.firstPointerFixup, r.blockCount}) o.U32(v);
        o.U16(r.streamCount);
        o.U16(r.ownGroupCount);
        for (uint32_t v : {r.symbolGroupCount, r.chunkCount, r.localFixupCount, r.linkCount, r.dataOffset,
                           r.structuredDataSize, r.compressedSize, r.descriptorSize, r.importFixupSize,
                           r.firstAddress, r.lastAddress, r.debugBase})
            o.U32(v);
    }
    // 7 words
    for (uint32_t w : d_.words) o.U32(w);
    // 8 dependencies
    for (uint32_t n : depName) o.U32(n);
    while ((o.Size() - out_.metadataOffset) % 4) o.Zeros(1);
    // 9 aux, sorted by symbol
    std::vector<std::array<uint32_t, 3>> aux;
    for (uint32_t i = 0; i < d_.aux.size(); ++i) {
        At(d_.aux[i].line);
        uint32_t s;
        if (!Symbol(d_.aux[i].symbol, s)) return false;
        aux.push_back({s, auxVariant[i], d_.aux[i].value});
    }
    // Aux records are 12 bytes (symbol, variant string, value), stably sorted by symbol index.
    std::stable_sort(aux.begin(), aux.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    for (const auto& a : aux)
        for (uint32_t v : a) o.U32(v);
    // 10 references
    for (uint32_t i = 0; i < d_.references.size(); ++i) {
        const ReferenceDesc& rd = d_.references[i];
        At(rd.line);
        BlockRef b;
        if (!Block(rd.block, b)) return false;
        // 20 bytes per reference. The block is written as its overlay-wide number, and the offset
        // is in words when word addressing is on.
        o.U32(LookupHash(rd.name));
        o.U32(refName[i]);
        o.U32(0);
        o.U32(records_[b.part].firstBlock + b.local);
        o.U32(d_.wordAddresses ? rd.offset / 4 : rd.offset);
    }
    // 11 pointer fixups
    for (const auto& v : pointerFixups_)
        for (const fResPointerFixup& f : v) {
            o.U32(f.source);
            o.U32(f.target);
            o.U32(f.addend);
        }
    At(0);
    // Any difference from the computed layout would shift every offset the header implies, so the
    // build fails instead.
    if (o.Size() - out_.metadataOffset != out_.layout.total) return Fail("internal: metadata size mismatch");
    o.Bytes(mainData.data(), mainData.size());
    // The map keeps part files in ascending file number.
    for (auto& [n, bytes] : files) out_.partFiles.push_back(PartFile{n, std::move(bytes)});

    // Debug file.
    out_.hasDebug = d_.hasDebug;
    if (d_.hasDebug) {
        Out dbg{out_.debug, d_.swap};
        dbg.Bytes(d_.debug.text.data(), d_.debug.text.size());
        for (const auto& l : d_.debug.lines)
            for (uint32_t v : l) dbg.U32(v);
        for (uint32_t v : d_.debug.index) dbg.U32(v);
        // The index section is padded to a multiple of 16 bytes. For example, 3 indices (12 bytes)
        // get 4 zero bytes.
        dbg.Zeros(((d_.debug.index.size() * 4 + 15) & ~size_t(15)) - d_.debug.index.size() * 4);
        for (const auto& e : d_.debug.entries)
            for (uint32_t v : e) dbg.U32(v);
        uint32_t total = 0;
        ComputeDebugRegionSize(h, h2, total);
        // The debug file's length is set to the size derived from the header counts.
        dbg.b.resize(total, 0);
    }
    return true;
}

}  // namespace

bool BuildOverlay(const OverlayDesc& desc, Built& out, std::string& error) {
    // out is reset first, so a failed build leaves no bytes from an earlier one.
    out = Built();
    return Builder(desc, out, error).Run();
}

namespace {
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    return toolio::WriteWholeFile(path, bytes.data(), bytes.size(), error);
}
}  // namespace

// The callback runs before the group and the part are added, so blocks it puts in g and links or
// fixups it puts in p end up in the single part "main", an own group aligned to 16.
OverlayDesc OnePartOneGroup(const FillOnePart& fill) {
    OverlayDesc d;
    PartDesc p;
    p.name = "main";
    GroupDesc g{false, 16, {}};
    fill(d, p, g);
    p.groups.push_back(std::move(g));
    d.parts.push_back(std::move(p));
    return d;
}

OverlayDesc ChainedBlocks(uint32_t blocks, uint32_t blockBytes) {
    return OnePartOneGroup([&](OverlayDesc&, PartDesc& p, GroupDesc& g) {
        for (uint32_t i = 0; i < blocks; ++i) {
            // Block i is filled with the byte i (its low 8 bits). Its local fixup points from
            // offset 0 to offset 16 of the next block, and the last wraps to b0. For example, with
            // 3 blocks, b2 points to b0.
            g.blocks.push_back({"b" + std::to_string(i), std::vector<uint8_t>(blockBytes, (uint8_t)i), "", 0});
            p.locals.push_back({"b" + std::to_string(i), 0, "b" + std::to_string((i + 1) % blocks), 16});
        }
    });
}

bool WriteOverlay(const Built& built, const std::string& base, std::string& error) {
    if (!WriteBytes(base + ".ovl", built.main, error)) return false;
    for (const PartFile& f : built.partFiles) {
        char number[16] = "";
        // Part file 0 takes no digits (base.ovs). Others take two digits, so file 3 becomes
        // base03.ovs.
        if (f.number) snprintf(number, sizeof number, "%02u", f.number);
        if (!WriteBytes(base + number + ".ovs", f.bytes, error)) return false;
    }
    if (built.hasDebug && !WriteBytes(base + ".ovl.debug", built.debug, error)) return false;
    return true;
}

}  // namespace ovw
