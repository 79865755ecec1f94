// The application's movie control over the null media backend and the GUI
// renderer on the recording device: the file-name rule and its refusals,
// starting, stopping and finishing a movie through the render step's movie
// step, the fit modes and the background colours, and the scripts' view.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "game/app/App.h"
#include "gui/display/DisplayInfo.h"
#include "gui/render/GUIDrawList.h"
#include "gui/render/GUIRenderer.h"
#include "gui/support/GUIRendererFixture.h"
#include "lualib/LuaAppView.h"
#include "platform/media/null/NullMedia.h"
#include "render/movie/fMovie2PlayerBase.h"
#include "render/support/EffectFixture.h"

namespace nullm = platform::media::null;

namespace {

// Fixture that pairs the effect device with GUI renderer support, so an App can open movies
// through the null media backend and record its draws in a GUI draw list.
class AppMovie : public EffectFixture, public guitest::GUIRendererSupport {
protected:
    // The null backend's counters and switches are reset and the backend is chosen through the
    // environment before the effect fixture's set-up runs, so nothing left over from an earlier
    // test leaks in. HasFatalFailure stops set-up when an ASSERT inside a called helper has
    // failed.
    void SetUp() override {
        nullm::ResetForTest();
        setenv("FE_MEDIA_BACKEND", "null", 1);
        EffectFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_device->BeginFrame());
        Enter(true);
        if (HasFatalFailure()) return;
        // The clips on disk are x_43, x_32, y and y_32. There is no y_43 and no z at all, which is
        // what the file-name rows below rely on.
        for (const char* file : {"Videos/x_43.wmv", "Videos/x_32.wmv", "Videos/y.wmv", "Videos/y_32.wmv"}) {
            std::filesystem::create_directories("Videos");
            testsupport::WriteFileBytes(file, "clip", 4);
        }
        m_white = MakeTexture(m_device, 1, 1, 0xFFFFFFFFu);
        // The one-pixel white texture is passed for both texture arguments. The renderer is then
        // made the system renderer, so the app's movie drawing lands in List().
        m_renderer = new GUIRenderer(m_device, m_pool, nullptr, &m_white->header, &m_white->header);
        GUIRenderer::SetSystemRenderer(m_renderer);
        m_display = DisplayInfo::Create();
        ASSERT_NE(m_display, nullptr);
        // A 640 x 480 display gives an aspect of 4/3. With the centred frame, the GUI frame runs
        // from -2/3 to 2/3 across and 0 to 1 down. The app's 4:3 aspect ratio makes "x" pick the
        // _43 file.
        m_display->width = 640.0f;
        m_display->height = 480.0f;
        m_display->aspect = 640.0f / 480.0f;
        m_display->guiFrameMode = DisplayInfo::kGuiFrameCentred;
        m_app = new App;
        m_app->device = m_device;
        m_app->effectSet = m_pool;
        m_app->aspectRatio = 4.0f / 3.0f;
    }
    // The app is deleted first, so any movie it still holds is gone before the live-graph count is
    // checked. The rest is undone in reverse order of SetUp.
    void TearDown() override {
        delete m_app;  // deletes a movie still held
        m_app = nullptr;
        EXPECT_EQ(nullm::GetLiveGraphCount(), 0u);
        DisplayInfo::Destroy();
        GUIRenderer::SetSystemRenderer(nullptr);
        delete m_renderer;
        m_renderer = nullptr;
        Leave();
        EffectFixture::TearDown();
        unsetenv("FE_MEDIA_BACKEND");
        nullm::ResetForTest();
    }

    GUIDrawList& List() { return m_renderer->GetDrawList(); }
    // The quad commands recorded so far: rectangle and top-left colour.
    struct Quad {
        float minX, minY, maxX, maxY;
        uint32_t colour;
    };
    // The vector comes out in draw order, one entry per recorded command, so a background quad
    // appears before the movie quad.
    std::vector<Quad> Quads() {
        std::vector<Quad> out;
        for (uint32_t i = 0; i < List().commandCount; ++i) {
            const GUICommand& c = List().commands[i];
            out.push_back({c.minX, c.minY, c.maxX, c.maxY, c.quad.colours[kGUITopLeft].value});
        }
        return out;
    }

