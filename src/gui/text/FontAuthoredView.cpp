/*
 * Builds the checked view out of one block. The constructor copies header fields from fixed
 * offsets, since the block may be unaligned. It resolves each table reference through Inside, and
 * clears both glyph tables when the map or the first glyph record does not fit.
 */
#include "gui/text/FontAuthoredView.h"

#include <cstring>

#include "core/mem/Ptr32.h"

namespace {

// Stored offsets of the header fields.
constexpr uint32_t kTextureSlot = 0;
constexpr uint32_t kPairGap = 12;
constexpr uint32_t kAccentSlot = 16;
constexpr uint32_t kAccentCount = 20;
constexpr uint32_t kFallback = 22;
constexpr uint32_t kFirst = 24;
constexpr uint32_t kLast = 26;
constexpr uint32_t kMapSlot = 28;
constexpr uint32_t kGlyphSlot = 32;
constexpr uint32_t kRecordSize = sizeof(FontAuthoredGlyph);

template <class T>
T Read(uintptr_t at) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
    return value;
}

}  // namespace

FontAuthoredView::FontAuthoredView(const void* data, uint32_t size) {
    // A null or short block keeps every default, so HasGlyphs is false and lookups return 0.
    if (!data || size < kHeaderSize) return;
    m_begin = reinterpret_cast<uintptr_t>(data);
    m_end = m_begin + size;
    m_pairGap = Read<float>(m_begin + kPairGap);
    m_accentCount = Read<uint8_t>(m_begin + kAccentCount);
    m_fallback = Read<uint16_t>(m_begin + kFallback);
    m_first = Read<uint16_t>(m_begin + kFirst);
    m_last = Read<uint16_t>(m_begin + kLast);
    m_texture = Ptr32<const TextureHeader>::FromOffset(Read<uint32_t>(m_begin + kTextureSlot)).Get();
    // For example, first 32 and last 126 give 95 map entries; last below first gives none.
    m_mapCount = m_last >= m_first ? uint32_t(m_last - m_first) + 1 : 0;
    m_map = Inside(kMapSlot, uint64_t(m_mapCount) * 2);
    m_glyphs = Inside(kGlyphSlot, kRecordSize);
    m_accents = m_accentCount ? Inside(kAccentSlot, kRecordSize) : 0;
    if (!m_map || !m_glyphs) {
        // The map or the glyph table does not fit: no glyphs at all.
        m_glyphs = m_map = 0;
        m_mapCount = 0;
        return;
    }
    // For example, 100 bytes after m_glyphs hold 3 whole records; the count is capped at kNoGlyph.
    const uint64_t records = (m_end - m_glyphs) / kRecordSize;
    m_glyphLimit = uint32_t(records < kNoGlyph ? records : kNoGlyph);
}

uintptr_t FontAuthoredView::Inside(uint32_t slot, uint64_t size) const {
    const uint32_t offset = Read<uint32_t>(m_begin + slot);
    if (!offset) return 0;
    const uintptr_t at = uintptr_t(Ptr32<const uint8_t>::FromOffset(offset).Get());
    // Testing at > m_end first keeps m_end - at from wrapping.
    if (at < m_begin || at > m_end || size > uint64_t(m_end - at)) return 0;
    return at;
}
