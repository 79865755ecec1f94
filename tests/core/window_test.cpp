// Runs under SDL's dummy (or offscreen) video driver; CTest sets it.
#include "core/win/fWin32Utils.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test makes the one main window through Create, and TearDown destroys it. TearDown also
// sets fullscreen back to false in the window description, because GetWindowDesc returns state
// that outlives the window and a mode left by one test would carry into the next creation. Many
// tests destroy the window themselves, so destroying with no window present must do nothing.
class WindowTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. It keeps a video driver chosen from outside and
    // otherwise selects SDL's dummy driver, then points XDG_RUNTIME_DIR at a fresh empty directory
    // for this run.
    static void SetUpTestSuite() {
        if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 1);
        char dir[] = "/tmp/fe_window_test_XXXXXX";
        // mkdtemp fills in the XXXXXX in place and returns null on failure; the ASSERT then ends
        // SetUpTestSuite early.
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    void TearDown() override {
        fWin32Utils::DestroyMainWindow();
        fWin32Utils::GetWindowDesc().fullscreen = false;
    }
    // Only the title and the single-instance flag vary between tests; every other argument is the
    // same for every window made here.
    static bool Create(const char* title = "Test", bool single = false) {
        return fWin32Utils::CreateMainWindow(title, nullptr, nullptr, single, 0, nullptr, true);
    }
    static platform::WindowSystem& Sys() { return platform::GetWindowSystem(); }
};

// Only one main window may exist. A second Create fails while the first lives, destroying it drops
// the created count to 0 and clears the handle, and creation then works again.
TEST_F(WindowTest, OneMainWindowOnly) {
    ASSERT_TRUE(Create());
    EXPECT_EQ(fWin32Utils::GetCreatedCount(), 1u);
    EXPECT_NE(fWin32Utils::GetMainWindow(), nullptr);
    EXPECT_EQ(fWin32Utils::GetTopLevelWindow(), fWin32Utils::GetMainWindow());
    EXPECT_FALSE(Create("Another"));
    fWin32Utils::DestroyMainWindow();
    EXPECT_EQ(fWin32Utils::GetCreatedCount(), 0u);
    EXPECT_EQ(fWin32Utils::GetMainWindow(), nullptr);
    EXPECT_TRUE(Create());
}

// A close event pushed through SDL only sets the quit request. The window and the created count
// stay unchanged until DestroyMainWindow is called.
TEST_F(WindowTest, CloseEventRequestsQuitAndKeepsWindow) {
    ASSERT_TRUE(Create());
    EXPECT_FALSE(fWin32Utils::IsQuitRequested());
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    // The fWindowHandle is cast straight to SDL_Window*, so the event carries the main window's
    // own SDL id.
    e.window.windowID = SDL_GetWindowID(reinterpret_cast<SDL_Window*>(fWin32Utils::GetMainWindow()));
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    fWin32Utils::PumpMessages();
    EXPECT_TRUE(fWin32Utils::IsQuitRequested());
    EXPECT_NE(fWin32Utils::GetMainWindow(), nullptr);
    EXPECT_EQ(fWin32Utils::GetCreatedCount(), 1u);
    // A new creation clears the request.
    fWin32Utils::DestroyMainWindow();
    ASSERT_TRUE(Create());
    EXPECT_FALSE(fWin32Utils::IsQuitRequested());
}

// Hook state shared by the hook tests. g_seen collects, in order, every message id the hook
// receives. g_swallow decides whether the hook claims the message.
std::vector<uint32_t> g_seen;
bool g_swallow = false;
// Has the message-hook signature. The EXPECT checks that the result slot arrives preset to the
// message's lParam. When swallowing, it writes 77 and returns true, so WindowProc returns 77
// without running its own handling.
bool RecordingHook(intptr_t* result, fWindowHandle, uint32_t message, uintptr_t, intptr_t lParam) {
    g_seen.push_back(message);
    EXPECT_EQ(*result, lParam);
    if (g_swallow) *result = 77;
    return g_swallow;
}

