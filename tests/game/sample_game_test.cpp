// The sample game played in-process: App over a copy of the built run
// folder on the recording backend, 1/60 s frames from a scripted clock, keys
// sent through the window procedure into the real input system over a
// scripted backend, the offline sound driver, and the module's lines read
// from the debug output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/fInput.h"
#include "audio/data/SoundData.h"
#include "audio/data/SoundEffectDesc.h"
#include "audio/game/GameAudio.h"
#include "audio/game/MusicStream.h"
#include "audio/voice/AudioVoice.h"
#include "audio/support/AudioDeviceReset.h"
#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/math/f3dColour.h"
#include "core/support/TempDir.h"
#include "core/win/fWin32Utils.h"
#include "game/app/App.h"
#include "game/app/AppRender.h"
#include "game/light/LightTable.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleManager.h"
#include "input/ControllerManager.h"
#include "input/DISystem.h"
#include "input/support/FakeInputBackend.h"
#include "input/support/ReportCapture.h"
#include "lualib/world/LuaParticleManager.h"
#include "lualib/world/LuaWorld.h"
#include "model/res/frModelRecords.h"
#include "model/instance/frModelInstance.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "objects/trails/LuaTextureTrail3D.h"
#include "game/save/SaveSnapshot.h"
#include "overlay/OverlayWriter.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fRenderLightSources.h"
#include "render/fragment/fFragmentView.h"
#include "services/save/SaveSnapshotLayout.h"

namespace {

constexpr uint32_t kScanEscape = 1, kScanS = 31, kScanD = 32, kScanSpace = 57;
constexpr uint64_t kTicksPerSecond = 1000000;  // the clock counts microseconds

std::vector<std::string> g_lines;
App* g_app = nullptr;  // the app playing, for the image rows
std::string g_pending;

void CollectOutput(const char* text) {
    g_pending += text;
    for (size_t end; (end = g_pending.find('\n')) != std::string::npos;) {
        g_lines.push_back(g_pending.substr(0, end));
        g_pending.erase(0, end + 1);
    }
}

struct Player {
    float x = 0, y = 0;
    int score = -1;
};

// The last "Brisvell: player" line.
Player LastPlayer() {
    Player p;
    for (const std::string& line : g_lines) sscanf(line.c_str(), "Brisvell: player %f %f score %d", &p.x, &p.y, &p.score);
    return p;
}

std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : g_lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// The pieces of the 3D trails' ribbons.
uint32_t TrailNodes() {
    LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent();
    if (!manager) return 0;
    uint32_t n = 0;
    for (GameObjectListNode* node = manager->trails3D.First(); node->IsReal(); node = node->next)
        n += static_cast<LuaTextureTrail3D*>(node->object)->count;
    return n;
}

// What the game audio plays: the instances of "jump" and "pickup" by
// handle, and whether the music stream plays the tune.
struct Heard {
    std::set<int32_t> jumps, pickups;
    bool tune = false;

