// How many columns UTF-8 text takes in a terminal-like rendering, where a
// narrow character takes one column: East Asian Wide and Fullwidth
// characters (CJK ideographs, kana, Hangul syllables, fullwidth forms, most
// emoji) take two, combining marks, format characters and conjoining Hangul
// vowels and finals take none. The table is Unicode 15.0's and does not
// depend on the process locale.
#pragma once
#include <cstddef>
#include <string_view>

namespace platform {

// Columns of one code point: 0, 1 or 2.
size_t CharColumns(char32_t c);

// Whether a code point is a format character that takes no column (a
// zero-width space or joiner, a direction mark, a byte order mark, a tag):
// the rest of those that take none are marks that combine with the
// character before them.
bool IsFormatChar(char32_t c);

// The character that starts at s[at] (at < s.size()) and its length in
// bytes: a whole UTF-8 sequence, or else U+FFFD and the length of the
// longest start of a sequence there (a byte at least), so that each
// invalid sequence is one U+FFFD.
size_t DecodeUtf8(std::string_view s, size_t at, char32_t* c);

// Columns of a text, one line assumed.
size_t TextColumns(std::string_view s);

}  // namespace platform
