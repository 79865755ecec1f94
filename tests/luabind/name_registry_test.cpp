// The named resource registry over an overlay of four test kinds loaded as
// the game's resource scope.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/res/fResTypeInfo.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "luabind/NameRegistry.h"
#include "overlay/OverlayWriter.h"

namespace {

// The scope set that the hook below hands to the resource system; SetUp creates it with one member
// slot, Load and Unload fill and clear slot 0, and TearDown releases it and sets it back to
// nullptr.
fResScopeSet* g_scope = nullptr;
fResScopeSet* CurrentScope() { return g_scope; }

// A test resource kind whose name and extension match one entry of the types table in Symbols, so
// each loaded symbol has a kind registered while a test runs.
class KindInfo : public fResTypeInfo {
public:
    KindInfo(const char* name, const char* ext) : fResTypeInfo("OMBR", name, 1, ext) {}
};

// (name, extension) pairs as symbols of one part, each with a small block.
ovw::OverlayDesc Symbols(const std::vector<std::pair<std::string, std::string>>& symbols) {
    ovw::OverlayDesc d;
    // These four (name, extension) pairs mirror the KindInfo objects made in SetUp, in the same
    // order.
    d.types = {{"OMBR", "TestModel", "mdl2", 1},
               {"OMBR", "TestAnim", "mani", 1},
               {"OMBR", "TestTex", "tex", 1},
               {"OMBR", "TestSprite", "Sprite", 1}};
    ovw::PartDesc p;
    p.name = "main";
    // The first group holds one 16-byte block with no link key; the second group collects one
    // keyed block per symbol in the loop below.
    ovw::GroupDesc own{false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}};
    ovw::GroupDesc group{true, 16, {}};
    for (size_t i = 0; i < symbols.size(); ++i) {
        // The link key is "name:ext" in lower case, while the symbol keeps its case: {"coin",
        // "Sprite"} gives the key "coin:sprite" but the symbol "Sprite", and the registry later
        // reports the entry as "coin:Sprite".
        std::string key = symbols[i].first + ":" + symbols[i].second;
        for (char& c : key) c = (char)std::tolower((unsigned char)c);
        // Block ids follow the symbol index (b0, b1, ...); the fill byte is the index cast to
        // uint8_t, so with 1025 symbols it wraps to 0 at index 256.
        const std::string id = "b" + std::to_string(i);
        d.symbols.push_back({symbols[i].first, symbols[i].second, true});
        group.blocks.push_back({id, std::vector<uint8_t>(16, (uint8_t)i), key, 0});
        // The link ties the lower-case key to the block that holds that symbol's data.
        p.links.push_back({key, id, 0});
    }
    p.groups = {own, group};
    d.parts = {p};
    d.mainPart = "main";
    return d;
}

class NameRegistryTest : public ::testing::Test {
protected:
    // The file system is set up once per suite and outlives each test's module startup and
    // shutdown.
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    // The resource module starts, the temporary directory is checked, the four kinds are made, and
    // the lock's root is set to the directory's kit path. Only then is the one-member scope set
    // created and installed through the hook, so the resource system sees g_scope as the game's
    // scope.
    void SetUp() override {
        ModuleStartup(GetResModuleRef(), fRes::Init);
        ASSERT_FALSE(dir.name.empty());
        kinds.push_back(new KindInfo("TestModel", "mdl2"));
        kinds.push_back(new KindInfo("TestAnim", "mani"));
        kinds.push_back(new KindInfo("TestTex", "tex"));
        kinds.push_back(new KindInfo("TestSprite", "Sprite"));
        fRes::GetLock()->SetRootDirectory(dir.Kit().c_str());
        g_scope = fResScopeSet::Create(1);
        ASSERT_NE(g_scope, nullptr);
        SetGameResourceScopeHook(&CurrentScope);
    }
    // Teardown runs in reverse: the registry goes first, then the overlay it registered names
    // from, then the scope set under the enter guard, then the hook, the kinds and the module.
    void TearDown() override {
        delete registry;
        registry = nullptr;
        Unload();
        {
            fResEnterGuard guard;
            g_scope->Release();
            g_scope = nullptr;
        }
        SetGameResourceScopeHook(nullptr);
        for (KindInfo* k : kinds) delete k;
        ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    }
    // Each call drops the previous overlay, writes the description to "<dir>/names" and opens it
    // by that name. It adds a want and puts it into scope member 0. It returns false when writing
    // fails or no overlay comes back, and in that case nothing is left loaded.
    bool Load(const ovw::OverlayDesc& d) {
        Unload();
        if (!testsupport::WriteDesc(d, dir.Abs() + "/names")) return false;
        fResEnterGuard guard;
        overlay = fRes::FindOrCreateOverlay(fString("names"), nullptr);
        if (!overlay) return false;
        overlay->AddWant(-1.0f);
        g_scope->SetMember(0, overlay);
        return true;
    }
    // Undoes Load in reverse order: the member is cleared before the want and the reference are
    // dropped. It does nothing when no overlay is held, so TearDown can call it after a test that
    // never loaded.
    void Unload() {
        if (!overlay) return;
        fResEnterGuard guard;
        g_scope->SetMember(0, nullptr);
        overlay->ReleaseWant();
        overlay->Release();
        overlay = nullptr;
    }

    testsupport::TempDir dir;
    std::vector<KindInfo*> kinds;
    fResOverlayScope* overlay = nullptr;
    NameRegistry* registry = nullptr;
};