    void Listen() {
        GameAudio* audio = GameAudio::Get();
        if (!audio) return;
        const SoundEffectDesc* jump = SoundEffectDesc::FindSoundEffectDesc(fString("jump"));
        const SoundEffectDesc* pickup = SoundEffectDesc::FindSoundEffectDesc(fString("pickup"));
        for (const SoundInstance& s : audio->instances.slots) {
            if (!s.InUse() || !s.request.desc) continue;
            if (s.request.desc == jump) jumps.insert(s.handle);
            if (s.request.desc == pickup) pickups.insert(s.handle);
        }
        const MusicStream* music = MusicStream::Get();
        const SoundDataRecord* track = FindAudio(fString("tune"));
        if (music && music->voice && track && music->voice->soundData == track &&
            (music->voice->stateFlags & AudioVoice::kPlaying))
            tune = true;
    }
};

// App with a scripted frame: the hook runs before each frame with the
// frame's number; frames past the limit close the window.
class ScriptedApp : public App {
public:
    void PreFrame() override {
        App::PreFrame();
        ++frame;
        if (onFrame) onFrame(frame);
        if (frame > frameLimit) fWin32Utils::WindowProc(nullptr, kWM_CLOSE, 0, 0);
    }
    std::function<void(uint32_t)> onFrame;
    uint32_t frame = 0;
    uint32_t frameLimit = 600;
};

uint64_t g_ticks = 0;
FakeInputBackend* g_backend = nullptr;  // owned by the input system
const char* g_padName = nullptr;        // a pad the scripted backend lists, if any
uint64_t ScriptedClock(void*) { return g_ticks; }

void Key(uint32_t scan, bool down) {
    fWin32Utils::WindowProc(nullptr, down ? kWM_KEYDOWN : kWM_KEYUP, scan,
                            MakeKeyLParam(scan, down, false, false));
}

class SampleGame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        std::error_code error;
        std::filesystem::copy(FE_RUN_DIR, dir.Posix("run"), std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        testsupport::WriteFileText(dir.Posix("run/config.xml"),
                                   "<config><display width=\"480\" height=\"270\" fullscreen=\"false\"/></config>\n");
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        setenv("XDG_CONFIG_HOME", dir.Abs().c_str(), 1);
        setenv("XDG_DATA_HOME", dir.Abs().c_str(), 1);
        setenv("FE_GPU_DRIVER", "record", 1);
        setenv("FE_AUDIO_DRIVER", "offline", 1);
        fInput::SetSystemMaker([]() -> fInputSystem* {
            auto* system = new DISystem(g_backend = new FakeInputBackend);
            if (g_padName) g_backend->AddPad(g_padName);
            if (system->Initialise()) return system;
            delete system;
            return nullptr;
        });
        g_lines.clear();
        g_pending.clear();
        g_padName = nullptr;
        previousOutput = SetDebugOutputHandler(&CollectOutput);
    }
    void TearDown() override {
        SetDebugOutputHandler(previousOutput);
        fInput::SetSystemMaker(nullptr);
        fApplication::SetClock(nullptr, nullptr);
        ResetAudioDeviceForTests();
        unsetenv("FE_GPU_DRIVER");
        unsetenv("FE_AUDIO_DRIVER");
        ASSERT_EQ(chdir(oldCwd), 0);
        fFileSystem::Shutdown();
    }
    // Runs the game until the window closes; the hook sees each frame once
    // the subgame runs, counted from its first running step.
    void Play(uint32_t frameLimit, const std::function<void(uint32_t)>& onRunningFrame) {
        ASSERT_EQ(chdir(dir.Posix("run").c_str()), 0);
        fFileSystem::Shutdown();
        ResetAudioDeviceForTests();
        g_ticks = 1000000;
        fApplication::SetClock(&ScriptedClock, nullptr);
        ReportCapture reports;
        ScriptedApp app;
        g_app = &app;
        uint32_t running = 0;
        app.frameLimit = 100000;
        app.onFrame = [&](uint32_t frame) {
            g_ticks += kTicksPerSecond / framesPerSecond;
            if (g_backend) g_backend->ticks = uint32_t(g_ticks / 1000);  // input events carry milliseconds
            if (!running) {
                if (onStarting) onStarting(frame);
                for (const std::string& line : g_lines)
                    if (line == "Brisvell: subgame running") running = frame;
                if (frame > 20000) fWin32Utils::WindowProc(nullptr, kWM_CLOSE, 0, 0);
                return;
            }
            const uint32_t n = frame - running;
            if (n == 1) fWin32Utils::WindowProc(nullptr, kWM_SETFOCUS, 0, 0);
            if (n > frameLimit) fWin32Utils::WindowProc(nullptr, kWM_CLOSE, 0, 0);
            if (onRunningFrame) onRunningFrame(n);
        };
        app.Run();
        g_app = nullptr;
        g_backend = nullptr;
        EXPECT_NE(running, 0u) << "the subgame never ran";
        for (const std::string& line : g_lines) EXPECT_EQ(line.find("Lua fatal error"), std::string::npos) << line;
        for (const std::string& text : reports.texts) EXPECT_EQ(text.find("Lua fatal error"), std::string::npos) << text;
        reported = reports.texts;
        ASSERT_EQ(chdir(oldCwd), 0);
    }

    // Runs before each frame while the game starts, with the frame's number.
    std::function<void(uint32_t)> onStarting;
    // The texts the engine reported during the last Play.
    std::vector<std::string> reported;
    uint64_t framesPerSecond = 60;
    testsupport::TempDir dir;
    char oldCwd[4096] = {};
    DebugOutputHandler previousOutput = nullptr;
};

TEST_F(SampleGame, RightHeldWalksAndTheWallStopsThePlayer) {
    Player before, after60;
    Heard heard;
    std::vector<uint32_t> bursts;  // the particle manager's live effects, by frame
    // Frames after which the burst's quads were queued on a material the
    // game's resources hold.
    uint32_t sparksQueued = 0;
    // Right from frame 30: the star on the floor at about 190, the wall
    // at about 230, the sparks gone at about 280.
    Play(330, [&](uint32_t n) {
        heard.Listen();
        LuaWorld* world = LuaWorld::GetCurrent();
        bursts.push_back(world ? world->GetParticles().GetRecordCount() : 0u);
        ParticleManager* sparks = world ? world->GetParticles().GetManager() : nullptr;
        auto* burst = dynamic_cast<Quasi2DParticleEffect*>(sparks ? sparks->GetEffect(0) : nullptr);
        sparksQueued += burst && burst->emitter.material.Get() && burst->binding.quadCount > 0;
        if (n == 30) {
            before = LastPlayer();
            Key(kScanD, true);
        }
        if (n == 90) after60 = LastPlayer();
    });
    ASSERT_GE(before.score, 0);
    EXPECT_GT(after60.x - before.x, 1.0f);
    const Player end = LastPlayer();
    EXPECT_LE(end.x, 15.5f - 0.35f);  // inside the right wall
    EXPECT_EQ(end.score, 1);  // the star on the floor lay on the way
    EXPECT_EQ(heard.pickups.size(), 1u);
    EXPECT_TRUE(heard.jumps.empty());
    EXPECT_TRUE(heard.tune);
    // The star's burst of sparks starts, then ends.
    ASSERT_FALSE(bursts.empty());
    EXPECT_EQ(bursts.front(), 0u);
    EXPECT_EQ(*std::max_element(bursts.begin(), bursts.end()), 1u);
    EXPECT_EQ(bursts.back(), 0u);
    EXPECT_GT(sparksQueued, 30u);  // most of its 1.5 s
}

