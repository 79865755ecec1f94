/*
 * Tests reading display settings from config XML. ReadText sends a string through XmlDocument and
 * ReadDisplayConfig to check numbers, clamps, booleans, title cutting and the srt element.
 * ConfigFileTest then drives ReadConfigFile against a real config.xml in a temporary folder. It
 * captures each debug-output line through CaptureLine and counts reports with a listener that must
 * stay at zero. The last test closes the configuration phase, after which threaded-mode changes
 * are ignored.
 */
#include "core/config/fConfig.h"
#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/support/FifoGuard.h"
#include "core/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Reads a config text through the element walk (the root name is checked
// as ReadConfigFile checks it).
fDisplaySettings ReadText(const std::string& text) {
    // Starts from the default settings with the title "App" and returns them unchanged when the
    // text fails to parse, has no root, or has a root other than config in any case.
    fDisplaySettings s;
    s.title = "App";
    XmlDocument doc;
    if (doc.LoadBuffer(text.data(), uint32_t(text.size()), nullptr, kXmlWhitespaceCollapse) && doc.GetRoot() &&
        strcasecmp(doc.GetRoot()->GetName().CStr(), "config") == 0)
        ReadDisplayConfig(doc.GetRoot(), &s);
    return s;
}

std::string Display(const std::string& attributes) { return "<config><display " + attributes + "/></config>"; }

TEST(ConfigTest, NumbersAndClamps) {
    struct Row {
        const char* attributes;
        uint32_t width, height, monitor;
    };
    // From the rows: width stays in 320..2560, height in 256..1600 and monitor at most 256. Hex is
    // accepted (0x500 is 1280), and non-numbers and negatives end at a bound. Attribute names
    // match in any case, unknown ones are ignored, and unset fields keep 1280 x 720 on monitor 0.
    const Row rows[] = {
        {"width='100'", 320, 720, 0},
        {"width='0x500'", 1280, 720, 0},
        {"width='0100'", 320, 720, 0},
        {"width='abc'", 320, 720, 0},
        {"width='-5'", 2560, 720, 0},
        {"width='1920' height='1080'", 1920, 1080, 0},
        {"height='5000'", 1280, 1600, 0},
        {"height='10'", 1280, 256, 0},
        {"WIDTH='800'", 800, 720, 0},
        {"width='99999999999'", 2560, 720, 0},
        {"monitor='3'", 1280, 720, 3},
        {"monitor='1000'", 1280, 720, 256},
        {"widthx='800'", 1280, 720, 0},
    };
    for (const Row& row : rows) {
        fDisplaySettings s = ReadText(Display(row.attributes));
        EXPECT_EQ(s.width, row.width) << row.attributes;
        EXPECT_EQ(s.height, row.height) << row.attributes;
        EXPECT_EQ(s.monitor, row.monitor) << row.attributes;
    }
}

TEST(ConfigTest, BooleansTitleAndElements) {
    struct Row {
        const char* value;
        bool result;
    };
    // "1", "true" and "TRUE" read as true; "yes" and "0" read as false.
    for (Row row : {Row{"TRUE", true}, Row{"1", true}, Row{"true", true}, Row{"yes", false}, Row{"0", false}}) {
        EXPECT_EQ(ReadText(Display(std::string("fullscreen='") + row.value + "'")).fullscreen, row.result)
            << row.value;
        EXPECT_EQ(ReadText(Display(std::string("vsync='") + row.value + "'")).vsync, row.result) << row.value;
    }
    // Element names match in any case and other elements are skipped. A later display overrides
    // only the attributes it carries.
    fDisplaySettings s = ReadText(
        "<Config><DISPLAY width='1920' height='1080' fullscreen='true' vsync='false' windowTitle='Game'/>"
        "<other width='640'/><display height='900'/></Config>");
    EXPECT_EQ(s.width, 1920u);
    EXPECT_EQ(s.height, 900u);  // a later display wins where it gives a value
    EXPECT_TRUE(s.fullscreen);
    EXPECT_FALSE(s.vsync);
    EXPECT_STREQ(s.title.CStr(), "Game");

    fDisplaySettings other = ReadText("<settings><display width='640'/></settings>");
    EXPECT_EQ(other.width, 1280u);
    EXPECT_STREQ(other.title.CStr(), "App");
}

