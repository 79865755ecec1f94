// Post-effect override records, the platform profile table and the
// language list built from it.
#include <gtest/gtest.h>

#include <string>

#include "game/lang/PlatformProfile.h"
#include "game/post/PostEffectOverrides.h"

namespace {

// The default constructor gives a disabled record, while true gives the enabled preset. Set always
// enables the record: a null tint clears hasTint and the colour, and value4NotNegative is set for
// 0 and cleared for negative values.
TEST(PostEffectOverrides, BloomDefaultsAndSetter) {
    BloomOverride off;
    EXPECT_EQ(off.enabled, 0);
    EXPECT_FLOAT_EQ(off.value1, 1.0f);
    EXPECT_FLOAT_EQ(off.value2, 0.0f);
    BloomOverride on(true);
    EXPECT_EQ(on.enabled, 1);
    EXPECT_FLOAT_EQ(on.value1, 0.45f);
    EXPECT_FLOAT_EQ(on.value2, 0.2f);
    EXPECT_EQ(on.count1, 3);
    EXPECT_EQ(on.count3, 4);
    EXPECT_FLOAT_EQ(on.values10to19[1], 1.75f);

    // Without a tint: no tint and colour 0; a negative value 4 clears its flag.
    off.Set(0.45f, 0.2f, 2.0f, -1.0f, 1.0f, nullptr, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19);
    EXPECT_EQ(off.enabled, 1);
    EXPECT_EQ(off.hasTint, 0);
    EXPECT_EQ(off.tint.value, 0u);
    EXPECT_EQ(off.value4NotNegative, 0);
    EXPECT_FLOAT_EQ(off.value3, 2.0f);
    EXPECT_EQ(off.count1, 7);
    EXPECT_EQ(off.count2, 8);
    EXPECT_EQ(off.count3, 9);
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(off.values10to19[i], 10.0f + i);

    const f3dColour tint = {0x11223344u};
    off.Set(1, 2, 3, 0.0f, 5, &tint, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(off.hasTint, 1);
    EXPECT_EQ(off.tint.value, 0x11223344u);
    EXPECT_EQ(off.value4NotNegative, 1);
}

// When Set receives a negative value4 (-4), it stores value3 (3) in its place. A null colour keeps
// the previous colour.
TEST(PostEffectOverrides, FogStoresValueThreeForANegativeValueFour) {
    FogOverride on(true), off(false);
    EXPECT_EQ(on.colour.value, f3dColour::FromRGBA(0.5f, 0.5f, 0.5f, 1.0f).value);
    EXPECT_FLOAT_EQ(on.value2, 0.85f);
    EXPECT_EQ(on.mode, 3);
    EXPECT_FLOAT_EQ(off.value2, 0.99f);
    EXPECT_EQ(off.mode, 0);

    const f3dColour c = {0xFF102030u};
    off.Set(&c, 1, 2, 3, -4, 5, 6, 2);
    EXPECT_EQ(off.enabled, 1);
    EXPECT_EQ(off.colour.value, c.value);
    EXPECT_FLOAT_EQ(off.value3, 3.0f);
    EXPECT_FLOAT_EQ(off.value4, 3.0f);
    EXPECT_EQ(off.mode, 2);
    off.Set(nullptr, 1, 2, 3, 0.0f, 5, 6, 2);
    EXPECT_FLOAT_EQ(off.value4, 0.0f);
    EXPECT_EQ(off.colour.value, c.value);
}

// A non-null final pointer sets integer3, while a null one leaves the previous 5 in place.
// WaterFogOverride's Set enables the record and stores its second and third arguments as word1 and
// word2.
TEST(PostEffectOverrides, DepthOfFieldAndWaterFog) {
    DOFOverride d(true);
    EXPECT_EQ(d.changed, 1);
    EXPECT_FLOAT_EQ(d.farEnd, 800.0f);
    const int32_t three = 5;
    d.Set(false, false, 1, 2, 3, 4, 5, 6, 7, &three);
    EXPECT_EQ(d.enabled, 0);
    EXPECT_EQ(d.changed, 0);
    EXPECT_FLOAT_EQ(d.nearEnd, 6.0f);
    EXPECT_EQ(d.integer3, 5);
    d.Set(true, true, 1, 2, 3, 4, 5, 6, 7, nullptr);
    EXPECT_EQ(d.integer3, 5);

    WaterFogOverride w;
    EXPECT_EQ(w.enabled, 0);
    w.Set(99, 231, 255, f3dColour{7});
    EXPECT_EQ(w.enabled, 1);
    EXPECT_EQ(w.word1, 231u);
    EXPECT_EQ(w.word2, 255u);
    EXPECT_EQ(w.colour.value, 7u);
}

// Joins the language names in list order with commas, so a whole list can be compared in one
// check.
std::string Names() {
    const LanguageList& list = Language::GetList();
    std::string s;
    for (uint32_t i = 0; i < list.count; ++i) s += std::string(i ? "," : "") + list.entries[i]->name;
    return s;
}

// Before any Select, the current profile has id 0xFFFFFFFF and an empty name. These first checks
// therefore hold only if no earlier test in the process has selected a profile. Selecting the
// unknown id 409 keeps 408.
TEST(PlatformProfile, SelectKeepsTheCurrentProfileForAnUnknownId) {
    EXPECT_EQ(PlatformProfile::GetCurrent().id, 0xFFFFFFFFu);
    EXPECT_STREQ(PlatformProfile::GetCurrent().name, "");
    PlatformProfile::Select(408);
    EXPECT_EQ(PlatformProfile::GetCurrent().languageSet, 13u);
    EXPECT_STREQ(PlatformProfile::GetCurrent().name, "Unused");
    PlatformProfile::Select(409);
    EXPECT_EQ(PlatformProfile::GetCurrent().id, 408u);
    const struct {
        uint32_t id;
        bool firstEnglish;
    } rows[] = {{400, true}, {403, true}, {404, false}, {407, false}, {408, true}};
    for (const auto& r : rows) {
        PlatformProfile::Select(r.id);
        EXPECT_EQ(PlatformProfile::UsesFirstEnglish(), r.firstEnglish) << r.id;
    }
}

// Profile 408 builds seven languages with FirstEnglish first. Each build resets the current index
// to -1.
TEST(PlatformProfile, LanguageListFromTheProfile) {
    PlatformProfile::Select(408);
    ASSERT_TRUE(GameLanguages::BuildFromProfile());
    EXPECT_EQ(Names(), "English,French,Italian,German,Spanish,Japanese,Chinese");
    EXPECT_EQ(Language::GetList().entries[0], &GameLanguages::FirstEnglish());
    EXPECT_EQ(Language::GetList().current, -1);

    PlatformProfile::Select(407);  // set 11, second English
    ASSERT_TRUE(GameLanguages::BuildFromProfile());
    EXPECT_EQ(Names(), "English,French,Italian,German,Spanish,Dutch");
    EXPECT_EQ(Language::GetList().entries[0], &GameLanguages::SecondEnglish());
    EXPECT_EQ(Language::GetList().entries[5]->id, 6u);
    EXPECT_EQ(Language::GetList().entries[5]->subtitles, 1);

    PlatformProfile::Select(405);  // set 6
    ASSERT_TRUE(GameLanguages::BuildFromProfile());
    EXPECT_EQ(Names(), "French");
    EXPECT_EQ(GameLanguages::Get(8), nullptr);
}

}  // namespace