// The level's ground is its landscape's: along the play's line it is 1
// high with a hump from x = 6 to 13, straight between the landscape's
// samples at whole x. Walking right, the player's body (radius 0.4) rests
// on it wherever it is reported.
TEST_F(SampleGame, ThePlayerWalksOnTheLandscapesGround) {
    Play(250, [&](uint32_t n) {
        if (n == 30) {
            g_lines.clear();
            Key(kScanD, true);
        }
    });
    const std::vector<std::pair<float, float>> profile = {{6, 1.0f},     {7, 1.0747f}, {8, 1.45f},   {9, 1.7562f},
                                                          {10, 1.7562f}, {11, 1.45f},  {12, 1.0747f}, {13, 1.0f}};
    auto ground = [&](float x) {
        for (size_t i = 1; i < profile.size(); ++i)
            if (x < profile[i].first) {
                const auto [x0, y0] = profile[i - 1];
                const auto [x1, y1] = profile[i];
                return x < x0 ? 1.0f : y0 + (y1 - y0) * (x - x0) / (x1 - x0);
            }
        return 1.0f;
    };
    float highest = 0.0f;
    for (const std::string& line : Lines("Brisvell: player ")) {
        Player p;
        ASSERT_EQ(sscanf(line.c_str(), "Brisvell: player %f %f score %d", &p.x, &p.y, &p.score), 3) << line;
        if (p.x < 2.5f || p.x > 15.0f) continue;
        EXPECT_NEAR(p.y, ground(p.x) + 0.4f, 0.1f) << line;
        highest = std::max(highest, p.y);
    }
    EXPECT_GT(highest, 2.0f);  // over the hump
}

// The game steps once a frame by the frame's length, and the scripts count
// their times in seconds: at 30 frames a second the title card goes after
// 2.5 s and a star's sparks live 1.5 s.
TEST_F(SampleGame, ScriptTimesAreSecondsWhateverTheFrameRate) {
    framesPerSecond = 30;
    uint32_t sparkFrames = 0;
    Play(260, [&](uint32_t n) {
        LuaWorld* world = LuaWorld::GetCurrent();
        if (world && world->GetParticles().GetRecordCount() > 0) ++sparkFrames;
        if (n == 100) Key(kScanD, true);  // after the title card's time
    });
    EXPECT_EQ(LastPlayer().score, 1);
    EXPECT_NEAR(sparkFrames / 30.0f, 1.5f, 0.1f);
    const std::vector<std::string> gone = Lines("Brisvell: title card gone at ");
    ASSERT_EQ(gone.size(), 1u);
    float at = 0.0f;
    ASSERT_EQ(sscanf(gone[0].c_str(), "Brisvell: title card gone at %f", &at), 1);
    EXPECT_NEAR(at, 2.5f, 0.05f);
}

TEST_F(SampleGame, SpaceLiftsThePlayerWhoLandsAgain) {
    float highest = 0.0f, start = 0.0f;
    Heard heard;
    std::vector<uint32_t> trail;  // from the jump on
    Play(150, [&](uint32_t n) {
        heard.Listen();
        if (n >= 30) trail.push_back(TrailNodes());
        if (n == 30) {
            start = LastPlayer().y;
            Key(kScanSpace, true);
        }
        if (n == 32) Key(kScanSpace, false);
        if (n > 30) highest = std::max(highest, LastPlayer().y);
    });
    EXPECT_GT(highest, start + 0.5f);
    EXPECT_NEAR(LastPlayer().y, start, 0.05f);
    EXPECT_EQ(heard.jumps.size(), 1u);
    // The figure plays its jump clip, and a trail follows it through the
    // air; a piece lasts 0.4 s, so once landed only its last node is left.
    EXPECT_EQ(Lines("Brisvell: clip "),
              (std::vector<std::string>{"Brisvell: clip hero_idle playing", "Brisvell: clip hero_jump playing",
                                        "Brisvell: clip hero_idle playing"}));
    ASSERT_FALSE(trail.empty());
    EXPECT_GT(*std::max_element(trail.begin(), trail.end()), 5u);
    EXPECT_LE(trail.back(), 1u);
}

