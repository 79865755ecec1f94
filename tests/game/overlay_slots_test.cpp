// Game overlay slots, the game resource scope, magic numbers and the small
// shared operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "game/res/GameResources.h"
#include "game/res/MagicNumbers.h"
#include "game/util/GameUtil.h"
#include "services/language/Language.h"
#include "support/GameOverlayFixture.h"

using namespace gametest;

namespace {

// Each test starts with a fresh GameResources object and its root already set. TearDown deletes
// both the object and the ProbeKind, so a test that deletes `res` itself must leave either a new
// object or null behind.
class OverlaySlots : public GameOverlayTest {
protected:
    void SetUp() override {
        GameOverlayTest::SetUp();
        // The localised-twin tests below expect the "_fr" suffix, so they depend on this language
        // being current.
        Language::SetCurrentById(2);  // French: code "fr"
        res = GameResources::Create();
        ASSERT_NE(res, nullptr);
        SetRoot();
        kind = new ProbeKind();
    }
    void TearDown() override {
        delete kind;
        delete res;
    }
    // Builds a handle for the name in the game scope and reports whether it loaded. A name
    // resolves only while an overlay holding it sits in one of the scope's members.
    bool Resolves(const char* name) {
        fResHandle h(fString(name), res->GetScope());
        return h.IsLoaded();
    }
    GameResources* res = nullptr;
    ProbeKind* kind = nullptr;
};

// Deleting the object releases the module reference it took and uninstalls its scope. An overlay
// that someone else still references outlives it.
TEST_F(OverlaySlots, CreationInstallsTheScopeAndDestructionGivesEverythingBack) {
    EXPECT_EQ(GameResources::Get(), res);
    EXPECT_EQ(GetGameResourceScope(), res->GetScope());
    // 26 members are two per slot: slot s uses member 2s for its base overlay and 2s+1 for its
    // localised twin. For example, slot 4 uses member 8 and slot 5 uses members 10 and 11, giving
    // 13 slots numbered 0 to 12.
    EXPECT_EQ(res->GetScope()->GetMemberCount(), 26u);
    EXPECT_STREQ(res->GetPlatformFolder().CStr(), "_Win32\\");
    // The given path is lowercased and prefixed with the platform folder.
    EXPECT_STREQ(PlatformPath("Menus\\Front").CStr(), "_Win32\\menus\\front");

    Write("level", OneSymbol("alpha", Fill(8, 1)));
    Write("menu", OneSymbol("beta", Fill(8, 2)));
    // The count is taken after the fixture's object was made, so deleting that object lowers it by
    // exactly one.
    const int32_t before = GetResModuleRef().count;
    delete res;  // the fixture's object, made before the counts taken here
    res = nullptr;
    EXPECT_EQ(GetResModuleRef().count, before - 1);

    // A second object with loaded slots leaves the count as it found it.
    ModuleStartup(GetResModuleRef(), fRes::Init);
    const int32_t outside = GetResModuleRef().count;
    res = GameResources::Create();
    SetRoot();
    EXPECT_EQ(GetResModuleRef().count, outside + 1);
    ASSERT_TRUE(OverlaySet::Load(3, "level"));
    // The file was written as "menu", so the lookup ignores case, as it does for "Town" and
    // "Level" below.
    ASSERT_TRUE(OverlaySet::Load(4, "MENU"));
    fResOverlayScope* level = res->GetBaseOverlay(3);
    // This extra reference keeps slot 3's base overlay alive after the object is deleted. The
    // check after the deletion expects only this reference to remain.
    level->AddRef();
    EXPECT_TRUE(Resolves("alpha:prb"));
    EXPECT_TRUE(Resolves("beta:prb"));
    delete res;
    res = nullptr;
    EXPECT_EQ(GetResModuleRef().count, outside);
    EXPECT_EQ(GetGameResourceScope(), nullptr);
    EXPECT_EQ(GameResources::Get(), nullptr);
    // The count is read only while the overlay is still present, so an overlay that has already
    // gone shows as 0 and fails the check.
    EXPECT_EQ(level->GetOverlay() ? level->GetRefCount() : 0, 1);  // only the reference taken here
    level->Release();
    EXPECT_EQ(fRes::OverlayCount(), 0u);
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    res = GameResources::Create();  // for TearDown
}

// Loading an empty name fails, yet it still empties the slot, clearing both the base pointer and
// scope member 8.
TEST_F(OverlaySlots, EmptyNameUnloadsTheSlot) {
    Write("level", OneSymbol("alpha", Fill(8, 1)));
    ASSERT_TRUE(OverlaySet::Load(4, "level"));
    EXPECT_NE(res->GetBaseOverlay(4), nullptr);
    EXPECT_EQ(res->GetScope()->GetMember(8), res->GetBaseOverlay(4));
    EXPECT_TRUE(Resolves("alpha:prb"));
    EXPECT_FALSE(OverlaySet::Load(4, ""));
    EXPECT_EQ(res->GetBaseOverlay(4), nullptr);
    EXPECT_EQ(res->GetScope()->GetMember(8), nullptr);
    EXPECT_FALSE(Resolves("alpha:prb"));
    EXPECT_EQ(fRes::OverlayCount(), 0u);
}

// A failed Load also unloads the slot's previous overlay. A twin file is not loaded when its base
// file is missing.
TEST_F(OverlaySlots, MissingBaseFileLoadsNeitherOverlay) {
    Write("level", OneSymbol("alpha", Fill(8, 1)));
    ASSERT_TRUE(OverlaySet::Load(2, "level"));
    Write("gone_fr", OneSymbol("twin", Fill(8, 3)));  // a twin without its base
    EXPECT_FALSE(OverlaySet::Load(2, "gone"));
    EXPECT_EQ(res->GetBaseOverlay(2), nullptr);
    EXPECT_EQ(res->GetLocalisedOverlay(2), nullptr);
    EXPECT_EQ(res->GetScope()->GetMember(4), nullptr);
    EXPECT_EQ(res->GetScope()->GetMember(5), nullptr);
    EXPECT_FALSE(Resolves("alpha:prb"));  // the slot's previous overlay went
    EXPECT_FALSE(Resolves("twin:prb"));
}

// With French current, "Town" loads "town" into member 10 and "town_fr" into member 11, while
// "town_de" is ignored. Unload clears both members.
TEST_F(OverlaySlots, LocalisedTwinFillsTheSecondEntryAndUnloadClearsBoth) {
    Write("town", OneSymbol("alpha", Fill(8, 1)));
    Write("town_fr", OneSymbol("texts", Fill(8, 5)));
    Write("town_de", OneSymbol("other", Fill(8, 9)));
    ASSERT_TRUE(OverlaySet::Load(5, "Town"));
    ASSERT_NE(res->GetLocalisedOverlay(5), nullptr);
    EXPECT_EQ(res->GetScope()->GetMember(10), res->GetBaseOverlay(5));
    EXPECT_EQ(res->GetScope()->GetMember(11), res->GetLocalisedOverlay(5));
    EXPECT_TRUE(Resolves("alpha:prb"));
    EXPECT_TRUE(Resolves("texts:prb"));
    EXPECT_FALSE(Resolves("other:prb"));
    OverlaySet::Unload(5);
    EXPECT_EQ(res->GetBaseOverlay(5), nullptr);
    EXPECT_EQ(res->GetLocalisedOverlay(5), nullptr);
    EXPECT_EQ(res->GetScope()->GetMember(10), nullptr);
    EXPECT_EQ(res->GetScope()->GetMember(11), nullptr);
    EXPECT_FALSE(Resolves("texts:prb"));
}

// Without a root of their own, overlays are found under the platform folder
// of the working folder, and only there.
TEST(PlatformFolder, OverlaysAreFoundUnderThePlatformFolderOfTheWorkingFolder) {
    // No root is set here. Once fFileSystem::Init runs at the working folder, the root, aux and
    // debug directories all become the platform folder, so "top", which sits outside it, is never
    // found.
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.Abs() + "/_Win32");
    ASSERT_TRUE(testsupport::WriteDesc(OneSymbol("alpha", Fill(8, 1)), dir.Abs() + "/_Win32/level"));
    ASSERT_TRUE(testsupport::WriteDesc(OneSymbol("beta", Fill(8, 2)), dir.Abs() + "/top"));
    // The working folder is saved so it can be restored after fFileSystem::Release, leaving later
    // tests unaffected.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Abs());
    ASSERT_TRUE(fFileSystem::Init());  // its base folder is the working folder
    GameResources* res = GameResources::Create();
    ASSERT_NE(res, nullptr);
    for (const fString* d : {&fRes::GetLock()->GetRootDirectory(), &fRes::GetLock()->GetAuxDirectory(),
                             &fRes::GetLock()->GetDebugDirectory()})
        EXPECT_STREQ(d->CStr(), "_Win32\\");
    EXPECT_TRUE(OverlaySet::Load(3, "Level"));
    EXPECT_NE(res->GetBaseOverlay(3), nullptr);
    EXPECT_FALSE(OverlaySet::Load(4, "top"));
    EXPECT_EQ(res->GetBaseOverlay(4), nullptr);
    delete res;
    fFileSystem::Release();
    std::filesystem::current_path(before);
}

