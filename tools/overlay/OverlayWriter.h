// Overlay writer: builds version 14 overlay files (main file, part files,
// debug file) from a description, in either byte order, optionally with
// zlib-compressed part data. Tests, fixtures and the sample data use it;
// the description can also come from a small text format (OverlayText.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "core/res/fResOverlayFormat.h"

namespace ovw {

// Each item read from a text description keeps its line (`line`), which
// the writer's errors about that item name ("line N: ...").
struct TypeDesc {
    std::string ns, name, ext;
    uint16_t version = 1;
};

// A symbol is named "name:ext" everywhere else in a description.
struct SymbolDesc {
    std::string name;
    std::string ext;
    bool shared = false;
    uint32_t tableA = 0;  // the symbol's words in the per-symbol tables
    uint32_t tableB = 0;
    int line = 0;  // its line in a text description (0: none)
};

struct BlockDesc {
    std::string id;              // unique within the overlay
    std::vector<uint8_t> data;   // size = data.size()
    std::string symbol;          // symbol groups: "name:ext"
    uint32_t debugCount = 0;
    int line = 0;  // its line in a text description (0: none)
};

struct GroupDesc {
    bool symbols = false;     // a symbol group (its blocks hold symbol data)
    uint32_t alignment = 16;  // bytes (a power of two)
    std::vector<BlockDesc> blocks;
    int line = 0;  // its line in a text description (0: none)
};

struct LinkDesc {
    std::string symbol;
    std::string block;  // empty: no block
    uint32_t offset = 0;
    int line = 0;  // its line in a text description (0: none)
};
struct LocalDesc {
    std::string srcBlock;
    uint32_t srcOffset = 0;
    std::string dstBlock;
    uint32_t dstOffset = 0;
    int line = 0;  // its line in a text description (0: none)
};
struct ImportDesc {
    std::string block;
    uint32_t offset = 0;
    std::string symbol;
    int line = 0;  // its line in a text description (0: none)
};
// Source and target are block + byte offset; the writer turns them into
// virtual addresses.
struct PointerDesc {
    std::string srcBlock;
    uint32_t srcOffset = 0;
    std::string dstBlock;
    uint32_t dstOffset = 0;
    uint32_t addend = 0;
    int line = 0;  // its line in a text description (0: none)
};
struct ChunkDesc {
    uint32_t word = 0;
    std::vector<uint8_t> data;
    int line = 0;  // its line in a text description (0: none)
};
struct StreamDesc {
    std::string symbol;
    uint16_t run = 0;  // 1 + run index, 0 for none
    std::vector<ChunkDesc> chunks;
    int line = 0;  // its line in a text description (0: none)
};
struct EntryDesc {
    std::string symbol;
    uint32_t link = 0;
    int line = 0;  // its line in a text description (0: none)
};
struct RunDesc {
    std::vector<EntryDesc> entries;
};

struct PartDesc {
    std::string name;
    bool newFile = false;  // numbered part files: this part starts a new file
    std::vector<GroupDesc> groups;
    std::vector<LinkDesc> links;
    std::vector<LocalDesc> locals;
    std::vector<ImportDesc> imports;
    std::vector<PointerDesc> pointers;
    std::vector<StreamDesc> streams;
    bool structured = false;  // write a structured data block (runs below)
    std::vector<RunDesc> runs;
    uint32_t noStructuredSize = 0;  // size word of a part without the block: 0 or 0x12345678
    uint32_t debugBase = 0;
    int line = 0;  // its line in a text description (0: none)
};

struct ReferenceDesc {
    std::string name;  // "name:ext"
    std::string block;
    uint32_t offset = 0;  // bytes
    int line = 0;  // its line in a text description (0: none)
};

struct AuxDesc {
    std::string symbol;
    std::string variant;
    uint32_t value = 0;
    int line = 0;  // its line in a text description (0: none)
};

struct DebugDesc {
    std::string text;
    std::vector<std::array<uint32_t, 4>> lines;
    std::vector<uint32_t> index;
    std::vector<std::array<uint32_t, 6>> entries;
};

struct OverlayDesc {
    bool swap = false;      // write the other byte order
    bool compress = false;  // zlib regions with a compression descriptor
    bool tableA = false;
    bool tableB = true;
    bool partFiles = false;      // parts other than the main part go to ".ovs" files
    bool wordAddresses = false;  // addresses in 4-byte units; numbered part files
    bool shortenAux = false;
    bool bindByLookup = false;
    uint32_t keptDataSize = 0;
    std::string mainPart;  // empty: the first part described
    int mainPartLine = 0;  // the line naming mainPart in a text description
    std::vector<TypeDesc> types;
    std::vector<SymbolDesc> symbols;
    std::vector<PartDesc> parts;
    std::vector<ReferenceDesc> references;
    std::vector<AuxDesc> aux;
    std::vector<std::string> dependencies;
    std::vector<uint32_t> words;
    bool hasDebug = false;
    DebugDesc debug;
};

struct PartFile {
    uint32_t number = 0;
    std::vector<uint8_t> bytes;
};

// Where the writer put things, for tests that patch or check bytes.
struct PartPlacement {
    std::string name;
    uint32_t file = 0;  // 0xFFFFFFFF: the main file
    uint32_t tableOffset = 0;  // file offset of the part table block
    uint32_t firstBlock = 0;
    uint32_t firstAddress = 0;
};
struct Built {
    std::vector<uint8_t> main;
    std::vector<PartFile> partFiles;
    std::vector<uint8_t> debug;
    bool hasDebug = false;
    uint32_t metadataOffset = 0;
    fResFormat::MetadataLayout layout{};
    std::vector<PartPlacement> parts;     // in file (sorted) order
    std::vector<std::string> symbolKeys;  // "name:ext" in file order
    std::vector<uint32_t> blockAddresses; // global block index -> virtual address

    uint32_t SymbolIndex(const std::string& key) const;
    uint32_t PartIndex(const std::string& name) const;
};

constexpr uint32_t kMainFile = 0xFFFFFFFF;

bool BuildOverlay(const OverlayDesc& desc, Built& out, std::string& error);
// Writes base + ".ovl", the part files and base + ".ovl.debug".
bool WriteOverlay(const Built& built, const std::string& base, std::string& error);
// The overlay the writers' commands make: one part "main" holding one group
// of 16-byte aligned blocks (not a symbol group). `fill` adds the records to
// the overlay, the part and the group (the writers' AddToOverlay calls).
using FillOnePart = std::function<void(OverlayDesc&, PartDesc&, GroupDesc&)>;
OverlayDesc OnePartOneGroup(const FillOnePart& fill);
// One part "main" of `blocks` blocks of blockBytes bytes, block i filled
// with the byte i and holding at offset 16 a local fixup to block i + 1 (the
// last to the first): a whole overlay to load and link, of a chosen size.
OverlayDesc ChainedBlocks(uint32_t blocks, uint32_t blockBytes);
// The text description (see OverlayText.cpp).
bool ParseOverlayText(const std::string& text, OverlayDesc& out, std::string& error);

// djb2 helpers the writer shares with its tests.
uint32_t NameHash(const std::string& name);      // djb2 of the name
uint32_t SymbolHash(const std::string& name);    // djb2 of the name lower-cased, as symbols are hashed
uint32_t LookupHash(const std::string& resName); // lower-cased text before the last ':'

}  // namespace ovw
