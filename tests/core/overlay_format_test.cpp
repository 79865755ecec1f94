// Overlay bytes: header and table conversion, layouts, searches, names,
// and the writer that produces them.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "core/res/fResOverlayFormat.h"
#include "core/res/fResOverlayNames.h"
#include "overlay/OverlayWriter.h"

using namespace fResFormat;

namespace {

// Builds a description that uses every table the writer emits: two types, three symbols of two
// kinds, a dependency, words and an aux entry. It also holds a main part with own and symbol
// groups, links, local, import and pointer fixups, streams and a run, plus an extra part with an
// empty block, a reference and debug data. The binary tests and the text-description test both
// build from it.
ovw::OverlayDesc TwoPartDesc() {
    ovw::OverlayDesc d;
    d.tableA = true;
    d.types = {{"OMBR", "Thing", "thg", 3}, {"OMBR", "Other", "oth", 1}};
    // Each symbol gives its name, kind extension, shared flag and its table A and table B words,
    // which the header test reads back for alpha.
    d.symbols = {{"zeta", "thg", false, 0x01020304, 0x0A0B0C0D},
                 {"alpha", "thg", true, 0x11121314, 0x1A1B1C1D},
                 {"beta", "oth", false, 0x21222324, 0x2A2B2C2D}};
    d.dependencies = {"other"};
    d.words = {0xDEADBEEF, 7};
    d.aux = {{"alpha:thg", "Winter", 9}};
    ovw::PartDesc main;
    main.name = "Main";
    // The first flag marks a symbol group (the text form writes "own" or "symbol"), then the
    // alignment, then blocks with id, bytes, owning symbol and debug value.
    main.groups = {{false, 16, {{"m0", std::vector<uint8_t>(32, 0x11), "", 2}}},
                   {true, 8, {{"s0", std::vector<uint8_t>(24, 0x22), "alpha:thg", 0}}}};
    main.links = {{"alpha:thg", "s0", 0}, {"zeta:thg", "m0", 8}};
    main.locals = {{"m0", 0, "m0", 16}};
    main.imports = {{"m0", 4, "beta:oth"}};
    main.pointers = {{"m0", 12, "s0", 4, 2}};
    // Each stream names its symbol and run index, then chunks of id and bytes.
    main.streams = {{"alpha:thg", 1, {{5, std::vector<uint8_t>(6, 0x33)}, {6, std::vector<uint8_t>(3, 0x44)}}},
                    {"zeta:thg", 0, {{7, std::vector<uint8_t>(5, 0x55)}}}};
    main.structured = true;
    main.runs = {{{{"alpha:thg", 0}, {"zeta:thg", 1}}}};
    ovw::PartDesc extra;
    extra.name = "extra";
    // e1 has no bytes; the search test finds it as the last block by its address.
    extra.groups = {{false, 4, {{"e0", std::vector<uint8_t>(8, 0x66), "", 0}, {"e1", {}, "", 0}}}};
    extra.links = {{"beta:oth", "e0", 0}};
    d.parts = {main, extra};
    d.references = {{"Grass:tex", "e0", 4}};
    d.hasDebug = true;
    d.debug.text = "file.cpp;Func";
    d.debug.lines = {{0, 0, 0, 0}, {8, 1, 0, 0}};
    d.debug.index = {1, 2, 3};
    d.debug.entries = {{0, 1, 2, 3, 4, 5}};
    return d;
}

// On failure the EXPECT prints the writer's error, and the possibly incomplete result is still
// returned for the caller's checks.
ovw::Built Build(const ovw::OverlayDesc& d) {
    ovw::Built b;
    std::string err;
    EXPECT_TRUE(ovw::BuildOverlay(d, b, err)) << err;
    return b;
}

// Reads the headers and metadata of a built main file the way the loader
// does, converting when the byte-order byte is set.
struct Parsed {
    fResOverlayHeader h;
    fResOverlayHeader2 h2;
    MetadataLayout layout;
    std::vector<uint8_t> meta;
    const fResPartRecord* Parts() const { return reinterpret_cast<const fResPartRecord*>(meta.data() + layout.parts); }
};

Parsed Parse(const std::vector<uint8_t>& file) {
    Parsed p;
    // The first header is 80 bytes and the second 64 bytes starting at offset 80; a nonzero
    // byte-order byte means both are swapped in place before use.
    memcpy(&p.h, file.data(), 80);
    memcpy(&p.h2, file.data() + 80, 64);
    if (p.h.byteOrder) {
        SwapHeader(p.h);
        SwapHeader2(p.h2);
    }
    EXPECT_EQ(memcmp(p.h.magic, "FRES", 4), 0);
    EXPECT_TRUE(ComputeMetadataLayout(p.h, p.h2, p.layout));
    // Metadata follows the two headers and the data block, and its length comes from the computed
    // layout; it is converted only after being copied out.
    const size_t at = kHeadersSize + p.h.dataSize;
    p.meta.assign(file.begin() + at, file.begin() + at + p.layout.total);
    if (p.h.byteOrder) SwapMetadata(p.meta.data(), p.h, p.layout);
    return p;
}

// The part table block of a part, converted.
std::vector<uint8_t> PartTables(const ovw::Built& b, const Parsed& p, uint32_t part) {
    const fResPartRecord& r = p.Parts()[part];
    PartTableLayout l;
    EXPECT_TRUE(ComputePartTableLayout(r, l));
    // A part's tables lie in the main file or else in the first part file; only partFiles[0] is
    // consulted, which is enough for these descriptions.
    const std::vector<uint8_t>& file = b.parts[part].file == ovw::kMainFile ? b.main : b.partFiles[0].bytes;
    const uint32_t at = b.parts[part].tableOffset;
    // The record used here is already native, since Parse converted the metadata that holds it.
    std::vector<uint8_t> t(file.begin() + at, file.begin() + at + l.total);
    if (p.h.byteOrder) SwapPartTables(t.data(), r, l);
    return t;
}

}  // namespace