// Each row's input is traced through the rule. "b" has no "_fr" file, so the rule falls back to
// "b_en". "c_Win32" matches "c_fr_win32", and the result keeps the caller's case ("c_fr_Win32").
// "d_Win32" has no platform twin, so its suffix is dropped and "d_fr" is found. "e" has no twin at
// all, so it comes back unchanged.
TEST_F(OverlaySlots, LocalisedNameRule) {
    Write("a", OneSymbol("x", Fill(4, 1)));
    Write("a_fr", OneSymbol("x", Fill(4, 1)));
    Write("b_en", OneSymbol("x", Fill(4, 1)));  // only the fallback language
    Write("c_fr_win32", OneSymbol("x", Fill(4, 1)));
    Write("d_fr", OneSymbol("x", Fill(4, 1)));
    struct Row {
        const char* name;
        const char* localised;
    } rows[] = {
        {"a", "a_fr"},
        {"b", "b_en"},
        {"c_Win32", "c_fr_Win32"},  // code placed before the platform part
        {"d_Win32", "d_fr"},        // platform suffix taken off first
        {"e", "e"},                 // no twin
    };
    for (const Row& r : rows) EXPECT_STREQ(OverlaySet::LocalisedName(r.name).CStr(), r.localised) << r.name;
    // Even with no valid current language, "b" still resolves to its "_en" twin.
    Language::GetList().current = 99;  // out of range: the default language
    EXPECT_STREQ(OverlaySet::LocalisedName("b").CStr(), "b_en");
}

