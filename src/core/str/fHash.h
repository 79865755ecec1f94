// djb2 text hashing. Bytes are taken as signed 8-bit values, so bytes
// 0x80-0xFF add -128..-1: stored hashes (overlay symbols, type ids) depend
// on that exact rule.
#pragma once
#include <cstdint>

inline uint32_t HashBytes(const char* bytes, uint32_t count) {
    uint32_t h = 5381;
    for (uint32_t i = 0; i < count; ++i) h = h * 33 + (uint32_t)(int32_t)(int8_t)bytes[i];
    return h;
}

// djb2 of a zero-terminated text (5381 for null or "").
inline uint32_t HashString(const char* text) {
    uint32_t h = 5381;
    if (text)
        for (; *text; ++text) h = h * 33 + (uint32_t)(int32_t)(int8_t)*text;
    return h;
}

// The same with A-Z folded to a-z before hashing.
inline uint32_t HashStringNoCase(const char* text) {
    uint32_t h = 5381;
    if (text)
        for (; *text; ++text) {
            char c = *text;
            if (c >= 'A' && c <= 'Z') c = (char)(c + ('a' - 'A'));
            h = h * 33 + (uint32_t)(int32_t)(int8_t)c;
        }
    return h;
}
