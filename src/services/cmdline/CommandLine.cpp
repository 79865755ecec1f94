// Command-line switches.
#include "services/cmdline/CommandLine.h"

#include <cstdlib>
#include <cstring>

namespace {

CommandLine* g_commandLine = nullptr;

// The switch text, widened.
fWString MakeSwitch(const char* prefix, const char* name) {
    fString text(prefix);
    text.AppendCStr(name);
    return fWString(text);
}

// Moves i to the start of the next word: past the next blank at or after i,
// or to the end.
uint32_t NextWord(const fWChar* text, uint32_t n, uint32_t i) {
    while (i < n && text[i] != ' ') ++i;
    return i < n ? i + 1 : n;
}

// Finds the next occurrence of the switch as a word start at or after i
// followed by one of the accepted characters (a blank, the end of the text
// and, when colon is set, ':'). Returns the index after the switch, or n.
// An empty switch is never found.
uint32_t FindSwitch(const fWChar* text, uint32_t n, uint32_t i, const fWString& word, bool colon, bool* found) {
    const fWChar* w = word.CStr();
    const uint32_t length = word.Length();
    uint32_t matched = 0;
    *found = false;
    while (i < n) {
        if (matched < length && text[i] == w[matched]) {
            ++matched;
            ++i;
            if (matched == length) {
                if (i == n || text[i] == ' ' || (colon && text[i] == ':')) {
                    *found = true;
                    return i;
                }
                matched = 0;
                i = NextWord(text, n, i);
            }
            continue;
        }
        matched = 0;
        i = NextWord(text, n, i);
    }
    return n;
}

}  // namespace

CommandLine::CommandLine(const char* text) : m_text(text) { g_commandLine = this; }

CommandLine::~CommandLine() {
    if (g_commandLine == this) g_commandLine = nullptr;
}

CommandLine* CommandLine::Get() { return g_commandLine; }

fString CommandLine::JoinArguments(int argc, const char* const* argv) {
    fString text;
    for (int i = 1; i < argc; ++i) {
        if (!argv || !argv[i]) break;
        if (i > 1) text.AppendChar(' ');
        const bool quote = strchr(argv[i], ' ') != nullptr;
        if (quote) text.AppendChar('"');
        text.AppendCStr(argv[i]);
        if (quote) text.AppendChar('"');
    }
    return text;
}

bool CommandLine::HasSwitch(const char* name, bool answerWhenAbsent) const {
    bool found;
    FindSwitch(m_text.CStr(), m_text.Length(), 0, MakeSwitch("--", name ? name : ""), false, &found);
    return found ? true : answerWhenAbsent;
}

fWString CommandLine::GetString(const char* name, const fWString& defaultValue, const char* prefix) const {
    const uint32_t n = m_text.Length();
    if (n == 0) return defaultValue;
    const fWChar* text = m_text.CStr();
    const fWString word = MakeSwitch(prefix ? prefix : "", name ? name : "");
    fWString result;
    bool haveResult = false;
    uint32_t i = 0;
    while (i < n) {
        bool found;
        i = FindSwitch(text, n, i, word, true, &found);
        if (!found || i >= n) break;
        ++i;  // the blank or ':'
        uint32_t start = i, end;
        if (i < n && text[i] == '"') {
            start = ++i;
            while (i < n && text[i] != '"') ++i;
            if (i == n) break;  // no closing quote: this occurrence has no value
            end = i++;
        } else {
            while (i < n && text[i] != ' ') ++i;
            end = i;
        }
        if (end > start) {
            result = fWString::FromBuffer(text + start, end - start);
            haveResult = true;
        }
    }
    if (!haveResult) return defaultValue;
    if (result.Length() >= 2 && result[0] == '-' && result[1] == '-') return defaultValue;
    return result;
}

int32_t CommandLine::GetInt(const char* name, int32_t defaultValue) const {
    const fWString value = GetString(name, fWString("_default"), "--");
    const char* text = value.TempCStr();
    if (strcmp(text, "_default") == 0) return defaultValue;
    const long long number = strtoll(text, nullptr, 10);
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return (int32_t)number;
}