TEST_F(WindowTest, HookSeesEveryMessageFirst) {
    ASSERT_TRUE(Create());
    EXPECT_EQ(fWin32Utils::GetMessageHook(), nullptr);
    fWin32Utils::SetMessageHook(RecordingHook);
    EXPECT_EQ(fWin32Utils::GetMessageHook(), &RecordingHook);
    g_seen.clear();
    g_swallow = true;
    // A swallowed close does not reach the window procedure.
    EXPECT_EQ(fWin32Utils::WindowProc(fWin32Utils::GetMainWindow(), kWM_CLOSE, 0, 5), 77);
    // The swallowed close never reached the procedure, so no quit was requested.
    EXPECT_FALSE(fWin32Utils::IsQuitRequested());

    g_swallow = false;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    // A key down and then a quit are queued for the pump below.
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    fWin32Utils::PumpMessages();
    // g_seen was cleared before the direct WindowProc call, so index 0 holds that swallowed close
    // and index 1 is the first message the pump delivered. At least three entries means close, key
    // and quit.
    ASSERT_GE(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[1], kWM_KEYDOWN);
    EXPECT_EQ(g_seen.back(), kWM_QUIT);
    // With g_swallow now false, the quit reaches the procedure and sets the request.
    EXPECT_TRUE(fWin32Utils::IsQuitRequested());
    // The hook is global, and HookSeesEveryMessageFirst expects none at its start, so it is
    // cleared here.
    fWin32Utils::SetMessageHook(nullptr);
}

TEST_F(WindowTest, ModesAndCentring) {
    ASSERT_TRUE(Create());
    // The oversize case is measured against the virtual screen, and the windowed case is centred
    // against the monitor rect.
    platform::Rect screen = Sys().GetVirtualScreen();
    platform::Rect mon = fWin32Utils::GetMonitorRect();
    ASSERT_GT(screen.w, 0);
    ASSERT_GT(mon.w, 0);
    fWindowHandle w = fWin32Utils::GetMainWindow();

    // Too large for the screen: a borderless popup of the screen's size.
    fWin32Utils::SetWindowMode(screen.w + 1000, screen.h + 1000, false, true);
    // The third argument was false, yet a size beyond the screen still comes out fullscreen,
    // clamped to the screen's width and height.
    EXPECT_TRUE(fWin32Utils::IsFullscreen());
    EXPECT_EQ(fWin32Utils::GetWindowDesc().width, static_cast<uint32_t>(screen.w));
    EXPECT_EQ(fWin32Utils::GetWindowDesc().height, static_cast<uint32_t>(screen.h));
    EXPECT_TRUE(fWin32Utils::IsPopupStyle());
    EXPECT_TRUE(Sys().IsShown(w));

    // Windowed: bordered, centred on the monitor.
    fWin32Utils::SetWindowMode(320, 240, false, true);
    EXPECT_FALSE(fWin32Utils::IsFullscreen());
    EXPECT_FALSE(fWin32Utils::IsPopupStyle());
    platform::Rect r;
    ASSERT_TRUE(Sys().GetWindowRect(w, &r));
    // The centring uses the window rect's own width r.w, not the requested 320, and integer
    // division. For example, a monitor at x 0 that is 1920 wide and a rect 330 wide give x = (1920
    // - 330) / 2 = 795.
    EXPECT_EQ(r.x, mon.x + (mon.w - r.w) / 2);
    EXPECT_EQ(r.y, mon.y + (mon.h - r.h) / 2);

    // An explicit fullscreen request keeps the asked-for 200 by 100 rather than the screen size.
    // The fourth argument is stored as the description's redraw flag.
    fWin32Utils::SetWindowMode(200, 100, true, false);
    EXPECT_TRUE(fWin32Utils::IsFullscreen());
    EXPECT_EQ(fWin32Utils::GetWindowDesc().width, 200u);
    EXPECT_FALSE(fWin32Utils::GetWindowDesc().redraw);
    EXPECT_TRUE(fWin32Utils::IsPopupStyle());

    fWin32Utils::DestroyMainWindow();
    fWin32Utils::SetWindowMode(640, 480, false, true);  // no window: nothing happens
    // The width is still 200 from the last call made with a window: the description survives
    // destruction, and a call without a window leaves it untouched.
    EXPECT_EQ(fWin32Utils::GetWindowDesc().width, 200u);
}

// RecreateWindow reports its outcome in desc.created. The first call makes a window of the given
// size. The second is refused because that window still exists until TearDown.
TEST_F(WindowTest, RecreateWindowRecordsOutcome) {
    fWin32WindowDesc desc;
    desc.width = 300;
    desc.height = 200;
    fWin32Utils::RecreateWindow(&desc);
    EXPECT_TRUE(desc.created);
    EXPECT_EQ(fWin32Utils::GetWindowDesc().width, 300u);
    fWin32Utils::RecreateWindow(&desc);  // a second window is refused
    EXPECT_FALSE(desc.created);
}

