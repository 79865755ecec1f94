// The bytes of an overlay ("FRES") file: the two headers, the metadata
// tables, the per-part tables, the compression descriptor and the debug
// region, with their byte-order conversion, their layout arithmetic (every
// size checked against 32-bit overflow) and the binary searches the loader
// uses. The records are plain, byte-exact views of file data; slots the
// loader patches hold 32-bit arena offsets (Ptr32).
#pragma once
#include <cstddef>
#include <cstdint>

namespace fResFormat {

constexpr uint8_t  kMinLayoutVersion = 12;
constexpr uint8_t  kLoadVersion      = 14;
constexpr uint32_t kNoPart           = 0xFFFF;  // part lookup: absent
constexpr uint32_t kMainPartIndex    = 65534;   // request: the header's main part
constexpr uint32_t kDebugPartIndex   = 65533;   // request: the debug file
constexpr uint32_t kNoStructuredData = 0x12345678;
constexpr uint32_t kNoBlock          = 0xFFFFFFFF;

// Header flags.
constexpr uint32_t kFlagTableA          = 0x2;
constexpr uint32_t kFlagPartFiles       = 0x4;
constexpr uint32_t kFlagWordAddresses   = 0x8;  // addresses count 4-byte units; numbered part files
constexpr uint32_t kFlagShortenAux      = 0x10;
constexpr uint32_t kFlagBindByLookup    = 0x20;
constexpr uint32_t kFlagCompressionMask = 0x380;
constexpr uint32_t kCompressionShift    = 7;

// Symbol record flags.
constexpr uint16_t kSymbolShared = 0x100;
constexpr uint16_t kSymbolRead   = 0x400;

struct fResOverlayHeader {
    char     magic[4];
    uint8_t  reserved4;
    uint8_t  version;
    uint8_t  byteOrder;
    uint8_t  noTableB;
    uint32_t flags;
    uint32_t mainPart;
    uint32_t dataSize;
    uint32_t wordCount;
    uint32_t auxCount;
    uint16_t dependencyCount;
    uint16_t typeCount;
    uint32_t field32;
    uint32_t symbolCount;
    uint32_t referenceCount;
    uint32_t partCount;
    uint32_t field48;
    uint32_t blockTotal;
    uint32_t reserved56;
    uint32_t reserved60;
    uint32_t pointerFixupCount;
    uint32_t debugTextSize;
    uint32_t debugLineCount;
    uint32_t debugIndexCount;

    uint32_t Compression() const { return (flags & kFlagCompressionMask) >> kCompressionShift; }
};
static_assert(sizeof(fResOverlayHeader) == 80);

struct fResOverlayHeader2 {
    uint32_t stringPoolSize;
    uint32_t debugEntryCount;
    uint32_t keptDataSize;
    uint8_t  reserved[52];
};
static_assert(sizeof(fResOverlayHeader2) == 64);

constexpr uint32_t kHeadersSize = 144;

struct fResTypeRecord {
    uint32_t type;  // data-block offset of the type text; the loader stores the type slot index here
    uint16_t version;
    uint16_t reserved;
    uint32_t firstSymbol;
    uint32_t symbolCount;
};
static_assert(sizeof(fResTypeRecord) == 16);

struct fResSymbolRecord {
    uint32_t name;
    uint32_t nameHash;
    uint16_t flags;
    uint16_t type;
};
static_assert(sizeof(fResSymbolRecord) == 12);

// Part records follow the string pool, so they need not be 4-byte aligned.
struct __attribute__((packed)) fResPartRecord {
    uint32_t name;
    uint32_t firstBlock;
    uint32_t firstPointerFixup;
    uint32_t blockCount;
    uint16_t streamCount;
    uint16_t ownGroupCount;
    uint32_t symbolGroupCount;
    uint32_t chunkCount;
    uint32_t localFixupCount;
    uint32_t linkCount;
    uint32_t dataOffset;
    uint32_t structuredDataSize;
    uint32_t compressedSize;
    uint32_t descriptorSize;
    uint32_t importFixupSize;
    uint32_t firstAddress;
    uint32_t lastAddress;
    uint32_t debugBase;

