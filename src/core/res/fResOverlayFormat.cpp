/*
 * Converts overlay file structures between byte orders, works out where each table of the metadata
 * block, a part's table block and the debug region lies, and searches sorted part and block
 * records. The layout functions run first. They add tables in file order to a 64-bit running size
 * and fail once it passes 32 bits. The swap functions then take the header counts, already in host
 * order, together with that layout and convert each word in place. The searches assume their
 * records are sorted by the key they compare, and they report absence with kNoPart or kNoBlock.
 */
#include "core/res/fResOverlayFormat.h"
#include <cstring>

#include "core/str/fTextUtil.h"

namespace fResFormat {

namespace {

// Adds n entries of width w to a running size; false once it passes 4 GiB.
bool AddTable(uint64_t& running, uint64_t n, uint64_t w, uint32_t& offset) {
    // The offset is read before this table is added, so it is the table's start. Callers chain
    // with &&, so a start already past 4 GiB never gets here.
    offset = (uint32_t)running;
    // n and w are each at most 32 bits wide, so their product fits in 64 bits.
    running += n * w;
    return running <= 0xFFFFFFFFull;
}

// Reverses the bytes of each of count words of type W at p (at any address).
template <class W>
void SwapWords(void* p, size_t count) {
    uint8_t* b = static_cast<uint8_t*>(p);
    // Each word is copied in and out with memcpy, so p may be unaligned, as it is for packed part
    // records.
    for (size_t i = 0; i < count; ++i, b += sizeof(W)) {
        W v;
        memcpy(&v, b, sizeof(W));
        if constexpr (sizeof(W) == 4) {
            v = Swap32(v);
        } else {
            v = Swap16(v);
        }
        memcpy(b, &v, sizeof(W));
    }
}

}  // namespace

void SwapU32s(void* p, size_t count) { SwapWords<uint32_t>(p, count); }

void SwapU16s(void* p, size_t count) { SwapWords<uint16_t>(p, count); }

void SwapHeader(fResOverlayHeader& h) {
    uint8_t* b = reinterpret_cast<uint8_t*>(&h);
    // Bytes 0 to 7 (magic and four single-byte fields) need no conversion. Bytes 8 to 27 are five
    // words from flags to auxCount, 28 to 31 the two 16-bit counts, and 32 to 79 the twelve
    // remaining words.
    SwapU32s(b + 8, 5);
    SwapU16s(b + 28, 2);
    SwapU32s(b + 32, 12);
}

void SwapHeader2(fResOverlayHeader2& h) { SwapU32s(&h, 3); }

bool ComputeMetadataLayout(const fResOverlayHeader& h, const fResOverlayHeader2& h2, MetadataLayout& out) {
    if (h.version < kMinLayoutVersion) return false;
    uint64_t s = 0;
    bool ok = AddTable(s, h.typeCount, sizeof(fResTypeRecord), out.types);
    ok = ok && AddTable(s, h.symbolCount, sizeof(fResSymbolRecord), out.symbols);
    // Table A exists only with kFlagTableA, and table B only while noTableB is zero. An absent
    // table gets size zero, so its offset equals the next table's.
    ok = ok && AddTable(s, (h.flags & kFlagTableA) ? h.symbolCount : 0, 4, out.tableA);
    ok = ok && AddTable(s, h.noTableB ? 0 : h.symbolCount, 4, out.tableB);
    ok = ok && AddTable(s, h2.stringPoolSize, 1, out.pool);
    ok = ok && AddTable(s, h.partCount, sizeof(fResPartRecord), out.parts);
    ok = ok && AddTable(s, h.wordCount, 4, out.words);
    ok = ok && AddTable(s, h.dependencyCount, 4, out.dependencies);
    if (!ok) return false;
    // The byte-sized pool can leave the running size unaligned. Rounding up puts the aux,
    // reference and pointer-fixup tables on 4-byte boundaries; for example, 1001 becomes 1004.
    s = (s + 3) & ~3ull;
    out.pointerFixupSize = h.version >= 14 ? 12 : 8;
    ok = AddTable(s, h.auxCount, sizeof(fResAuxEntry), out.aux);
    ok = ok && AddTable(s, h.referenceCount, sizeof(fResReferenceRecord), out.references);
    ok = ok && AddTable(s, h.pointerFixupCount, out.pointerFixupSize, out.pointerFixups);
    out.total = (uint32_t)s;
    return ok;
}

void SwapMetadata(uint8_t* block, const fResOverlayHeader& h, const MetadataLayout& l) {
    // Counts come from h, so h must already be in host order, and l must come from
    // ComputeMetadataLayout for the same header.
    SwapU32s(block + l.words, h.wordCount);
    SwapU32s(block + l.dependencies, h.dependencyCount);
    SwapU32s(block + l.aux, (size_t)h.auxCount * 3);
    for (uint32_t i = 0; i < h.typeCount; ++i) {
        uint8_t* t = block + l.types + (size_t)i * sizeof(fResTypeRecord);
        SwapU32s(t, 1);
        SwapU16s(t + 4, 2);
        SwapU32s(t + 8, 2);
    }
    SwapU32s(block + l.references, (size_t)h.referenceCount * 5);
    for (uint32_t i = 0; i < h.partCount; ++i) {
        uint8_t* p = block + l.parts + (size_t)i * sizeof(fResPartRecord);
        // A part record is four words, two 16-bit counts at 16, then twelve words from 20 to 67.
        // The string pool is bytes and is left as it is.
        SwapU32s(p, 4);
        SwapU16s(p + 16, 2);
        SwapU32s(p + 20, 12);
    }
    for (uint32_t i = 0; i < h.symbolCount; ++i) {
        uint8_t* s = block + l.symbols + (size_t)i * sizeof(fResSymbolRecord);
        SwapU32s(s, 2);
        SwapU16s(s + 8, 2);
    }
    if (h.flags & kFlagTableA) SwapU32s(block + l.tableA, h.symbolCount);
    if (!h.noTableB) SwapU32s(block + l.tableB, h.symbolCount);
    // Each fixup is pointerFixupSize / 4 words: 3 from version 14 on, 2 before that.
    SwapU32s(block + l.pointerFixups, (size_t)h.pointerFixupCount * (l.pointerFixupSize / 4));
}

bool ComputePartTableLayout(const fResPartRecord& p, PartTableLayout& out) {
    uint64_t s = 0;
    bool ok = AddTable(s, (uint64_t)p.ownGroupCount + p.symbolGroupCount, sizeof(fResBlockGroup), out.groups);
    ok = ok && AddTable(s, p.blockCount, sizeof(fResBlockRecord), out.blocks);
    ok = ok && AddTable(s, p.streamCount, sizeof(fResStreamRecord), out.streams);
    ok = ok && AddTable(s, p.chunkCount, sizeof(fResStreamChunk), out.chunks);
    out.total = (uint32_t)s;
    return ok;
}

void SwapPartTables(uint8_t* block, const fResPartRecord& p, const PartTableLayout& l) {
    SwapU16s(block + l.groups, ((size_t)p.ownGroupCount + p.symbolGroupCount) * 2);
    for (uint32_t i = 0; i < p.blockCount; ++i) {
        uint8_t* b = block + l.blocks + (size_t)i * sizeof(fResBlockRecord);
        SwapU32s(b, 2);
        SwapU32s(b + 12, 2);  // the memory word at 8 is the loader's
    }
    for (uint32_t i = 0; i < p.streamCount; ++i) {
        uint8_t* s = block + l.streams + (size_t)i * sizeof(fResStreamRecord);
        SwapU32s(s, 1);
        SwapU16s(s + 4, 2);
        SwapU32s(s + 8, 2);
    }
    SwapU32s(block + l.chunks, (size_t)p.chunkCount * 2);
}

bool CheckStructuredData(const uint8_t* block, uint32_t size) {
    if (size < sizeof(fResStructuredHead)) return false;
    fResStructuredHead head;
    memcpy(&head, block, sizeof head);
    // The head is read in the block's current byte order, so this check means something only for
    // host-order data. The 64-bit sum keeps large counts from wrapping; for example, 3 runs and 5
    // entries need 16 + 64 = 80 bytes.
    const uint64_t need = sizeof head + ((uint64_t)head.runCount + head.entryCount) * 8;
    return need <= size;
}

bool SwapStructuredData(uint8_t* block, uint32_t size) {
    if (size < sizeof(fResStructuredHead)) return false;
    fResStructuredHead head;
    // The head is converted in a local copy and written back only after the size check passes, so
    // a failing block stays wholly unconverted.
    memcpy(&head, block, sizeof head);
    head.runCount = Swap32(head.runCount);
    head.entryCount = Swap32(head.entryCount);
    head.kept = __builtin_bswap64(head.kept);
    const uint64_t need = sizeof head + ((uint64_t)head.runCount + head.entryCount) * 8;
    if (need > size) return false;
    memcpy(block, &head, sizeof head);
    SwapU32s(block + sizeof head, ((size_t)head.runCount + head.entryCount) * 2);
    return true;
}

bool ComputeDebugRegionSize(const fResOverlayHeader& h, const fResOverlayHeader2& h2, uint32_t& size) {
    // The text is not padded, so the 16-byte line records start right at debugTextSize. The index
    // and entry tables are each rounded up to 16. Example: text 10, 2 lines, 3 index words and 1
    // entry give 10 + 32 + 16 + 32 = 90.
    uint64_t s = (uint64_t)h.debugTextSize + (uint64_t)h.debugLineCount * 16;
    s += ((uint64_t)h.debugIndexCount * 4 + 15) & ~15ull;
    s += ((uint64_t)h2.debugEntryCount * 24 + 15) & ~15ull;
    size = (uint32_t)s;
    return s <= 0xFFFFFFFFull;
}

void SwapDebugRegion(uint8_t* region, const fResOverlayHeader& h, const fResOverlayHeader2& h2) {
    uint8_t* p = region + h.debugTextSize;
    SwapU32s(p, (size_t)h.debugLineCount * 4);
    p += (size_t)h.debugLineCount * 16;
    SwapU32s(p, h.debugIndexCount);
    p += ((size_t)h.debugIndexCount * 4 + 15) & ~(size_t)15;
    SwapU32s(p, (size_t)h2.debugEntryCount * 6);
}

bool SymbolBlockReadSize(uint32_t size, uint32_t alignment, uint32_t& out) {
    const uint64_t m = alignment > 16 ? alignment : 16;
    // Example: size 100 with alignment 32 gives 100 + 64 = 164, rounded up to 192. Alignments
    // below 16, 0 included, use 16.
    const uint64_t r = ((uint64_t)size + 64 + m - 1) / m * m;
    out = (uint32_t)r;
    return r <= 0xFFFFFFFFull;
}

uint32_t OwnRunLength(const fResBlockRecord* blocks, uint32_t count, uint32_t alignment) {
    if (count == 0) return 0;
    const uint32_t a = alignment ? alignment : 1;
    uint64_t bytes = blocks[0].size;
    uint32_t n = 1;
    // A block joins the run only when the block before it ends on an alignment boundary and the
    // total stays within kOwnRunLimit. The first block always counts. Example with alignment 16:
    // sizes 32, 48, 16 give 3; sizes 40, 16 give 1.
    while (n < count && blocks[n - 1].size % a == 0 && bytes + blocks[n].size <= kOwnRunLimit) {
        bytes += blocks[n].size;
        ++n;
    }
    return n;
}

const char* TextAt(const uint8_t* area, uint32_t areaSize, uint32_t offset) {
    if (!area || offset >= areaSize) return "";
    // memchr keeps the search inside the area, so unterminated text yields "" instead of a read
    // past areaSize.
    const void* end = memchr(area + offset, 0, areaSize - offset);
    return end ? reinterpret_cast<const char*>(area + offset) : "";
}

uint32_t FindPartByName(const fResPartRecord* parts, uint32_t count, const char* pool, uint32_t poolSize,
                        const char* name) {
    // Requires parts sorted by name in StrICmp order. A name offset outside the pool compares as
    // "".
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const char* n = TextAt(reinterpret_cast<const uint8_t*>(pool), poolSize, parts[mid].name);
        const int c = StrICmp(name, n);
        if (c == 0) return mid;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return kNoPart;
}

uint32_t FindPartByAddress(const fResPartRecord* parts, uint32_t count, uint32_t address) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (address < parts[mid].firstAddress)
            hi = mid;
        else if (address > parts[mid].lastAddress)
            lo = mid + 1;
        else
            return mid;
    }
    return kNoPart;
}

