/*
 * Decodes a stored text entry into a UTF-16 string without reading past the available bytes; 8-bit
 * texts go through FromCStrN, and wide ones are copied unit by unit into a terminated buffer.
 */
#include "gui/text/TextEntry.h"

#include <algorithm>
#include <cstring>
#include <vector>

void DecodeTextEntry(const TextEntry* entry, uint32_t available, fWString& out) {
    out = fWString();
    if (!entry || available < sizeof(uint16_t)) return;
    uint16_t header;
    std::memcpy(&header, entry, sizeof header);
    const TextEntry h{header};
    const uint8_t* chars = reinterpret_cast<const uint8_t*>(entry) + sizeof header;
    const uint32_t unitSize = h.IsWide() ? 2u : 1u;
    // The character count is capped by the bytes after the header: a wide entry of length 10 with
    // 12 bytes available yields (12-2)/2 = 5 units.
    const uint32_t count = std::min(h.GetLength(), (available - 2u) / unitSize);
    if (!h.IsWide()) {
        out = fWString::FromCStrN(reinterpret_cast<const char*>(chars), count);
        return;
    }
    std::vector<fWChar> units;
    units.reserve(count + 1);
    for (uint32_t i = 0; i < count; ++i) {
        fWChar u;
        std::memcpy(&u, chars + 2 * i, 2);
        if (u == 0) break;
        units.push_back(u);
    }
    units.push_back(0);
    out = fWString::FromBuffer(units.data(), (uint32_t)units.size());
}

void DecodeTextEntryOrEmpty(const TextEntry* entry, uint32_t available, fWString& out) {
    if (!entry) {
        out = fWString();
        return;
    }
    DecodeTextEntry(entry, available, out);
}