// A pad named as a known product plays with its default table. Player 1's
// record (every device) takes a pad's bindings only when it is bound again
// while the pad is active (a button pressed): outside the "FPS" context that
// is on a context change, here the subgame's own context, set some 30 frames
// after its first step. So the pad is touched while the game starts, as a
// player reaching for it would, and used once the context is set.
TEST_F(SampleGame, AKnownPadsStickAndCrossDoWhatTheKeysDo) {
    constexpr uint32_t kPadCross = platform::input::kPadOffsetButton0;  // button 0 in this pad's table
    g_padName = "XBOX 360 For Windows (Controller) (XInput)";
    bool touched = false, released = false;
    onStarting = [&](uint32_t) {
        if (!g_backend) return;
        if (!touched) g_backend->PadEvent(0, kPadCross, 0x80), touched = true;
        ControllerManager* manager = ControllerManager::Get();
        if (!released && manager && manager->GetRecord(0).IsActiveFlag())
            g_backend->PadEvent(0, kPadCross, 0), released = true;
    };
    Player landed, after60;
    float start = 0.0f, highest = 0.0f;
    Heard heard;
    Play(250, [&](uint32_t n) {
        heard.Listen();
        if (n == 60) {
            start = LastPlayer().y;
            g_backend->PadEvent(0, kPadCross, 0x80);
        }
        if (n == 62) g_backend->PadEvent(0, kPadCross, 0);
        if (n > 60 && n <= 180) highest = std::max(highest, LastPlayer().y);
        if (n == 180) {
            landed = LastPlayer();
            g_backend->PadEvent(0, platform::input::kPadOffsetX, 1000);  // the stick right
        }
        if (n == 240) after60 = LastPlayer();
    });
    ASSERT_TRUE(released) << "the pad never became active";
    ASSERT_GE(landed.score, 0);
    EXPECT_GT(highest, start + 0.5f);  // Cross jumps
    EXPECT_NEAR(landed.y, start, 0.05f);
    EXPECT_EQ(heard.jumps.size(), 1u);
    EXPECT_GT(after60.x - landed.x, 1.0f);  // the stick walks
}

// Escape opens the pause menu, which holds the player; Escape again
// continues; Down and Space choose "Quit", which ends the frame loop.
TEST_F(SampleGame, ThePauseMenuHoldsThePlayerAndQuits) {
    uint32_t last = 0;
    Player paused, held, resumed;
    Play(600, [&](uint32_t n) {
        last = n;
        const std::vector<std::pair<uint32_t, uint32_t>> keys = {
            {40, kScanD}, {60, kScanEscape}, {90, kScanEscape}, {120, kScanEscape}, {135, kScanS}, {140, kScanSpace}};
        for (const auto& [at, scan] : keys) {
            if (n == at) Key(scan, true);
            if (n == at + 2 && scan != kScanD) Key(scan, false);  // D stays held
        }
        if (n == 75) paused = LastPlayer();
        if (n == 88) held = LastPlayer();
        if (n == 118) resumed = LastPlayer();
    });
    EXPECT_FLOAT_EQ(held.x, paused.x);
    EXPECT_GT(resumed.x, held.x + 0.5f);
    EXPECT_GE(last, 140u);
    EXPECT_LT(last, 150u);
}

// Star n found is flag n of the save; a second run over the same folders
// has it once the boot mode's load is done (half a second in).
TEST_F(SampleGame, AStarTakenIsSavedAndFoundByTheNextRun) {
    Play(250, [&](uint32_t n) {  // the star on the floor is taken at about frame 180
        if (n == 10) Key(kScanD, true);
    });
    ASSERT_GE(LastPlayer().score, 1);
    EXPECT_TRUE(std::filesystem::exists(dir.Posix("Corvane Developments/BrisvellMobile/Sample/progress")));

    std::vector<bool> flags;
    Play(31, [&](uint32_t n) {
        if (n != 30) return;
        GameDataRecord* data = GameDataRecord::Get();
        ASSERT_NE(data, nullptr);
        for (int32_t k = 1; k <= 3; ++k)
            flags.push_back(SnapshotTestFlag(data->Snapshot() + kSnapshotGlobalFlagsOffset, k));
    });
    EXPECT_EQ(flags, (std::vector<bool>{false, false, true}));  // the star on the floor is star 3
}