TEST(OverlayFormat, HeaderLayoutAndTablesConvertExactlyOnce) {
    ovw::OverlayDesc d = TwoPartDesc();
    // The same description is built natively and byte-swapped: equal sizes but different bytes,
    // with byte 6 (the byte-order byte) set to 1 in the swapped file.
    const ovw::Built native = Build(d);
    d.swap = true;
    const ovw::Built swapped = Build(d);
    ASSERT_EQ(native.main.size(), swapped.main.size());
    EXPECT_NE(native.main, swapped.main);
    EXPECT_EQ(swapped.main[6], 1);

    const Parsed a = Parse(native.main), b = Parse(swapped.main);
    // The first 8 bytes of the header are skipped, since they hold the byte-order byte; the rest
    // must match once converted.
    EXPECT_EQ(memcmp(&a.h.flags, &b.h.flags, 80 - 8), 0);  // header fields after byte 7
    EXPECT_EQ(memcmp(&a.h2, &b.h2, 12), 0);
    // Byte-for-byte equality catches any table that was swapped twice or not at all.
    EXPECT_EQ(a.meta, b.meta);  // every metadata table converted exactly once
    EXPECT_EQ(a.h.version, 14);
    EXPECT_EQ(a.h.partCount, 2u);
    EXPECT_EQ(a.h.symbolCount, 3u);
    EXPECT_EQ(a.h.typeCount, 2u);
    // Four blocks in total: m0 and s0 in the main part, e0 and e1 in the extra one.
    EXPECT_EQ(a.h.blockTotal, 4u);
    EXPECT_EQ(a.h.Compression(), 0u);
    EXPECT_TRUE(a.h.flags & kFlagTableA);
    // Tables A and B hold the symbols' words in file order (sorted by kind, then hash).
    const uint32_t* tableA = reinterpret_cast<const uint32_t*>(a.meta.data() + a.layout.tableA);
    const uint32_t* tableB = reinterpret_cast<const uint32_t*>(a.meta.data() + a.layout.tableB);
    // SymbolIndex gives a symbol's position in file order, which also indexes tables A and B.
    const uint32_t alpha = native.SymbolIndex("alpha:thg");
    EXPECT_EQ(tableA[alpha], 0x11121314u);
    EXPECT_EQ(tableB[alpha], 0x1A1B1C1Du);
    EXPECT_EQ(native.SymbolIndex("beta:oth"), 2u);  // the second kind's symbols follow the first's
    // Kinds' symbols are sorted by hash.
    const fResSymbolRecord* syms = reinterpret_cast<const fResSymbolRecord*>(a.meta.data() + a.layout.symbols);
    EXPECT_LT(syms[0].nameHash, syms[1].nameHash);
    EXPECT_EQ(syms[alpha].flags, kSymbolShared);

    for (uint32_t part = 0; part < 2; ++part) {
        // Block, stream and chunk records, converted once whatever the chunk count.
        EXPECT_EQ(PartTables(native, a, part), PartTables(swapped, b, part)) << part;
    }
    // The structured data block of the main part converts to the native one.
    const fResPartRecord& mainRec = a.Parts()[a.h.mainPart];
    ASSERT_TRUE(mainRec.HasStructuredData());
    EXPECT_EQ(uint32_t{mainRec.structuredDataSize}, 16u + 8u + 16u);
}

