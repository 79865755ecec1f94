// The raw resource types "TextureRegion" and "FontAuthored".
#include <gtest/gtest.h>

#include <cstring>

#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResLoader.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "game/res/GameResources.h"
#include "gui/res/FontAuthored.h"
#include "gui/res/TextureRegion.h"
#include "support/GameOverlayFixture.h"

using namespace gametest;

namespace {

// Registering twice yields one type but takes two module references, and each Unregister gives one
// back. The type pointer clears at the first Unregister, while the lock disappears only once the
// count is back where it started.
TEST(RawTypes, RegisteringTwiceMakesOneTypeAndCountsTwice) {
    const int32_t before = GetResModuleRef().count;
    TextureRegion::RegisterType();
    fResTypeInfo* type = TextureRegion::GetResType();
    ASSERT_NE(type, nullptr);
    EXPECT_NE(fRes::GetLock(), nullptr);
    TextureRegion::RegisterType();
    EXPECT_EQ(TextureRegion::GetResType(), type);
    EXPECT_EQ(GetResModuleRef().count, before + 2);
    EXPECT_STREQ(type->GetNamespace().CStr(), "BV2M");
    EXPECT_STREQ(type->GetExtension().CStr(), "textureregion");
    EXPECT_EQ(type->GetVersion(), 2u);
    EXPECT_EQ(fResTypeInfo::FindType(fString("BV2M"), fString("TextureRegion"), 2, fString("textureregion")), type);
    TextureRegion::UnregisterType();
    EXPECT_EQ(GetResModuleRef().count, before + 1);
    EXPECT_EQ(TextureRegion::GetResType(), nullptr);
    TextureRegion::UnregisterType();
    EXPECT_EQ(GetResModuleRef().count, before);
    EXPECT_EQ(fRes::GetLock(), nullptr);

    FontAuthored::RegisterType();
    ASSERT_NE(FontAuthored::GetResType(), nullptr);
    EXPECT_STREQ(FontAuthored::GetResType()->GetExtension().CStr(), "fontauthored");
    EXPECT_NE(FontAuthored::GetResType()->GetTypeId(), 0u);
    FontAuthored::UnregisterType();
    EXPECT_EQ(GetResModuleRef().count, before);
}

// The loader accepts a 16-byte chunk.
TEST(RawTypes, LoaderAndEntrySize) {
    TextureRegion::RegisterType();
    fResTypeInfo* type = TextureRegion::GetResType();
    int context = 0;
    fResLoader* loader = type->CreateLoader(&context);
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->TakeChunk(16, 0));
    delete loader;
    void* block = MemAlloc(100);
    // Both fields start at 7, so the checks prove that GetMemoryUsage writes the block's full size
    // into main and zero into other.
    fResMemoryUsage usage{7, 7};
    EXPECT_TRUE(type->GetMemoryUsage(&usage, block));
    EXPECT_EQ(usage.main, MemBlockSize(block));
    EXPECT_EQ(usage.other, 0u);
    MemFree(block);
    TextureRegion::UnregisterType();
}

using RawTypeOverlay = GameOverlayTest;

// Both types are registered before the object is made. The loaded TextureRegion is the overlay's
// bytes unchanged, and a reference that asks for FontAuthored under the same name does not load,
// because the lookup matches on type as well as name.
TEST_F(RawTypeOverlay, ALoadedTextureRegionIsTheBlockByteForByte) {
    TextureRegion::RegisterType();
    FontAuthored::RegisterType();
    GameResources* res = GameResources::Create();
    ASSERT_NE(res, nullptr);
    SetRoot();
    const std::vector<uint8_t> bytes = Fill(72, 40);
    ovw::OverlayDesc d = OneSymbol("menu_regions", bytes, {"BV2M", "TextureRegion", "textureregion", 2});
    Write("regions", d);
    ASSERT_TRUE(OverlaySet::Load(0, "regions"));
    {
        fResRef<TextureRegion> ref("menu_regions", res->GetScope(), true);
        ASSERT_TRUE(ref.IsLoaded());
        const uint8_t* data = reinterpret_cast<const uint8_t*>(ref.Get());
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(memcmp(data, bytes.data(), bytes.size()), 0);
        fResRef<FontAuthored> wrongType("menu_regions", res->GetScope(), true);
        EXPECT_FALSE(wrongType.IsLoaded());
    }
    // Teardown runs in the reverse order of setup: the object goes first, then the types.
    delete res;
    FontAuthored::UnregisterType();
    TextureRegion::UnregisterType();
}

}  // namespace
