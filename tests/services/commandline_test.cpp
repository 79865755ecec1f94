// CommandLine: whole-word switches, values after a blank or ':', quoted
// values, the last occurrence winning, a switch taken for a value giving the
// default, integer conversion and clamping, and the argument joining.
#include <gtest/gtest.h>

#include <string>

#include "services/cmdline/CommandLine.h"

namespace {

std::string Narrow(const fWString& text) { return fString(text).CStr(); }

TEST(CommandLineTest, HasSwitchNeedsAWholeWord) {
    const struct {
        const char* text;
        const char* name;
        bool expected;
    } rows[] = {
        {"-x --level 3 --fast", "level", true},
        {"-x --level 3 --fast", "fast", true},
        {"-x --level 3 --fast", "lev", false},
        {"-x --level 3 --fast", "x", false},
        {"--level:4", "level", false},
        {"a--level", "level", false},
        {"--Level", "level", false},  // names keep their case
        {"x  --level", "level", true},
        {"", "level", false},
    };
    for (const auto& row : rows) {
        CommandLine line(row.text);
        EXPECT_EQ(line.HasSwitch(row.name, false), row.expected) << row.text << " / " << row.name;
    }
    CommandLine line("--other");
    EXPECT_TRUE(line.HasSwitch("level", true));  // the caller's answer when absent
}

TEST(CommandLineTest, GetStringAndGetInt) {
    const struct {
        const char* text;
        const char* value;  // GetString of "name" with default "def"
        int32_t number;     // GetInt of "name" with default -1
    } rows[] = {
        {"-x --name 3 --fast", "3", 3},
        {"--name:4", "4", 4},
        {"--name --fast", "def", -1},
        {"--name \"a b\" --x", "a b", 0},
        {"--name \"a b", "def", -1},
        {"--name 1 --name \"a b", "1", 1},  // unclosed quote: the earlier value stands
        {"--name 2 --name 5", "5", 5},
        {"--name 2 --name", "2", 2},
        {"--name _default", "_default", -1},
        {"--name 99999999999", "99999999999", 2147483647},
        {"--name -99999999999", "-99999999999", -2147483647 - 1},
        {"--name   -12abc", "def", -1},  // the word after the first blank is empty
        {"--name 12abc", "12abc", 12},
        {"--name -", "-", 0},
        {"--names 1", "def", -1},
        {"", "def", -1},
    };
    for (const auto& row : rows) {
        CommandLine line(row.text);
        EXPECT_EQ(Narrow(line.GetString("name", fWString("def"), "--")), row.value) << row.text;
        EXPECT_EQ(line.GetInt("name", -1), row.number) << row.text;
    }
}

TEST(CommandLineTest, ArgumentsJoinedSoQuotedValuesSurvive) {
    const char* argv[] = {"prog", "--name", "a b", "--level", "7", ""};
    fString text = CommandLine::JoinArguments(6, argv);
    EXPECT_STREQ(text.CStr(), "--name \"a b\" --level 7 ");
    CommandLine line(text.CStr());
    EXPECT_EQ(Narrow(line.GetString("name", fWString(), "--")), "a b");
    EXPECT_EQ(line.GetInt("level", 0), 7);
    EXPECT_STREQ(CommandLine::JoinArguments(1, argv).CStr(), "");
}

TEST(CommandLineTest, OneGlobalInstance) {
    EXPECT_EQ(CommandLine::Get(), nullptr);
    {
        CommandLine line("--a");
        EXPECT_EQ(CommandLine::Get(), &line);
        EXPECT_EQ(Narrow(line.GetText()), "--a");
    }
    EXPECT_EQ(CommandLine::Get(), nullptr);
}

}  // namespace