TEST(OverlayFormat, StructuredDataAndDebugRegionConvert) {
    // The expected swapped form is built by hand: two single words at offset 0, then the 8-byte
    // value at offset 8 (each half swapped, then the halves exchanged), then six words. Converting
    // it must give back the native block.
    uint8_t block[40] = {};
    uint32_t words[10] = {1, 2, 0xAA, 0xBB, 5, 0, 0x10, 0x20, 0x30, 0x40};
    memcpy(block, words, sizeof words);
    uint8_t swapped[40];
    memcpy(swapped, block, 40);
    SwapU32s(swapped, 2);
    SwapU32s(swapped + 8, 2);  // the u64 swaps as one 8-byte value
    std::swap_ranges(swapped + 8, swapped + 12, swapped + 12);
    SwapU32s(swapped + 16, 6);
    ASSERT_TRUE(SwapStructuredData(swapped, 40));
    EXPECT_EQ(memcmp(block, swapped, 40), 0);
    // Counts that do not fit the block are refused.
    uint32_t bad[4] = {0x10000000, 0x10000000, 0, 0};
    EXPECT_FALSE(CheckStructuredData(reinterpret_cast<uint8_t*>(bad), 16));
    EXPECT_FALSE(CheckStructuredData(block, 8));

    ovw::OverlayDesc d = TwoPartDesc();
    const ovw::Built native = Build(d);
    d.swap = true;
    ovw::Built other = Build(d);
    const Parsed p = Parse(other.main);
    uint32_t size = 0;
    ASSERT_TRUE(ComputeDebugRegionSize(p.h, p.h2, size));
    // The region size comes from the headers; the debug text "file.cpp;Func" is 13 characters.
    EXPECT_EQ(size, 13u + 32u + 16u + 32u);
    ASSERT_EQ(other.debug.size(), size);
    // After conversion the swapped file's debug bytes must equal the native build's.
    SwapDebugRegion(other.debug.data(), p.h, p.h2);
    EXPECT_EQ(other.debug, native.debug);
}

