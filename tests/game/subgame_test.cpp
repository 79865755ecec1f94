// The subgame: its script contexts and their callback order, the frame
// advance, render entry points, control input, replication messages, the
// override store and the module search list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "audio/game/GameAudio.h"
#include "audio/game/MusicStream.h"
#include "audio/voice/AudioVoice.h"
#include "core/debug/fReport.h"
#include "game/app/GameServices.h"
#include "gui/camera/Camera2D.h"
#include "gui/display/DisplayInfo.h"
#include "gui/render/GUIDrawList.h"
#include "gui/render/GUIRenderer.h"
#include "gui/system/GUISystem.h"
#include "game/subgame/SubgameMessageHandler.h"
#include "input/ControllerDeviceState.h"
#include "luabind/NameRegistry.h"
#include "lualib/world/ProfileTimer.h"
#include "support/SubgameFixture.h"

namespace {

using gametest::SubgameTest;
using Log = std::vector<std::string>;

// Linear scan that is true if any logged line equals line exactly.
bool Contains(const Log& log, const std::string& line) {
    for (const std::string& s : log)
        if (s == line) return true;
    return false;
}

// Only contexts 0, 1 and 5 are made, and the active player mask 0x3 holds bits 0 and 1. Startup
// runs context 5, then 0, then 1, each with GameStartup before its own callback. Init visits the
// same contexts with the own callback first. Advance and Shutdown run 1, then 0, then 5.
TEST_F(SubgameTest, ContextsRunInTheirOrderAndTheSharedSlotFollowsTheLastOne) {
    LuaSubgame* s = Make();
    EXPECT_EQ(SubGame::GetCurrent(), s);
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(s->GetContext(i) != nullptr, i == 0 || i == 1 || i == 5) << i;
    EXPECT_EQ(s->GetActivePlayerMask(), 0x3u);
    const frLuaValue& shared = env->CurrentContext();
    // True when the environment's shared current-context value is the own table of context i,
    // which shows which context ran last.
    auto sharedIs = [&](int32_t i) { return shared.GetImpl() == s->GetContext(i)->GetOwnTable().GetImpl(); };

    EXPECT_EQ(TakeLog(), (Log{"GameStartup @5", "MachineLocalStartup @5", "GameStartup @0", "ServerStartup @0",
                              "GameStartup @1", "PlayerStartup 1 @1"}));
    // After startup the last context run was 1, so the shared slot points there; after Advance and
    // after Shutdown it points to 5.
    EXPECT_TRUE(sharedIs(1));
    s->Init();
    EXPECT_EQ(TakeLog(), (Log{"MachineLocalInit @5", "GameInit @5", "ServerInit @0", "GameInit @0", "PlayerInit 1 @1",
                              "GameInit @1"}));
    s->Advance(0.5f);
    EXPECT_EQ(TakeLog(), (Log{"PlayerAdvance 0.5 1 @1", "ServerAdvance 0.5 @0", "MachineLocalAdvance 0.5 @5"}));
    EXPECT_TRUE(sharedIs(5));
    EXPECT_EQ(s->GetCurrentContextIndex(), 5);
    EXPECT_EQ(GetCurrentScriptContext(), s->GetContext(5));
    // Setting the index directly also changes which context GetCurrentScriptContext returns.
    s->SetCurrentContextIndex(0);
    EXPECT_EQ(GetCurrentScriptContext(), s->GetContext(0));
    // Every callback answers false; the shutdown operations report true.
    EXPECT_TRUE(s->Shutdown());
    EXPECT_EQ(TakeLog(), (Log{"PlayerShutdown 1 @1", "GameShutdown @1", "ServerShutdown @0", "GameShutdown @0",
                              "MachineLocalShutdown @5", "GameShutdown @5"}));
    EXPECT_TRUE(sharedIs(5));
}

// Construction drops the music level to 0.75 and sets both cameras to mode 1. Destruction runs no
// script callback; it tears down the level and world, sets each of the four glows to 0 and
// restores the level to 1.
TEST_F(SubgameTest, ConstructionAndDestructionCallTheServicesAndNoScript) {
    Make();
    EXPECT_FLOAT_EQ(services.musicLevel, 0.75f);
    const Log built = services.log;
    EXPECT_EQ(built, (Log{"stream level 1", "camera 0 mode 1", "camera 1 mode 1", "particles 0"}));
    TakeLog();
    delete subgame;
    subgame = nullptr;
    EXPECT_EQ(SubGame::GetCurrent(), nullptr);
    EXPECT_TRUE(TakeLog().empty());
    // services.log still holds the construction lines, so only the entries after them are
    // compared.
    const Log tail(services.log.begin() + built.size(), services.log.end());
    EXPECT_EQ(tail, (Log{"level library shutdown", "world reset", "world destroyed", "glow 1 0", "glow 2 0", "glow 3 0",
                         "glow 4 0", "audio mode 1"}));
    EXPECT_FLOAT_EQ(services.musicLevel, 1.0f);

    // Through the description's create hook the subgame becomes current at once. Fader ids are
    // one-based: index 0 has id 1 and index 3 has id 4.
    description.create = &CreateLuaSubgame;
    SubGame* made = description.create(description);
    EXPECT_EQ(SubGame::GetCurrent(), made);
    EXPECT_TRUE(made->IsAlive());
    EXPECT_EQ(made->GetFader(0).GetId(), 1u);
    EXPECT_EQ(made->GetFader(3).GetId(), 4u);
    delete made;
}

// Without a recording, the audio calls reach the game audio and the music.
TEST_F(SubgameTest, TheDefaultAudioCallsReachTheGameAudioAndTheMusic) {
    // With plain services installed, the level change reaches GameAudio's music level and the
    // stream volume is forced to 1. Deleting the subgame switches the listener mode from auto 2D
    // to auto 3D.
    auto audio = std::make_unique<GameAudio>();
    auto music = std::make_unique<MusicStream>();
    SubgameServices plain;
    SubgameServices::Install(&plain);
    music->volume = 0.25f;
    audio->cameraMode = kListenerAuto2D;
    Make();
    EXPECT_FLOAT_EQ(audio->musicLevel.level, 0.75f);
    EXPECT_EQ(music->volume, 1.0f);
    delete subgame;
    subgame = nullptr;
    EXPECT_FLOAT_EQ(audio->musicLevel.level, 1.0f);
    EXPECT_EQ(audio->cameraMode, kListenerAuto3D);
    SubgameServices::Install(&services);
    audio.reset();
    music.reset();
    AudioVoice::UpdateAll(0.0f);  // frees their voices
}

// Each row advances 0.25 under a world factor. Level, the objects' first value, scenery and water
// get 0.25 times the factor, and particles get twice that. With worldTime off, objects, scenery
// and water get 0 while level and particles still scale. The objects' second value is 0.25 times
// the script factor in every row.
TEST_F(SubgameTest, AdvanceStepsTheWorldAndTheScriptsWithTheirFactors) {
    struct Row {
        float world, script;
        bool worldTime;
        Log expected;
    } rows[] = {
        {1.0f, 1.0f, true, {"level 0.25", "objects 0.25 0.25", "scenery 0.25", "water 0.25", "particles 0.5"}},
        {2.0f, 1.0f, true, {"level 0.5", "objects 0.5 0.25", "scenery 0.5", "water 0.5", "particles 1"}},
        {0.0f, 1.0f, true, {"level 0", "objects 0 0.25", "scenery 0", "water 0", "particles 0"}},
        {1.0f, 1.0f, false, {"level 0.25", "objects 0 0.25", "scenery 0", "water 0", "particles 0.5"}},
    };
    for (const Row& r : rows) {
        description.worldTime = r.worldTime;
        Make();
        subgame->SetTimeFactors(r.world, r.script);
        services.log.clear();
        TakeLog();
        subgame->Advance(0.25f);
        Log world;
        // Lines containing " post" are left out, so only the per-system steps are compared.
        for (const std::string& line : services.log)
            if (line.find(" post") == std::string::npos) world.push_back(line);
        EXPECT_EQ(world, r.expected) << r.world << " " << r.worldTime;
        EXPECT_TRUE(Contains(TakeLog(), "PlayerAdvance 0.25 1 @1"));
        delete subgame;
        subgame = nullptr;
    }
}

// A countdown of 0.1 hit by a 0.25 step clamps at 0 instead of going negative, and stays there.
// Each source ticks once per Advance, and the null entry in the list is passed over.
TEST_F(SubgameTest, CountdownStopsAtZeroAndTheReplicationSourcesTick) {
    struct Source : StateSyncSource {
        int ticks = 0;
        void Tick() override { ++ticks; }
    } source;
    Make();
    services.world->sources = {&source, nullptr};
    subgame->SetCountdown(0.1f);
    subgame->Advance(0.25f);
    EXPECT_EQ(subgame->GetCountdown(), 0.0f);
    EXPECT_EQ(source.ticks, 1);
    subgame->Advance(0.25f);
    EXPECT_EQ(subgame->GetCountdown(), 0.0f);
}

// Bit 0x20 marks player 5 active. Contexts 1 and 5 are flagged for removal and are gone after one
// Advance. They do not advance that frame and get no callback. They also lose their sync
// registration and their mask bits, taking 0x23 down to 0x1. The dirty value moves from 0 to 1.
TEST_F(SubgameTest, AContextWithItsRemoveFlagGoesAtTheNextAdvance) {
    LuaSubgame* s = Make();
    s->SetActivePlayerMask(s->GetActivePlayerMask() | 0x20);
    EXPECT_TRUE(s->GetSyncManager().IsRegistered(1));
    s->GetContext(1)->SetRemoveFlag(true);
    s->GetContext(5)->SetRemoveFlag(true);
    s->SetDirty(0);
    TakeLog();
    s->Advance(0.5f);
    EXPECT_EQ(s->GetContext(1), nullptr);
    EXPECT_EQ(s->GetContext(5), nullptr);
    EXPECT_NE(s->GetContext(0), nullptr);
    EXPECT_EQ(s->GetActivePlayerMask(), 0x1u);
    EXPECT_EQ(s->GetDirty(), 1u);
    EXPECT_FALSE(s->GetSyncManager().IsRegistered(1));
    EXPECT_FALSE(s->GetSyncManager().IsRegistered(5));
    EXPECT_TRUE(s->GetSyncManager().IsRegistered(0));
    EXPECT_EQ(TakeLog(), (Log{"ServerAdvance 0.5 @0"}));  // no destruction callback
    // A context at an index other than 5 clears bit 5 too.
    s->SetActivePlayerMask(0x21);
    // Only context 0 remains, so shutdown logs just its two callbacks.
    EXPECT_TRUE(s->Shutdown());
    EXPECT_EQ(TakeLog(), (Log{"ServerShutdown @0", "GameShutdown @0"}));
}

// View 0 maps to player 1, whose context 1 receives every render callback. Once mask 0x7 makes
// player 2 active, view 1 maps to player 2. Player 2 has no context, so those calls do nothing,
// and view 7 lies past the active players.
TEST_F(SubgameTest, RenderEntryPointsPickThePlayersContextAndSkipEmptySlots) {
    LuaSubgame* s = Make();
    TakeLog();
    s->RenderWorldPostEffect(0);
    s->RenderGui(0);
    s->RenderFullScreenGui();
    s->PreRenderWorld(0, nullptr);
    EXPECT_EQ(TakeLog(), (Log{"RenderWorldPostEffect 1 @1", "RenderGui 1 @1", "RenderFullScreenGui @1",
                              "PreRenderWorld @1"}));
    // Player 2 is active but has no context: nothing is called.
    s->SetActivePlayerMask(0x7);
    EXPECT_EQ(s->GetPlayerForView(1), 2);
    EXPECT_EQ(s->GetViewForPlayer(2), 1);
    EXPECT_EQ(s->GetPlayerIndex(0), 0);
    EXPECT_EQ(s->GetPlayerIndex(3), 2);
    s->RenderGui(1);
    s->RenderWorldPostEffect(1);
    s->RenderWorldPostEffect(7);  // past the last active player
    EXPECT_TRUE(TakeLog().empty());

    s->SetCurrentContextIndex(0);
    int target = 0;
    services.log.clear();
    // Render2D wraps the context's 2D render between gui begin and gui end, and leaves the current
    // context index as it found it.
    s->Render2D(0, &target);
    EXPECT_EQ(services.log, (Log{"gui begin", "render2d target", "gui end"}));
    EXPECT_EQ(s->GetCurrentContextIndex(), 0);
}

// Camera 0 is moved and zoomed so the player's 2D view is not the identity. Render2D must begin
// GUI drawing with that view as the draw list transform, end drawing, and leave the renderer
// transform at the identity.
TEST_F(SubgameTest, The2DPassDrawsOnTheGuiSystemWithThePlayersView) {
    LuaSubgame* s = Make();
    GameServices::Install();
    Camera2D::Create(0);
    Camera2D::Get(0)->position = Vector4(3.0f, 2.0f, 0.0f, 0.0f);
    Camera2D::Get(0)->zoom = 2.0f;
    GUISystem* gui = GUISystem::Initialise(nullptr, nullptr);
    ASSERT_NE(gui, nullptr);
    Matrix44 view;
    const int32_t player = s->GetPlayerForView(0);
    ASSERT_EQ(player, 1);
    ASSERT_TRUE(SubgameServices::Get().GetView2DTransform(1, uint32_t(s->GetViewForPlayer(1)), &view));
    int target = 0;
    s->Render2D(0, &target);
    // Drawing began with the view as the transform, and ended; the
    // renderer's transform is the identity again.
    GUIRenderer* renderer = gui->GetRenderer();
    EXPECT_FALSE(renderer->IsDrawing());
    EXPECT_EQ(std::memcmp(&renderer->GetDrawList().transform, &view, sizeof view), 0);
    const Matrix44 identity = Matrix44::Identity();
    EXPECT_EQ(std::memcmp(&renderer->GetTransform(), &identity, sizeof view), 0);
    EXPECT_NE(std::memcmp(&view, &identity, sizeof view), 0) << "the view is a transform of its own";
    // Cleanup runs in reverse of setup, then the recording services go back in for the fixture.
    GUISystem::Shutdown(gui);
    Camera2D::Destroy(Camera2D::Get(0));
    GameServices::Uninstall();
    SubgameServices::Install(&services);
}

// Control slot 0 belongs to player 1. HoldCancel sets the held-off flag, and input with the cancel
// button still held keeps it set. Only a released frame on slot 0 clears it. Slot 1 stores player
// 2's record, but with no context 2 it runs no callback.
TEST_F(SubgameTest, ControlInputGoesToThePlayersContext) {
    LuaSubgame* s = Make();
    TakeLog();
    ControllerDeviceState held, released;
    *held.HeldPtr(kButtonTriangle) = 1;  // the Cancel designator's button
    EXPECT_EQ(s->GetPlayerRecord(1), nullptr);
    s->HoldCancel();
    s->HandleControlInput(0, &held);
    EXPECT_TRUE(s->IsCancelHeldOff());
    EXPECT_EQ(s->GetPlayerRecord(1), &held);
    s->HandleControlInput(1, &released);  // player 2: no context, and only slot 0 clears the flag
    EXPECT_TRUE(s->IsCancelHeldOff());
    EXPECT_EQ(s->GetPlayerRecord(2), &released);
    s->HandleControlInput(0, &released);
    EXPECT_FALSE(s->IsCancelHeldOff());
    // Neither player 0 nor player 5 was given a record.
    EXPECT_EQ(s->GetPlayerRecord(0), nullptr);
    EXPECT_EQ(s->GetPlayerRecord(5), nullptr);
    EXPECT_EQ(TakeLog(), (Log{"HandleControlInput 1 @1", "HandleControlInput 1 @1"}));
}

// While it is alive, the subgame is the installed SubgameView. The start position becomes the
// world translation and the slave records' position; slave 3 exists here, slave 4 does not.
TEST_F(SubgameTest, TheSubgameIsTheViewWhileItExists) {
    description.startPosition[0] = 5.0f;
    description.startPosition[2] = -2.0f;
    LuaSubgame* s = Make();
    EXPECT_EQ(SubgameView::Get(), s);
    EXPECT_EQ(s->GetSplitMode(), 0);
    EXPECT_EQ(s->GetPlayerCount(), 1);
    EXPECT_EQ(s->GetWorldTransform()->translation.x, 5.0f);
    EXPECT_EQ(s->GetWorldTransform()->translation.z, -2.0f);
    EXPECT_EQ(s->GetSlaveRecord(3)->position.x, 5.0f);
    EXPECT_EQ(s->GetSlaveRecord(4), nullptr);
    const struct {
        int32_t context, ofContext, current;
    } rows[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {4, 3, 3}, {5, 4, 0}, {8, 7, 0}};
    // GetPlayerIndexOfContext gives c - 1, or 0 for context 0. The current player index follows it
    // only for contexts 1 to 4 and is 0 otherwise; context 5, for example, gives 4 but current
    // player 0.
    for (const auto& r : rows) {
        s->SetCurrentContextIndex(r.context);
        EXPECT_EQ(s->GetRunningContext(), r.context);
        EXPECT_EQ(s->GetPlayerIndexOfContext(r.context), r.ofContext) << r.context;
        EXPECT_EQ(s->GetCurrentPlayerIndex(), r.current) << r.context;
    }
    delete subgame;
    subgame = nullptr;
    EXPECT_EQ(SubgameView::Get(), nullptr);
}

// Control index 2 feeds slot 2 of both axis pairs: the stick's 0.8 on x, and D-pad down on y. A
// neutral frame first lifts the suppression set at construction, then three frames of input are
// advanced.
TEST_F(SubgameTest, ControlInputWritesTheControllersSlotOfBothAxisPairs) {
    LuaSubgame* s = Make();
    ControllerDeviceState neutral, record;
    record.SetStick(0, 0.8f);
    *record.HeldPtr(1) = 1;  // D-pad down: the y pair's positive direction
    for (uint32_t pair = 0; pair < LuaSubgame::kAxisPairCount; ++pair) {
        // Made with repeat on, every slot suppressed until a neutral frame.
        EXPECT_EQ(s->GetAxisPair(pair).slots[2].flags, ControllerAxisSlot::kSuppressed | ControllerAxisSlot::kRepeat);
    }
    s->HandleControlInput(2, &neutral);
    s->Advance(0.03125f);
    for (int frame = 0; frame < 3; ++frame) {
        s->HandleControlInput(2, &record);
        s->Advance(0.03125f);
    }
    const ControllerAxisPair& x = s->GetAxisPair(0);
    const ControllerAxisPair& y = s->GetAxisPair(1);
    EXPECT_EQ(x.GetStrongest(2), 0.8f);
    EXPECT_EQ(x.slots[2].input, 0.8f);
    EXPECT_EQ(y.slots[2].direction, 1);
    // The y strength starts at 0.2 and gains 0.0625 on each later frame: 0.2 + 2 × 0.0625 = 0.325.
    EXPECT_FLOAT_EQ(y.GetStrongest(2), 0.2f + 2.0f * 0.0625f);  // held two frames
    // Slots 0, 1 and 3 got no input, so they stay suppressed at zero.
    for (int32_t slot : {0, 1, 3})
        for (const ControllerAxisPair* pair : {&x, &y}) {
            EXPECT_EQ(pair->slots[slot].input, 0.0f) << slot;
            EXPECT_EQ(pair->slots[slot].flags & ControllerAxisSlot::kSuppressed, ControllerAxisSlot::kSuppressed);
            EXPECT_EQ(pair->GetStrongest(slot), 0.0f);
        }
    // Slot -1 asks across all slots, so x reports the 0.8 from slot 2.
    EXPECT_EQ(x.GetStrongest(-1), 0.8f);
    for (uint8_t written : x.written) EXPECT_EQ(written, 0);
}

// Records what the replication messages ask of the subgame.
class RecordingSubgame : public LuaSubgame {
public:
    using LuaSubgame::LuaSubgame;
    // Records the arguments together with the context index current during the call, then forwards
    // to LuaSubgame.
    void CreateObject(uint32_t id, uint32_t value, uint8_t flag, StateSyncRef* payload) override {
        created.push_back({id, value, flag, payload != nullptr, payload ? payload->GetSize() : 0,
                           payload ? payload->GetVersion() : 0, GetCurrentContextIndex(),
                           (uint8_t)(payload && payload->GetSize() ? payload->GetData()[0] : 0)});
        LuaSubgame::CreateObject(id, value, flag, payload);
    }
    struct Created {
        uint32_t id, value;
        uint8_t flag;
        bool hasPayload;
        uint32_t size, version;
        int32_t context;
        uint8_t first;
    };
    std::vector<Created> created;
};

// Lays out a message: target and kind bytes at their offsets, an id word at 24, a value at 28, a
// flag byte at 32, a version at 36, and from 40 each byte i set to i truncated to 8 bits. A
// 50-byte message thus has 10 bytes from offset 40, the first being 40.
StateSyncBlock* Message(uint32_t size, uint8_t kind, uint8_t target) {
    StateSyncBlock* b = StateSyncBlock::Create(size);
    b->WriteByte(StateSyncBlock::kTargetOffset, target);
    b->WriteByte(StateSyncBlock::kKindOffset, kind);
    b->WriteWord(24, 0x12345678);
    b->WriteWord(28, 99);
    b->WriteByte(32, 1);
    b->WriteWord(36, 7);
    for (uint32_t i = 40; i < size; ++i) b->WriteByte(i, (uint8_t)i);
    return b;
}

TEST_F(SubgameTest, MessagesCreateAndDestroyObjectsAndRestoreTheContextIndex) {
    Make();  // registers the module's loader
    delete subgame;
    // Replaces the plain subgame with a recording one built from the same description.
    RecordingSubgame* s = new RecordingSubgame(description);
    subgame = s;
    SubgameMessageHandler* handler = s->GetContext(0)->GetMessageHandler();
    EXPECT_EQ(handler->GetId(), 0u);
    EXPECT_EQ(s->GetContext(5)->GetMessageHandler()->GetId(), 5u);
    s->SetCurrentContextIndex(0);

    // Kind 2 creates an object in the context named by the target byte. The id comes out with its
    // low byte cleared, so 0x12345678 gives 0x12345600. A 44-byte message gives no payload, while
    // 40 and 50 bytes give payloads of 0 and 10 bytes.
    handler->HandleMessage(Message(44, 2, 1));
    handler->HandleMessage(Message(40, 2, 1));
    handler->HandleMessage(Message(50, 2, 5));
    ASSERT_EQ(s->created.size(), 3u);
    EXPECT_FALSE(s->created[0].hasPayload);
    EXPECT_EQ(s->created[0].id, 0x12345600u);
    EXPECT_EQ(s->created[0].value, 99u);
    EXPECT_EQ(s->created[0].flag, 1);
    EXPECT_EQ(s->created[0].context, 1);
    EXPECT_TRUE(s->created[1].hasPayload);
    EXPECT_EQ(s->created[1].size, 0u);
    EXPECT_EQ(s->created[2].size, 10u);
    EXPECT_EQ(s->created[2].version, 7u);
    EXPECT_EQ(s->created[2].first, 40);
    EXPECT_EQ(s->created[2].context, 5);
    // Each message ran in its target context, yet the current index is back at 0 afterwards.
    EXPECT_EQ(s->GetCurrentContextIndex(), 0);

    services.log.clear();
    // Kind 3 destroys the object with the same id.
    handler->HandleMessage(Message(40, 3, 1));
    EXPECT_EQ(services.log, (Log{"destroy " + std::to_string(0x12345600u)}));
    handler->HandleMessage(Message(64, 9, 1));  // another kind: ignored
    handler->HandleMessage(Message(39, 2, 1));  // shorter than the header: ignored
    // A 4-byte kind-3 message and a null block are ignored as well.
    handler->HandleMessage(Message(4, 3, 1));
    handler->HandleMessage(nullptr);
    EXPECT_EQ(s->created.size(), 3u);
    EXPECT_EQ(services.log.size(), 1u);
    EXPECT_EQ(s->GetCurrentContextIndex(), 0);
}

// By default a water fog override is present with its start values. Bloom holds values but is not
// active, so GetBloomOverride answers false until bloom is set. Fog, post-effect block and render
// style start absent.
TEST_F(SubgameTest, OverrideStore) {
    LuaSubgame* s = Make();
    WaterFogOverride w;
    ASSERT_TRUE(s->GetWaterFogOverride(&w));
    EXPECT_EQ(w.word1, 231u);
    EXPECT_EQ(w.word2, 255u);
    EXPECT_EQ(w.colour.value, f3dColour::FromRGBA(0.059f, 0.117f, 0.117f, 1.0f).value);
    BloomOverride b;
    EXPECT_FALSE(s->GetBloomOverride(&b));
    EXPECT_FLOAT_EQ(s->GetOverrides().bloom.value3, 2.0f);
    EXPECT_EQ(s->GetOverrides().bloom.count3, 4);
    EXPECT_FALSE(s->GetFogOverride(nullptr));
    EXPECT_FALSE(s->GetPostEffectBlock(nullptr));
    EXPECT_FALSE(s->GetRenderStyle(nullptr));

    // A DOF override set here reads back with changed = 1 once.
    DOFOverride d(true);
    d.farEnd = 5.0f;
    s->SetDOFOverride(true, d);
    DOFOverride out;
    ASSERT_TRUE(s->GetDOFOverride(&out));
    EXPECT_EQ(out.farEnd, 5.0f);
    EXPECT_EQ(out.changed, 1);
    ASSERT_TRUE(s->GetDOFOverride(&out));
    EXPECT_EQ(out.changed, 0);  // reading clears the changed flag
    FogOverride f(true);
    s->SetFogOverride(true, f);
    EXPECT_TRUE(s->GetFogOverride(nullptr));
    s->SetBloomOverride(true, BloomOverride(true));
    ASSERT_TRUE(s->GetBloomOverride(&b));
    EXPECT_FLOAT_EQ(b.value1, 0.45f);
    EXPECT_EQ(s->GetExitCommand(), fString("PM_ExitGame"));
    EXPECT_EQ(s->GetLightingMode(), 4u);
    // Light 0 keeps the start values, lights 1-3 are zero; a light
    // outside the four changes nothing.
    EXPECT_FLOAT_EQ(s->GetLightDirection(0)[1], -0.530806f);
    EXPECT_EQ(s->GetLightColour(1, 0).value, f3dColour::FromRGB(0.42f, 0.395f, 0.38f).value);
    EXPECT_EQ(s->GetLightDirection(3)[0], 0.0f);
    EXPECT_EQ(s->GetLightColour(2, 3).value, 0u);
    const float lightDir[3] = {1.0f, 2.0f, 3.0f};
    const f3dColour lightColours[3] = {{1u}, {2u}, {3u}};
    // Index 4 is outside the four lights, so these two calls change nothing and light 0 keeps its
    // start direction.
    s->SetLightDirection(4, lightDir);
    s->SetLightColours(4, lightColours);
    s->SetLightDirection(2, lightDir);
    s->SetLightColours(2, lightColours);
    EXPECT_EQ(s->GetLightDirection(2)[2], 3.0f);
    EXPECT_EQ(s->GetLightColour(2, 2).value, 3u);
    EXPECT_EQ(s->GetLightDirection(0)[0], -0.00251286f);
    // With a null direction, the stored shadow direction has y = -1.
    s->SetProjectedShadowDir(true, nullptr);
    EXPECT_EQ(s->GetProjectedShadowDirection()[1], -1.0f);  // stored as given, not normalised
    s->SetProjectedShadowColour(f3dColour{0x2CFF8000u});
    EXPECT_EQ(s->GetProjectedShadowColour().value, 0x2CFF8000u);
    EXPECT_EQ(s->GetControlContext(), 11);
    EXPECT_FALSE(s->HasFeature());
    s->ResetDisplay();  // no display information: nothing
    GameServices::Install();
    GameFlowServices::Get().InitDisplayInfo(0, 2);
    ASSERT_NE(GetDisplayInfo(), nullptr);
    EXPECT_EQ(GetDisplayInfo()->guiFrameMode, 0);
    // With display information present, ResetDisplay moves guiFrameMode from 0 to 2.
    s->ResetDisplay();
    EXPECT_EQ(GetDisplayInfo()->guiFrameMode, 2);
    GameFlowServices::Get().DestroyDisplayInfo();
    EXPECT_EQ(GetDisplayInfo(), nullptr);
    GameServices::Uninstall();
    SubgameServices::Install(&services);
    EXPECT_EQ(s->GetCurrentPlayerCamera(), &services.cameras[0]);  // player 1
    s->SetCurrentContextIndex(0);
    EXPECT_EQ(s->GetCurrentPlayerCamera(), nullptr);  // the server has no player
}

// Entries separated by ';', space or tab are each placed under the root. A name starting with '#'
// keeps its path as written; any other name gets .lua. The results are rejoined with ';' and empty
// entries are dropped, so " ; " gives an empty list.
TEST_F(SubgameTest, ModuleSearchList) {
    const std::string root = "..\\Resource\\";
    struct Row {
        const char* list;
        std::string expected;
    } rows[] = {
        {"#lua/Production/_brisvellModule", root + "lua/Production/_brisvellModule"},
        {"main", root + "main.lua"},
        {"a;b \tc", root + "a.lua;" + root + "b.lua;" + root + "c.lua"},
        {" ; ", ""},
        {"#plain", root + "plain"},
    };
    for (const Row& r : rows) EXPECT_EQ(std::string(LuaSubgame::BuildModuleSearchList(r.list).CStr()), r.expected);
}

// Report dialog provider that answers OK at once.
int32_t AnswerOk(const ReportDialogRequest&) { return kReportAnswerOk; }

// In the threadsafe style each EXPECT_EXIT body runs in a fresh process. A nil callback hit by
// Advance and an error raised in GameInit both exit with failure, the second with the Lua message
// in the output.
TEST_F(SubgameTest, AMissingCallbackIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetReportDialogProvider(AnswerOk);
            LuaSubgame* s = Make();
            luaL_dostring(L, "Brisvell.ServerAdvance = nil");
            s->Advance(0.1f);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "Lua fatal error");
    EXPECT_EXIT(
        {
            SetReportDialogProvider(AnswerOk);
            LuaSubgame* s = Make();
            luaL_dostring(L, "Brisvell.GameInit = function() error('broken') end");
            s->Init();
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "Lua fatal error.*broken");
}

// Fake clock for ProfileTimer, moved by hand.
uint64_t g_clockNow = 0;
uint64_t TestClock() { return g_clockNow; }

// While it lives, the subgame's name registry and profile timer are the current ones, and both
// return to null on deletion. 300000 units of the fake clock read as 0.3 from GetProfileTime, and
// the previous hook is restored at the end.
TEST_F(SubgameTest, RegistryAndTimerAreCurrentWhileTheSubgameLives) {
    const ProfileClockHook previous = ProfileTimer::SetClockHook(&TestClock);
    g_clockNow = 1000000;
    LuaSubgame* s = Make();
    ASSERT_NE(s->GetNameRegistry(), nullptr);
    EXPECT_EQ(NameRegistry::GetCurrent(), s->GetNameRegistry());
    EXPECT_EQ(ProfileTimer::GetCurrent(), &s->GetProfileTimer());
    g_clockNow += 300000;
    s->Advance(0.25f);
    EXPECT_EQ(ProfileTimer::GetCurrent()->GetElapsed(), 300000);
    EXPECT_FLOAT_EQ(s->GetProfileTime(false), 0.3f);
    delete subgame;
    subgame = nullptr;
    EXPECT_EQ(NameRegistry::GetCurrent(), nullptr);
    EXPECT_EQ(ProfileTimer::GetCurrent(), nullptr);
    ProfileTimer::SetClockHook(previous);
}

}  // namespace
