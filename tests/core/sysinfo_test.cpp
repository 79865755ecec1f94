/*
 * Tests the system-info layer in two parts: table functions that turn a language id, a geographic
 * id or a locale string into the kit's language and region codes, and the reference-counted
 * fSystemInfo singleton. The fixture points HOME and the XDG variables at a fresh temporary
 * directory and fixes the locale variables, so the detected documents folder, common data folder
 * and language come only from the test's environment. Create and CreateEmpty add to a shared
 * count, and an instance is built only when the count goes from 0 to 1. By the time either
 * returns, detection has finished, and TearDown destroys until the count is zero so no instance
 * leaks into the next test.
 */
#include "core/sysinfo/fSystemInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(SystemInfoTables, LanguageFromLangId) {
    const struct {
        uint32_t langId;
        uint32_t code;
    } rows[] = {
        {0x0409, kLanguageEnglish},   {0x0809, kLanguageEnglish},    {0x0404, kLanguageChineseSimplified},
        {0x7C04, kLanguageChineseTraditional}, {0x0416, kLanguagePortuguese}, {0x041F, kLanguageOther},
        {0x0411, kLanguageJapanese},  {0x0407, kLanguageGerman},     {0x0414, kLanguageNorwegian},
        {0x0406, kLanguageDanish},    {0x0415, kLanguagePolish},     {0xFFFFFFFF, kLanguageOther},
    };
    // The hex id goes into the failure message so a failing row names itself; the all-ones id
    // checks that an id outside the table falls back to kLanguageOther.
    for (const auto& row : rows) EXPECT_EQ(LanguageFromLangId(row.langId), row.code) << std::hex << row.langId;
}

TEST(SystemInfoTables, RegionFromGeoId) {
    const struct {
        int32_t geoId;
        uint32_t region;
    } rows[] = {
        {244, 16}, {161832256, 16}, {122, 1}, {45, 2}, {134, 4}, {104, 8}, {237, 8}, {271, 32},
        {19618, 32}, {94, 32}, {12, 64}, {347, 64}, {272, 0x7FFFFFFF}, {-1, 0x7FFFFFFF}, {0, 0x7FFFFFFF},
    };
    // Region codes are single bits from 1 to 64, and ids not in the table, including negative and
    // zero ones, give 0x7FFFFFFF.
    for (const auto& row : rows) EXPECT_EQ(RegionFromGeoId(row.geoId), row.region) << row.geoId;
}

TEST(SystemInfoTables, Locales) {
    const struct {
        const char* locale;
        uint32_t language;
        uint32_t region;
    } rows[] = {
        {"de_DE.UTF-8", kLanguageGerman, kRegionEurope},
        {"en_US.UTF-8", kLanguageEnglish, kRegionUnitedStates},
        {"en_GB", kLanguageEnglish, kRegionEurope},
        {"en_AU.UTF-8", kLanguageEnglish, kRegionOceania},
        {"ja_JP.eucJP", kLanguageJapanese, kRegionJapan},
        {"pt_BR.UTF-8", kLanguagePortuguese, kRegionNone},
        {"zh_CN.UTF-8", kLanguageChineseSimplified, kRegionChina},
        {"zh_TW.UTF-8", kLanguageChineseTraditional, kRegionHongKongTaiwan},
        {"ko_KR.UTF-8", kLanguageKorean, kRegionKorea},
        {"nb_NO.UTF-8", kLanguageNorwegian, kRegionEurope},
        {"sr_RS@latin", kLanguageOther, kRegionEurope},
        {"fr", kLanguageFrench, kRegionNone},
        {"C", kLanguageEnglish, kRegionNone},
        {"", kLanguageEnglish, kRegionNone},
        {"tr_TR.UTF-8", kLanguageOther, kRegionEurope},
    };
    for (const auto& row : rows) {
        // Each locale goes through both steps, string to id and id to code, so the paired
        // functions are checked together; the country part decides the region, and for zh it also
        // picks simplified or traditional, while C and the empty string fall back to English with
        // no region.
        EXPECT_EQ(LanguageFromLangId(LangIdFromLocale(row.locale)), row.language) << row.locale;
        EXPECT_EQ(RegionFromGeoId(GeoIdFromLocale(row.locale)), row.region) << row.locale;
    }
    // The intermediate ids are pinned for one locale, so a change to them is caught even if both
    // tables changed alike.
    EXPECT_EQ(LangIdFromLocale("de_DE.UTF-8"), 0x0407u);
    EXPECT_EQ(GeoIdFromLocale("de_DE.UTF-8"), 94);
}

class SystemInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so dir must be a writable array, not a string
        // literal.
        char dir[] = "/tmp/fe_sysinfo_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_home = dir;
        setenv("HOME", dir, 1);
        // The cfg folder does not exist yet; only UserDirsAndLocalePrecedence creates it with a
        // user-dirs.dirs file.
        setenv("XDG_CONFIG_HOME", (m_home + "/cfg").c_str(), 1);
        // The first entry is relative and the second ends in a slash; DetectsFoldersAndLanguage
        // expects /opt/share, so the relative entry is skipped and the trailing slash dropped.
        setenv("XDG_DATA_DIRS", "relative:/opt/share/:/usr/share", 1);
        unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        // The variables that outrank LANG are cleared, so by default the language comes from LANG
        // alone.
        setenv("LANG", "de_DE.UTF-8", 1);
    }
    // Destroy is called in a loop because a test may leave several counted creates behind, as
    // EmptyInstanceDetectsToo does; the unlink and rmdir calls then fail harmlessly in tests that
    // never made cfg.
    void TearDown() override {
        while (fSystemInfo::GetReferenceCount() > 0) fSystemInfo::Destroy();
        unlink((m_home + "/cfg/user-dirs.dirs").c_str());
        rmdir((m_home + "/cfg").c_str());
        rmdir(m_home.c_str());
    }
    std::string m_home;
};