TEST(ConfigTest, LongTitlesAreCutOnACharacterBoundary) {
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
    struct Row {
        std::string title;
        uint32_t    kept;  // bytes of the title that stay
    };
    // Titles are cut to 4096 bytes, backing up to the start of any UTF-8 character the cut would
    // split. For example, 4094 'a' plus a 3-byte character is 4097 bytes, and the cut at 4096
    // falls inside that character, so 4094 bytes stay. With 4094 'a', a 2-byte character and 'b',
    // all 4096 stay, because the character ends exactly there.
    const Row rows[] = {
        {std::string(4096, 'a'), 4096},
        {std::string(4097, 'a'), 4096},
        {std::string(4095, 'a') + e, 4095},      // the cut would split the last character
        {std::string(4094, 'a') + e + "b", 4096},
        {std::string(4094, 'a') + euro, 4094},
        {std::string(4093, 'a') + clef, 4093},
        {std::string(4092, 'a') + clef + "b", 4096},
    };
    for (const Row& row : rows) {
        fDisplaySettings s = ReadText(Display("windowTitle='" + row.title + "'"));
        EXPECT_EQ(std::string(s.title.CStr()), row.title.substr(0, row.kept)) << row.title.size();
    }
    std::string huge;
    // 8.5 Mi two-byte characters make a 17 MiB title, which is checked against
    // kConfigMaxTitleBytes.
    for (uint32_t i = 0; i < 17u * 1024 * 1024 / 2; ++i) huge += e;
    fDisplaySettings s = ReadText(Display("windowTitle='" + huge + "'"));
    EXPECT_EQ(std::string(s.title.CStr()), huge.substr(0, kConfigMaxTitleBytes));
}

TEST(ConfigTest, SrtSetsThreadedMode) {
    // The configuration phase must still be open, since ConfigPhase closes it. The srt element
    // matches in any case, but its on attribute only in lower case; on='1' turns on threads and
    // jobs, and on='0' turns on threads without jobs.
    ASSERT_TRUE(IsConfigurationPhaseOpen());
    SetThreadedMode(false, false);
    ReadText("<config><SRT ON='1'/></config>");  // the attribute name is case-sensitive
    EXPECT_FALSE(IsThreadedMode());
    ReadText("<config><srt on='1'/></config>");
    EXPECT_TRUE(IsThreadedMode());
    EXPECT_TRUE(IsJobsEnabled());
    ReadText("<config><SRT on='0'/></config>");  // forced threaded, jobs off
    EXPECT_TRUE(IsThreadedMode());
    EXPECT_FALSE(IsJobsEnabled());
    // Resets the mode so later tests start unthreaded.
    SetThreadedMode(false, false);
    EXPECT_FALSE(IsThreadedMode());
}