TEST(OverlayFormat, LayoutsRefuseSizesBeyond32Bits) {
    fResOverlayHeader h{};
    fResOverlayHeader2 h2{};
    h.version = 14;
    MetadataLayout l;
    h.symbolCount = 0x20000000;  // 12 x count passes 4 GiB
    EXPECT_FALSE(ComputeMetadataLayout(h, h2, l));
    h.symbolCount = 10;
    // At version 14 each pointer fixup takes 12 bytes: 0x15555556 x 12 = 0x100000008, just past 32
    // bits.
    h.pointerFixupCount = 0x15555556;
    EXPECT_FALSE(ComputeMetadataLayout(h, h2, l));
    h.pointerFixupCount = 1;
    // Version 11 is refused outright.
    h.version = 11;
    EXPECT_FALSE(ComputeMetadataLayout(h, h2, l));
    h.version = 13;  // 8-byte pointer fixups before version 14
    h.dependencyCount = 1;
    ASSERT_TRUE(ComputeMetadataLayout(h, h2, l));
    EXPECT_EQ(l.pointerFixupSize, 8u);
    EXPECT_EQ(l.aux % 4, 0u);
    // 120 bytes are the ten 12-byte symbol records and 8 is the single pointer fixup at version
    // 13; the offset of aux stays a multiple of 4.
    EXPECT_EQ(l.total, 10u * 12 + 10 * 4 + 4 + 8);

    fResPartRecord r{};
    PartTableLayout pl;
    // Block records take 20 bytes: 0x0CCCCCCD x 20 = 0x100000004 overflows. Two blocks then give
    // the 40 bytes in the total below, with 24 bytes for three chunks and 4 for one own group.
    r.blockCount = 0x0CCCCCCD;
    EXPECT_FALSE(ComputePartTableLayout(r, pl));
    r.blockCount = 2;
    r.chunkCount = 3;
    r.ownGroupCount = 1;
    ASSERT_TRUE(ComputePartTableLayout(r, pl));
    EXPECT_EQ(pl.total, 4u + 40 + 24);

    uint32_t rs;
    ASSERT_TRUE(SymbolBlockReadSize(10, 4, rs));
    EXPECT_EQ(rs, 80u);
    ASSERT_TRUE(SymbolBlockReadSize(100, 128, rs));
    EXPECT_EQ(rs, 256u);
    // A size near 2^32 overflows once rounded and is refused.
    EXPECT_FALSE(SymbolBlockReadSize(0xFFFFFFF0, 16, rs));
}

TEST(OverlayFormat, Searches) {
    const ovw::Built b = Build(TwoPartDesc());
    const Parsed p = Parse(b.main);
    const char* pool = reinterpret_cast<const char*>(p.meta.data() + p.layout.pool);
    // Parts are sorted by name without case: "extra" before "Main".
    EXPECT_EQ(FindPartByName(p.Parts(), 2, pool, p.h2.stringPoolSize, "MAIN"), 1u);
    EXPECT_EQ(FindPartByName(p.Parts(), 2, pool, p.h2.stringPoolSize, "Extra"), 0u);
    EXPECT_EQ(p.h.mainPart, 1u);
    EXPECT_EQ(FindPartByName(p.Parts(), 2, pool, p.h2.stringPoolSize, "none"), kNoPart);
    // With a pool of only 3 bytes the names lie beyond it, read as empty and match nothing.
    EXPECT_EQ(FindPartByName(p.Parts(), 2, pool, 3, "extra"), kNoPart);  // name beyond the pool: empty

    const fResPartRecord* parts = p.Parts();
    // A part's address range includes its lastAddress; one past that, and address 0, belong to no
    // part.
    EXPECT_EQ(FindPartByAddress(parts, 2, parts[1].firstAddress), 1u);
    EXPECT_EQ(FindPartByAddress(parts, 2, parts[1].lastAddress), 1u);
    EXPECT_EQ(FindPartByAddress(parts, 2, parts[1].lastAddress + 1), kNoPart);
    EXPECT_EQ(FindPartByAddress(parts, 2, 0), kNoPart);
    // Part 0 (extra) holds blocks 0 and 1, part 1 (Main) holds blocks 2 and 3, and block 4 is past
    // the total.
    EXPECT_EQ(FindPartByBlock(parts, 2, 0), 0u);
    EXPECT_EQ(FindPartByBlock(parts, 2, 1), 0u);
    EXPECT_EQ(FindPartByBlock(parts, 2, 3), 1u);
    EXPECT_EQ(FindPartByBlock(parts, 2, 4), kNoPart);

    // Blocks: {8 bytes at A}, {empty at A + 8}; the empty last block is found by its address.
    const std::vector<uint8_t> t = PartTables(b, p, 0);
    PartTableLayout l;
    ComputePartTableLayout(parts[0], l);
    const fResBlockRecord* blocks = reinterpret_cast<const fResBlockRecord*>(t.data() + l.blocks);
    const uint32_t a = blocks[0].address;
    EXPECT_EQ(FindBlockByAddress(blocks, 2, a, false), 0u);
    EXPECT_EQ(FindBlockByAddress(blocks, 2, a + 7, false), 0u);
    // The empty block e1 starts where e0 ends, so A + 8 resolves to it even though it has no
    // bytes, while A + 9 finds nothing.
    EXPECT_EQ(FindBlockByAddress(blocks, 2, a + 8, false), 1u);
    EXPECT_EQ(FindBlockByAddress(blocks, 2, a + 9, false), kNoBlock);
    EXPECT_EQ(FindBlockByAddress(blocks, 2, a + 1, true), 0u);  // 8 bytes span 2 word addresses
    EXPECT_EQ(FindBlockByAddress(blocks, 2, a - 1, false), kNoBlock);

    // Offset 4 in 4 bytes is at the end, and text with no terminator is refused; both read as "".
    EXPECT_STREQ(TextAt(p.meta.data(), 4, 4), "");
    const uint8_t unterminated[3] = {'a', 'b', 'c'};
    EXPECT_STREQ(TextAt(unterminated, 3, 0), "");
}

