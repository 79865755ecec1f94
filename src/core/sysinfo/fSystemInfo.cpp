/*
 * Finds the documents and common-data folders from the XDG environment and files, reads the
 * interface locale from the environment, and maps it through fixed tables to language and location
 * identifiers and then to the kit's codes. fSystemInfo is one reference-counted instance held in
 * file-scope globals. The first Create makes it and runs the state machine, whose working step
 * Detect fills the paths and identifiers; later calls only count.
 */
#include "core/sysinfo/fSystemInfo.h"

#include "core/file/fFileSystem.h"
#include "platform/fs/PosixFs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

// Shared by Create, Destroy and Get; the instance is built only when the count goes from 0 to 1.
fSystemInfo* g_instance = nullptr;
int32_t g_refs = 0;
bool g_fileSystemRef = false;

// ---- Folders ---------------------------------------------------------------

std::string HomeDirectory() {
    // HOME counts only when absolute; otherwise the password entry's folder if absolute, else an
    // empty string.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return std::string();
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs ("$HOME/..." or an absolute path),
// else ~/Documents. Empty when there is no home folder.
std::string DocumentsFolder() {
    // No home folder means no documents folder; the empty result makes Detect record a failure.
    std::string home = HomeDirectory();
    if (home.empty()) return home;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string config = (xdg && xdg[0] == '/') ? std::string(xdg) : home + "/.config";
    // A FIFO or a device there is passed over like a missing file.
    const int fd = plat::OpenRegularForRead((config + "/user-dirs.dirs").c_str());
    // When fdopen fails the descriptor is closed here; after success, fclose closes both.
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fd >= 0 && !f) close(fd);
    if (f) {
        char line[1024];
        std::string found;
        // Every line is read and the last valid match wins, since found is overwritten each time.
        while (std::fgets(line, sizeof line, f)) {
            const char* key = "XDG_DOCUMENTS_DIR=\"";
            if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
            std::string value(line + std::strlen(key));
            size_t quote = value.find('"');
            if (quote == std::string::npos) continue;
            value.resize(quote);
            // $HOME is expanded only as a whole segment: $HOME/Docs gives home + /Docs, bare $HOME
            // gives home, and $HOMEX is neither expanded nor absolute, so it is ignored.
            if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) found = home + value.substr(5);
            else if (!value.empty() && value[0] == '/') found = value;
        }
        std::fclose(f);
        if (!found.empty()) return found;
    }
    return home + "/Documents";
}

// The first absolute entry of XDG_DATA_DIRS, else its default.
std::string CommonDataFolder() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    if (dirs) {
        std::string all(dirs);
        size_t pos = 0;
        // Walks colon-separated entries; <= lets an empty last entry be visited before pos passes
        // the end. For rel:/usr/share/:/opt, rel is skipped as relative and /usr/share/ is
        // returned as /usr/share.
        while (pos <= all.size()) {
            size_t end = all.find(':', pos);
            if (end == std::string::npos) end = all.size();
            std::string entry = all.substr(pos, end - pos);
            if (!entry.empty() && entry[0] == '/') {
                while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
                return entry;
            }
            pos = end + 1;
        }
    }
    return "/usr/local/share";
}

// ---- Locale ----------------------------------------------------------------

struct LanguageRow {
    const char* code;  // ISO 639 code
    uint16_t primary;  // primary language identifier
};

// Looked up by language code alone; nb, nn and no all give primary 0x14, and LangIdFromLocale adds
// 0x0400 (sublanguage 1).
const LanguageRow kLanguages[] = {
    {"en", 0x09}, {"ja", 0x11}, {"de", 0x07}, {"fr", 0x0C}, {"es", 0x0A}, {"pt", 0x16}, {"ru", 0x19},
    {"ko", 0x12}, {"it", 0x10}, {"nl", 0x13}, {"fi", 0x0B}, {"sv", 0x1D}, {"nb", 0x14}, {"nn", 0x14},
    {"no", 0x14}, {"da", 0x06}, {"pl", 0x15}, {"zh", 0x04}, {"tr", 0x1F}, {"ar", 0x01}, {"bg", 0x02},
    {"ca", 0x03}, {"cs", 0x05}, {"el", 0x08}, {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"ro", 0x18},
    {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"th", 0x1E}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23},
    {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"vi", 0x2A}, {"hi", 0x39}, {"ms", 0x3E},
};