TEST_F(WindowTest, SingleInstanceLockAndFailedCreation) {
    char path[512];
    // The lock path is derived from the title. flock locks belong to the open file description, so
    // this separate open holds the lock against the window layer just as another process would.
    fWin32Utils::GetInstanceLockPath("Solo Game", path, sizeof path);
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // another instance holds it

    // The failed creation is checked below to leave the screen saver setting as it found it.
    bool saverBefore = Sys().IsScreenSaverEnabled();
    EXPECT_FALSE(Create("Solo Game", true));
    EXPECT_EQ(fWin32Utils::GetCreatedCount(), 0u);  // a failed creation blocks nothing
    fWin32Utils::DestroyMainWindow();
    EXPECT_EQ(Sys().IsScreenSaverEnabled(), saverBefore);
    // A different title gives a different lock path, so it does not conflict with the held lock.
    EXPECT_TRUE(Create("Other Title", true));  // other titles are not affected
    fWin32Utils::DestroyMainWindow();

    close(fd);  // the other instance ends
    ASSERT_TRUE(Create("Solo Game", true));
    // Now this process holds the lock.
    int fd2 = open(path, O_RDWR);
    ASSERT_GE(fd2, 0);
    // While the window lives, a fresh open file description cannot take the lock. Once
    // DestroyMainWindow has run it can, so destroying the window releases the instance lock.
    EXPECT_NE(flock(fd2, LOCK_EX | LOCK_NB), 0);
    fWin32Utils::DestroyMainWindow();
    EXPECT_EQ(flock(fd2, LOCK_EX | LOCK_NB), 0);
    close(fd2);
}

TEST_F(WindowTest, ScreenSaverOffWhileWindowExists) {
    ASSERT_TRUE(Create());
    EXPECT_FALSE(Sys().IsScreenSaverEnabled());
    fWin32Utils::DestroyMainWindow();
    // With the window gone, a new Start of the window system reports the saver enabled; Stop
    // balances that Start.
    Sys().Start();
    EXPECT_TRUE(Sys().IsScreenSaverEnabled());
    Sys().Stop();
}

