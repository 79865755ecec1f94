// LuaLib's diagnostics and environment functions: fixed answers, the box
// test, the command line, the screen size, the render quality, the text
// line count, the font switch and the browser opener.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/res/fResHandle.h"
#include "core/sysinfo/fSystemInfo.h"
#include "core/win/fWin32Utils.h"
#include "gui/support/GuiSystemFixture.h"
#include "lualib/LuaAppView.h"
#include "lualib/LuaLib.h"
#include "render/support/RecordDirect3DFixture.h"
#include "script/support/HostState.h"
#include "services/cmdline/CommandLine.h"
#include "services/language/Language.h"

namespace {

// A script host with LuaLib required.
class LuaLibHost {
public:
    // The constructor preloads LuaLib into the host's state and requires it. A failure is only an
    // EXPECT, so the host is still built and later calls report their own errors.
    LuaLibHost() {
        PreloadModule<LuaLib>(host.L());
        EXPECT_EQ(host.Run("require 'LuaLib'"), "");
    }
    std::string Run(const std::string& code) {
        // Returns the error text, which is empty on success. The stack is then emptied so values a
        // chunk leaves behind do not build up across calls.
        const std::string error = host.Run(code);
        lua_settop(host.L(), 0);
        return error;
    }
    // The value code returns, as text.
    std::string Eval(const std::string& code) {
        // Emptying the stack first makes index -1 the chunk's return value after the run.
        lua_settop(host.L(), 0);
        // Wrapping the code in tostring leaves a string on top whatever the code returns, so
        // lua_tostring below never sees a non-string value. For example, a boolean comes back as
        // "true" and a value count as "0".
        const std::string error = host.Run("return tostring(" + code + ")");
        // An error comes back as marked text, so the EXPECT that compares it prints the Lua
        // message.
        if (!error.empty()) return "<error: " + error + ">";
        std::string s = lua_tostring(host.L(), -1);
        lua_settop(host.L(), 0);
        return s;
    }
    hosttest::Host host;
};

// A minimal application view. The level 5 is the value the render-quality test expects to read
// through LuaLib once this view is installed.
class RecordingApp : public LuaAppView {
public:
    void UpdateFireLight(bool, const float*) override {}
    void SetSHLightingData(float) override {}
    int GetRenderQualityLevel() override { return 5; }
};

// Collects each argument handed to the shell launcher, in call order. It is a global because
// SetShellLauncher takes a plain function pointer, which cannot capture state.
std::vector<std::string> g_launched;
void RecordLaunch(const char* argument) { g_launched.push_back(argument); }

TEST(LuaLibDiagnostics, FixedAnswers) {
    LuaLibHost s;
    // Each row pairs a Lua expression with its expected tostring text. The select('#', ...) rows
    // check that a function returns no values at all, which is not the same as returning nil. A
    // non-number factor, such as 'x', reads as 0.
    const std::pair<const char*, const char*> rows[] = {
        {"LuaLib.GetPlatform()", "PLATFORM0"},
        {"LuaLib.GetSVNRevision() == ''", "true"},
        {"LuaLib.UseHighResGui()", "false"},
        {"LuaLib.GetMagicScreenWorldFactor(3.5)", "3.5"},
        {"LuaLib.GetMagicScreenWorldFactor('x')", "0"},
        {"select('#', LuaLib.BreakPoint(true))", "0"},
        {"select('#', LuaLib.Assert(false, 'message'))", "0"},
        {"select('#', LuaLib.Assert())", "0"},
        {"select('#', LuaLib.StdMemSetBaseline(1))", "0"},
        {"select('#', LuaLib.StdMemReport())", "0"},
        // Without a system-information instance no region is known.
        {"LuaLib.IsRegionJapan()", "false"},
        {"LuaLib.IsRegionUS()", "false"},
    };
    // The region rows only hold while no system-information instance exists. Asserting this first
    // makes an instance left over from elsewhere the reported cause.
    ASSERT_EQ(fSystemInfo::Get(), nullptr);
    for (const auto& [call, result] : rows) EXPECT_EQ(s.Eval(call), result) << call;
}

TEST(LuaLibDiagnostics, AABBTest) {
    LuaLibHost s;
    // The box is fixed at (0,0) to (1,1) and its edges count as inside. A fourth argument widens
    // the box: 1.5 fits within 1 + 0.5. A negative or non-number margin does not shrink the box:
    // (0.5, 0.5) with -1 is still inside. Just past the edge is outside, with no tolerance.
    const std::pair<const char*, const char*> rows[] = {
        {"fv2(1, 1)", "true"},
        {"fv2(0, 0)", "true"},
        {"fv2(1.5, 0.5)", "false"},
        {"fv2(1.5, 0.5), 0.5", "true"},
        {"fv2(1.5, 0.5), -1", "false"},
        {"fv2(0.5, 0.5), -1", "true"},
        {"fv2(1.5, 0.5), 'x'", "false"},
        {"fv2(0.5, 1.0001)", "false"},
    };
    for (const auto& [args, result] : rows)
        EXPECT_EQ(s.Eval(std::string("LuaLib.AABBTest(fv2(0, 0), fv2(1, 1), ") + args + ")"), result) << args;
    // Corners are not ordered: a minimum above the maximum holds nothing.
    EXPECT_EQ(s.Eval("LuaLib.AABBTest(fv2(1, 1), fv2(0, 0), fv2(0.5, 0.5), 0.1)"), "false");
    // A point that is no vector2 is the origin.
    EXPECT_EQ(s.Eval("LuaLib.AABBTest(fv2(0, 0), fv2(1, 1), 'x')"), "true");
}

TEST(LuaLibDiagnostics, CommandLineIntegers) {
    LuaLibHost s;
    // Before any CommandLine object exists, the function returns no value at all.
    EXPECT_EQ(s.Eval("select('#', LuaLib.GetCommandLineArgInt('lives'))"), "0") << "no command line";
    CommandLine line("--lives 3 --name x --bare");
    // With the line parsed, a number after the flag reads as that integer.
    EXPECT_EQ(s.Eval("LuaLib.GetCommandLineArgInt('lives')"), "3");
    // A flag with no value reads as 0.
    EXPECT_EQ(s.Eval("LuaLib.GetCommandLineArgInt('bare')"), "0");
    EXPECT_EQ(s.Eval("select('#', LuaLib.GetCommandLineArgInt('level'))"), "0");
    // A missing key returns nothing, so the result is nil and not 0. A non-string key or no
    // argument also returns nothing.
    EXPECT_EQ(s.Eval("LuaLib.GetCommandLineArgInt('level') == 0"), "false");
    EXPECT_EQ(s.Eval("select('#', LuaLib.GetCommandLineArgInt(3))"), "0");
    EXPECT_EQ(s.Eval("select('#', LuaLib.GetCommandLineArgInt())"), "0");
}

TEST(LuaLibDiagnostics, LanguageName) {
    LuaLibHost s;
    LanguageList& list = Language::GetList();
    // The current index is saved and written back at the end so other tests keep their language.
    // EXPECT does not abort, so the restore always runs.
    const int32_t current = list.current;
    // An index of -1 means no current language, which gives an empty name.
    list.current = -1;
    EXPECT_EQ(s.Eval("LuaLib.GetLanguageName() == ''"), "true");
    Language::SetCurrentById(2);
    EXPECT_EQ(s.Eval("LuaLib.GetLanguageName()"), "French");
    list.current = current;
}

TEST(LuaLibDiagnostics, RenderQualityComesFromTheApplication) {
    LuaLibHost s;
    LuaAppView* old = LuaAppView::Get();
    // With no view installed, the quality level falls back to 0.
    LuaAppView::Install(nullptr);
    EXPECT_EQ(s.Eval("LuaLib.GetRenderQualityLevel()"), "0");
    RecordingApp app;
    LuaAppView::Install(&app);
    EXPECT_EQ(s.Eval("LuaLib.GetRenderQualityLevel()"), "5");
    // The previous view is put back because app is a local that dies when the test returns.
    LuaAppView::Install(old);
}

TEST(LuaLibDiagnostics, OpenUrlInBrowserHandsOnlyWebAddresses) {
    LuaLibHost s;
    testsupport::TempDir dir;
    // A real file is created so that a local path that exists is among the rejected arguments.
    const std::string file = dir.Abs() + "/page.html";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    g_launched.clear();
    // The recorder replaces the launcher so no browser is started. The old launcher is restored
    // before the list is compared.
    ShellLauncher old = SetShellLauncher(&RecordLaunch);
    EXPECT_EQ(s.Run("LuaLib.OpenUrlInBrowser('https://example.invalid/a')"), "");
    // The space in "b c" is passed through unchanged.
    EXPECT_EQ(s.Run("LuaLib.OpenUrlInBrowser('http://example.invalid/b c')"), "");
    // Every rejected argument returns no values and launches nothing. This covers shell text, a
    // file: address, a local path, an upper-case scheme, a leading space, and a number, nil or
    // table.
    for (const std::string& arg : {std::string("'x; touch pwned'"), std::string("'file:///etc/passwd'"),
                                   "'" + file + "'", std::string("'HTTPS://upper.invalid'"),
                                   std::string("' https://lead.invalid'"), std::string("42"), std::string("nil"),
                                   std::string("{}")})
        EXPECT_EQ(s.Eval("select('#', LuaLib.OpenUrlInBrowser(" + arg + "))"), "0") << arg;
    SetShellLauncher(old);
    // Only the two accepted addresses reached the launcher, verbatim and in call order.
    EXPECT_EQ(g_launched, (std::vector<std::string>{"https://example.invalid/a", "http://example.invalid/b c"}));
}

// The back buffer's size, read from the current device.
class ScreenResolution : public RecordDirect3DFixture {};

TEST_F(ScreenResolution, IsTheBackBuffersSize) {
    LuaLibHost s;
    // With no device, the resolution reads as the zero vector.
    EXPECT_EQ(s.Eval("LuaLib.GetScreenResolution() == fv2(0, 0)"), "true") << "no device";
    f3dDisplayParameters p;
    p.format = f3dFormat_B8G8R8A8un_In8;
    p.width = 1280;
    p.height = 720;
    p.windowed = 1;
    // A windowed 1280 by 720 device is created, and its back-buffer size is what the script should
    // read back.
    m_device = m_direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
    ASSERT_NE(m_device, nullptr);
    EXPECT_EQ(s.Eval("LuaLib.GetScreenResolution() == fv2(1280, 720)"), "true");
    // The result is a vector2 value, which is why the comparisons above use fv2 equality.
    EXPECT_EQ(s.Eval("type(LuaLib.GetScreenResolution())"), "vector2");
}

// Texts and fonts of a writer-built overlay in the game's resource scope.
class DiagnosticsResources : public guitest::GUISystemFixture {
protected:
    // As a member, the host is built after the GUI fixture's base constructor and before SetUp
    // runs.
    LuaLibHost s;
};

TEST_F(DiagnosticsResources, CountLinesInTextSymbol) {
    guitest::Content c;
    // Lines are counted as newlines plus one: "a\nb" gives 2, "" gives 1 and "\n\n" gives 3.
    c.texts = {{"TwoLines", u"a\nb"}, {"Empty", u""}, {"Three", u"\n\n"}};
    Load(c);
    const std::pair<const char*, const char*> rows[] = {
        {"'TwoLines'", "2"}, {"'twolines'", "2"}, {"'Empty'", "1"}, {"'Three'", "3"},
        {"'NoSuchText'", "0"}, {"nil", "0"}, {"{}", "0"},
    };
    for (const auto& [arg, result] : rows) {
        EXPECT_EQ(s.Eval(std::string("LuaLib.CountLinesInTextSymbol(") + arg + ")"), result) << arg;
        // Every argument yields exactly one result, including the failures.
        EXPECT_EQ(s.Eval(std::string("select('#', LuaLib.CountLinesInTextSymbol(") + arg + "))"), "1") << arg;
    }
}

TEST_F(DiagnosticsResources, UseFrobbelFontSwitchesTheCustomFont) {
    guitest::Content c;
    c.textures = {{"glyphs", 8}};
    c.font = true;
    c.crossRegion = true;
    // This first overlay has a font but no font name, so there is no symbol for UseFrobbelFont to
    // find.
    Load(c);
    ASSERT_NE(Start(), nullptr);
    GUIRenderer* renderer = GUISystem::Get()->GetRenderer();
    // Not loaded: nothing changes.
    EXPECT_EQ(s.Run("LuaLib.UseFrobbelFont(true)"), "");
    EXPECT_EQ(renderer->GetFont(), nullptr);

    c.fontName = "frobbelfont";  // symbols are stored lower-cased
    Load(c);
    const void* font = nullptr;
    {
        // The handle lives only inside this block. Its data pointer is kept to compare against the
        // renderer's font.
        fResHandle ref(fString("FrobbelFont:fct"), GetGameResourceScope());
        font = ref.GetData();
    }
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(s.Run("LuaLib.UseFrobbelFont(true)"), "");
    EXPECT_EQ(renderer->GetFont(), font);
    // Installed once: a font in place stays.
    const int other = 0;
    // Any distinct address serves as a font set by someone else; the test only compares pointers.
    renderer->SetFont(&other);
    EXPECT_EQ(s.Run("LuaLib.UseFrobbelFont(true)"), "");
    EXPECT_EQ(renderer->GetFont(), &other);
    // false clears the renderer's font even when it is not the one that true installed.
    EXPECT_EQ(s.Run("LuaLib.UseFrobbelFont(false)"), "");
    EXPECT_EQ(renderer->GetFont(), nullptr);
    // After clearing, true installs the loaded font again.
    EXPECT_EQ(s.Run("LuaLib.UseFrobbelFont(true)"), "");
    EXPECT_EQ(renderer->GetFont(), font);
    EXPECT_EQ(s.Run("LuaLib.UseFrobbelFont(false)"), "");
    EXPECT_EQ(renderer->GetFont(), nullptr);
}

// The installed font's overlay unloading takes the font from the renderer
// (it would otherwise read freed data); a font loaded again is installed by
// the next call.
TEST_F(DiagnosticsResources, UseFrobbelFontIsDroppedWhenItsOverlayUnloads) {
    guitest::Content c;
    c.textures = {{"glyphs", 8}};
    c.font = true;
    c.crossRegion = true;
    Load(c);
    ASSERT_NE(Start(), nullptr);  // without a start-up font
    GUIRenderer* renderer = GUISystem::Get()->GetRenderer();
    c.fontName = "frobbelfont";
    Load(c);
    // The font is installed while its overlay is loaded.
    EXPECT_EQ(s.Run("LuaLib.UseFrobbelFont(true)"), "");
    ASSERT_NE(renderer->GetFont(), nullptr);

    // Unloading the overlay that owns the installed font removes that font from the renderer.
    Unload();
    EXPECT_EQ(renderer->GetFont(), nullptr);

    Load(c);
    // Loading the overlay again does not reinstall the font by itself.
    EXPECT_EQ(renderer->GetFont(), nullptr);
    EXPECT_EQ(s.Run("LuaLib.UseFrobbelFont(true)"), "");
    const void* font = nullptr;
    {
        fResHandle ref(fString("FrobbelFont:fct"), GetGameResourceScope());
        font = ref.GetData();
    }
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(renderer->GetFont(), font);
    // A font another part set is not the one to drop.
    const int other = 0;
    renderer->SetFont(&other);
    // The renderer's font did not come from the overlay, so unloading leaves it in place.
    Unload();
    EXPECT_EQ(renderer->GetFont(), &other);
    // The font is reset so the renderer does not keep the address of a local that goes out of
    // scope.
    renderer->SetFont(nullptr);
}

}  // namespace