TEST_F(SystemInfoTest, DetectsFoldersAndLanguage) {
    ASSERT_TRUE(fSystemInfo::Create(fString("src")));
    fSystemInfo* info = fSystemInfo::Get();
    ASSERT_NE(info, nullptr);
    // State 4 with result 0 is what a finished detection reports, and Run on such an instance
    // returns the same state.
    EXPECT_EQ(info->GetState(), 4);
    EXPECT_EQ(info->GetResult(), 0u);
    EXPECT_STREQ(info->GetSource().CStr(), "src");
    EXPECT_EQ(std::string(info->GetDocumentsPath().CStr()), m_home + "/Documents");
    EXPECT_STREQ(info->GetCommonDataPath().CStr(), "/opt/share");
    EXPECT_EQ(info->GetLanguage(), kLanguageGerman);
    EXPECT_EQ(info->GetRegion(), kRegionEurope);
    EXPECT_EQ(info->Run(), 4);  // detected already

    // A second Create only counts.
    setenv("LANG", "ja_JP.UTF-8", 1);
    // LANG was changed first, so the still-German language afterwards proves the second Create
    // reused the existing instance.
    EXPECT_TRUE(fSystemInfo::Create(fString("other")));
    EXPECT_EQ(fSystemInfo::Get(), info);
    EXPECT_EQ(fSystemInfo::GetReferenceCount(), 2);
    EXPECT_EQ(info->GetLanguage(), kLanguageGerman);
    fSystemInfo::Destroy();
    EXPECT_EQ(fSystemInfo::Get(), info);
    fSystemInfo::Destroy();
    EXPECT_EQ(fSystemInfo::Get(), nullptr);
    fSystemInfo::Destroy();  // without a Create: the count goes below zero, nothing freed
    EXPECT_EQ(fSystemInfo::GetReferenceCount(), -1);
    EXPECT_FALSE(fSystemInfo::Create(fString()));  // back to 0: counts, makes nothing
    EXPECT_EQ(fSystemInfo::Get(), nullptr);
    // Only this Create, taking the count from 0 to 1, builds a new instance, and it reads the
    // Japanese LANG set earlier.
    EXPECT_TRUE(fSystemInfo::Create(fString()));
    ASSERT_NE(fSystemInfo::Get(), nullptr);
    EXPECT_EQ(fSystemInfo::Get()->GetLanguage(), kLanguageJapanese);
}

TEST_F(SystemInfoTest, UserDirsAndLocalePrecedence) {
    // The documents entry uses $HOME, which detection must expand to the test's home.
    mkdir((m_home + "/cfg").c_str(), 0700);
    FILE* f = std::fopen((m_home + "/cfg/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", f);
    std::fclose(f);
    // LANGUAGE outranks LC_MESSAGES here, and only the first entry of its colon list counts,
    // giving Italian.
    setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    setenv("LANGUAGE", "it_IT:en", 1);
    ASSERT_TRUE(fSystemInfo::Create(fString()));
    fSystemInfo* info = fSystemInfo::Get();
    EXPECT_EQ(std::string(info->GetDocumentsPath().CStr()), m_home + "/Dokumente");
    EXPECT_EQ(info->GetLanguage(), kLanguageItalian);
    fSystemInfo::Destroy();

    unsetenv("LANGUAGE");
    setenv("LC_ALL", "C", 1);  // LC_ALL wins over LC_MESSAGES
    ASSERT_TRUE(fSystemInfo::Create(fString()));
    EXPECT_EQ(fSystemInfo::Get()->GetLanguage(), kLanguageEnglish);
    // With LC_ALL set to C the language falls back to English and no region is found.
    EXPECT_EQ(fSystemInfo::Get()->GetRegion(), kRegionNone);
}

TEST_F(SystemInfoTest, EmptyInstanceDetectsToo) {
    // What the application makes without a source string: the save store
    // and the language choice still need the folders and the language.
    ASSERT_TRUE(fSystemInfo::CreateEmpty());
    fSystemInfo* info = fSystemInfo::Get();
    // CreateEmpty runs the same detection as Create; only the source string stays empty.
    EXPECT_EQ(info->GetState(), 4);
    EXPECT_TRUE(info->GetSource().IsEmpty());
    EXPECT_EQ(std::string(info->GetDocumentsPath().CStr()), m_home + "/Documents");
    EXPECT_EQ(info->GetLanguage(), kLanguageGerman);
    EXPECT_TRUE(fSystemInfo::CreateEmpty());  // counted
    // TearDown then needs two Destroy calls, which its loop supplies.
    EXPECT_EQ(fSystemInfo::GetReferenceCount(), 2);
}

}  // namespace
