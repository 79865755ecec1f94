// What the program needs to know of the user's machine, gathered once at
// start-up: the documents folder, the common application-data folder, the
// user-interface language and the user's location, turned into the kit's
// language and region codes.
//
// On this platform the folders come from the XDG folders (user-dirs.dirs
// for documents, the first of XDG_DATA_DIRS for common data); the language
// and location come from the locale environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), expressed as the language and location identifiers
// that the code tables below are written for.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

enum fSystemLanguage : uint32_t {
    kLanguageEnglish = 0,
    kLanguageJapanese = 1,
    kLanguageGerman = 2,
    kLanguageFrench = 3,
    kLanguageSpanish = 4,
    kLanguagePortuguese = 5,
    kLanguageRussian = 6,
    kLanguageKorean = 7,
    kLanguageItalian = 8,
    kLanguageDutch = 9,
    kLanguageFinnish = 10,
    kLanguageSwedish = 11,
    kLanguageNorwegian = 12,
    kLanguageDanish = 13,
    kLanguagePolish = 14,
    kLanguageChineseSimplified = 15,
    kLanguageChineseTraditional = 16,
    kLanguageOther = 17,
};

// Region codes (one value each, not bits).
enum : uint32_t {
    kRegionJapan = 1,
    kRegionChina = 2,
    kRegionKorea = 4,
    kRegionHongKongTaiwan = 8,
    kRegionUnitedStates = 16,
    kRegionEurope = 32,
    kRegionOceania = 64,
    kRegionNone = 0x7FFFFFFF,
};

// Location identifier of an unknown location.
constexpr int32_t kGeoIdNotAvailable = -1;

class fSystemInfo {
public:
    // Module life, reference counted: the first Create (or CreateEmpty,
    // which is Create without a source string) takes a file-system
    // reference, makes the instance and runs the detection. Later calls
    // only count. False when the instance could not be made.
    static bool Create(const fString& source);
    static bool CreateEmpty();
    // Drops one reference; the last frees the instance and the file-system
    // reference. A Destroy without a Create drives the count below zero and
    // frees nothing.
    static void Destroy();
    static fSystemInfo* Get();
    static int32_t GetReferenceCount();

    int32_t GetState() const { return m_state; }
    uint32_t GetResult() const { return m_result; }
    const fString& GetSource() const { return m_source; }
    const fString& GetDocumentsPath() const { return m_documents; }
    const fString& GetCommonDataPath() const { return m_commonData; }
    uint32_t GetUILanguage() const { return m_uiLanguage; }
    int32_t GetGeoId() const { return m_geoId; }
    uint32_t GetLanguage() const;
    uint32_t GetRegion() const;

    // Steps the state machine (state 0 detects, ending in 4 or 5); returns
    // the state reached.
    int32_t Run();

private:
    fSystemInfo() = default;
    uint32_t Step();
    uint32_t Detect();

    fString  m_reserved;
    fString  m_source;
    fString  m_documents;
    fString  m_commonData;
    int32_t  m_state = 0;
    uint32_t m_result = 0;
    uint32_t m_uiLanguage = 0xFFFFFFFF;
    int32_t  m_geoId = 0;
};

uint32_t LanguageFromLangId(uint32_t langId);
uint32_t RegionFromGeoId(int32_t geoId);

// The locale's language as a language identifier (primary language in the
// low 10 bits, sublanguage above); English (United States) for an empty,
// "C" or "POSIX" locale, 0x7F (invariant) for an unknown language.
uint32_t LangIdFromLocale(const char* locale);
// The locale's territory as a location identifier, or kGeoIdNotAvailable.
int32_t GeoIdFromLocale(const char* locale);
// The locale that names the user's interface language: the first entry of
// LANGUAGE unless the locale is "C"/"POSIX", else LC_ALL, LC_MESSAGES, LANG.
fString GetUserLocaleName();
