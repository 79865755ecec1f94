// "Text" entries: the length (bit 15: stored as UTF-16) and the units.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace smp {

// A Text entry: the units of text, stored as UTF-16 (wide) or as bytes;
// declared overrides the stored length.
inline std::vector<uint8_t> TextEntryBytes(const std::u16string& text, bool wide, int declared = -1) {
    const uint16_t length = (uint16_t)(declared >= 0 ? declared : (int)text.size());
    std::vector<uint8_t> b(2);
    const uint16_t header = (uint16_t)(length | (wide ? 0x8000u : 0u));
    std::memcpy(b.data(), &header, 2);
    for (char16_t u : text) {
        b.push_back((uint8_t)u);
        if (wide) b.push_back((uint8_t)(u >> 8));
    }
    return b;
}

}  // namespace smp