// A save of two stars with a file manager's ".directory" beside it: the
// game starts at two found, and the star taken makes three in the file.
TEST_F(SampleGame, AStrayFileBesideTheSaveKeepsItsStars) {
    const std::string slot = dir.Posix("Corvane Developments/BrisvellMobile/Sample");
    std::filesystem::create_directories(slot);
    std::vector<uint8_t> save(kSnapshotSize);
    ResetSnapshot(save.data());
    SnapshotSetFlag(save.data() + kSnapshotGlobalFlagsOffset, 1, true);
    SnapshotSetFlag(save.data() + kSnapshotGlobalFlagsOffset, 2, true);
    testsupport::WriteFileBytes(slot + "/progress", save.data(), save.size());
    testsupport::WriteFileText(slot + "/.directory", "[Dolphin]\nTimestamp=1\n");

    int foundAtStart = -1;
    Play(250, [&](uint32_t n) {  // the star on the floor is taken at about frame 180
        if (n == 10) Key(kScanD, true);
        if (n != 30) return;
        foundAtStart = 0;
        for (int32_t k = 1; k <= 3; ++k)
            foundAtStart += SnapshotTestFlag(GameDataRecord::Get()->Snapshot() + kSnapshotGlobalFlagsOffset, k);
    });
    EXPECT_EQ(foundAtStart, 2);
    ASSERT_GE(LastPlayer().score, 1);
    const std::string written = testsupport::ReadFileText(slot + "/progress");
    ASSERT_EQ(written.size(), kSnapshotSize);
    for (int32_t k = 1; k <= 3; ++k)
        EXPECT_TRUE(SnapshotTestFlag(reinterpret_cast<const uint8_t*>(written.data()) + kSnapshotGlobalFlagsOffset, k))
            << k;
    EXPECT_EQ(testsupport::ReadFileText(slot + "/.directory"), "[Dolphin]\nTimestamp=1\n");
}

// The back buffer as 0xRRGGBB values, row by row from the top.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
    // Pixels brighter than the sky in red (white text, filtered) inside
    // [x0, x1) x [y0, y1).
    uint32_t Light(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
        uint32_t n = 0;
        for (uint32_t y = y0; y < y1 && y < height; ++y)
            for (uint32_t x = x0; x < x1 && x < width; ++x) n += (At(x, y) >> 16) >= 0xD0 && (At(x, y) & 0xFF) >= 0xD0;
        return n;
    }
    // Pixels of the colour inside [x0, x1) x [y0, y1).
    uint32_t Count(uint32_t rgb, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
        uint32_t n = 0;
        for (uint32_t y = y0; y < y1 && y < height; ++y)
            for (uint32_t x = x0; x < x1 && x < width; ++x) n += At(x, y) == rgb;
        return n;
    }
};

Image ReadBackBuffer() {
    Image image;
    f3dDevice* device = g_app ? g_app->device : nullptr;
    f3dSurface* surface = device ? device->GetBackBufferSurface() : nullptr;
    platform::gpu::LockedRect locked;
    if (!surface || !surface->Lock(&locked, true)) return image;
    image.width = surface->GetWidth();
    image.height = surface->GetHeight();
    image.pixels.resize(size_t(image.width) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) + size_t(y) * locked.pitch);
        for (uint32_t x = 0; x < image.width; ++x) image.pixels[size_t(y) * image.width + x] = row[x] & 0xFFFFFFu;
    }
    surface->Unlock();
    return image;
}

// Colour classes of the lit scene: the player's shirt (red), the grass
// (green) and whether a pixel is the panel's white text.
bool Shirt(uint32_t c) { return (c >> 16 & 0xFF) > 90 && (c >> 16 & 0xFF) > 2 * (c >> 8 & 0xFF) && (c >> 16 & 0xFF) > 2 * (c & 0xFF); }
bool Trousers(uint32_t c) { return (c & 0xFF) > 60 && (c & 0xFF) > 2 * (c >> 16 & 0xFF) && (c & 0xFF) > (c >> 8 & 0xFF) + 40; }
bool Grass(uint32_t c) { return (c >> 8 & 0xFF) > (c >> 16 & 0xFF) + 20 && (c >> 8 & 0xFF) > (c & 0xFF) + 20; }
// The cape's purple: blue over red over green.
bool Cape(uint32_t c) {
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    return b > r + 10 && r > g + 8 && b > g + 25;
}

