// Profile table, language records and the language sets.
#include "game/lang/PlatformProfile.h"

namespace {

// Each record is {id, languageSet, regionKind, reserved, name}. Select searches the table linearly
// and stops at the first match. For example, kStartupId 408 selects language set 13 with region
// kind 3.
constexpr PlatformProfileRecord kProfiles[] = {
    {400, 0, 3, 0, "Unused"},  {401, 3, 3, 0, "Unused"},  {402, 11, 3, 0, "Unused"},
    {403, 0, 0, 0, "Unused"},  {404, 0, 1, 0, "Unused"},  {405, 6, 1, 0, "Unused"},
    {406, 3, 1, 0, "Unused"},  {407, 11, 1, 0, "Unused"}, {408, 13, 3, 0, "Unused"},
};

// Before any Select, the all-ones language set fails BuildFromProfile's kSetCount check. The
// all-ones region kind makes UsesFirstEnglish false, so English resolves to the record at index 8.
PlatformProfileRecord g_current = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, ""};

// These ids index both kRecords and the rows of kSets. kEnd (0xFF) ends a row and lies above
// kChinese.
enum : uint8_t { kEnglish, kFrench, kGerman, kSpanish, kItalian, kDutch, kJapanese, kChinese, kEnd = 0xFF };

// Indexed by language id; the second English record follows the table.
const LanguageEntry kRecords[9] = {
    {0, 1, "English", 0}, {1, 2, "French", 0}, {2, 4, "German", 1},   {3, 3, "Spanish", 1},
    {4, 5, "Italian", 0}, {5, 6, "Dutch", 1},  {6, 0, "Japanese", 1}, {7, 8, "Chinese", 1},
    {0, 1, "English", 0},
};

// Language ids of each set in order, ended by kEnd.
constexpr uint8_t kSets[GameLanguages::kSetCount][9] = {
    {kEnglish, kEnd},
    {kEnglish, kItalian, kSpanish, kEnd},
    {kFrench, kGerman, kEnd},
    {kEnglish, kFrench, kItalian, kGerman, kSpanish, kEnd},
    {kFrench, kItalian, kGerman, kSpanish, kEnd},
    {kItalian, kSpanish, kEnd},
    {kFrench, kEnd},
    {kGerman, kEnd},
    {kItalian, kEnd},
    {kSpanish, kEnd},
    {kEnglish, kFrench, kSpanish, kEnd},
    {kEnglish, kFrench, kItalian, kGerman, kSpanish, kDutch, kEnd},
    {kJapanese, kEnd},
    {kEnglish, kFrench, kItalian, kGerman, kSpanish, kJapanese, kChinese, kEnd},
};

}  // namespace

void PlatformProfile::Select(uint32_t id) {
    for (const PlatformProfileRecord& p : kProfiles) {
        if (p.id == id) {
            g_current = p;
            return;
        }
    }
}

const PlatformProfileRecord& PlatformProfile::GetCurrent() { return g_current; }

bool PlatformProfile::UsesFirstEnglish() { return g_current.regionKind == 0 || g_current.regionKind == 3; }

const LanguageEntry& GameLanguages::FirstEnglish() { return kRecords[0]; }
const LanguageEntry& GameLanguages::SecondEnglish() { return kRecords[8]; }

const LanguageEntry* GameLanguages::Get(uint32_t languageId) {
    if (languageId > kChinese) return nullptr;
    // Region kinds other than 0 and 3 swap English for the record after the table, and every other
    // id reads its own slot.
    if (languageId == kEnglish && !PlatformProfile::UsesFirstEnglish()) return &kRecords[8];
    return &kRecords[languageId];
}

bool GameLanguages::BuildFromProfile() {
    const uint32_t set = PlatformProfile::GetCurrent().languageSet;
    if (set >= kSetCount) return false;
    // Eight slots hold the longest row, set 13, whose seven ids come before kEnd.
    const LanguageEntry* entries[8];
    uint32_t n = 0;
    // Every row holds only ids 0 to 7, so Get returns a record here and never null.
    for (const uint8_t* id = kSets[set]; *id != kEnd; ++id) entries[n++] = Get(*id);
    return Language::GetList().Compose(entries, n);
}