TEST_F(NameRegistryTest, RegistersLoadedNamesOncePerKind) {
    ASSERT_TRUE(Load(Symbols({{"hero", "mdl2"}, {"hero", "tex"}, {"walk", "mani"}, {"coin", "Sprite"}})));
    registry = new NameRegistry();
    EXPECT_EQ(NameRegistry::GetCurrent(), registry);
    // A new registry's name table starts with 17 buckets.
    EXPECT_EQ(registry->GetNameTable().BucketCount(), 17u);

    EXPECT_TRUE(registry->Register("hero", kNameRegistryModel));
    // Registering the same name and kind again still succeeds but adds no entry.
    EXPECT_TRUE(registry->Register("hero", kNameRegistryModel));
    EXPECT_EQ(registry->GetCount(), 1u);
    EXPECT_TRUE(registry->Register("hero", kNameRegistryTexture));
    EXPECT_TRUE(registry->Register("walk", kNameRegistryModelAnim));
    EXPECT_TRUE(registry->Register("coin", kNameRegistrySprite));
    EXPECT_EQ(registry->GetCount(), 4u);

    // Ids are 1-based and follow the order of first registration: hero as a model gets 1, hero as
    // a texture 2, walk 3, coin 4; 0 means not found.
    EXPECT_EQ(registry->Lookup("hero", kNameRegistryModel), 1u);
    EXPECT_EQ(registry->LookupCStr("hero", kNameRegistryTexture), 2u);
    EXPECT_EQ(registry->LookupCStr("walk", kNameRegistryModelAnim), 3u);
    EXPECT_EQ(registry->Lookup("coin", kNameRegistrySprite), 4u);
    // Another kind, or a kind outside 0-3, finds nothing.
    EXPECT_EQ(registry->Lookup("walk", kNameRegistryModel), 0u);
    EXPECT_EQ(registry->Lookup("hero", 4), 0u);
    EXPECT_FALSE(registry->Register("hero", 4));

    ASSERT_NE(registry->GetEntry(2), nullptr);
    // An entry's name joins the registered name and its kind's extension with a colon.
    EXPECT_STREQ(registry->GetEntry(2)->GetName().CStr(), "hero:tex");
    EXPECT_TRUE(registry->GetEntry(2)->IsLoaded());
    EXPECT_STREQ(registry->GetEntry(4)->GetName().CStr(), "coin:Sprite");
    EXPECT_EQ(registry->GetEntryKind(3), (uint32_t)kNameRegistryModelAnim);
    // Valid entry indices run from 1 to the count; 0, count + 1 and negative indices give null.
    EXPECT_EQ(registry->GetEntry(0), nullptr);
    EXPECT_EQ(registry->GetEntry(5), nullptr);
    EXPECT_EQ(registry->GetEntry(-1), nullptr);

    delete registry;
    registry = nullptr;
    // Deleting the registry clears the current-registry pointer that construction set.
    EXPECT_EQ(NameRegistry::GetCurrent(), nullptr);
}

TEST_F(NameRegistryTest, UnloadedNameUsesNoIdAndSucceedsOnceLoaded) {
    ASSERT_TRUE(Load(Symbols({{"first", "tex"}})));
    registry = new NameRegistry();
    // A name with no loaded block cannot be registered, and the failed attempt uses up no id.
    EXPECT_FALSE(registry->Register("late", kNameRegistryTexture));
    EXPECT_EQ(registry->GetCount(), 0u);
    EXPECT_EQ(registry->Lookup("late", kNameRegistryTexture), 0u);
    EXPECT_EQ(registry->GetEntry(1), nullptr);

    // Load drops the first overlay and loads one that also holds "late"; the same registry then
    // registers it as id 1.
    ASSERT_TRUE(Load(Symbols({{"first", "tex"}, {"late", "tex"}})));
    EXPECT_TRUE(registry->Register("late", kNameRegistryTexture));
    EXPECT_EQ(registry->Lookup("late", kNameRegistryTexture), 1u);
}

TEST_F(NameRegistryTest, TableGrowsAndTheRegistryStopsAt1024) {
    std::vector<std::pair<std::string, std::string>> symbols;
    // 1025 names are loaded, so the refusal of n1024 below comes from the registry's limit of 1024
    // and not from a missing name.
    for (int i = 0; i < 1025; ++i) symbols.push_back({"n" + std::to_string(i), "tex"});
    ASSERT_TRUE(Load(Symbols(symbols)));
    registry = new NameRegistry();
    // Kind 2 here is the texture kind; the lookups by 2 below find names registered with
    // kNameRegistryTexture.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(registry->Register(fString(("n" + std::to_string(i)).c_str()), 2));
    EXPECT_EQ(registry->GetNameTable().BucketCount(), 17u);
    ASSERT_TRUE(registry->Register("n16", kNameRegistryTexture));
    // The table keeps 17 buckets through 16 entries and grows to 29 when the 17th is added.
    EXPECT_EQ(registry->GetNameTable().BucketCount(), 29u);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(registry->LookupCStr(("n" + std::to_string(i)).c_str(), 2), (uint32_t)i + 1) << i;

    for (int i = 17; i < 1024; ++i) ASSERT_TRUE(registry->Register(fString(("n" + std::to_string(i)).c_str()), 2));
    EXPECT_EQ(registry->GetCount(), 1024u);
    // At 1024 entries a new name is refused and gets no id.
    EXPECT_FALSE(registry->Register("n1024", kNameRegistryTexture));
    EXPECT_EQ(registry->GetCount(), 1024u);
    EXPECT_EQ(registry->Lookup("n1024", kNameRegistryTexture), 0u);
    // A name that is already registered is still accepted at the limit and keeps its id, 1024.
    EXPECT_TRUE(registry->Register("n1023", kNameRegistryTexture));
    EXPECT_EQ(registry->LookupCStr("n1023", 2), 1024u);
}

}  // namespace