// What reading a config file wrote on the debug output (standard error),
// and the reports it made: a broken file leaves a line, never a report,
// since a report may show a dialog that holds the start-up.
std::vector<std::string> g_lines;
// Holds text received after the last newline until the rest of its line arrives.
std::string g_partial;
// Appends each piece of output and moves every complete line into g_lines, so a line written over
// several calls is counted once.
void CaptureLine(const char* text) {
    g_partial += text;
    for (size_t end; (end = g_partial.find('\n')) != std::string::npos;) {
        g_lines.push_back(g_partial.substr(0, end));
        g_partial.erase(0, end + 1);
    }
}
struct CountingListener : fReportListener {
    int reports = 0;
    void OnReport(fReportRecord&) override { ++reports; }
};

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReportSystemStartup();
        ReportMessage(kReportMessage, nullptr, "", "fTest", 0, "", 0, "");  // makes the default channel
        // The listener must attach to that channel, returning 0, so that every report made during
        // the test is counted.
        ASSERT_EQ(listener.Attach(GetDefaultReportChannel()), 0);
        // From here on, debug output is captured by CaptureLine.
        SetDebugOutputHandler(CaptureLine);
        g_lines.clear();
        g_partial.clear();
    }
    void TearDown() override {
        // Detaches the handler first, then fails the test if any report arrived.
        SetDebugOutputHandler(nullptr);
        EXPECT_EQ(listener.reports, 0) << "reading config.xml made a report";
        listener.Detach(GetDefaultReportChannel());
    }
    CountingListener listener;
    static void SetUpTestSuite() {
        // mkdtemp replaces the XXXXXX with a unique suffix. The folder becomes the working
        // directory before fFileSystem::Init; ReadConfigFile takes no path, and the tests place
        // config.xml in this folder.
        char dir[] = "/tmp/fe_config_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        s_dir = dir;
        ASSERT_EQ(chdir(dir), 0);
        ASSERT_TRUE(fFileSystem::Init());
    }
    static void TearDownTestSuite() {
        fFileSystem::Release();
        Remove();
        rmdir(s_dir.c_str());
    }
    static void Remove() {
        const std::string path = s_dir + "/config.xml";
        // unlink fails on a folder left by the special-file test, which rmdir then removes.
        if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    }
    static void Write(const std::string& text) {
        // Removing first keeps a FIFO or folder left behind from receiving the write.
        Remove();
        FILE* f = std::fopen((s_dir + "/config.xml").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    static fDisplaySettings Read(XmlDocument** doc, XmlElement** root) {
        // Starts from values unlike the defaults, so ExpectDefaults proves that width, height,
        // fullscreen, vsync and monitor were reset; the title is expected to pass through
        // unchanged.
        fDisplaySettings s;
        s.width = 1;
        s.height = 2;
        s.fullscreen = true;
        s.vsync = false;
        s.monitor = 9;
        s.title = "BrisvellMobile";
        ReadConfigFile(doc, root, &s);
        return s;
    }
    static void ExpectDefaults(const fDisplaySettings& s) {
        EXPECT_EQ(s.width, 1280u);
        EXPECT_EQ(s.height, 720u);
        EXPECT_FALSE(s.fullscreen);
        EXPECT_TRUE(s.vsync);
        EXPECT_EQ(s.monitor, 0u);
        EXPECT_STREQ(s.title.CStr(), "BrisvellMobile");
    }
    static std::string s_dir;
};
std::string ConfigFileTest::s_dir;

TEST_F(ConfigFileTest, MissingFileGivesDefaults) {
    unlink((s_dir + "/config.xml").c_str());
    // Non-null junk pointers show that ReadConfigFile writes null into both when it keeps no
    // document.
    XmlDocument* doc = reinterpret_cast<XmlDocument*>(1);
    XmlElement* root = reinterpret_cast<XmlElement*>(1);
    ExpectDefaults(Read(&doc, &root));
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(root, nullptr);
    EXPECT_TRUE(g_lines.empty());  // a missing file is no fault
}

// A FIFO, a folder or a link to a device in the file's place is refused at
// once, without waiting or reading, and said in one line.
TEST_F(ConfigFileTest, SpecialFilesAreRefusedAtOnceWithOneLine) {
    const std::string path = s_dir + "/config.xml";
    struct Row {
        const char* what;
        const char* reason;
    } rows[] = {{"fifo", "it is not a regular file"},
                {"folder", "it is a folder, not a file"},
                {"/dev/zero", "it is not a regular file"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Remove();
        g_lines.clear();
        const std::string what = row.what;
        // Puts a FIFO, a folder or a symbolic link to /dev/zero at the config path.
        ASSERT_EQ(what == "fifo"     ? mkfifo(path.c_str(), 0600)
                  : what == "folder" ? mkdir(path.c_str(), 0700)
                                     : symlink(row.what, path.c_str()),
                  0);
        testsupport::FifoGuard guard(path);
        XmlDocument* doc = nullptr;
        XmlElement* root = nullptr;
        ExpectDefaults(Read(&doc, &root));
        EXPECT_EQ(doc, nullptr);
        if (what == "fifo") {
            EXPECT_FALSE(guard.Fired()) << "the read waited on the FIFO";
        }
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], std::string("config.xml: ") + row.reason + "; the default display settings are used");
    }
    Remove();
}

