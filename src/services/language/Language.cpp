// Language entries, the offered list and the start-up choice.
#include "services/language/Language.h"

#include "core/file/fFile.h"
#include "core/str/fTextUtil.h"
#include "core/sysinfo/fSystemInfo.h"
#include "services/settings/AppPaths.h"

// Each entry is {number, id, name, subtitles}. The ids are what SetCurrentById and
// kIdOfSystemLanguage refer to, and the names are what language.txt must match.
const LanguageEntry kLanguageEntries[kLanguageEntryCount] = {
    {0, 1, "English", 0}, {1, 2, "French", 0}, {2, 4, "German", 0},   {3, 3, "Spanish", 0},
    {4, 5, "Italian", 0}, {5, 6, "Dutch", 0},  {6, 0, "Japanese", 0}, {7, 8, "Chinese", 0},
};

// GetCurrent returns this whenever the list's current index points at no entry, so callers get a
// reference in every case.
const LanguageEntry kNoLanguage = {0xFFFFFFFFu, 0xFFFFFFFFu, "", 0};

namespace {

// At most this many bytes of language.txt are read.
constexpr uint32_t kLanguageFileBytes = 255;
constexpr uint32_t kEnglishId = 1;

// Entry id of each system language; English for the languages without one.
constexpr uint32_t kIdOfSystemLanguage[kLanguageOther + 1] = {
    /* English */ 1, /* Japanese */ 0, /* German */ 4, /* French */ 2, /* Spanish */ 3, /* Portuguese */ 7,
    /* Russian */ 1, /* Korean */ 1, /* Italian */ 5, /* Dutch */ 6, /* Finnish */ 1, /* Swedish */ 1,
    /* Norwegian */ 1, /* Danish */ 1, /* Polish */ 1, /* Chinese */ 8, /* Chinese, traditional */ 1,
    /* other */ 1,
};

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Wraps every built-in entry in table order. Compose cannot refuse here, since kLanguageEntryCount
// (8) is below kCapacity (16).
LanguageList MakeDefaultList() {
    LanguageList list;
    const LanguageEntry* entries[kLanguageEntryCount];
    for (uint32_t i = 0; i < kLanguageEntryCount; ++i) entries[i] = &kLanguageEntries[i];
    list.Compose(entries, kLanguageEntryCount);
    return list;
}

}  // namespace

// Slots past n are set to null, so no pointer from an earlier composition stays behind. current is
// reset because an old index may no longer fit the new list.
bool LanguageList::Compose(const LanguageEntry* const* list, uint32_t n) {
    if (n > kCapacity) return false;
    for (uint32_t i = 0; i < kCapacity; ++i) entries[i] = i < n ? list[i] : nullptr;
    count = n;
    current = -1;
    return true;
}

// The function-local static is built on the first call. So the default list exists before any
// reader, including GetDefaultSubtitles, looks at it.
LanguageList& Language::GetList() {
    static LanguageList list = MakeDefaultList();
    return list;
}

// Uses fSystemInfo when there is one. Otherwise the user's locale name becomes a language id,
// whose low 16 bits are kept and mapped to a language.
uint32_t Language::GetSystemLanguage() {
    if (fSystemInfo* info = fSystemInfo::Get()) return info->GetLanguage();
    return LanguageFromLangId(LangIdFromLocale(GetUserLocaleName().CStr()) & 0xFFFF);
}

void Language::SetCurrentById(uint32_t id) {
    LanguageList& list = GetList();
    // The walk runs from the end, so the last entry with the id wins. The i-- > 0 test stops after
    // index 0 without unsigned wrap, and a count of 0 runs no iteration.
    for (uint32_t i = list.count; i-- > 0;) {
        if (list.entries[i] && list.entries[i]->id == id) {
            list.current = (int32_t)i;
            return;
        }
    }
}

void Language::SetCurrentByName(const char* name) {
    LanguageList& list = GetList();
    for (uint32_t i = 0; i < list.count; ++i) {
        // A null name is compared as "", which matches none of the built-in entries, since all
        // their names are non-empty.
        if (list.entries[i] && StrICmp(list.entries[i]->name, name ? name : "") == 0) {
            list.current = (int32_t)i;
            return;
        }
    }
}

const LanguageEntry& Language::GetCurrent() {
    const LanguageList& list = GetList();
    // The unsigned cast comes after the below-zero test, so both ends of the range are checked
    // before entries is indexed.
    if (list.current < 0 || (uint32_t)list.current >= list.count || !list.entries[list.current]) return kNoLanguage;
    return *list.entries[list.current];
}

uint8_t Language::GetDefaultSubtitles() {
    const LanguageList& list = GetList();
    for (uint32_t i = 0; i < list.count; ++i)
        if (list.entries[i] && list.entries[i]->id == kEnglishId) return list.entries[i]->subtitles;
    return 0;
}

fString Language::ReadLanguageFile() {
    AppPaths* paths = AppPaths::Get();
    if (!paths) return fString();
    fFile file(fString::ConcatCString(paths->GetStartupFolder(), "language.txt"), kFileFlagRead, nullptr, 65536);
    if (!file.IsOpen()) return fString();
    char buffer[kLanguageFileBytes + 1];
    const int64_t n = file.Read(buffer, kLanguageFileBytes);
    file.Close();
    if (n <= 0) return fString();
    // Example: "  German (de)\r\n" trims to "German (de)". The run of letters and digits then
    // stops at the blank, giving "German".
    fString text = TrimBlanks(fString::FromBuffer(buffer, (uint32_t)n));
    uint32_t run = 0;
    while (run < text.Length() && IsAlnum(text[run])) ++run;
    return text.SubstringCopy(0, run);
}

void Language::SelectAtStartup() {
    LanguageList& list = GetList();
    // Cleared first so that the fallback test at the end sees only this call's matches.
    list.current = -1;
    const uint32_t system = GetSystemLanguage();
    // System languages numbered above kLanguageOther take the English id. An id that no entry
    // carries leaves current at -1.
    SetCurrentById(system <= kLanguageOther ? kIdOfSystemLanguage[system] : kEnglishId);
    fString code = ReadLanguageFile();
    // The file is read after the system choice, so a name it matches overrides that choice. A name
    // that matches nothing leaves the system choice in place.
    if (!code.IsEmpty()) SetCurrentByName(code.CStr());
    // When neither step matched, the list's first entry is taken (English in the default list).
    if (list.current == -1) list.current = 0;
}

fString TrimBlanks(const fString& text) {
    const char* s = text.CStr();
    uint32_t begin = 0, end = text.Length();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    // Example: "\t fr \n" gives begin 2 and end 4, so the copy is "fr". An all-blank text ends
    // with begin equal to end and gives an empty copy.
    return text.SubstringCopy(begin, end - begin);
}
