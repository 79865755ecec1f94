// The game's text language: the built-in language entries, the list of
// entries this build offers, and the choice made once at start-up from the
// system's interface language, overridden by the file "language.txt" in the
// start-up folder when that names a language of the list.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

struct LanguageEntry {
    uint32_t    number;     // language number; 1 is French (keyboard layout)
    uint32_t    id;
    const char* name;
    uint8_t     subtitles;  // default of the option DisplayMovieSubtitles
};

constexpr uint32_t kLanguageEntryCount = 8;
// English, French, German, Spanish, Italian, Dutch, Japanese, Chinese.
extern const LanguageEntry kLanguageEntries[kLanguageEntryCount];
// Stands for no language: number and id -1, empty name.
extern const LanguageEntry kNoLanguage;

// The entries offered, in order, and the index of the current one (-1 while
// none is chosen).
struct LanguageList {
    static constexpr uint32_t kCapacity = 16;

    // Replaces the entries (the current index becomes -1). False, with the
    // list unchanged, for more than kCapacity entries.
    bool Compose(const LanguageEntry* const* entries, uint32_t count);

    uint32_t             count = 0;
    const LanguageEntry* entries[kCapacity] = {};
    int32_t              current = -1;
};

class Language {
public:
    // The process's list: every built-in entry in table order until the
    // game composes its own.
    static LanguageList& GetList();

    // The start-up choice: the system language's entry, then the code read
    // from language.txt when it names an entry, else the list's first entry.
    static void SelectAtStartup();
    // Current = the last entry with that id; unchanged when there is none.
    static void SetCurrentById(uint32_t id);
    // Current = the first entry whose name equals the text without regard to
    // letter case; unchanged when there is none.
    static void SetCurrentByName(const char* name);
    // The current entry, or kNoLanguage when the index lies outside the list.
    static const LanguageEntry& GetCurrent();
    // The subtitle flag of the first entry with id 1 (English), else 0.
    static uint8_t GetDefaultSubtitles();
    // The leading run of letters and digits of language.txt after trimming
    // (at most 255 bytes are read); empty when the file is missing or empty.
    static fString ReadLanguageFile();
    // The system's interface language (fSystemLanguage).
    static uint32_t GetSystemLanguage();
};

// A copy without leading and trailing tabs, line feeds, carriage returns and blanks.
fString TrimBlanks(const fString& text);
