/*
 * Checks a font's data block in place and resolves where its glyph records, images and character
 * tables lie, then maps character codes to glyph records. The block holds the head, glyphCount
 * records, their images back to back, the direct table, then the extended table. FixUp checks that
 * every part lies within size before it writes anything. FindGlyph uses the direct table for codes
 * below 256 and the extended table for the rest, remembering where earlier extended hits were
 * found.
 */
#include "render/font/frFontData.h"

#include "core/mem/fUnaligned.h"

// Sizes are summed in 64 bits so large counts cannot wrap. On refusal only *why is written and the
// block is left as it was. Example: three records with images of 10, 0 and 6 bytes give end = head
// + three records + 16.
bool frFontData::FixUp(uint32_t size, float inverseSide, const char** why) {
    const char* reason = nullptr;
    uint64_t images = 0, end = 0;
    if (size < sizeof(frFontData)) reason = "the block is shorter than the font head";
    else if (glyphCount < 0 || directCount < 0 || extendedCount < 0) reason = "a count is negative";
    else if (sizeof(frFontData) + uint64_t(glyphCount) * sizeof(frFontGlyph) > size)
        reason = "the glyph records run past the block";
    if (!reason) {
        const frFontGlyph* g = reinterpret_cast<const frFontGlyph*>(this + 1);
        for (int32_t i = 0; i < glyphCount; ++i) images += g[i].imageSize;
        end = sizeof(frFontData) + uint64_t(glyphCount) * sizeof(frFontGlyph) + images;
        if (end > size) reason = "the glyph images run past the block";
        else if (end + uint64_t(directCount) * kfrFontDirectEntryBytes +
                     uint64_t(extendedCount) * kfrFontExtendedEntryBytes > size)
            reason = "the character tables run past the block";
    }
    if (reason) {
        if (why) *why = reason;
        return false;
    }
    uint8_t* base = reinterpret_cast<uint8_t*>(this);
    frFontGlyph* g = reinterpret_cast<frFontGlyph*>(this + 1);
    glyphs = Ptr32<frFontGlyph>::Make(g);
    uint8_t* image = reinterpret_cast<uint8_t*>(g + glyphCount);
    for (int32_t i = 0; i < glyphCount; ++i) {
        g[i].image = Ptr32<const uint8_t>::Make(image);
        image += g[i].imageSize;
        // Metrics become cache-texture units: with side 256, an advance of 8 becomes 0.03125. A
        // block fixed up twice would be scaled twice.
        g[i].advance *= inverseSide;
        g[i].unused12 *= inverseSide;
        g[i].offsetX *= inverseSide;
        g[i].offsetY *= inverseSide;
        g[i].maxSide = g[i].width > g[i].height ? g[i].width : g[i].height;
        // No glyph has a cache place until the cache places it.
        g[i].cacheNode = 0;
    }
    direct = Ptr32<const uint8_t>::Make(base + end);
    extended = Ptr32<const uint8_t>::Make(base + end + uint64_t(directCount) * kfrFontDirectEntryBytes);
    // The remembered extended positions refer to this block's table, so they start empty.
    lookupCount = 0;
    return true;
}

// An extended entry holds a u16 code and then one u16 glyph index per variant, 0 to 3. Remembered
// positions are checked first; a scan hit is remembered while room remains, so once the list is
// full, other codes are found by scanning only.
uint16_t frFontData::FindExtendedGlyph(uint32_t code, uint32_t variant) {
    const uint8_t* table = extended.Get();
    if (!table || variant > 3) return kfrFontNoGlyph;
    // A count outside 1 to kfrFontLookupCacheSize is treated as no remembered positions.
    const uint32_t used = lookupCount > 0 && uint32_t(lookupCount) <= kfrFontLookupCacheSize ? lookupCount : 0;
    for (uint32_t i = 0; i < used; ++i) {
        const uint8_t* e = table + size_t(lookup[i]) * kfrFontExtendedEntryBytes;
        if (LoadU16(e) == code) return LoadU16(e + 2 + 2 * variant);
    }
    for (int32_t p = 0; p < extendedCount; ++p) {
        const uint8_t* e = table + size_t(p) * kfrFontExtendedEntryBytes;
        if (LoadU16(e) != code) continue;
        if (used < kfrFontLookupCacheSize) {
            lookup[used] = uint32_t(p);
            lookupCount = int32_t(used + 1);
        }
        return LoadU16(e + 2 + 2 * variant);
    }
    return kfrFontNoGlyph;
}

// A direct entry holds one u16 per variant at code times the entry size. Any index at or past
// glyphCount yields no glyph: with 40 glyphs, an index of 52 gives kfrFontNoGlyph.
uint16_t frFontData::FindGlyph(uint32_t code, uint32_t variant) {
    uint16_t index = kfrFontNoGlyph;
    if (code < 256) {
        // A direct table shorter than 256 entries leaves the codes beyond it without a glyph.
        if (variant <= 3 && int64_t(code) < directCount && direct)
            index = LoadU16(direct.Get() + size_t(code) * kfrFontDirectEntryBytes + 2 * variant);
    } else {
        index = FindExtendedGlyph(code, variant);
    }
    return index < uint32_t(glyphCount) ? index : kfrFontNoGlyph;
}

frFontGlyph* frFontData::GlyphOf(uint32_t code, uint32_t variant) {
    const uint16_t index = FindGlyph(code, variant);
    // A null result means no glyph, never an out-of-range record.
    return index == kfrFontNoGlyph ? nullptr : glyphs.Get() + index;
}