TEST(OverlayFormat, NumberedPartFiles) {
    // Parts 0..4, main part 4; parts 0 and 2 begin part files.
    fResPartRecord parts[5] = {};
    // A part other than the main one whose dataOffset is 0 starts a new part file. Parts 0 and 2
    // do here, giving the bounds {2, 5}: file 1 holds parts 0 and 1, and file 2 holds parts 2 to
    // 4.
    for (auto& r : parts) r.dataOffset = 100;
    parts[0].dataOffset = parts[2].dataOffset = 0;
    parts[4].dataOffset = 0;  // the main part does not count
    uint32_t bounds[6];
    const uint32_t n = BuildPartFileBoundaries(parts, 5, 4, bounds);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(bounds[0], 2u);
    EXPECT_EQ(bounds[1], 5u);
    const uint32_t flags = kFlagPartFiles | kFlagWordAddresses;
    const uint32_t expected[5] = {1, 1, 2, 2, 0};
    // With word addresses set, parts are numbered from their file (1, 1, 2, 2) and the main part
    // gets 0; without that flag every part gets 0.
    for (uint32_t p = 0; p < 5; ++p) EXPECT_EQ(PartFileNumber(p, 4, flags, bounds, n), expected[p]) << p;
    EXPECT_EQ(PartFileNumber(2, 4, kFlagPartFiles, bounds, n), 0u);  // not numbered
    // A single part file: every part in file 0.
    parts[2].dataOffset = 100;
    // With only part 0 starting a file, no boundaries are returned and every part is in file 0.
    EXPECT_EQ(BuildPartFileBoundaries(parts, 5, 4, bounds), 0u);
    EXPECT_EQ(PartFileNumber(3, 4, flags, bounds, 0), 0u);
}

