// Language selection: the system language from the locale environment,
// language.txt in the start-up folder, look-ups by id and name, the fallback
// entry, and lists composed by the game.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

#include "services/language/Language.h"
#include "services/support/ServicesFixture.h"

namespace {

class LanguageTest : public testsupport::ServicesTest {
protected:
    void SetUp() override {
        testsupport::ServicesTest::SetUp();
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
        const LanguageEntry* all[kLanguageEntryCount];
        for (uint32_t i = 0; i < kLanguageEntryCount; ++i) all[i] = &kLanguageEntries[i];
        ASSERT_TRUE(Language::GetList().Compose(all, kLanguageEntryCount));
    }
    // Composes the game's list: seven of the built-in entries.
    void ComposeGameList() {
        const LanguageEntry* e = kLanguageEntries;
        const LanguageEntry* game[] = {&e[0], &e[1], &e[4], &e[2], &e[3], &e[6], &e[7]};
        ASSERT_TRUE(Language::GetList().Compose(game, 7));
    }
    std::string SelectWith(const char* locale, const char* file) {
        setenv("LANG", locale, 1);
        std::filesystem::remove(File("language.txt"));
        if (file) Write("language.txt", file);
        Language::SelectAtStartup();
        return Language::GetCurrent().name;
    }
};

TEST_F(LanguageTest, StartupChoice) {
    const std::string longFile = std::string(249, ' ') + "German" + "y";  // byte 256 is the 'y'
    const struct {
        const char* locale;
        const char* file;  // null: no language.txt
        const char* expected;
    } rows[] = {
        {"fr_FR.UTF-8", nullptr, "French"},
        {"pt_BR.UTF-8", nullptr, "English"},  // no entry has Portuguese's id: the first entry
        {"ru_RU.UTF-8", nullptr, "English"},
        {"ja_JP.UTF-8", nullptr, "Japanese"},
        {"zh_CN.UTF-8", nullptr, "Chinese"},
        {"nl_NL.UTF-8", nullptr, "Dutch"},
        {"de_DE.UTF-8", "", "German"},
        {"en_US.UTF-8", "\r\nGerman\r\n", "German"},
        {"es_ES.UTF-8", "Ger-man", "Spanish"},  // the code "Ger" names nothing
        {"fr_FR.UTF-8", "eNGLISH", "English"},
        {"C", "  italian is spoken", "Italian"},
        {"en_US.UTF-8", longFile.c_str(), "German"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SelectWith(row.locale, row.file), row.expected) << row.locale << " / " << (row.file ? row.file : "-");
}

TEST_F(LanguageTest, ReadLanguageFile) {
    const struct {
        std::string file;
        std::string code;
    } rows[] = {
        {"Ger-man", "Ger"},
        {"\t\r\n  French  \r\n", "French"},
        {"", ""},
        {"-German", ""},
        {std::string(300, 'a'), std::string(255, 'a')},
        {std::string(254, ' ') + "Dutch", "D"},
    };
    for (const auto& row : rows) {
        Write("language.txt", row.file);
        EXPECT_EQ(Language::ReadLanguageFile().CStr(), row.code) << row.file;
    }
    std::filesystem::remove(File("language.txt"));
    EXPECT_TRUE(Language::ReadLanguageFile().IsEmpty());
}

TEST_F(LanguageTest, GameListLimitsTheChoice) {
    ComposeGameList();
    EXPECT_EQ(SelectWith("en_US.UTF-8", "Dutch"), "English");  // not offered by the game
    EXPECT_EQ(SelectWith("nl_NL.UTF-8", nullptr), "English");
    EXPECT_EQ(Language::GetList().current, 0);
    EXPECT_EQ(SelectWith("it_IT.UTF-8", nullptr), "Italian");
    EXPECT_EQ(Language::GetList().current, 2);
}

TEST_F(LanguageTest, LookupsAndFallback) {
    const LanguageEntry twin = {9, 1, "Twin", 1};
    const LanguageEntry* list[] = {&kLanguageEntries[1], &kLanguageEntries[0], &twin, &kLanguageEntries[0]};
    LanguageList& languages = Language::GetList();
    ASSERT_TRUE(languages.Compose(list, 4));
    EXPECT_EQ(languages.current, -1);
    EXPECT_STREQ(Language::GetCurrent().name, "");
    EXPECT_EQ(Language::GetCurrent().id, 0xFFFFFFFFu);

    Language::SetCurrentById(1);  // the last entry with the id
    EXPECT_EQ(languages.current, 3);
    Language::SetCurrentById(42);
    EXPECT_EQ(languages.current, 3);
    Language::SetCurrentByName("ENGLISH");  // the first entry with the name
    EXPECT_EQ(languages.current, 1);
    Language::SetCurrentByName("Klingon");
    EXPECT_EQ(languages.current, 1);
    EXPECT_EQ(Language::GetDefaultSubtitles(), 0);  // the first entry with id 1

    const LanguageEntry* onlyTwin[] = {&twin};
    ASSERT_TRUE(languages.Compose(onlyTwin, 1));
    EXPECT_EQ(Language::GetDefaultSubtitles(), 1);
    languages.current = 1;
    EXPECT_EQ(Language::GetCurrent().number, 0xFFFFFFFFu);
    const LanguageEntry* none[] = {nullptr};
    ASSERT_TRUE(languages.Compose(none, 0));
    EXPECT_EQ(Language::GetDefaultSubtitles(), 0);
    EXPECT_FALSE(languages.Compose(list, LanguageList::kCapacity + 1));
}

TEST(TrimBlanksTest, Rows) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{" \t\r\nab c\n\r\t ", "ab c"}, {"   ", ""}, {"", ""}, {"\vx\v", "\vx\v"}, {"x", "x"}};
    for (const auto& row : rows) EXPECT_STREQ(TrimBlanks(fString(row.in)).CStr(), row.out) << row.in;
}

}  // namespace