    bool HasStructuredData() const { return structuredDataSize != 0 && structuredDataSize != kNoStructuredData; }
};
static_assert(sizeof(fResPartRecord) == 68);

struct fResAuxEntry {
    uint32_t symbol;
    uint32_t variant;
    uint32_t value;
};
static_assert(sizeof(fResAuxEntry) == 12);

struct fResReferenceRecord {
    uint32_t nameHash;
    uint32_t name;
    uint32_t kept;
    uint32_t block;
    uint32_t offset;
};
static_assert(sizeof(fResReferenceRecord) == 20);

struct fResPointerFixup {
    uint32_t source;
    uint32_t target;
    uint32_t addend;
};
static_assert(sizeof(fResPointerFixup) == 12);

struct fResBlockGroup {
    uint16_t alignment;  // own groups: bytes; symbol groups: log2 in the low five bits
    uint16_t blockCount;
};
static_assert(sizeof(fResBlockGroup) == 4);

struct fResBlockRecord {
    uint32_t size;
    uint32_t address;
    uint32_t memory;  // 0 in the file; the loader stores the block's arena offset
    uint32_t symbol;
    uint32_t debugCount;
};
static_assert(sizeof(fResBlockRecord) == 20);

struct fResStreamRecord {
    uint32_t symbol;
    uint16_t run;  // 1 + structured-data run index; 0 for none
    uint16_t chunkCount;
    uint32_t kept8;
    uint32_t kept12;
};
static_assert(sizeof(fResStreamRecord) == 16);

struct fResStreamChunk {
    uint32_t word;
    uint32_t size;
};
static_assert(sizeof(fResStreamChunk) == 8);

struct fResImportFixup {
    uint32_t block;
    uint32_t offset;
    uint32_t symbol;
};
static_assert(sizeof(fResImportFixup) == 12);

struct fResLinkRecord {
    uint32_t symbol;
    uint32_t block;
    uint32_t offset;
};
static_assert(sizeof(fResLinkRecord) == 12);

struct fResLocalFixup {
    uint32_t sourceBlock;
    uint32_t sourceOffset;
    uint32_t targetBlock;
    uint32_t targetOffset;
};
static_assert(sizeof(fResLocalFixup) == 16);

// Structured data block: this head, then run records, then entry records.
struct fResStructuredHead {
    uint32_t runCount;
    uint32_t entryCount;
    uint64_t kept;
};
static_assert(sizeof(fResStructuredHead) == 16);

struct fResRunRecord {
    uint32_t kept;
    uint32_t firstEntry;
};
struct fResStructuredEntry {
    uint32_t symbol;  // rewritten to the name's arena offset
    uint32_t link;    // rewritten to the link's arena offset
};

struct fResCompressionHead {
    uint32_t kept;
    uint32_t symbolBlockRecords;  // n
    uint32_t firstStream;
    uint32_t streamCount;         // k
    uint32_t passRecords;
    uint32_t streamRegionRecords;
};
static_assert(sizeof(fResCompressionHead) == 24);

struct fResRegionRecord {
    uint32_t offset;
    uint32_t compressedSize;  // 0: stored as it is
    uint32_t size;
};
static_assert(sizeof(fResRegionRecord) == 12);

// ---- byte order ----------------------------------------------------------

inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
void SwapU32s(void* p, size_t count);
void SwapU16s(void* p, size_t count);
void SwapHeader(fResOverlayHeader& h);
void SwapHeader2(fResOverlayHeader2& h);

// ---- metadata layout -----------------------------------------------------

// Offsets of the eleven metadata tables from the metadata block's start.
struct MetadataLayout {
    uint32_t types, symbols, tableA, tableB, pool, parts, words, dependencies, aux, references,
        pointerFixups, total;
    uint32_t pointerFixupSize;  // 12 (version 14), 8 before
};
// False for versions below 12 and for sizes that do not fit in 32 bits.
bool ComputeMetadataLayout(const fResOverlayHeader& h, const fResOverlayHeader2& h2, MetadataLayout& out);

// Converts every table of a metadata block laid out by `layout` (the word
// table, dependencies, aux entries, types, references, parts, symbols and
// the two per-symbol tables), each entry exactly once.
void SwapMetadata(uint8_t* block, const fResOverlayHeader& h, const MetadataLayout& layout);

// ---- per-part layout -----------------------------------------------------

struct PartTableLayout {
    uint32_t groups, blocks, streams, chunks, total;
};
bool ComputePartTableLayout(const fResPartRecord& p, PartTableLayout& out);
void SwapPartTables(uint8_t* block, const fResPartRecord& p, const PartTableLayout& layout);
// The structured data block: head, runs and entries. False when the counts
// do not fit the block's size (nothing is converted then).
bool SwapStructuredData(uint8_t* block, uint32_t size);
bool CheckStructuredData(const uint8_t* block, uint32_t size);

// Bytes of the debug region (text, 16-byte lines, index words rounded up to
// 16, 24-byte entries rounded up to 16); false when it overflows 32 bits.
bool ComputeDebugRegionSize(const fResOverlayHeader& h, const fResOverlayHeader2& h2, uint32_t& size);
void SwapDebugRegion(uint8_t* region, const fResOverlayHeader& h, const fResOverlayHeader2& h2);

// Read size of a symbol-group block: (size + 64) rounded up to max(a, 16).
// False when that overflows 32 bits.
bool SymbolBlockReadSize(uint32_t size, uint32_t alignment, uint32_t& out);

// Number of own-group blocks, from the first given, that can lie end to end
// in one allocation: each but the last has a size that keeps the next one
// aligned, and the run stays within kOwnRunLimit bytes (one block at least).
constexpr uint64_t kOwnRunLimit = 0x800000;
uint32_t OwnRunLength(const fResBlockRecord* blocks, uint32_t count, uint32_t alignment);

// ---- searches ------------------------------------------------------------

// Text at offset in a byte area, "" when the offset is outside it or the
// text is not terminated inside it.
const char* TextAt(const uint8_t* area, uint32_t areaSize, uint32_t offset);

// Part index by name without regard to case; kNoPart when absent.
uint32_t FindPartByName(const fResPartRecord* parts, uint32_t count, const char* pool, uint32_t poolSize,
                        const char* name);
// Part that covers an address; kNoPart when none.
uint32_t FindPartByAddress(const fResPartRecord* parts, uint32_t count, uint32_t address);
// Part that owns a global block index; kNoPart when none.
uint32_t FindPartByBlock(const fResPartRecord* parts, uint32_t count, uint32_t globalBlock);
// Block of a part (index into its block records) that covers an address,
// the empty last block included; kNoBlock when none.
uint32_t FindBlockByAddress(const fResBlockRecord* blocks, uint32_t count, uint32_t address, bool wordAddresses);
// Number of virtual addresses a block covers.
inline uint32_t BlockSpan(uint32_t size, bool wordAddresses) { return wordAddresses ? size / 4 : size; }

// Part-file number of part p (numbered part files: flag bits 2 and 3).
// boundaries/boundaryCount is the list of BuildPartFileBoundaries.
uint32_t BuildPartFileBoundaries(const fResPartRecord* parts, uint32_t count, uint32_t mainPart,
                                 uint32_t* boundaries);
uint32_t PartFileNumber(uint32_t part, uint32_t mainPart, uint32_t flags, const uint32_t* boundaries,
                        uint32_t boundaryCount);

}  // namespace fResFormat