// Sublanguages that differ from 1 (the language's main country).
struct SublanguageRow {
    const char* locale;  // language_TERRITORY
    uint16_t langId;
};

// Matched by exact language_TERRITORY; each value has the sublanguage above the 10-bit primary,
// e.g. en_GB 0x0809 is sublanguage 2, primary 0x09.
const SublanguageRow kSublanguages[] = {
    {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809},
    {"pt_PT", 0x0816}, {"pt_BR", 0x0416}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"fr_BE", 0x080C},
    {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"es_MX", 0x080A}, {"nl_BE", 0x0813}, {"nn_NO", 0x0814},
    {"zh_CN", 0x0804}, {"zh_SG", 0x1004},
    // Traditional-script Chinese locales name the traditional language itself.
    {"zh_TW", 0x7C04}, {"zh_HK", 0x7C04}, {"zh_MO", 0x7C04},
};

struct GeoRow {
    const char* territory;  // ISO 3166 alpha-2
    int32_t geoId;
};

// The Europe and Oceania rows also define those two regions.
const GeoRow kGeoEurope[] = {
    {"AZ", 5}, {"AL", 6}, {"AM", 7}, {"AD", 8}, {"AT", 14}, {"BE", 21}, {"BA", 25}, {"BY", 29}, {"BG", 35},
    {"CY", 59}, {"DK", 61}, {"IE", 68}, {"EE", 70}, {"CZ", 75}, {"FI", 77}, {"FR", 84}, {"GE", 88},
    {"DE", 94}, {"GR", 98}, {"HR", 108}, {"HU", 109}, {"IS", 110}, {"IT", 118}, {"KZ", 137}, {"LV", 140},
    {"LT", 141}, {"SK", 143}, {"LI", 145}, {"LU", 147}, {"MD", 152}, {"MC", 158}, {"MT", 163}, {"NL", 176},
    {"NO", 177}, {"PL", 191}, {"PT", 193}, {"RO", 200}, {"RU", 203}, {"SI", 212}, {"SM", 214}, {"ES", 217},
    {"SE", 221}, {"CH", 223}, {"TR", 235}, {"UA", 241}, {"GB", 242}, {"VA", 253}, {"ME", 270}, {"RS", 271},
    {"MK", 19618},
};

const GeoRow kGeoOceania[] = {
    {"AS", 10}, {"AU", 12}, {"SB", 30}, {"FJ", 78}, {"FM", 80}, {"KI", 133}, {"VU", 174}, {"NR", 180},
    {"NZ", 183}, {"PG", 194}, {"PW", 195}, {"MH", 199}, {"TO", 231}, {"TV", 236}, {"WS", 259}, {"CK", 312},
    {"PF", 318}, {"GU", 322}, {"NC", 334}, {"NU", 335}, {"NF", 336}, {"MP", 337}, {"PN", 339}, {"TK", 347},
};

// Searched first by GeoIdFromLocale; RegionFromGeoId names only some of these ids, so CA (39) ends
// up as kRegionNone.
const GeoRow kGeoOther[] = {
    {"JP", 122}, {"CN", 45}, {"KR", 134}, {"HK", 104}, {"TW", 237}, {"US", 244}, {"UM", 161832256},
    {"CA", 39}, {"MX", 166}, {"BR", 32}, {"AR", 11}, {"CL", 46}, {"CO", 51}, {"PE", 187}, {"IN", 113},
    {"ID", 111}, {"MY", 167}, {"SG", 215}, {"TH", 227}, {"VN", 251}, {"PH", 201}, {"IL", 117}, {"EG", 67},
    {"SA", 205}, {"AE", 224}, {"ZA", 209}, {"MO", 151},
};