uint32_t FindPartByBlock(const fResPartRecord* parts, uint32_t count, uint32_t globalBlock) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint64_t first = parts[mid].firstBlock, end = first + parts[mid].blockCount;
        if (globalBlock < first)
            hi = mid;
        else if (globalBlock >= end)
            lo = mid + 1;
        else
            return mid;
    }
    return kNoPart;
}

uint32_t FindBlockByAddress(const fResBlockRecord* blocks, uint32_t count, uint32_t address, bool words) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint64_t start = blocks[mid].address, end = start + BlockSpan(blocks[mid].size, words);
        if (address < start)
            hi = mid;
        else if (address >= end)
            lo = mid + 1;
        else
            return mid;
    }
    // A zero-span block covers no address, so the search cannot find it. Only the last block is
    // caught here, when its start equals the address. Example: blocks at 0 (size 16) and at 16
    // (size 0); address 16 gives 1.
    if (count && blocks[count - 1].address == address && BlockSpan(blocks[count - 1].size, words) == 0)
        return count - 1;
    return kNoBlock;
}

uint32_t BuildPartFileBoundaries(const fResPartRecord* parts, uint32_t count, uint32_t mainPart,
                                 uint32_t* boundaries) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (i != mainPart && parts[i].dataOffset == 0) ++k;
    if (k < 2) return 0;
    uint32_t n = 0;
    // Index 0 is never taken, at most k - 1 indexes are collected, and count closes the list, so
    // boundaries needs room for k entries. Example: count 5, main part 4, and parts 0, 2 and 3 at
    // offset 0 give 2, 3, 5.
    for (uint32_t i = 1; i < count && n < k - 1; ++i)
        if (i != mainPart && parts[i].dataOffset == 0) boundaries[n++] = i;
    boundaries[n++] = count;
    return n;
}

uint32_t PartFileNumber(uint32_t part, uint32_t mainPart, uint32_t flags, const uint32_t* boundaries,
                        uint32_t boundaryCount) {
    if (part == mainPart || (flags & (kFlagPartFiles | kFlagWordAddresses)) != (kFlagPartFiles | kFlagWordAddresses))
        return 0;
    // The number is one more than the index of the first boundary above part. With boundaries 2,
    // 3, 5, parts 0 and 1 get 1, part 2 gets 2 and part 3 gets 3. The main part, or flags without
    // both bits, give 0.
    for (uint32_t i = 0; i < boundaryCount; ++i)
        if (boundaries[i] > part) return 1 + i;
    return 0;
}

}  // namespace fResFormat
