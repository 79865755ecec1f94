// The message box's parts that need no display: the text a box can show and
// how wide it is, the helper's arguments, and how a termination request ends
// the helper without ending the script that started it.
#include "platform/window/MessageBoxHelper.h"
#include "platform/window/MessageBoxText.h"
#include "platform/window/TextColumns.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::CharColumns;
using platform::FitMessageBoxLabel;
using platform::FitMessageBoxText;
using platform::kMessageBoxLineColumns;
using platform::kMessageBoxLineHeightColumns;
using platform::kMessageBoxLines;
using platform::kMessageBoxMarks;
using platform::TextColumns;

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

const std::string kWide = "\xE4\xB8\xAD";        // U+4E2D, a CJK ideograph
const std::string kAcute = "\xCC\x81";           // U+0301, combining
const std::string kEAcute = "e" + kAcute;          // one character on screen
const std::string kZeroWidthSpace = "\xE2\x80\x8B";  // U+200B, a format character
const std::string kReplacement = "\xEF\xBF\xBD";     // U+FFFD

// The code points of s, or false when s is not valid UTF-8: each sequence
// decoded, then held to its shortest form, the planes and no surrogates.
bool DecodeStrictly(const std::string& s, std::vector<char32_t>* out) {
    for (size_t at = 0; at < s.size();) {
        const auto lead = static_cast<unsigned char>(s[at]);
        const size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        if (length == 0 || s.size() - at < length) return false;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) {
            const auto b = static_cast<unsigned char>(s[at + i]);
            if (b >> 6 != 2) return false;
            c = c << 6 | (b & 0x3F);
        }
        constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out->push_back(c);
        at += length;
    }
    return true;
}

// Columns the X11 box draws a line in: it draws every code point as a glyph
// of its own, a combining mark or a zero-width space too.
size_t DrawnColumns(const std::string& line) {
    std::vector<char32_t> points;
    if (!DecodeStrictly(line, &points)) return SIZE_MAX;
    size_t columns = 0;
    for (char32_t c : points) columns += std::max<size_t>(1, CharColumns(c));
    return columns;
}

// ---- Columns ----------------------------------------------------------------

TEST(TextColumns, WideTakeTwoCombiningNone) {
    struct Row {
        const char* what;
        std::string text;
        size_t columns;
    } rows[] = {
        {"ASCII", "Fatal Error\t!", 13},
        {"Latin with a precomposed accent", "caf\xC3\xA9", 4},
        {"a combining accent", "caf" + kEAcute, 4},
        {"CJK ideographs", kWide + kWide, 4},
        {"a CJK ideograph beyond the first plane", "\xF0\xA0\x80\x80", 2},
        {"Hangul syllables", "\xEA\xB0\x80\xED\x9E\xA3", 4},
        {"conjoining Hangul jamo: a leading consonant and a vowel",
         "\xE1\x84\x80\xE1\x85\xA1", 2},
        {"fullwidth A and the ideographic space", "\xEF\xBC\xA1\xE3\x80\x80", 4},
        {"halfwidth katakana", "\xEF\xBD\xB1", 1},
        {"emoji", "\xF0\x9F\x98\x80\xE2\x98\x94", 4},
        {"a zero-width space and a soft hyphen", "a\xE2\x80\x8B" "b\xC2\xAD", 3},
        {"each invalid sequence counts one: FF, E4 B8 cut short, C0 and AF", "\xFF\xE4\xB8" "a\xC0\xAF", 5},
    };
    for (const Row& row : rows) EXPECT_EQ(TextColumns(row.text), row.columns) << row.what;
}

// ---- The text a box shows -------------------------------------------------

