// CommandLine: the program's command-line text, kept for the whole run and
// asked for switches: "--" and a name, as a whole word, optionally followed
// by a value. Words are separated by blanks; a value follows the switch
// after a blank (or, for GetString, a ':') and runs to the next blank, or
// between double quotes when it starts with one.
//
// One instance exists at a time: the constructor makes it the one that Get
// answers and the destructor clears that again.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class CommandLine {
public:
    // text: the command line after the program name; each byte is widened.
    explicit CommandLine(const char* text);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    static CommandLine* Get();

    // The arguments after the program name joined with blanks; an argument
    // holding a blank is put between double quotes, so that it stays one value.
    static fString JoinArguments(int argc, const char* const* argv);

    // True when "--name" stands as a whole word; answerWhenAbsent otherwise.
    bool HasSwitch(const char* name, bool answerWhenAbsent) const;
    // The value after the last occurrence of prefix + name that has one, or
    // the default; a value that is itself a switch ("--...") gives the
    // default. A quoted value without its closing quote counts as none.
    fWString GetString(const char* name, const fWString& defaultValue, const char* prefix) const;
    // The value as a base-10 integer clamped to the 32-bit range (leading
    // white space and a sign accepted, reading stops at the first other
    // character, no digits give 0), or the default when there is no value.
    int32_t GetInt(const char* name, int32_t defaultValue) const;

    const fWString& GetText() const { return m_text; }

private:
    fWString m_text;
};