// Splits "language_TERRITORY.codeset@modifier".
void SplitLocale(const char* locale, std::string* language, std::string* territory) {
    language->clear();
    territory->clear();
    if (!locale) return;
    // The language runs up to the first _, ., @ or -; a territory follows only after _ or -, up to
    // . or @. de-AT.UTF-8@euro gives de and AT.
    const char* p = locale;
    while (*p && *p != '_' && *p != '.' && *p != '@' && *p != '-') *language += *p++;
    if (*p == '_' || *p == '-') {
        ++p;
        while (*p && *p != '.' && *p != '@') *territory += *p++;
    }
    // ASCII case is normalised for the lookups: en_gb becomes en and GB.
    for (char& c : *language) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (char& c : *territory) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
}

bool IsPlainLocale(const char* locale) {
    // Null, empty, C, POSIX and any C.codeset count as plain: C.UTF-8 is plain, en_US.UTF-8 is
    // not.
    return !locale || !*locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0 ||
           std::strncmp(locale, "C.", 2) == 0;
}

}  // namespace

// ---- Code tables ------------------------------------------------------------

uint32_t LanguageFromLangId(uint32_t langId) {
    // Tested before masking, since its low bits 0x04 would otherwise give Simplified Chinese.
    if (langId == 0x7C04) return kLanguageChineseTraditional;
    // Only the low 10 bits decide: 0x0809 and 0x0409 both give kLanguageEnglish; a primary without
    // a case, such as 0x7F, gives kLanguageOther.
    switch (langId & 0x3FF) {
    case 0x09: return kLanguageEnglish;
    case 0x11: return kLanguageJapanese;
    case 0x07: return kLanguageGerman;
    case 0x0C: return kLanguageFrench;
    case 0x0A: return kLanguageSpanish;
    case 0x16: return kLanguagePortuguese;
    case 0x19: return kLanguageRussian;
    case 0x12: return kLanguageKorean;
    case 0x10: return kLanguageItalian;
    case 0x13: return kLanguageDutch;
    case 0x0B: return kLanguageFinnish;
    case 0x1D: return kLanguageSwedish;
    case 0x14: return kLanguageNorwegian;
    case 0x06: return kLanguageDanish;
    case 0x15: return kLanguagePolish;
    case 0x04: return kLanguageChineseSimplified;
    default: return kLanguageOther;
    }
}

uint32_t RegionFromGeoId(int32_t geoId) {
    // Single-region ids come first, then the Europe and Oceania tables; anything else,
    // kGeoIdNotAvailable included, is kRegionNone.
    switch (geoId) {
    case 122: return kRegionJapan;
    case 45: return kRegionChina;
    case 134: return kRegionKorea;
    case 104:
    case 237: return kRegionHongKongTaiwan;
    case 244:
    case 161832256: return kRegionUnitedStates;
    default: break;
    }
    for (const GeoRow& row : kGeoEurope)
        if (row.geoId == geoId) return kRegionEurope;
    for (const GeoRow& row : kGeoOceania)
        if (row.geoId == geoId) return kRegionOceania;
    return kRegionNone;
}

uint32_t LangIdFromLocale(const char* locale) {
    if (IsPlainLocale(locale)) return 0x0409;
    std::string language, territory;
    SplitLocale(locale, &language, &territory);
    // Sublanguage rows need the exact key: fr_CA.UTF-8 gives 0x0C0C, while fr_LU falls to the
    // language table for 0x040C. The territory is upper-cased, so zh_Hant_TW reaches the HANT
    // check and gives 0x7C04.
    std::string key = language + "_" + territory;
    for (const SublanguageRow& row : kSublanguages)
        if (key == row.locale) return row.langId;
    // "zh_Hant..." style script names
    if (language == "zh" && territory.rfind("HANT", 0) == 0) return 0x7C04;
    for (const LanguageRow& row : kLanguages)
        if (language == row.code) return uint32_t(0x0400 | row.primary);
    return 0x007F;
}

