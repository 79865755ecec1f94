// The message box's parts that need no display: the text a box can show.
#include "platform/window/MessageBoxText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using platform::FitMessageBoxText;
using platform::kMessageBoxLineChars;
using platform::kMessageBoxLines;

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string Lines(size_t count, const std::string& line) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? "\n" : "") + line + std::to_string(i);
    return out;
}

size_t CountChars(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// ---- The text a box shows -------------------------------------------------

TEST(MessageBoxText, CutsToWhatShowsAndMarksTheCut) {
    const std::string cutLine = Repeat("y", kMessageBoxLineChars - 6) + " [...]";
    struct Row {
        const char* what;
        std::string text;
        std::string shown;
    } rows[] = {
        {"empty", "", ""},
        {"short lines", "Fatal Error\n\tat main.lua:3\n", "Fatal Error\n\tat main.lua:3\n"},
        {"a line just fits", Repeat("y", kMessageBoxLineChars), Repeat("y", kMessageBoxLineChars)},
        {"a line one too long", Repeat("y", kMessageBoxLineChars + 1), cutLine},
        {"a fatal message of 6,000 characters", "long " + Repeat("y", 6000),
         "long " + Repeat("y", kMessageBoxLineChars - 11) + " [...]"},
        {"a long line among short ones", "a\n" + Repeat("y", 300) + "\nb", "a\n" + cutLine + "\nb"},
        {"two-byte characters are counted as one and never split", Repeat("\xC3\xA9", 300),
         Repeat("\xC3\xA9", kMessageBoxLineChars - 6) + " [...]"},
        {"the most lines", Lines(kMessageBoxLines, "line "), Lines(kMessageBoxLines, "line ")},
        {"one line too many", Lines(kMessageBoxLines + 1, "line "),
         Lines(kMessageBoxLines - 1, "line ") + "\n[... 2 more lines]"},
        {"many long lines", Lines(100, Repeat("y", 300)),
         [&] {
             std::string out;
             for (size_t i = 0; i < kMessageBoxLines - 1; ++i) out += cutLine + "\n";
             return out + "[... 61 more lines]";
         }()},
    };
    for (const Row& row : rows) {
        const std::string shown = FitMessageBoxText(row.text);
        EXPECT_EQ(shown, row.shown) << row.what;
        EXPECT_EQ(FitMessageBoxText(shown), shown) << row.what << ": cut again";
        size_t lines = 1, longest = 0, start = 0;
        for (size_t end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
            longest = std::max(longest, CountChars(shown.substr(start, end - start)));
        longest = std::max(longest, CountChars(shown.substr(start)));
        EXPECT_LE(lines, kMessageBoxLines) << row.what;
        EXPECT_LE(longest, kMessageBoxLineChars) << row.what;
    }
}

}  // namespace
