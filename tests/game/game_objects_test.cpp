// The game's side of the game objects: the subgame world forwards the
// frame's advance and destroy messages to the current manager, and the
// subgame's context index is the one the manager's passes set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/app/GameServices.h"
#include "game/subgame/SubgameMessageHandler.h"
#include "objects/core/GameObjectShells.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2D.h"
#include "support/SubgameFixture.h"

namespace {

std::vector<std::string>* g_passes = nullptr;

class GameObjectsTest : public gametest::SubgameTest {
protected:
    void SetUp() override {
        SubgameTest::SetUp();
        SubgameServices::Install(&gameServices);
        g_passes = &passes;
        LuaGameObjectManager::SetPassTrace([](const char* op, void*) { g_passes->push_back(op); });
    }
    void TearDown() override {
        LuaGameObjectManager::SetPassTrace(nullptr);
        g_passes = nullptr;
        SubgameTest::TearDown();
    }

    GameServices gameServices;
    LuaGameObjectManager manager;
    std::vector<std::string> passes;
};

StateSyncBlock* DestroyMessage(uint32_t handle) {
    StateSyncBlock* b = StateSyncBlock::Create(40);
    b->WriteByte(StateSyncBlock::kTargetOffset, 1);
    b->WriteByte(StateSyncBlock::kKindOffset, 3);
    b->WriteWord(24, handle);
    return b;
}

TEST_F(GameObjectsTest, AdvanceReachesTheManagerWithTheObjectStep) {
    LuaSubgame* s = Make();
    auto* o = static_cast<LuaGameObject2D*>(manager.CreateObject(7u << 16 | 3u << 8, kGameObject2D, 0, false, false));
    o->lifetime = 10.0f;
    manager.Create(kGameObject3D, 0, false, false);
    s->SetTimeFactors(2.0f, 1.0f);
    passes.clear();
    s->Advance(0.25f);
    EXPECT_FLOAT_EQ(o->lifetime, 9.5f);
    EXPECT_EQ(manager.grid->sweepBucket, 1u);
    ASSERT_FALSE(passes.empty());
    EXPECT_EQ(passes.front(), "2d advance");
    EXPECT_EQ(passes.back(), "3d post advance");
    // The passes set the subgame's context index.
    LuaGameObjectManager::SetRunningContext(6);
    EXPECT_EQ(s->GetCurrentContextIndex(), 6);
    EXPECT_EQ(LuaGameObjectManager::GetRunningContext(), 6);
}

TEST_F(GameObjectsTest, ADestroyMessageDestroysTheLiveObject) {
    LuaSubgame* s = Make();
    LuaGameObject* o = manager.CreateObject(0x12345600u, kGameObject3D, 0, false, false);
    LuaGameObject* other = manager.Create(kGameObject2D, 0, false, false);
    ASSERT_NE(o, nullptr);
    s->SetCurrentContextIndex(0);
    SubgameMessageHandler* handler = s->GetContext(0)->GetMessageHandler();
    handler->HandleMessage(DestroyMessage(0x12345678u));
    EXPECT_EQ(manager.Find(0x12345600u), nullptr);
    EXPECT_EQ(manager.Find(other->handle), other);
    handler->HandleMessage(DestroyMessage(0x12345678u));  // no object: nothing
    EXPECT_EQ(manager.objects2D.Count(), 1u);
}

TEST(GameObjectsNoSubgame, ContextReadsZeroAndSetsNothing) {
    EXPECT_EQ(LuaGameObjectManager::GetRunningContext(), 0);
    LuaGameObjectManager::SetRunningContext(3);
    EXPECT_EQ(LuaGameObjectManager::GetRunningContext(), 0);
}

}  // namespace