TEST(OverlayNames, FileNames) {
    using namespace fResNames;
    // A relative name is joined to the root, while a drive path or a name starting with two
    // slashes is kept as it is.
    EXPECT_STREQ(ResolveBase("root\\", "lvl\\a").CStr(), "root\\lvl\\a");
    EXPECT_STREQ(ResolveBase("root\\", "c:\\a").CStr(), "c:\\a");
    EXPECT_STREQ(ResolveBase("root\\", "//srv/a").CStr(), "//srv/a");
    EXPECT_STREQ(MainFileName("x\\a").CStr(), "x\\a.ovl");
    EXPECT_STREQ(PartFileName("x\\a", 0).CStr(), "x\\a.ovs");
    EXPECT_STREQ(PartFileName("x\\a", 3).CStr(), "x\\a03.ovs");
    // A ".ovl" inside a folder component takes the number and ".ovs" at that place, and the rest
    // of the path is kept.
    EXPECT_STREQ(PartFileName("x\\a.ovl\\b", 12).CStr(), "x\\a12.ovs\\b");
    EXPECT_STREQ(PartFileName("x\\a.ovl", 0).CStr(), "x\\a.ovs");
    EXPECT_STREQ(DebugFileName("r", "dbg\\", "lvl\\a").CStr(), "r\\dbg\\lvl\\a.ovl.debug");
    // An absolute name ignores both the root and the debug folder.
    EXPECT_STREQ(DebugFileName("r", "dbg", "c:\\a").CStr(), "c:\\a.ovl.debug");
    EXPECT_STREQ(DebugFileName("", "", "a").CStr(), "a.ovl.debug");
}

// The debug and auxiliary files' folder: the root, then the kind's own
// folder, except where the kind's folder is the root itself (the game
// gives all three the platform folder), which is not added twice.
TEST(OverlayNames, AKindsFolderThatIsTheRootIsNotAddedTwice) {
    using namespace fResNames;
    struct Row {
        const char* root;
        const char* kind;
        const char* folder;
    } rows[] = {
        {"_Win32\\", "_Win32\\", "_Win32\\"}, {"_Win32", "_win32/", "_Win32\\"}, {"r", "dbg", "r\\dbg\\"},
        {"_Win32\\", "", "_Win32\\"},          {"", "dbg\\", "dbg\\"},          {"", "", ""},
        {"_Win32\\", "_Win32\\x\\", "_Win32\\_Win32\\x\\"},
    };
    // The kind is compared with the root without regard to case or slash style ("_win32/" equals
    // "_Win32"); a folder nested below the root is still appended in full.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.root) + " + " + r.kind);
        EXPECT_STREQ(KindDirectory(r.root, r.kind).CStr(), r.folder);
    }
    EXPECT_STREQ(DebugFileName("_Win32\\", "_Win32\\", "production\\brisvell").CStr(),
                 "_Win32\\production\\brisvell.ovl.debug");
}

TEST(OverlayNames, AuxNamesAndHash) {
    using namespace fResNames;
    EXPECT_EQ(Fnv1("\xE9"), 0x509C42B379FE4836ull);  // the byte is sign-extended
    char chars[14];
    // HashChars writes 13 characters plus a terminator, which is why the buffer holds 14.
    HashChars(Fnv1("a"), chars);
    EXPECT_STREQ(fString(chars).ToLower().CStr(), "43ndadsj33y4k");

    // The directory, name and variant are lowercased and joined with underscores, then ".aux" is
    // added; at this length the last argument makes no difference.
    EXPECT_STREQ(MakeAuxFileName("Dir\\Lvl", "Tree_tex", "Winter", 256, false).CStr(), "dir\\lvl_tree_tex_winter.aux");
    EXPECT_STREQ(MakeAuxFileName("Dir\\Lvl", "Tree_tex", "Winter", 256, true).CStr(), "dir\\lvl_tree_tex_winter.aux");
    const struct {
        uint32_t nameLength, variantLength, lastLength;
    } rows[] = {
        {300, 10, 13 + 1 + 10 + 4},   // too long: hash, "_", variant, ".aux"
        {300, 238, 256},              // exactly fits
        {300, 400, 256},              // variant cut to its last 238 characters
        {100, 10, 3 + 1 + 100 + 1 + 10 + 4},  // short enough: kept
    };
    for (const auto& row : rows) {
        const std::string name(row.nameLength, 'N');
        std::string variant(row.variantLength, 'v');
        // Marking both ends of the variant shows which end survives a cut: the final 'Z' is always
        // kept (as 'z'), while the leading 'A' is dropped when the variant is cut.
        variant[variant.size() - 1] = 'Z';
        variant[0] = 'A';
        const fString r = MakeAuxFileName("Dir\\Lvl", name.c_str(), variant.c_str(), 256, true);
        const char* last = strrchr(r.CStr(), '\\');
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(strlen(last + 1), row.lastLength) << row.nameLength << " " << row.variantLength;
        EXPECT_EQ(strncmp(r.CStr(), "dir\\", 4), 0);
        EXPECT_STREQ(r.CStr() + r.Length() - 5, "z.aux");
        if (row.nameLength == 300) {
            // The hash covers "lvl_" plus the lowercased name, that is the level's own file name
            // without its folder.
            HashChars(Fnv1(("lvl_" + std::string(300, 'n')).c_str()), chars);
            EXPECT_EQ(std::string(last + 1, 13), std::string(fString(chars).ToLower().CStr()));
            EXPECT_EQ(last[14], '_');
        }
    }
    // A variant of 400 keeps its last 238 characters.
    const std::string longVariant = "X" + std::string(399, 'V');
    const fString cut = MakeAuxFileName("Lvl", std::string(300, 'N').c_str(), longVariant.c_str(), 256, true);
    // There is no folder here, so the file name starts at 0: 13 hash characters, then "_", the
    // last 238 characters and ".aux", and the leading 'X' is gone.
    EXPECT_EQ(std::string(cut.CStr() + 13), "_" + std::string(238, 'v') + ".aux");
}