int32_t GeoIdFromLocale(const char* locale) {
    if (IsPlainLocale(locale)) return kGeoIdNotAvailable;
    std::string language, territory;
    SplitLocale(locale, &language, &territory);
    // The territory alone decides, so en_JP and ja_JP both give 122, and a locale without a
    // territory gives kGeoIdNotAvailable.
    for (const GeoRow& row : kGeoOther)
        if (territory == row.territory) return row.geoId;
    for (const GeoRow& row : kGeoEurope)
        if (territory == row.territory) return row.geoId;
    for (const GeoRow& row : kGeoOceania)
        if (territory == row.territory) return row.geoId;
    return kGeoIdNotAvailable;
}

fString GetUserLocaleName() {
    const char* effective = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            effective = v;
            break;
        }
    }
    const char* list = std::getenv("LANGUAGE");
    // LANGUAGE counts only when the effective locale is set and not plain, and only its first
    // entry: de_DE:en gives de_DE; a leading colon gives n = 0.
    if (list && *list && !IsPlainLocale(effective)) {
        const char* end = std::strchr(list, ':');
        uint32_t n = end ? uint32_t(end - list) : uint32_t(std::strlen(list));
        if (n > 0) return fString::FromBuffer(list, n);
    }
    return fString(effective ? effective : "");
}

// ---- fSystemInfo ------------------------------------------------------------

bool fSystemInfo::Create(const fString& source) {
    // Only the call that takes the count from 0 to 1 builds; later calls report that build. After
    // a failed first Create the count stays 1, so later Creates return false until Destroys bring
    // it back to 0.
    if (++g_refs != 1) return g_instance != nullptr;
    fFileSystem::Init();  // counts a reference whether or not it succeeds
    g_fileSystemRef = true;
    fSystemInfo* info = new (std::nothrow) fSystemInfo();
    if (!info) return false;
    info->m_source = source;
    g_instance = info;
    // Run starts in state 0, so Detect runs once; its outcome does not affect Create's return
    // value.
    info->Run();
    return true;
}

// The application without a source string uses this one; it detects all
// the same, since the save store and the language choice need the folders
// and the language whatever the source.
bool fSystemInfo::CreateEmpty() { return Create(fString()); }

void fSystemInfo::Destroy() {
    if (--g_refs != 0) return;
    delete g_instance;
    g_instance = nullptr;
    if (g_fileSystemRef) fFileSystem::Release();
    g_fileSystemRef = false;
}

fSystemInfo* fSystemInfo::Get() { return g_instance; }
int32_t fSystemInfo::GetReferenceCount() { return g_refs; }

uint32_t fSystemInfo::GetLanguage() const { return LanguageFromLangId(m_uiLanguage); }
uint32_t fSystemInfo::GetRegion() const { return RegionFromGeoId(m_geoId); }

// State 4 is set first and becomes 5, with result 2, when a folder comes back empty; language and
// location are filled either way.
uint32_t fSystemInfo::Detect() {
    m_state = 4;
    uint32_t result = 0;
    std::string documents = DocumentsFolder();
    if (!documents.empty()) {
        m_documents = documents.c_str();
    } else {
        m_state = 5;
        result = 2;
    }
    std::string common = CommonDataFolder();
    if (!common.empty()) {
        m_commonData = common.c_str();
    } else {
        m_state = 5;
        result = 2;
    }
    fString locale = GetUserLocaleName();
    // Both lookups use the same name: de_AT gives 0x0C07 and 14, hence kLanguageGerman and
    // kRegionEurope.
    m_uiLanguage = LangIdFromLocale(locale.CStr()) & 0xFFFF;
    m_geoId = GeoIdFromLocale(locale.CStr());
    m_result = result;
    return result;
}

uint32_t fSystemInfo::Step() {
    switch (m_state) {
    case 0: return Detect();
    case 2: m_result &= ~1u; return 0;
    default: return 0;  // states no step of this platform enters
    }
}

int32_t fSystemInfo::Run() {
    if (m_state == 4) return m_state;
    while (m_state != 5) {
        const int32_t before = m_state;
        const uint32_t result = Step();
        // Stops on a non-zero result, on state 3 or 4, or when a step leaves the state unchanged,
        // so an unhandled state cannot loop forever.
        if (result != 0 || m_state == 3 || m_state == 4 || m_state == before) break;
    }
    return m_state;
}
