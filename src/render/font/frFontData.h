// The font data block: one block read whole from the overlay, fixed up in
// place. A 556-byte head, N glyph records of 48 bytes, the run-length
// encoded glyph images one after another, the direct table (four u16 glyph
// indices, one per variant, for each code 0 .. D-1) and the extended table
// (a u16 code, then four u16 glyph indices). Little-endian throughout.
//
// The run-time pointers of the block are Ptr32 slots; the glyph's cache
// node is an index into the font module's node table (0 for none) and the
// lookup cache holds positions in the extended table.
#pragma once
#include <cstdint>

#include "core/mem/Ptr32.h"

struct frFontData;

// The font resource header: the record the resource system keeps for a
// "fct" resource. Only these fields are used.
struct frFontHeader {
    float             a;  // the text scale factor
    float             b;  // multiplied by a when the font finishes loading
    float             c;  // the same
    uint32_t          unused[3];
    Ptr32<frFontData> data;  // null while not loaded
    uint32_t          dataSize;  // bytes of the font data block
};
static_assert(sizeof(frFontHeader) == 32, "the header is laid out by files");

// A glyph record. Offsets 12, 16, 36 and 40 hold texels in the file and
// fractions of the cache side once fixed up.
struct frFontGlyph {
    Ptr32<const uint8_t> image;
    uint8_t  firstRow;   // rows above it are empty
    uint8_t  rowCount;   // encoded rows
    uint16_t imageSize;  // bytes of the image
    uint8_t  width;
    uint8_t  height;
    uint16_t maxSide;    // max(width, height), set at fix-up
    float    unused12;
    float    advance;    // extra advance after the glyph
    float    s0, t0, s1, t1;  // the glyph's rectangle in the cache
    float    offsetX;    // quad offset from the pen
    float    offsetY;
    uint32_t cacheNode;  // index in the module's node table, 0 for none
};
static_assert(sizeof(frFontGlyph) == 48, "glyph records are laid out by files");

constexpr uint16_t kfrFontNoGlyph = 0xFFFF;
constexpr uint32_t kfrFontLookupCacheSize = 128;
constexpr uint32_t kfrFontDirectEntryBytes = 8;
constexpr uint32_t kfrFontExtendedEntryBytes = 10;

struct frFontData {
    int32_t  glyphCount;
    int32_t  directCount;
    int32_t  extendedCount;
    int32_t  lookupCount;  // entries of the lookup cache in use
    Ptr32<frFontGlyph>    glyphs;
    Ptr32<const uint8_t> direct;    // directCount x 4 u16 indices (not always aligned)
    Ptr32<const uint8_t> extended;  // extendedCount x 5 u16 words (the same)
    uint32_t lookup[kfrFontLookupCacheSize];  // extended-table positions
    uint8_t  unused[12];
    Ptr32<frFontHeader> header;

    // Checks the block of size bytes (counts not negative; the head, the
    // glyph records, the images and both tables inside the block) and, when
    // it is sound, sets the run-time fields with the reciprocal cache side:
    // image and table pointers, the texel fields scaled, max side, an empty
    // lookup cache and no cache nodes. False, with the reason in *why and
    // nothing changed, for a block that does not hold a font. Decoding
    // clips rows and spans to each glyph's image and rectangle.
    bool FixUp(uint32_t size, float inverseSide, const char** why);

    // Glyph index of a code in the variant (0-3): the direct table below
    // 256, else the extended table through the lookup cache. kfrFontNoGlyph
    // when the font has none, also for an index beyond the glyph table.
    uint16_t FindGlyph(uint32_t code, uint32_t variant);
    uint16_t FindExtendedGlyph(uint32_t code, uint32_t variant);
    // The glyph record of a code, or null.
    frFontGlyph* GlyphOf(uint32_t code, uint32_t variant);
};
static_assert(sizeof(frFontData) == 556, "the head of the font block is laid out by files");