// Slot 13 is one past the last slot. Load fails here, and Unload leaves no overlay loaded.
TEST_F(OverlaySlots, SlotOutOfRangeChangesNothing) {
    Write("level", OneSymbol("alpha", Fill(8, 1)));
    EXPECT_FALSE(OverlaySet::Load(13, "level"));
    OverlaySet::Unload(13);
    EXPECT_EQ(fRes::OverlayCount(), 0u);
}

// The lookup ignores case. Unknown, empty and null names all return 0.
TEST(MagicNumbers, CaseInsensitiveLookupAndMissingNames) {
    EXPECT_FLOAT_EQ(GetMagicNumber("audio_minigamemusiclevel"), 0.75f);
    EXPECT_FLOAT_EQ(GetMagicNumber("GUI_BASELIGHTG"), 201.0f);
    EXPECT_FLOAT_EQ(GetMagicNumber("SmallFontSize"), 22.0f);
    EXPECT_FLOAT_EQ(GetMagicNumber("GUI_UserDarkB"), 161.0f);
    EXPECT_EQ(GetMagicNumber("NoSuchNumber"), 0.0f);
    EXPECT_EQ(GetMagicNumber(""), 0.0f);
    EXPECT_EQ(GetMagicNumber(nullptr), 0.0f);
}

