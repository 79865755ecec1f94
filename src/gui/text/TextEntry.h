// The stored form of one localised text: a u16 header (bits 0-14 the length
// L in characters, bit 15 set for UTF-16 code units, clear for 8-bit
// characters) followed by the L characters, with no terminator.
#pragma once
#include <cstdint>

#include "core/str/fWString.h"

struct TextEntry {
    static constexpr uint16_t kLengthMask = 0x7FFF;
    static constexpr uint16_t kWideBit = 0x8000;

    uint16_t header;

    uint32_t GetLength() const { return header & kLengthMask; }
    bool IsWide() const { return (header & kWideBit) != 0; }
    // The stored size: the header and the characters.
    uint32_t GetDataSize() const { return GetLength() * (IsWide() ? 2u : 1u) + 2u; }
};

// Decodes the entry into UTF-16: units are copied, 8-bit characters widened
// one byte to one unit; decoding stops at a zero character. Only the
// `available` bytes from the entry's start are read: an entry whose length
// runs past them is decoded as far as they go.
void DecodeTextEntry(const TextEntry* entry, uint32_t available, fWString& out);
// As DecodeTextEntry; a null entry gives the empty string.
void DecodeTextEntryOrEmpty(const TextEntry* entry, uint32_t available, fWString& out);