TEST_F(ConfigFileTest, ExampleFile) {
    Write("<config>\n  <display width=\"1920\" height=\"1080\" fullscreen=\"true\" vsync=\"false\" "
          "windowTitle=\"Game\"/>\n</config>\n");
    XmlDocument* doc = nullptr;
    XmlElement* root = nullptr;
    fDisplaySettings s = Read(&doc, &root);
    EXPECT_EQ(s.width, 1920u);
    EXPECT_EQ(s.height, 1080u);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_FALSE(s.vsync);
    EXPECT_STREQ(s.title.CStr(), "Game");
    // On success the document passes to the caller, who deletes it, and root is its root element.
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(root, doc->GetRoot());
    delete doc;
}

// Each broken file keeps the defaults and gives exactly one line on standard
// error, and no report, that names the file and says why: the parser's
// message and line where it has one.
TEST_F(ConfigFileTest, BrokenFilesGiveDefaultsAndOneReport) {
    struct Row {
        const char* text;
        const char* reason;
    };
    // An empty file and a file holding only whitespace give different reasons; the other rows
    // carry the XML parser's line and message.
    const Row rows[] = {
        {"<config>\n  <display width=\"1920\"/>\n", "parsing XML, line 3: no element found"},  // truncated
        {"<config><display width='1920'></config>", "parsing XML, line 1: mismatched tag"},
        {"", "the file is empty"},
        {"   \n  ", "the file holds no readable XML document"},
        {"\x01\x02garbage", "parsing XML, line 1: not well-formed (invalid token)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        g_lines.clear();
        Write(row.text);
        // doc starts non-null so the test can see that it was cleared.
        XmlDocument* doc = reinterpret_cast<XmlDocument*>(1);
        XmlElement* root = nullptr;
        ExpectDefaults(Read(&doc, &root));
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(root, nullptr);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], std::string("config.xml: ") + row.reason + "; the default display settings are used");
    }
}

TEST_F(ConfigFileTest, OtherRootKeepsDefaultsButReturnsDocument) {
    // A well-formed file with another root still hands back both document and root, but keeps the
    // defaults and logs one line.
    Write("<settings><display width='1920'/></settings>");
    XmlDocument* doc = nullptr;
    XmlElement* root = nullptr;
    ExpectDefaults(Read(&doc, &root));
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "config.xml: the root element is <settings>, not <config>; the default display settings are used");
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().CStr(), "settings");
    delete doc;
    // The root name ignores case; without a place for the document nothing is kept.
    Write("<Config><display width='800'/></Config>");
    fDisplaySettings s;
    // With a null document pointer the settings are still read; the line count staying at one
    // shows the good file logged nothing.
    ReadConfigFile(nullptr, &root, &s);
    EXPECT_EQ(s.width, 800u);
    EXPECT_EQ(g_lines.size(), 1u);  // the good file adds none
}

// A file the user may not read is reported. Root reads every file, so as
// root the read runs in a child process that has given up its rights.
TEST_F(ConfigFileTest, UnreadableFileIsReported) {
    // Mode 0 removes every permission, so opening the file should fail with Permission denied.
    Write("<config><display width='800'/></config>");
    ASSERT_EQ(chmod((s_dir + "/config.xml").c_str(), 0), 0);
    // check reads with no place for a document or root, and it needs the default width and exactly
    // one permission line.
    auto check = [] {
        g_lines.clear();
        fDisplaySettings s = Read(nullptr, nullptr);
        return s.width == 1280u && g_lines.size() == 1u &&
               g_lines[0].find("config.xml: Permission denied;") != std::string::npos;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check()) << (g_lines.empty() ? "no line" : g_lines[0]);
    } else {
        // As root, the check runs in a forked child that first drops its group and user ids. The
        // child exits 2 if that fails, 1 if the check fails and 0 on success; _exit skips the
        // atexit handlers and buffered output it shares with the parent.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(check() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    Remove();
}

// Runs last in this program.
TEST(ConfigPhase, ClosedPhaseIgnoresChanges) {
    // Sets a known state first, so that the later request for threads and jobs, made after
    // CloseConfigurationPhase, must change nothing.
    SetThreadedMode(false, false);
    CloseConfigurationPhase();
    SetThreadedMode(true, true);
    EXPECT_FALSE(IsThreadedMode());
    EXPECT_FALSE(IsJobsEnabled());
}

}  // namespace