// QualifyName with a null kind leaves the qualifier after the colon empty.
TEST(SharedOps, QualifyMemFindAndFrameRate) {
    ProbeKind kind;
    EXPECT_STREQ(QualifyNameC(&kind, "grass").CStr(), "grass:prb");
    EXPECT_STREQ(QualifyName(nullptr, fString("grass")).CStr(), "grass:");
    void* handle = &kind;
    NullHandleInit(&handle);
    EXPECT_EQ(handle, nullptr);

    const uint8_t bytes[] = {1, 2, 3, 2, 1};
    // MemFindByte searches the index range [start, end) and returns the first match. In
    // {1,2,3,2,1}, searching from 2 for the value 2 finds index 3. The range [2,3) holds only the
    // value 3, so that search fails. An empty range such as [4,4) fails even though bytes[4] is 1.
    EXPECT_EQ(MemFindByte(bytes, 0, 5, 2), 1u);
    EXPECT_EQ(MemFindByte(bytes, 2, 5, 2), 3u);
    EXPECT_EQ(MemFindByte(bytes, 2, 3, 2), 0xFFFFFFFFu);
    EXPECT_EQ(MemFindByte(bytes, 4, 4, 1), 0xFFFFFFFFu);

    // Each true request adds one to the registered counter and each false request takes one away,
    // stopping at zero. Here two trues and one false leave the counter at 1.
    uint32_t counter = 0;
    RequestFullFrameRate(true);  // no counter registered: nothing
    SetFullFrameRateCounter(&counter);
    RequestFullFrameRate(true);
    RequestFullFrameRate(true);
    RequestFullFrameRate(false);
    EXPECT_EQ(counter, 1u);
    EXPECT_TRUE(IsFullFrameRateRequested());
    RequestFullFrameRate(false);
    RequestFullFrameRate(false);  // never below zero
    EXPECT_EQ(counter, 0u);
    EXPECT_FALSE(IsFullFrameRateRequested());
    SetFullFrameRateCounter(nullptr);

    uint32_t code = 0;
    // A null map yields 0xFFFF, both as the return value and through the out parameter.
    EXPECT_EQ(VisibilityMap::Query(nullptr, &code), 0xFFFFu);
    EXPECT_EQ(code, 0xFFFFu);
}

// The destructor increments a counter owned by the test, so the test can count how many objects
// were destroyed.
struct Counted : RefCountedObject {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

// The header stores the element count from bit 16 upward, with 1 in the low bits. ReleaseAll
// releases each non-null item and nulls its slot, so only an item with no other holder is
// destroyed. The count 0x4001 masked to 14 bits (0x3FFF) becomes 1.
TEST(SharedOps, RefPtrArrayReleasesEveryElement) {
    RefPtrArray* a = RefPtrArray::Create(3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->header, (3u << 16) | 1u);
    EXPECT_EQ(a->Count(), 3u);
    int deaths = 0;
    a->items[0] = new Counted(&deaths);
    a->items[2] = new Counted(&deaths);
    a->items[2]->AddRef();  // someone else holds it too
    RefCountedObject* shared = a->items[2];
    a->ReleaseAll();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(a->items[0], nullptr);
    EXPECT_EQ(a->items[2], nullptr);
    EXPECT_TRUE(shared->Release());
    EXPECT_EQ(deaths, 2);
    RefPtrArray::Destroy(a);
    RefPtrArray* big = RefPtrArray::Create(0x4001);  // the count is cut to 14 bits
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->header, (1u << 16) | 1u);
    RefPtrArray::Destroy(big);
}

}  // namespace