TEST(OverlayWriter, TextDescriptionBuildsTheSameBytes) {
    // Describes the same overlay as TwoPartDesc except that the extra part links beta:thg, and no
    // symbol carries table words.
    const char* text = R"(# two parts
overlay tablea
type OMBR Thing 3 thg
type OMBR Other 1 oth
symbol zeta thg
symbol alpha thg shared
symbol beta oth
dependency other
word 0xDEADBEEF
word 7
aux alpha:thg Winter 9
reference Grass:tex e0 4
part Main structured
  group own 16
    block m0 32 fill=0x11 debug=2
  group symbol 8
    block s0 24 fill=0x22 symbol=alpha:thg
  link alpha:thg s0 0
  link zeta:thg m0 8
  local m0 0 m0 16
  import m0 4 beta:oth
  pointer m0 12 s0 4 2
  stream alpha:thg run=1
    chunk 5 6 fill=0x33
    chunk 6 3 fill=0x44
  stream zeta:thg
    chunk 7 5 fill=0x55
  run
    entry alpha:thg 0
    entry zeta:thg 1
part extra
  group own 4
    block e0 8 fill=0x66
    block e1 0
  link beta:thg e0 0
debugtext file.cpp;Func
debugline 0 0 0 0
debugline 8 1 0 0
debugindex 1
debugindex 2
debugindex 3
debugentry 0 1 2 3 4 5
)";
    ovw::OverlayDesc d;
    std::string err;
    ASSERT_TRUE(ovw::ParseOverlayText(text, d, err)) << err;
    ovw::Built b;
    // Building fails, with an error naming beta:thg, until the link is corrected to beta:oth.
    EXPECT_FALSE(ovw::BuildOverlay(d, b, err));  // beta is a symbol of kind oth
    EXPECT_NE(err.find("beta:thg"), std::string::npos);
    d.parts[1].links[0].symbol = "beta:oth";
    ovw::OverlayDesc api = TwoPartDesc();
    // The text gives no table A or table B words, so they are zeroed in the API description before
    // the bytes are compared.
    for (auto& s : api.symbols) s.tableA = s.tableB = 0;
    const ovw::Built fromText = Build(d), fromApi = Build(api);
    EXPECT_EQ(fromText.main, fromApi.main);
    EXPECT_EQ(fromText.debug, fromApi.debug);

    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"block a 4", "line 1: block ID SIZE"},
        {"frobnicate", "line 1: unknown statement"},
        {"part p\ngroup own 4\nblock a 4 hex=0102030405", "line 3: bad block data"},
        // Errors found when the parsed description is built name the item's line.
        {"part p\ngroup own 3\nblock a 4", "line 2: group alignment"},
        {"type A B 1 x\nsymbol s y", "line 2: symbol s has an unknown extension"},
        {"type A B 1 x\nsymbol s x\nsymbol s x\npart p", "line 3: symbol s:x given twice"},
        {"part p\ngroup own 4\nblock a 4\nblock a 4", "line 4: block a given twice"},
        {"overlay words\npart p\ngroup own 4\nblock a 6", "line 4: block a: size not a multiple of 4"},
        {"part p\npart P", "line 2: part P given twice"},
        {"overlay main=q\npart p", "line 1: no part named q"},
        {"part p\ngroup own 4\nblock a 4\n\nlocal a 0 b 0", "line 5: unknown block b"},
        {"part p\ngroup own 4\nblock a 4\nlink nope:x a 0", "line 4: unknown symbol nope:x"},
        {"type A B 1 x\nsymbol s x\npart p\ngroup own 4\nblock a 4\npart q\nimport a 0 s:x",
         "line 7: import a: block of another part"},
        {"part p\ngroup own 4\nblock a 4\npart q\npointer a 0 a 0", "line 5: pointer fixup source in another part"},
        {"part p\nstream s:x", "line 2: unknown symbol s:x"},
        {"part p\nrun\nentry s:x 0", "line 3: unknown symbol s:x"},
        {"aux s:x v 1\npart p", "line 1: unknown symbol s:x"},
        {"part p\ngroup own 4\nblock a 4\nreference r:x b 0", "line 4: unknown block b"},
        {"part p\ngroup own 4\nblock a 4\npart q\nlocal a 0 a 0", "line 5: local fixup across parts"},
    };
    for (const auto& row : rows) {
        ovw::OverlayDesc x;
        std::string e;
        // Each row must fail in the parser or the writer with an error that starts with the
        // expected text; rfind(..., 0) == 0 is a prefix test.
        const bool ok = ovw::ParseOverlayText(row.text, x, e) && ovw::BuildOverlay(x, b, e);
        EXPECT_FALSE(ok) << row.text;
        EXPECT_EQ(e.rfind(row.error, 0), 0u) << row.text << " -> " << e;
    }
}

