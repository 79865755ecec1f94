// Free functions on plain 8-bit and UTF-16 text: case-insensitive compares
// (ASCII folding only, independent of the C locale), number parsing with
// exact end positions, and cutting UTF-8 text to a byte budget.
#pragma once
#include <cstdint>

typedef char16_t fWChar;

// strcmp/strncmp with A-Z folded to a-z on both sides; bytes compare unsigned.
int StrICmp(const char* a, const char* b);
int StrNICmp(const char* a, const char* b, uint32_t n);

// Compare at most n UTF-16 units, stopping after a 0 unit; the result is the
// difference of the first differing units (0 when equal or n = 0).
int WStrNCmp(const fWChar* a, const fWChar* b, uint32_t n);
int WStrNICmp(const fWChar* a, const fWChar* b, uint32_t n);

// Length of a 0-terminated UTF-16 text.
uint32_t WStrLen(const fWChar* text);

// Skips blanks and tabs, an optional sign, then decimal digits. Stops at the
// first non-digit or at the digit that would carry the value past
// 2147483647 (2147483648 for a negative number). *end (when given) receives
// the first character not consumed. No digits give 0.
int32_t ParseInt(const char* text, const char** end);
// The same without a sign, stopping at the digit that would pass 4294967295.
uint32_t ParseUInt(const char* text, const char** end);
// Skips blanks and tabs, then strtod; *end as strtod reports it.
float ParseFloat(const char* text, const char** end);

// Length in bytes of the longest prefix of a UTF-8 text of `length` bytes
// that fits in `maximum` bytes and does not end inside a character: a cut
// that would split a multi-byte sequence moves back to its lead byte. Text
// that is not UTF-8 is cut at most 3 bytes short of the maximum.
uint32_t Utf8PrefixLength(const char* text, uint32_t length, uint32_t maximum);