    App* m_app = nullptr;
    GUIRenderer* m_renderer = nullptr;
    guitest::SolidTexture* m_white = nullptr;
    DisplayInfo* m_display = nullptr;
};

// A 4:3 aspect picks the _43 file. Wider aspects such as 1.414, 1.5 and 16:9 pick _32. When the
// wanted file is missing, the plain name is used.
TEST_F(AppMovie, FileNameRule) {
    struct Row {
        const char* name;
        float aspect;
        const char* expected;
    };
    const Row rows[] = {
        {"x", 4.0f / 3.0f, "Videos/x_43.wmv"},
        {"x", 1.4142135f, "Videos/x_32.wmv"},
        {"x", 16.0f / 9.0f, "Videos/x_32.wmv"},
        {"y", 4.0f / 3.0f, "Videos/y.wmv"},  // no 4:3 file
        {"y", 1.5f, "Videos/y_32.wmv"},
        {"z", 1.5f, "Videos/z.wmv"},  // nothing exists: the plain name
        {"sub/x", 1.5f, "Videos/sub/x.wmv"},
        // Names that would leave the folder give no file.
        {"../x", 1.5f, ""},
        {"a/../../x", 1.5f, ""},
        {"a\\..\\x", 1.5f, ""},
        {"..", 1.5f, ""},
        {"/etc/x", 1.5f, ""},
        {"\\x", 1.5f, ""},
        {"C:x", 1.5f, ""},
        {"", 1.5f, ""},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(App::MovieFileName(r.name, r.aspect).CStr(), r.expected) << r.name << " " << r.aspect;
    EXPECT_STREQ(App::MovieFileName(nullptr, 1.5f).CStr(), "");
    // A name that only starts with dots is still a plain file name, so it is not refused.
    EXPECT_STREQ(App::MovieFileName("..x", 1.5f).CStr(), "Videos/..x.wmv");

    EXPECT_TRUE(m_app->CanPlayMovieFile("x"));
    EXPECT_TRUE(m_app->CanPlayMovieFile("y"));
    EXPECT_FALSE(m_app->CanPlayMovieFile("z"));
    // x.wmv now exists one folder above Videos, so "../x" would reach a real file. It is refused
    // all the same, and playing it leaves no movie.
    testsupport::WriteFileBytes("x.wmv", "clip", 4);
    EXPECT_FALSE(m_app->CanPlayMovieFile("../x"));
    m_app->PlayMovieFile("../x", false, 1, 1);
    EXPECT_TRUE(m_app->IsMoviePlaybackDone());
}

// The scripts' view drives the same App: PlayMovieFile with fit 3 and colour 5 sets the app's fit
// mode and the background 0xFFFF0000, which is table entry 5.
TEST_F(AppMovie, PlayKeepsTheFirstMovieAndTheScriptsSeeIt) {
    LuaAppView* view = LuaAppView::Get();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->CanPlayMovieFile("x"));
    EXPECT_TRUE(view->IsMoviePlaybackDone());
    view->PlayMovieFile("x", true, 3, 5);
    fMovie2PlayerBase* first = m_app->moviePlayer;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetFileName().CStr(), "Videos/x_43.wmv");
    EXPECT_EQ(first->GetState(), kfMovie2Ready);  // opened and its resources made
    EXPECT_EQ(m_app->movieFitMode, 3);
    EXPECT_EQ(m_app->movieBackground.value, 0xFFFF0000u);
    EXPECT_FALSE(view->IsMoviePlaybackDone());

    // While a movie is held, a second play request changes nothing: not the player, its file, the
    // fit mode or the colour.
    view->PlayMovieFile("y", false, 4, 1);
    EXPECT_EQ(m_app->moviePlayer, first);
    EXPECT_STREQ(m_app->moviePlayer->GetFileName().CStr(), "Videos/x_43.wmv");
    EXPECT_EQ(m_app->movieFitMode, 3);
    EXPECT_EQ(m_app->movieBackground.value, 0xFFFF0000u);
}