TEST(MessageBoxText, CutsToWhatShowsAndMarksTheCut) {
    const std::string cutLine = Repeat("y", kMessageBoxLineColumns - 6) + " [...]";
    struct Row {
        const char* what;
        std::string text;
        std::string shown;
    } rows[] = {
        {"empty", "", ""},
        {"short lines", "Fatal Error\n\tat main.lua:3\n", "Fatal Error\n\tat main.lua:3\n"},
        {"a line just fits", Repeat("y", kMessageBoxLineColumns), Repeat("y", kMessageBoxLineColumns)},
        {"a line one too long", Repeat("y", kMessageBoxLineColumns + 1), cutLine},
        {"a fatal message of 6,000 characters", "long " + Repeat("y", 6000),
         "long " + Repeat("y", kMessageBoxLineColumns - 11) + " [...]"},
        {"a long line among short ones", "a\n" + Repeat("y", 300) + "\nb", "a\n" + cutLine + "\nb"},
        {"two-byte characters are counted as one and never split", Repeat("\xC3\xA9", 300),
         Repeat("\xC3\xA9", kMessageBoxLineColumns - 6) + " [...]"},
        {"6,000 CJK characters keep half as many", Repeat(kWide, 6000),
         Repeat(kWide, (kMessageBoxLineColumns - 6) / 2) + " [...]"},
        {"a wide character that would end past the cut is left out", "a" + Repeat(kWide, 100),
         "a" + Repeat(kWide, (kMessageBoxLineColumns - 7) / 2) + " [...]"},
        {"mixed", "error: " + Repeat(kWide + "a", 200),
         "error: " + Repeat(kWide + "a", 45) + kWide + " [...]"},
        {"a character keeps its combining mark, each a column", "x" + Repeat(kEAcute, 300),
         "x" + Repeat(kEAcute, (kMessageBoxLineColumns - 7) / 2) + " [...]"},
        {"a wide line just fits", Repeat(kWide, kMessageBoxLineColumns / 2),
         Repeat(kWide, kMessageBoxLineColumns / 2)},
        {"the most lines", Lines(kMessageBoxLines, "line "), Lines(kMessageBoxLines, "line ")},
        {"one line too many", Lines(kMessageBoxLines + 1, "line "),
         Lines(kMessageBoxLines - 1, "line ") + "\n[... 2 more lines]"},
        {"many long lines", Lines(100, Repeat("y", 300)),
         [&] {
             std::string out;
             for (size_t i = 0; i < kMessageBoxLines - 1; ++i) out += cutLine + "\n";
             return out + "[... 61 more lines]";
         }()},
        // Marks and format characters: the box draws a glyph for every one.
        {"100 letters with 30 marks each", Repeat("a" + Repeat(kAcute, 30), 100),
         Repeat("a" + Repeat(kAcute, kMessageBoxMarks), (kMessageBoxLineColumns - 6) / (1 + kMessageBoxMarks)) +
             " [...]"},
        {"a letter with 5,000 marks", "a" + Repeat(kAcute, 5000) + "b", "a" + Repeat(kAcute, kMessageBoxMarks) + "b"},
        {"marks at a line's start stand on the first of them, not on the line before", "e\n" + Repeat(kAcute, 30),
         "e\n" + Repeat(kAcute, 1 + kMessageBoxMarks)},
        {"pointed Hebrew keeps its marks", "\xD7\xA9\xD6\xBC\xD7\x81\xD6\xB8", "\xD7\xA9\xD6\xBC\xD7\x81\xD6\xB8"},
        {"variation selectors and Hangul vowels are marks too",
         "x" + Repeat("\xEF\xB8\x8F", 10) + "\xE1\x84\x80" + Repeat("\xE1\x85\xA1", 10),
         "x" + Repeat("\xEF\xB8\x8F", kMessageBoxMarks) + "\xE1\x84\x80" + Repeat("\xE1\x85\xA1", kMessageBoxMarks)},
        {"a Hangul syllable of jamo keeps its vowel and final", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",
         "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"},
        {"6,000 zero-width spaces", Repeat(kZeroWidthSpace, 6000), ""},
        {"format characters: zero-width space, BOM, Arabic number sign, direction override, tag",
         "a" + kZeroWidthSpace + "b\xEF\xBB\xBF" "c\xD8\x80" "d\xE2\x80\xAE" "e\xF3\xA0\x81\x81",
         "abcde"},
        {"format characters between marks give a character no more of them",
         "e" + Repeat(kAcute + kZeroWidthSpace, 10), "e" + Repeat(kAcute, kMessageBoxMarks)},
        // Bytes that are not UTF-8 show as U+FFFD, one for each longest
        // start of a sequence, so that the box does not leave them out.
        {"a Latin-1 name", "caf\xE9.txt", "caf" + kReplacement + ".txt"},
        {"a sequence cut short at the end", "ab\xE4\xB8", "ab" + kReplacement},
        {"a sequence cut short by a letter", "\xF0\x9F\x98x", kReplacement + "x"},
        {"overlong forms of '/'", "\xC0\xAF|\xE0\x80\xAF|\xF0\x80\x80\xAF",
         Repeat(kReplacement, 2) + "|" + Repeat(kReplacement, 3) + "|" + Repeat(kReplacement, 4)},
        {"a surrogate", "\xED\xA0\x80", Repeat(kReplacement, 3)},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF5", Repeat(kReplacement, 5)},
        {"stray continuation bytes take their marks", "\x80" + Repeat(kAcute, 10) + "\xBF",
         kReplacement + Repeat(kAcute, kMessageBoxMarks) + kReplacement},
        {"a line of invalid bytes is cut by what shows", Repeat("\xFF", 300),
         Repeat(kReplacement, kMessageBoxLineColumns - 6) + " [...]"},
    };
    for (const Row& row : rows) {
        const std::string shown = FitMessageBoxText(row.text);
        EXPECT_EQ(shown, row.shown) << row.what;
        EXPECT_EQ(FitMessageBoxText(shown), shown) << row.what << ": cut again";
        size_t lines = 1, widest = 0, start = 0;
        for (size_t end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
            widest = std::max(widest, DrawnColumns(shown.substr(start, end - start)));
        widest = std::max(widest, DrawnColumns(shown.substr(start)));
        EXPECT_LE(lines, kMessageBoxLines) << row.what;
        EXPECT_LE(widest, kMessageBoxLineColumns) << row.what << (widest == SIZE_MAX ? ": not UTF-8" : "");
    }
}

TEST(MessageBoxText, LabelsKeepTheRowOfButtonsWithinALine) {
    struct Row {
        const char* what;
        size_t buttons;
        std::string label;
        std::string shown;
    } rows[] = {
        {"a short label", 3, "Cancel", "Cancel"},
        {"one button's label as wide as a line can be", 1, Repeat("y", 144), Repeat("y", 144)},
        {"a long label among three", 3, Repeat("y", 1000), Repeat("y", 39) + " [...]"},
        {"a long CJK label among eight", 8, Repeat(kWide, 1000), Repeat(kWide, 4) + " [...]"},
        {"a label of combining characters", 2, Repeat(kEAcute, 1000), Repeat(kEAcute, 32) + " [...]"},
        {"a letter with 5,000 marks", 8, "a" + Repeat(kAcute, 5000), "a" + Repeat(kAcute, kMessageBoxMarks)},
        {"zero-width spaces", 8, "O" + Repeat(kZeroWidthSpace, 6000) + "K", "OK"},
        {"a byte that is not UTF-8", 2, "caf\xE9", "caf" + kReplacement},
    };
    for (const Row& row : rows) {
        const std::string shown = FitMessageBoxLabel(row.label, row.buttons);
        EXPECT_EQ(shown, row.shown) << row.what;
        EXPECT_EQ(FitMessageBoxLabel(shown, row.buttons), shown) << row.what << ": cut again";
        // Every button is as wide as the widest label and a line's height
        // more; the buttons are a line's height apart and from the sides.
        const size_t n = row.buttons;
        const size_t h = kMessageBoxLineHeightColumns;
        const size_t drawn = DrawnColumns(shown);
        EXPECT_NE(drawn, SIZE_MAX) << row.what << ": not UTF-8";
        if (drawn == SIZE_MAX) continue;
        EXPECT_LE(n * (drawn + h) + (n - 1) * h + 2 * h, kMessageBoxLineColumns) << row.what;
    }
}

// ---- The helper's arguments -----------------------------------------------

struct Arguments {
    std::vector<std::string> items;
    std::vector<char*> argv;

    explicit Arguments(std::vector<std::string> after) : items(std::move(after)) {
        items.insert(items.begin(), {"BrisvellMobile", platform::kMessageBoxHelperSwitch});
        for (std::string& s : items) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(items.size()); }
};

TEST(MessageBoxHelperArguments, DescribeTheBox) {
    Arguments args({"1", "Fatal Error", "text", "2", "0", "1", "0", "OK", "7", "0", "1", "Cancel"});
    platform::MessageBoxHelperCall call;
    std::string error;
    ASSERT_TRUE(platform::ParseMessageBoxHelperCall(args.argc(), args.argv.data(), &call, &error)) << error;
    EXPECT_EQ(call.request.icon, platform::MessageBoxIcon::Warning);
    EXPECT_STREQ(call.request.title, "Fatal Error");
    EXPECT_STREQ(call.request.text, "text");
    ASSERT_EQ(call.request.buttonCount, 2u);
    ASSERT_EQ(call.request.buttons, call.buttons);
    EXPECT_EQ(call.buttons[0].answer, 0);
    EXPECT_STREQ(call.buttons[0].label, "OK");
    EXPECT_TRUE(call.buttons[0].returnDefault);
    EXPECT_FALSE(call.buttons[0].escapeDefault);
    EXPECT_EQ(call.buttons[1].answer, 7);
    EXPECT_STREQ(call.buttons[1].label, "Cancel");
    EXPECT_FALSE(call.buttons[1].returnDefault);
    EXPECT_TRUE(call.buttons[1].escapeDefault);
}

TEST(MessageBoxHelperArguments, RefuseABoxNobodyCouldAnswer) {
    struct Row {
        std::vector<std::string> args;
        const char* said;  // in the reason
    } rows[] = {
        {{"0", "T", "X", "abc"}, "'abc'"},
        {{"0", "T", "X", "0"}, "'0'"},
        {{"0", "T", "X", "-1"}, "'-1'"},
        {{"0", "T", "X", "9", "0", "1", "1", "OK"}, "'9'"},
        {{"0", "T", "X", "1x", "0", "1", "1", "OK"}, "'1x'"},
        {{"0", "T", "X", ""}, "''"},
        {{"0", "T", "X"}, "button count"},
        {{"0", "T", "X", "2", "0", "1", "1", "OK"}, "not 4"},
        {{"0", "T", "X", "1", "0", "1", "1", "OK", "extra"}, "not 5"},
        {{"3", "T", "X", "1", "0", "1", "1", "OK"}, "icon '3'"},
        {{"0", "T", "X", "1", "100", "1", "1", "OK"}, "answer '100'"},
        {{"0", "T", "X", "1", "0", "2", "1", "OK"}, "'2'"},
        {{"0", "T", "X", "1", "0", "1", "yes", "OK"}, "'yes'"},
    };
    for (const Row& row : rows) {
        Arguments args(row.args);
        platform::MessageBoxHelperCall call;
        std::string error;
        EXPECT_FALSE(platform::ParseMessageBoxHelperCall(args.argc(), args.argv.data(), &call, &error))
            << ::testing::PrintToString(row.args);
        EXPECT_NE(error.find(row.said), std::string::npos) << "reason: " << error;
    }
}

TEST(MessageBoxHelperArguments, TheHelperSaysWhyAndFails) {
    for (const char* count : {"abc", "0"}) {
        Arguments args({"0", "T", "X", count, "0", "1", "1", "OK"});
        ::testing::internal::CaptureStderr();
        const int status = platform::RunMessageBoxHelper(args.argc(), args.argv.data());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(status, 0) << count;
        EXPECT_NE(said.find(std::string("the button count '") + count + "'"), std::string::npos) << said;
        EXPECT_NE(said.find("usage:"), std::string::npos) << said;
    }
}

// ---- How a termination request ends the helper -----------------------------

// Runs body in a process that leads a process group of its own, as a script
// started with setsid does, and that takes in the orphans below it; answers
// its wait status. The body answers 0 when all went as expected, and leaves
// no process running.
int RunAsScript(const std::function<int()>& body) {
    const pid_t script = fork();
    if (script == 0) {
        setpgid(0, 0);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        _exit(body());
    }
    int status = 0;
    waitpid(script, &status, 0);
    return status;
}

// Waits up to 5 s for the end of a process below the script (the script
// takes in orphans) and answers its wait status, or -1 when it still ran
// (it is ended then, so that no process of a failed test stays behind).
int WaitForEnd(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

bool EndedBy(pid_t pid, int sig) {
    const int status = WaitForEnd(pid);
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// In the script: starts the helper in a new process that first runs
// beforePrepare, then prepares as the helper does and forks a process as the
// window service forks its box; answers the helper's and the box's ids once
// the helper's handlers are in place.
struct Started {
    pid_t helper = -1, box = -1;
};
Started StartHelper(const std::function<void()>& beforePrepare) {
    int ready[2];
    if (pipe(ready) != 0) return {};
    const pid_t helper = fork();
    if (helper == 0) {
        beforePrepare();
        platform::PrepareMessageBoxHelper();
        const pid_t box = fork();
        if (box == 0) {
            for (;;) pause();
        }
        (void)!write(ready[1], &box, sizeof box);
        for (;;) pause();
    }
    Started started;
    started.helper = helper;
    if (read(ready[0], &started.box, sizeof started.box) != sizeof started.box) started.box = -1;
    close(ready[0]);
    close(ready[1]);
    return started;
}

TEST(MessageBoxHelperEnding, StartedInTheScriptsGroupItEndsAloneWithItsBox) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const int status = RunAsScript([sig] {
            const Started started = StartHelper([] {});
            if (started.box <= 0) {
                kill(started.helper, SIGKILL);
                return 1;
            }
            kill(started.helper, sig);
            if (!EndedBy(started.helper, sig)) {
                WaitForEnd(started.box);
                return 2;
            }
            if (WaitForEnd(started.box) == -1) return 3;  // the box is not left behind
            return 0;  // and the script goes on
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "signal " << sig << ": the script " << (WIFSIGNALED(status) ? "was ended by signal " : "ended with ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}

TEST(MessageBoxHelperEnding, LeadingItsGroupItEndsTheWholeGroup) {
    // As the engine starts it: in a group of its own, where the window
    // service may leave processes that did not come from its forks.
    const int status = RunAsScript([] {
        int other[2];
        if (pipe(other) != 0) return 1;
        const Started started = StartHelper([&other] {
            setpgid(0, 0);
            const pid_t stray = fork();
            if (stray == 0) {
                for (;;) pause();
            }
            (void)!write(other[1], &stray, sizeof stray);
        });
        pid_t stray = -1;
        if (started.box <= 0 || read(other[0], &stray, sizeof stray) != sizeof stray) {
            kill(-started.helper, SIGKILL);
            return 2;
        }
        kill(started.helper, SIGTERM);
        if (!EndedBy(started.helper, SIGKILL)) return 3;
        if (!EndedBy(started.box, SIGKILL)) return 4;
        if (!EndedBy(stray, SIGKILL)) return 5;
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the script " << (WIFSIGNALED(status) ? "was ended by signal " : "ended with ")
        << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
}

}  // namespace
