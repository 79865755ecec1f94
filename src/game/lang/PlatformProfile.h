// The compiled-in platform profiles, which decide the languages the game
// offers, and the game's language records from which the offered list is
// built at start-up.
#pragma once
#include <cstdint>

#include "services/language/Language.h"

struct PlatformProfileRecord {
    uint32_t    id;
    uint32_t    languageSet;
    uint32_t    regionKind;
    uint32_t    reserved;
    const char* name;
};

class PlatformProfile {
public:
    static constexpr uint32_t kStartupId = 408;

    // Copies the table record of that id into the current profile; an id
    // not in the table leaves the current profile as it is.
    static void Select(uint32_t id);
    // Until a profile is selected: {-1, -1, -1, 0, ""}.
    static const PlatformProfileRecord& GetCurrent();
    // True for the region kinds 0 and 3.
    static bool UsesFirstEnglish();
};

// The game's language records: language id in `number`, language code in
// `id`, the flag in `subtitles`. English has two records; which one a list
// holds depends on the region kind of the profile.
class GameLanguages {
public:
    static constexpr uint32_t kSetCount = 14;

    static const LanguageEntry& FirstEnglish();
    static const LanguageEntry& SecondEnglish();
    // The record of the language id (0 English, through 7 Chinese), with
    // English as the profile asks; null above 7.
    static const LanguageEntry* Get(uint32_t languageId);

    // Fills the process's language list from the current profile's language
    // set; a set above 13 leaves the list unchanged (false).
    static bool BuildFromProfile();
};