TEST(OverlayWriter, NumberedPartFilesFollowTheLoadersRule) {
    ovw::OverlayDesc d;
    // zmain sorts last and is the main part; only c asks for a new file.
    d.partFiles = d.wordAddresses = true;
    d.mainPart = "zmain";
    for (const char* n : {"a", "b", "c", "zmain"}) {
        ovw::PartDesc p;
        p.name = n;
        p.newFile = std::string(n) == "c";
        p.groups = {{false, 16, {{std::string("blk_") + n, std::vector<uint8_t>(16, (uint8_t)n[0]), "", 0}}}};
        d.parts.push_back(p);
    }
    ovw::Built b = Build(d);
    // Two part files: a and b are in file 1, c is in file 2, and the main part stays in the main
    // file.
    ASSERT_EQ(b.partFiles.size(), 2u);
    EXPECT_EQ(b.partFiles[0].number, 1u);
    EXPECT_EQ(b.partFiles[1].number, 2u);
    EXPECT_EQ(b.parts[b.PartIndex("b")].file, 1u);
    EXPECT_EQ(b.parts[b.PartIndex("c")].file, 2u);
    EXPECT_EQ(b.parts[b.PartIndex("zmain")].file, ovw::kMainFile);
    // A main part sorted first cannot give the first part file its number.
    d.mainPart = "a";
    // The main part is now a, which sorts first, and b and zmain ask for new files.
    d.parts[2].newFile = false;
    d.parts[1].newFile = true;
    d.parts[3].newFile = true;
    std::string err;
    EXPECT_FALSE(ovw::BuildOverlay(d, b, err));
}