TEST_F(WindowTest, FocusCursorAndClip) {
    ASSERT_TRUE(Create());
    fWin32Utils::SetWindowMode(320, 240, false, true);
    fWindowHandle w = fWin32Utils::GetMainWindow();
    // After creation the cursor wish defaults to shown.
    EXPECT_TRUE(fWin32Utils::GetCursorWish());

    // Without focus only the wish is recorded.
    Sys().ShowCursor(true);
    // Without focus, ShowMouseCursor(false) only records the wish, and the real cursor stays as
    // Sys().ShowCursor(true) left it.
    fWin32Utils::ShowMouseCursor(false);
    EXPECT_FALSE(fWin32Utils::GetCursorWish());
    EXPECT_TRUE(Sys().IsCursorShown());
    // Gaining focus applies the recorded wish and hides the cursor.
    fWin32Utils::WindowProc(w, kWM_SETFOCUS, 0, 0);
    EXPECT_TRUE(fWin32Utils::HasFocus());
    EXPECT_FALSE(Sys().IsCursorShown());
    // With focus, a change of wish takes effect at once.
    fWin32Utils::ShowMouseCursor(true);
    EXPECT_TRUE(Sys().IsCursorShown());

    // Windowed: activation never clips.
    fWin32Utils::WindowProc(w, kWM_ACTIVATEAPP, 1, 0);
    EXPECT_FALSE(fWin32Utils::GetCursorClip(nullptr));

    // Full screen: losing activation frees the cursor and disables pads,
    // regaining it clips to the window again.
    fWin32Utils::SetWindowMode(320, 240, true, true);
    // Activation is sent again after switching to fullscreen, because the clip is set up on
    // activation.
    fWin32Utils::WindowProc(w, kWM_ACTIVATEAPP, 1, 0);
    platform::Rect clip, wr;
    ASSERT_TRUE(fWin32Utils::GetCursorClip(&clip));
    ASSERT_TRUE(Sys().GetWindowRect(w, &wr));
    EXPECT_EQ(clip.w, wr.w);
    EXPECT_EQ(clip.x, wr.x);
    EXPECT_TRUE(platform::IsPadInputEnabled());
    // A wParam of 0 is deactivation: the clip goes, pad input is disabled and focus is lost.
    // Reactivating with 1 restores both the clip and pad input.
    fWin32Utils::WindowProc(w, kWM_ACTIVATEAPP, 0, 0);
    EXPECT_FALSE(fWin32Utils::GetCursorClip(nullptr));
    EXPECT_FALSE(platform::IsPadInputEnabled());
    EXPECT_FALSE(fWin32Utils::HasFocus());
    fWin32Utils::WindowProc(w, kWM_ACTIVATEAPP, 1, 0);
    EXPECT_TRUE(fWin32Utils::GetCursorClip(nullptr));
    EXPECT_TRUE(platform::IsPadInputEnabled());

    // WM_SIZE clips to the monitor; a menu loop frees and re-clips; close frees.
    fWin32Utils::WindowProc(w, kWM_SIZE, 0, 0);
    // After WM_SIZE the clip spans the monitor's width and height instead of the window rect.
    ASSERT_TRUE(fWin32Utils::GetCursorClip(&clip));
    platform::Rect mon = fWin32Utils::GetMonitorRect();
    EXPECT_EQ(clip.w, mon.w);
    EXPECT_EQ(clip.h, mon.h);
    fWin32Utils::WindowProc(w, kWM_ENTERMENULOOP, 0, 0);
    EXPECT_FALSE(fWin32Utils::GetCursorClip(nullptr));
    fWin32Utils::WindowProc(w, kWM_EXITMENULOOP, 0, 0);
    EXPECT_TRUE(fWin32Utils::GetCursorClip(nullptr));
    // Losing focus also frees the clip.
    fWin32Utils::WindowProc(w, kWM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(fWin32Utils::GetCursorClip(nullptr));

    // Alt alone never opens a system menu.
    EXPECT_EQ(fWin32Utils::WindowProc(w, kWM_SYSCOMMAND, kSC_KEYMENU, 0), 0);
}

TEST_F(WindowTest, KeyAndMouseMessages) {
    ASSERT_TRUE(Create());
    fWin32Utils::SetMessageHook(RecordingHook);
    g_seen.clear();
    g_swallow = false;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    // Left Alt held on a key down turns it into a system key message.
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    // A click count of 2 on the right button produces the double-click message, not a plain button
    // down.
    e.button.clicks = 2;
    SDL_PushEvent(&e);
    // Text input: one character message per code point, however long the text.
    e = SDL_Event{};
    e.type = SDL_TEXTINPUT;
    // The ten letters plus two multi-byte UTF-8 sequences are twelve code points, which must give
    // the twelve WM_CHAR messages counted below.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "abcdefghij\xc3\xa4\xe2\x82\xac");
    SDL_PushEvent(&e);
    fWin32Utils::PumpMessages();
    // The hook is cleared right after pumping, so it does not stay installed for later tests.
    fWin32Utils::SetMessageHook(nullptr);
    std::vector<uint32_t> want = {kWM_SYSKEYDOWN, kWM_RBUTTONDBLCLK};
    std::vector<uint32_t> got;
    uint32_t chars = 0;
    // Only the two messages of interest are kept, in order, and character messages are counted;
    // any other message the pump emits is ignored.
    for (uint32_t m : g_seen) {
        if (m == kWM_SYSKEYDOWN || m == kWM_RBUTTONDBLCLK) got.push_back(m);
        chars += m == kWM_CHAR;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(chars, 12u);
    // The value passed comes out in bits 16 to 23 and the low word holds 1. With all three bools
    // false the two top bits are still set; only the low 32 bits are compared.
    EXPECT_EQ(MakeKeyLParam(0x1C, false, false, false) & 0xFFFFFFFF, 0xC01C0001);
}

// A display that cannot be opened: SDL runs a windowless driver instead, and
// the window layer says so, naming the display and the driver. A windowless
// driver asked for by name, or no display named at all, is meant: nothing is
// said.
TEST_F(WindowTest, AWindowlessFallbackIsSaid) {
    // Each row below runs in a forked child, so its environment changes and Start never reach this
    // process.
    GTEST_FLAG_SET(death_test_style, "fast");  // forked: SDL's video is not started here
    struct Row {
        const char* display;
        const char* driver;
        const char* said;
    };
    // The third field is a regular expression matched against the child's stderr; "^$" requires
    // that nothing was written.
    const Row rows[] = {
        {":65534", nullptr,
         "No window can be shown: the X display \":65534\" could not be opened; the video driver \"offscreen\" "
         "runs instead"},
        {":65534", "offscreen", "^$"},
        {nullptr, nullptr, "^$"},
    };
    for (const Row& row : rows) {
        // The child exits with 0 only if Start succeeded, so every row also requires a successful
        // start. stderr is flushed by hand because _Exit skips stdio cleanup. WAYLAND_DISPLAY is
        // unset so the row depends only on DISPLAY and SDL_VIDEODRIVER.
        EXPECT_EXIT(
            {
                if (row.display) setenv("DISPLAY", row.display, 1);
                else unsetenv("DISPLAY");
                if (row.driver) setenv("SDL_VIDEODRIVER", row.driver, 1);
                else unsetenv("SDL_VIDEODRIVER");
                unsetenv("WAYLAND_DISPLAY");
                const bool started = Sys().Start();
                std::fflush(stderr);
                std::_Exit(started ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), row.said)
            << (row.display ? row.display : "no display") << " " << (row.driver ? row.driver : "no driver");
    }
}

// The kit's registry calls read and write the settings key's values file
// (the file itself is the platform stand-in's, tested there).
TEST(WindowRegistry, DwordValuesGoToTheSettingsKey) {
    char dir[] = "/tmp/fe_registry_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The values file lands under this fresh directory, so the test neither reads nor changes a
    // real user's settings.
    setenv("XDG_CONFIG_HOME", dir, 1);
    const char* key = "software\\corvane\\OMBR4-ID-System";
    // RegistryWriteDword takes no key, yet the read through the platform registry under key finds
    // the value. The kit call therefore writes to that settings key.
    EXPECT_EQ(RegistryWriteDword("Volume", 42), 0);
    uint32_t v = 0;
    ASSERT_TRUE(platform::registry::ReadDword(key, "Volume", &v));
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(platform::registry::WriteDword(key, "Volume", 43), 0);
    // Reading "volume" finds the value written as "Volume", so value names match regardless of
    // case.
    ASSERT_TRUE(RegistryReadDword("volume", &v));
    EXPECT_EQ(v, 43u);
    char path[512];
    ASSERT_TRUE(platform::registry::GetKeyFilePath(key, path, sizeof path));
    // rmdir only removes empty directories, so the values file is unlinked first, then the
    // subdirectory made beneath dir, then dir itself.
    unlink(path);
    rmdir((std::string(dir) + "/corvane").c_str());
    rmdir(dir);
}

// Each argument that ShellStartCommand decides to open is recorded here instead of being opened.
std::vector<std::string> g_launched;
void RecordLaunch(const char* argument) { g_launched.push_back(argument); }

TEST(WindowShell, StartCommandOpensOnlyAddressesAndFiles) {
    // SetShellLauncher returns the previous launcher, which is put back at the end.
    ShellLauncher old = SetShellLauncher(RecordLaunch);
    g_launched.clear();
    ShellStartCommand("https://example.org/page?a=1&b=2");
    ShellStartCommand("HTTP://example.org");
    ShellStartCommand("/tmp");  // a folder, not a file
    ShellStartCommand("/nonexistent/file.txt");
    ShellStartCommand("ftp://example.org");
    ShellStartCommand("https://");
    ShellStartCommand("-x");
    ShellStartCommand("https://a.org/\nrm -rf");
    ShellStartCommand("; rm -rf /tmp/x");
    ShellStartCommand(nullptr);
    char file[] = "/tmp/fe_shell_test_XXXXXX";
    // mkstemp creates a real regular file, so it exists when passed to ShellStartCommand; it is
    // removed right after.
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    ShellStartCommand(file);
    unlink(file);
    // Only the two http addresses with a host and the existing regular file reach the launcher, in
    // call order, and "HTTP" shows the scheme matches regardless of case. The folder, the missing
    // file, the other scheme, the bare scheme, the leading dash, the embedded newline, the leading
    // semicolon and null launch nothing.
    std::vector<std::string> want = {"https://example.org/page?a=1&b=2", "HTTP://example.org", file};
    EXPECT_EQ(g_launched, want);
    SetShellLauncher(old);
    // The desktop opener does nothing without a desktop (tests run without one).
    if (!platform::HasInteractiveDesktop()) ShellStartCommand("https://example.org");
}

TEST(WindowSystemInfo, CpuSimdLevel) {
    int32_t level = GetCpuSimdLevel();
    EXPECT_GE(level, 2);  // every 64-bit x86 processor has SSE2
    EXPECT_LE(level, 3);
}

}  // namespace