// When the file cannot be opened, the player is still held, in the closed state. The first step
// marks the movie finished, and the second step releases it, at which point playback is done.
// Nothing is drawn.
TEST_F(AppMovie, AnUnopenableFileIsDoneAfterTwoSteps) {
    nullm::GetTestSwitches().failRenderFile = true;
    m_app->PlayMovieFile("x", false, 1, 1);
    ASSERT_NE(m_app->moviePlayer, nullptr);
    EXPECT_EQ(m_app->moviePlayer->GetState(), kfMovie2Closed);
    m_app->RunMovieStep();
    EXPECT_FALSE(m_app->IsMoviePlaybackDone());
    EXPECT_EQ(m_app->movieFinished, 1);
    m_app->RunMovieStep();
    EXPECT_TRUE(m_app->IsMoviePlaybackDone());
    EXPECT_EQ(m_app->movieFinished, 0);
    EXPECT_TRUE(LuaAppView::Get()->IsMoviePlaybackDone());
    EXPECT_EQ(List().commandCount, 0u);
}

// Fit 4 with colour 0. The first step starts playback. Stop only pauses, and the media graph stays
// alive. The next step marks the movie finished, and the step after that releases the player and
// its graph.
TEST_F(AppMovie, StopPausesAndTheNextStepsFinishCloseAndDelete) {
    m_app->PlayMovieFile("x", false, 4, 0);
    ASSERT_NE(m_app->moviePlayer, nullptr);
    m_app->RunMovieStep();
    EXPECT_EQ(m_app->moviePlayer->GetState(), kfMovie2Playing);
    EXPECT_EQ(m_app->movieFinished, 0);
    LuaAppView::Get()->StopMoviePlayback();
    EXPECT_EQ(m_app->moviePlayer->GetState(), kfMovie2Paused);
    EXPECT_EQ(nullm::GetLiveGraphCount(), 1u);
    m_app->RunMovieStep();
    EXPECT_EQ(m_app->movieFinished, 1);
    EXPECT_FALSE(m_app->IsMoviePlaybackDone());
    m_app->RunMovieStep();
    EXPECT_TRUE(m_app->IsMoviePlaybackDone());
    EXPECT_EQ(nullm::GetLiveGraphCount(), 0u);
    // Stopping without a movie does nothing.
    m_app->StopMoviePlayback();
    EXPECT_TRUE(m_app->IsMoviePlaybackDone());
}