// The mean x of the pixels of a class, and how many there are.
std::pair<float, uint32_t> Where(const Image& image, bool (*is)(uint32_t), uint32_t y0, uint32_t y1) {
    double sum = 0;
    uint32_t n = 0;
    for (uint32_t y = y0; y < y1 && y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (is(image.At(x, y))) sum += x, ++n;
    return {n ? float(sum / n) : -1.0f, n};
}


// The player's figure: the one 3D object with a skeleton animated (the
// level's ground has none).
LuaGameObject3D* PlayerFigure() {
    LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent();
    if (!manager) return nullptr;
    for (GameObjectListNode* node = manager->objects3D.First(); node->IsReal(); node = node->next) {
        auto* object = static_cast<LuaGameObject3D*>(node->object);
        if (object->instance && object->animRoot) return object;
    }
    return nullptr;
}

// A circle of the screen: where an object's bounding sphere lands.
struct Disc {
    float x = 0, y = 0, radius = 0;
    bool Holds(uint32_t px, uint32_t py) const {
        const float dx = float(px) + 0.5f - x, dy = float(py) + 0.5f - y;
        return dx * dx + dy * dy <= radius * radius;
    }
};

// The bounding sphere of the model the figure draws, in the world by its
// instance's matrix, projected with the camera the last frame was drawn
// with onto a width x height image. The disc's radius is the sphere's
// silhouette's at its centre's depth, widened to hold the silhouette's
// off-centre stretch (the sphere keeps clear of the camera).
Disc ProjectedBounds(const LuaGameObject3D& figure, uint32_t width, uint32_t height) {
    Disc disc;
    const frModelData* part = figure.instance ? figure.instance->part : nullptr;
    const f3dxCamera* camera = g_app && g_app->render && g_app->render->mainScene ? g_app->render->mainScene->view->camera
                                                                                   : nullptr;
    if (!part || !camera) return disc;
    const Matrix44& w = figure.instance->world;
    const float* s = part->sphere;
    const Vector4 centre(s[0] * w.row[0].x + s[1] * w.row[1].x + s[2] * w.row[2].x + w.row[3].x,
                         s[0] * w.row[0].y + s[1] * w.row[1].y + s[2] * w.row[2].y + w.row[3].y,
                         s[0] * w.row[0].z + s[1] * w.row[1].z + s[2] * w.row[2].z + w.row[3].z, 1.0f);
    const float scale = std::sqrt(w.row[0].x * w.row[0].x + w.row[0].y * w.row[0].y + w.row[0].z * w.row[0].z);
    const float radius = s[3] * scale;
    const Vector4 c = TransformVector4(centre, camera->viewProjection);
    if (c.w <= radius) return disc;
    disc.x = (c.x / c.w + 1.0f) * 0.5f * float(width);
    disc.y = (1.0f - c.y / c.w) * 0.5f * float(height);
    const float focal = camera->projection.row[1].y * 0.5f * float(height);
    disc.radius = focal * radius / std::sqrt(c.w * c.w - radius * radius) * 1.1f;
    return disc;
}

// The sun made again in its slot, casting its shadow or not; it lights
// the scene the same either way.
void SetSunShadow(bool on) {
    LightTable* table = LightTable::Get();
    const fRenderDirectionalLight* sun = table ? table->GetDirectional(0).light : nullptr;
    ASSERT_NE(sun, nullptr);
    const Vector4 direction = sun->direction, c = sun->colour;
    ASSERT_TRUE(table->AddDirectionalLight("Sun", direction, f3dColour::FromRGBA(c.x, c.y, c.z, c.w), on, 0));
    ASSERT_EQ(table->GetDirectional(0).shadow != nullptr, on);
}

// The ground round the figure's feet (below its shirt, the legs' length
// down) is darker with the sun's shadow than without: the figure stands
// still, so only the shadow differs between the two frames.
void ExpectShadowUnderTheFigure(const Image& shadowed, const Image& plain) {
    const auto [cx, n] = Where(shadowed, Shirt, 40, 270);
    ASSERT_GT(n, 10u);
    uint32_t top = shadowed.height, bottom = 0;
    for (uint32_t y = 40; y < shadowed.height; ++y)
        for (uint32_t x = 0; x < shadowed.width; ++x)
            if (Shirt(shadowed.At(x, y))) top = std::min(top, y), bottom = std::max(bottom, y);
    const int feet = int(bottom) + int(bottom - top) * 3 / 2;  // the legs are about 1.5 shirts long
    uint32_t darker = 0, lighter = 0;
    for (int y = feet - 12; y < feet + 8 && y < int(shadowed.height); ++y)
        for (int x = int(cx) - 24; x < int(cx) + 24; ++x) {
            if (x < 0 || x >= int(shadowed.width) || y < 0) continue;
            const uint32_t a = shadowed.At(uint32_t(x), uint32_t(y)), b = plain.At(uint32_t(x), uint32_t(y));
            if (!Grass(b)) continue;
            const int la = int(a >> 16 & 0xFF) + int(a >> 8 & 0xFF) + int(a & 0xFF);
            const int lb = int(b >> 16 & 0xFF) + int(b >> 8 & 0xFF) + int(b & 0xFF);
            darker += la + 24 < lb;
            lighter += lb + 24 < la;
        }
    EXPECT_GT(darker, 20u) << "the ground under the figure takes the sun's shadow";
    EXPECT_EQ(lighter, 0u);
}

// How far apart the figure's legs are, in pixels: the width of the
// trousers' pixels in the box under the shirt's middle (0 without a shirt).
uint32_t Stride(const Image& image) {
    double sx = 0, sy = 0;
    uint32_t n = 0;
    for (uint32_t y = 40; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (Shirt(image.At(x, y))) sx += x, sy += y, ++n;
    if (n == 0) return 0;
    const int cx = int(sx / n), cy = int(sy / n);
    int lo = cx + 30, hi = cx - 30;
    for (int y = cy; y < std::min(cy + 40, int(image.height)); ++y)
        for (int x = std::max(cx - 30, 0); x < std::min(cx + 30, int(image.width)); ++x)
            if (Trousers(image.At(uint32_t(x), uint32_t(y)))) lo = std::min(lo, x), hi = std::max(hi, x);
    return hi >= lo ? uint32_t(hi - lo + 1) : 0;
}

// On the software backend, once the models are in: a shaded scene (many
// colours), the level's grass in the lower half, the HUD's text on its
// panel at the top left, the title card over the middle until a tap of Down
// (pressed and let go of between two frames) ends it, and the sun's shadow
// darkening the ground under the figure. Right held walks the figure (its
// clip reported): its shirt's pixels move right, its cape streams out
// behind it, and from 30 to 45 frames after the key its legs swing (the
// walk clip's stride opens and closes). At frame 180, the figure standing
// again, the frame holds the ground, the HUD, the shadow and the figure:
// the next frame, drawn without the figure, differs from it inside the
// projection of the figure's bounding sphere. Every frame here is drawn in
// full, so the row ends with the frames it reads.
TEST_F(SampleGame, TheSceneIsDrawnIn3DAndThePlayerWalks) {
#if defined(FE_SANITIZE)
    // 183 frames of the 3D scene on the software device, drawn on every
    // processor the process may use: alone on a busy machine (load 29) this
    // row took 345 s under the sanitizer (the rasteriser, draw set-up and
    // game code, all instrumented), past the test's time limit with the
    // other rows. The app's model image tests draw the same effects there.
    GTEST_SKIP() << "too slow under the address sanitizer; the normal build runs it";
#endif
    unsetenv("FE_GPU_DRIVER");
    // The keys reach the game once its own control context is set, some 30
    // frames after its first step.
    constexpr uint32_t kTitled = 30, kTitleKey = 32, kFirst = 35, kWalk = kFirst + 1, kStop = kWalk + 46;
    constexpr uint32_t kLate = 180;
    Image titled, first, unshadowed, walked, late, figureless, lateUnshadowed;
    Disc bounds;
    std::vector<uint32_t> strides;
    Play(kLate + 3, [&](uint32_t n) {
        // An image read before frame n is frame n - 1's.
        if (n == kTitled) titled = ReadBackBuffer();
        if (n == kTitleKey) {  // a tap between two frames
            Key(kScanS, true);
            Key(kScanS, false);
        }
        if (n == kFirst) {
            first = ReadBackBuffer();
            SetSunShadow(false);
        }
        if (n == kWalk) {
            unshadowed = ReadBackBuffer();
            SetSunShadow(true);
            Key(kScanD, true);
        }
        if (n == kWalk + 30) walked = ReadBackBuffer();
        if (n >= kWalk + 30 && n <= kWalk + 45) strides.push_back(Stride(ReadBackBuffer()));
        if (n == kStop) Key(kScanD, false);
        LuaGameObject3D* figure = PlayerFigure();
        if (n == kLate + 1) {  // frame 180, then one drawn without the figure
            late = ReadBackBuffer();
            ASSERT_NE(figure, nullptr);
            bounds = ProjectedBounds(*figure, late.width, late.height);
            figure->objectFlags |= LuaGameObject3D::kRenderBlocked;
        }
        if (n == kLate + 2) {  // and one with the figure, without the sun's shadow
            figureless = ReadBackBuffer();
            ASSERT_NE(figure, nullptr);
            figure->objectFlags &= ~uint32_t(LuaGameObject3D::kRenderBlocked);
            SetSunShadow(false);
        }
        if (n == kLate + 3) lateUnshadowed = ReadBackBuffer();
    });
    ASSERT_EQ(first.width, 480u);
    ASSERT_EQ(first.height, 270u);
    EXPECT_EQ(Lines("Brisvell: models in").size(), 1u);
    std::set<uint32_t> colours(first.pixels.begin(), first.pixels.end());
    EXPECT_GT(colours.size(), 64u);
    EXPECT_GT(Where(first, Grass, 135, 270).second, 5000u);
    EXPECT_GT(first.Light(0, 0, 240, 24), 60u);    // "Score 0  Found 0/3"
    EXPECT_GT(first.Light(0, 24, 480, 40), 100u);  // the keys
    // The title card's heading: light text in the middle at first, none later.
    EXPECT_GT(titled.Light(120, 90, 360, 130), 100u);
    EXPECT_LT(first.Light(120, 90, 360, 130), 10u);
    const auto [x0, n0] = Where(first, Shirt, 40, 270);
    const auto [x1, n1] = Where(walked, Shirt, 40, 270);
    EXPECT_GT(n0, 10u);
    EXPECT_GT(n1, 10u);
    EXPECT_GT(x1, x0 + 10.0f);
    // The cape hangs behind the figure facing the camera and streams out
    // behind it walking (measured 1 and 20 pixels).
    EXPECT_GT(Where(walked, Cape, 40, 270).second, Where(first, Cape, 40, 270).second + 8);
    ExpectShadowUnderTheFigure(first, unshadowed);
    ASSERT_FALSE(strides.empty());
    EXPECT_GT(*std::min_element(strides.begin(), strides.end()), 0u);
    EXPECT_GE(*std::max_element(strides.begin(), strides.end()), *std::min_element(strides.begin(), strides.end()) + 4)
        << ::testing::PrintToString(strides);
    EXPECT_EQ(Lines("Brisvell: clip "),
              (std::vector<std::string>{"Brisvell: clip hero_idle playing", "Brisvell: clip hero_walk playing",
                                        "Brisvell: clip hero_idle playing"}));

    // Frame 180.
    ASSERT_EQ(late.width, 480u);
    ASSERT_EQ(figureless.width, 480u);
    ASSERT_EQ(lateUnshadowed.width, 480u);
    EXPECT_GT(Where(late, Grass, 135, 270).second, 5000u);
    EXPECT_GT(late.Light(0, 0, 240, 24), 60u);
    EXPECT_GT(late.Light(0, 24, 480, 40), 100u);
    ExpectShadowUnderTheFigure(late, lateUnshadowed);
    // The figure: pixels inside its bounding sphere's disc differ from the
    // frame without it; outside the disc only its shadow differs.
    ASSERT_GT(bounds.radius, 4.0f);
    EXPECT_GT(bounds.x, 0.0f);
    EXPECT_LT(bounds.x, 480.0f);
    uint32_t inside = 0, outside = 0, disc = 0;
    for (uint32_t y = 0; y < late.height; ++y)
        for (uint32_t x = 0; x < late.width; ++x) {
            const bool in = bounds.Holds(x, y);
            disc += in;
            const bool differs = late.At(x, y) != figureless.At(x, y);
            inside += in && differs;
            outside += !in && differs;
        }
    EXPECT_GT(inside, disc / 10) << "of " << disc << " pixels in the disc at (" << bounds.x << ", " << bounds.y
                                 << ") radius " << bounds.radius;
    EXPECT_GT(inside, 200u);
    EXPECT_LT(outside, inside) << "outside the disc";
}

// The level, then the models, then the clips, then the effects taken from
// the copy, one more each run: the game runs on with less drawn and no
// script error. Without the models the level is drawn flat: the sky fills
// the middle. Without the effect archive the engine says so.
TEST_F(SampleGame, WithAnyDataRemovedTheScriptsRunOn) {
    for (const char* removed : {"Production/levels", "Production/GUI/brisvellmodels.ovl",
                                "Production/GUI/brisvellanims.ovl", "effectsbinary/effects.arc"}) {
        SCOPED_TRACE(removed);
        const bool image = std::string(removed).find("models") != std::string::npos;
        if (image) unsetenv("FE_GPU_DRIVER");
        else setenv("FE_GPU_DRIVER", "record", 1);
        std::filesystem::remove_all(dir.Posix("run/_Win32/" + std::string(removed)));
        Image drawn;
        g_lines.clear();
        Play(60, [&](uint32_t n) {
            if (n == 10) Key(kScanD, true);
            if (n == 20) Key(kScanSpace, true);
            if (n == 58 && image) drawn = ReadBackBuffer();
        });
        EXPECT_GE(LastPlayer().score, 0);
        const std::string what = removed;
        if (image) {
            ASSERT_EQ(drawn.width, 480u);
            EXPECT_EQ(drawn.At(240, 120), 0x87CEEBu);
        }
        if (what.find("anims") != std::string::npos) {
            EXPECT_TRUE(Lines("Brisvell: clip").empty());
        }
        const bool archiveReported =
            std::any_of(reported.begin(), reported.end(), [](const std::string& text) {
                return text.find("The effect archive could not be read") != std::string::npos;
            });
        EXPECT_EQ(archiveReported, what.find("effects") != std::string::npos);
    }
}

// Without the level overlay and with the subgame's overlay holding only
// its modules, the game runs on: less is drawn and heard, no script fails.
TEST_F(SampleGame, WithoutTheLevelAndTheArtTheScriptsRunOn) {
    std::filesystem::remove_all(dir.Posix("run/_Win32/Production/levels"));
    std::ifstream in(FE_SUBGAME_OVERLAY_TEXT);
    std::stringstream text;
    text << in.rdbuf();
    ovw::OverlayDesc desc;
    ovw::Built built;
    std::string error;
    ASSERT_TRUE(ovw::ParseOverlayText(text.str(), desc, error)) << error;
    ASSERT_TRUE(ovw::BuildOverlay(desc, built, error)) << error;
    ASSERT_TRUE(ovw::WriteOverlay(built, dir.Posix("run/_Win32/Production/Brisvell"), error)) << error;
    Play(90, [&](uint32_t n) {
        if (n == 10) Key(kScanD, true);
        if (n == 20) Key(kScanSpace, true);
    });
    EXPECT_GE(LastPlayer().score, 0);
}

}  // namespace