// Frames may take several steps to appear, so the loop keeps stepping with short sleeps until a
// command is recorded, the player goes away, or two seconds pass.
TEST_F(AppMovie, APlayingMovieDrawsItsFrames) {
    m_app->PlayMovieFile("x", false, 4, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (List().commandCount == 0 && m_app->moviePlayer && std::chrono::steady_clock::now() < end) {
        m_app->RunMovieStep();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(List().commandCount, 1u);
    const GUICommand& c = List().commands[0];
    ASSERT_NE(m_app->moviePlayer, nullptr);
    // The quad samples the player's output texture, looked up through the device's object table.
    EXPECT_EQ(c.quad.texture,
              m_device->GetObjectTable().GetHandle(m_app->moviePlayer->GetOutputTexture(), kf3dObjectTexture));
    // Fit 4 stretches the frame across the whole GUI width, from -aspect/2 to aspect/2, which is
    // -2/3 to 2/3 here.
    EXPECT_FLOAT_EQ(c.minX, -m_display->aspect / 2.0f);
    EXPECT_FLOAT_EQ(c.maxX, m_display->aspect / 2.0f);
    EXPECT_FALSE(m_renderer->IsDrawing());
}

TEST_F(AppMovie, FitModesAndTheBackground) {
    // A square frame on a 640 x 480 screen; the GUI frame is
    // (-2/3, 0) to (2/3, 1).
    guitest::SolidTexture* frame = MakeTexture(m_device, 32, 32, 0xFF00FF00u);
    // Worked numbers: w = (4/3)/2 = 2/3. Covering a 640-pixel width with a square frame makes it
    // 640 pixels tall, or 640/480 = 4/3 units, so it spans 0.5 ± 2/3. Fitting it to 480 pixels
    // makes it 1 unit wide, from -0.5 to 0.5.
    const float w = m_display->aspect / 2.0f;
    struct Row {
        int32_t fit;
        int32_t colour;
        std::vector<Quad> expected;
    };
    // Fit modes 1, 0 and 7 each draw the full-frame background quad first, even when colour 14 is
    // fully transparent. Fit 7 is drawn like the fitted modes. Colour 99 falls back to opaque
    // black.
    const Row rows[] = {
        {4, 1, {{-w, 0.0f, w, 1.0f, 0xFFFFFFFFu}}},
        // Covered: 640 x 640 pixels, centred, the overflow above and below.
        {3, 1, {{-w, 0.5f - 2.0f / 3.0f, w, 0.5f + 2.0f / 3.0f, 0xFFFFFFFFu}}},
        // Fitted: 480 x 480 pixels, centred, over the background.
        {1, 1, {{-w, 0.0f, w, 1.0f, 0xFF404040u}, {-0.5f, 0.0f, 0.5f, 1.0f, 0xFFFFFFFFu}}},
        {0, 14, {{-w, 0.0f, w, 1.0f, 0x00000000u}, {-0.5f, 0.0f, 0.5f, 1.0f, 0xFFFFFFFFu}}},
        {7, 99, {{-w, 0.0f, w, 1.0f, 0xFF000000u}, {-0.5f, 0.0f, 0.5f, 1.0f, 0xFFFFFFFFu}}},
    };
    // A transform a player view left does not move the movie.
    Matrix44 view = Matrix44::Identity();
    // Row 3 holds the translation, here (5, 5).
    view.row[3] = Vector4(5.0f, 5.0f, 0.0f, 1.0f);
    m_renderer->SetTransform(view);
    for (const Row& r : rows) {
        List().Flush();
        m_app->movieFitMode = r.fit;
        m_app->movieBackground = App::MovieBackgroundColour(r.colour);
        m_app->DrawMovieFrame(frame->texture);
        const std::vector<Quad> got = Quads();
        ASSERT_EQ(got.size(), r.expected.size()) << "fit " << r.fit;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].minX, r.expected[i].minX, 1e-5f) << "fit " << r.fit << " quad " << i;
            EXPECT_NEAR(got[i].minY, r.expected[i].minY, 1e-5f) << "fit " << r.fit << " quad " << i;
            EXPECT_NEAR(got[i].maxX, r.expected[i].maxX, 1e-5f) << "fit " << r.fit << " quad " << i;
            EXPECT_NEAR(got[i].maxY, r.expected[i].maxY, 1e-5f) << "fit " << r.fit << " quad " << i;
            EXPECT_EQ(got[i].colour, r.expected[i].colour) << "fit " << r.fit << " quad " << i;
        }
        // The movie is recorded with no translation, and afterwards the renderer's own transform
        // is back to its earlier value of 5.
        EXPECT_EQ(List().transform.row[3].x, 0.0f) << "fit " << r.fit;
        EXPECT_EQ(m_renderer->GetTransform().row[3].x, 5.0f) << "fit " << r.fit;
    }
}

// Indices 0 to 15 map to the table. Index 14 is fully transparent, and any index outside 0 to 15
// gives opaque black, the same as index 0.
TEST(AppMovieColours, FifteenColoursAndBlackForAnyOther) {
    const uint32_t expected[16] = {0xFF000000u, 0xFF404040u, 0xFFC0C0C0u, 0xFFFFFFFFu, 0xFF7F7F7Fu, 0xFFFF0000u,
                                   0xFF00FF00u, 0xFF0000FFu, 0xFF00FFFFu, 0xFFFFFF00u, 0xFFFF00FFu, 0xFFFF7F00u,
                                   0xFF8F00FFu, 0xFF7F3F00u, 0x00000000u, 0xFFC3C8CCu};
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(App::MovieBackgroundColour(i).value, expected[i]) << i;
    for (int32_t i : {-1, 16, 99}) EXPECT_EQ(App::MovieBackgroundColour(i).value, 0xFF000000u) << i;
}

}  // namespace
