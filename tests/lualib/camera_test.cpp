// The script camera and screen libraries over a test subgame whose level
// is rotated and moved in the world: the slave-record pose round trip
// through the local frame, the manager pose outside slave mode, field of
// view, the 2D cameras and their visible area, the screen conversions and
// extents, and calls that address no camera.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/camera/Camera2D.h"
#include "gui/camera/CameraManager.h"
#include "gui/display/DisplayInfo.h"
#include "lualib/camera.h"
#include "luabind/ColourClass.h"
#include "lualib/orientation.h"
#include "lualib/screen.h"
#include "lualib/support/SubgameScript.h"
#include "services/options/Options.h"

namespace {

// Tolerance for values that go through the level's rotation and translation and back.
constexpr float kEps = 1e-5f;

// Compares x, y and z only; w is ignored, so a point and a direction with the same components
// match.
void ExpectNear(const Vector4& a, const Vector4& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, kEps) << what;
    EXPECT_NEAR(a.y, b.y, kEps) << what;
    EXPECT_NEAR(a.z, b.z, kEps) << what;
}

// Compares the three rows, each through the vector form, so the w of each row is ignored.
void ExpectNear(const Matrix34& a, const Matrix34& b, const char* what) {
    for (int i = 0; i < 3; ++i) ExpectNear(a.row[i], b.row[i], what);
}

class CameraLibTest : public ::testing::Test {
protected:
    // Managers and 2D cameras fill slots 0 to 3, one per player. Only player 1 is put in slave
    // mode; the others keep the mode they are created with, which the no-camera test expects to be
    // kModeDebug. The level is turned about Y by 0.6, then about X by 0.3, and moved by (10, -2,
    // 3), so the local and world frames differ on every axis.
    CameraLibTest() {
        for (int i = 0; i < 4; ++i) {
            managers[i] = CameraManager::Create(i);
            cameras2d[i] = Camera2D::Create(i);
        }
        managers[0]->mode = CameraManager::kModeSlave;
        Matrix34 r = Matrix34::Identity();
        r.RotateY(0.6f);
        r.RotateX(0.3f);
        s.view.world.rotation = r;
        s.view.world.translation = Vector4(10.0f, -2.0f, 3.0f, 0.0f);
        s.Require("orientation", &orientation::luaopen);
        s.Require("colour", &colour::luaopen);
        s.Require("camera", &camera::luaopen);
        s.Require("screen", &screen::luaopen);
    }
    // DisplayInfo is destroyed here because ScreenLibTest::SetSize may have created it.
    ~CameraLibTest() override {
        for (int i = 0; i < 4; ++i) {
            CameraManager::Destroy(managers[i]);
            Camera2D::Destroy(cameras2d[i]);
        }
        DisplayInfo::Destroy();
    }

    // The first result of "return code" as a vector (zero when none).
    Vector4 Vec(const std::string& code) {
        // The stack is cleared first so the returned value lands at index 1.
        lua_settop(s.L(), 0);
        // Run returns the error text, so an empty string means the chunk ran.
        EXPECT_EQ(s.host.Run("return " + code), "");
        Vector4 v;
        // A 2D vector is widened with z = 0; any other result leaves v as constructed.
        if (lua_isvector3(s.L(), 1) || lua_isvector2(s.L(), 1)) {
            const float* f = static_cast<const float*>(lua_tovector(s.L(), 1));
            v = Vector4(f[0], f[1], lua_isvector3(s.L(), 1) ? f[2] : 0.0f);
        }
        lua_settop(s.L(), 0);
        return v;
    }

    // Treats p as local coordinates in the level: each rotation row is weighted by one component
    // and the translation is added, and p.w is ignored. For example, (1, 0, 0) maps to
    // rotation.row[0] + (10, -2, 3).
    Vector4 LocalToWorld(const Vector4& p) const {
        const SubgameWorldTransform& w = s.view.world;
        return w.rotation.row[0] * p.x + w.rotation.row[1] * p.y + w.rotation.row[2] * p.z + w.translation;
    }

    subgametest::ScriptSubgame s;
    CameraManager* managers[4] = {};
    Camera2D* cameras2d[4] = {};
};

TEST_F(CameraLibTest, SlavePoseRoundTripsThroughTheLocalFrame) {
    // With no flag, setposition converts the local point into the world before storing it in
    // player 1's slave record.
    ASSERT_EQ(s.Run("camera.setposition(fv3(1, 2, 3))"), "");
    ExpectNear(s.view.slaves[0].position, LocalToWorld(Vector4(1, 2, 3)), "stored in the world");
    ExpectNear(Vec("camera.getposition()"), Vector4(1, 2, 3), "read back");
    // Player number 1 addresses slot 0, the same record the plain call uses.
    ExpectNear(Vec("camera.getposition(1)"), Vector4(1, 2, 3), "by player number");

    // The false flag stores and reads the position as given, with no conversion and w left at 0.
    ASSERT_EQ(s.Run("camera.setposition(fv3(4, 5, 6), false)"), "");
    const Vector4 stored = s.view.slaves[0].position;
    EXPECT_EQ(stored.x, 4.0f);
    EXPECT_EQ(stored.y, 5.0f);
    EXPECT_EQ(stored.z, 6.0f);
    EXPECT_EQ(stored.w, 0.0f);
    // Eval formats a 3D vector as "(x,y,z)".
    EXPECT_EQ(s.Eval("camera.getposition(false)"), "(4,5,6)");

    // Player 2 by number; player 1's record is untouched.
    ASSERT_EQ(s.Run("camera.setposition(2, fv3(7, 8, 9), false)"), "");
    EXPECT_EQ(s.view.slaves[1].position.x, 7.0f);
    EXPECT_EQ(s.view.slaves[0].position.x, 4.0f);

    // An orientation set and read back through the local frame.
    ASSERT_EQ(s.Run("o = orientation.new() o:rotateY(0.4) o:rotateX(-1.1) camera.setorientation(o) "
                    "back = camera.getorientation()"),
              "");
    // Setting and reading back through the local frame gives the same orientation within kEps.
    ExpectNear(*s.Global<Matrix34>("back"), *s.Global<Matrix34>("o"), "orientation round trip");
    // Stored as each row times the level's rotation.
    const Matrix34 o = *s.Global<Matrix34>("o");
    for (int i = 0; i < 3; ++i)
        ExpectNear(s.view.slaves[0].orientation.row[i], TransformDirection(o.row[i], s.view.world.rotation), "world");
    // Unconverted both ways with false.
    ASSERT_EQ(s.Run("camera.setorientation(o, false) raw = camera.getorientation(false)"), "");
    ExpectNear(s.view.slaves[0].orientation, o, "raw stored");
    ExpectNear(*s.Global<Matrix34>("raw"), o, "raw read");
    // The three-row form always converts.
    ASSERT_EQ(s.Run("camera.setorientation(o:getR(), o:getU(), o:getF())"), "");
    ExpectNear(s.view.slaves[0].orientation.row[2], TransformDirection(o.row[2], s.view.world.rotation), "rows");
}

// In debug mode getposition reports the manager's own position, converted into the local frame,
// while setposition still writes only the slave record and leaves the manager's position as it
// was.
TEST_F(CameraLibTest, OutsideSlaveModeTheManagerPoseIsReported) {
    managers[0]->mode = CameraManager::kModeDebug;
    managers[0]->position = LocalToWorld(Vector4(-3, 1, 2));
    ASSERT_EQ(s.Run("camera.setposition(fv3(50, 50, 50))"), "");
    ExpectNear(Vec("camera.getposition()"), Vector4(-3, 1, 2), "manager pose");
    ExpectNear(managers[0]->position, LocalToWorld(Vector4(-3, 1, 2)), "unchanged by setposition");

    ASSERT_EQ(s.Run("camera.setmode(camera.mode_slave)"), "");
    EXPECT_EQ(managers[0]->mode, CameraManager::kModeSlave);
    // With two arguments the first picks the player, so 3 changes managers[2]; a fractional mode
    // number is accepted and gives kModeConstruction.
    ASSERT_EQ(s.Run("camera.setmode(3, 4.9)"), "");
    EXPECT_EQ(managers[2]->mode, CameraManager::kModeConstruction);
}

TEST_F(CameraLibTest, FieldOfViewAndFollowTarget) {
    managers[0]->fovIsVertical = true;
    // With two numbers the first is the current player's field of view; the second is not a
    // boolean, so the vertical flag ends up false. Player 2's value stays at its default of 1.
    ASSERT_EQ(s.Run("camera.setfov(2, 1.2)"), "");
    EXPECT_EQ(managers[0]->fieldOfView, 2.0f);
    EXPECT_FALSE(managers[0]->fovIsVertical);
    EXPECT_EQ(managers[1]->fieldOfView, 1.0f);
    // With three arguments the first picks the player and the third sets the vertical flag.
    ASSERT_EQ(s.Run("camera.setfov(2, 0.5, true)"), "");
    EXPECT_EQ(managers[1]->fieldOfView, 0.5f);
    EXPECT_TRUE(managers[1]->fovIsVertical);
    // getfov(0) and getfov() both report player 1's value here; player 2 reports 0.5.
    EXPECT_EQ(s.Eval("camera.getfov(0), camera.getfov(), camera.getfov(2)"), "2 2 0.5");

    ASSERT_EQ(s.Run("camera.SetFollowPos(fv3(1, 2, 3)) camera.SetFollowNormal(2, fv3(0, 1, 0))"), "");
    // The follow position is stored as given, with no level transform.
    ExpectNear(managers[0]->followPosition, Vector4(1, 2, 3), "follow position, unconverted");
    // The normal goes through the whole transform, translation included.
    ExpectNear(managers[1]->followNormal, LocalToWorld(Vector4(0, 1, 0)), "follow normal");
    ASSERT_EQ(s.Run("o = orientation.new() o:rotateZ(0.7) camera.SetFollowOr(3, o)"), "");
    ExpectNear(managers[2]->followOrientation, *s.Global<Matrix34>("o"), "follow orientation");
    // The follow orientation is stored with a w of 0 in its rows.
    EXPECT_EQ(managers[2]->followOrientation.row[0].w, 0.0f);
}

TEST_F(CameraLibTest, Cameras2DAndVisibleArea) {
    // A negative zoom reads back as 0.
    ASSERT_EQ(s.Run("camera.setzoom2d(-1)"), "");
    EXPECT_EQ(s.Eval("camera.getzoom2d()"), "0");
    // setposition2d with two numbers moves the current player's 2D camera; with three, the first
    // picks the player.
    ASSERT_EQ(s.Run("camera.setzoom2d(2) camera.setangle2d(0.5) camera.setposition2d(1, 2) "
                    "camera.setposition2d(3, -4, 5)"),
              "");
    EXPECT_EQ(s.Eval("camera.getangle2d(), camera.getposition2d()"), "0.5 1 2");
    EXPECT_EQ(s.Eval("camera.getposition2d(3)"), "-4 5");

    // Whole screen, one player: the running context's cell is the screen.
    ScreenRect rotated, plain;
    // The last argument switches between the rotated and the plain area; the test needs their
    // widths to differ so the two script calls can be told apart.
    cameras2d[0]->GetVisibleArea(&rotated, 0, 1, 1, true);
    cameras2d[0]->GetVisibleArea(&plain, 0, 1, 1, false);
    ASSERT_NE(rotated.max.x - rotated.min.x, plain.max.x - plain.min.x);
    char expected[160];
    // %.7g matches Eval's number format, which prints seven significant digits (for example
    // 1.777778 and 0.8888889).
    std::snprintf(expected, sizeof expected, "%.7g %.7g %.7g %.7g | %.7g %.7g %.7g %.7g | %.7g %.7g", rotated.min.x,
                  rotated.min.y, rotated.max.x, rotated.max.y, plain.min.x, plain.min.y, plain.max.x, plain.max.y,
                  rotated.max.x - rotated.min.x, rotated.max.y - rotated.min.y);
    const std::string got = s.Eval("camera.getvisiblearea2d()") + " | " +
                            s.Eval("camera.getvisibleareaunscaled2d()") + " | " +
                            s.Eval("camera.getvisiblewidth2d(), camera.getvisibleheight2d()");
    EXPECT_EQ(got, expected);

    // Machine-local contexts use the first present player in 2D.
    s.view.context = 6;
    // The zoom of 2 set for player 1 is reported, so player 1 is the first present player.
    EXPECT_EQ(s.Eval("camera.getzoom2d()"), "2");
}

TEST_F(CameraLibTest, ScreenConversions) {
    CameraManager* m = managers[0];
    // The camera sits at (5, 6, 7) with identity axes and looks along row[2].
    m->position = Vector4(5, 6, 7, 1);
    m->orientation = Matrix34::Identity();
    m->fieldOfView = 1.0f;
    // A point on the camera's axis, given in the level's frame.
    const Vector4 onAxis = m->position + m->orientation.row[2] * 5.0f - s.view.world.translation;
    const Matrix34 inverse = InvertMatrix3x3(s.view.world.rotation);
    const Vector4 local = TransformDirection(onAxis, inverse);
    char call[160];
    // %.9g prints each float with enough digits to read back the same value, so the point stays on
    // the axis.
    std::snprintf(call, sizeof call, "camera.getScreenPointFrom3DCoord(fv3(%.9g, %.9g, %.9g), 1)", local.x, local.y,
                  local.z);
    const Vector4 screen = Vec(call);
    EXPECT_NEAR(screen.x, 0.0f, kEps);
    EXPECT_NEAR(screen.y, 0.5f, kEps);  // half the cell's height of 1
    std::snprintf(call, sizeof call, "camera.getNonSplitScreenPointFrom3DCoord(fv3(%.9g, %.9g, %.9g), 0)", local.x,
                  local.y, local.z);
    EXPECT_NEAR(Vec(call).x, 0.0f, kEps);

    ASSERT_EQ(s.Run("p, o = camera.get3DCoordFromNonSplitScreenPoint(fv2(0, 0.5), 1)"), "");
    Matrix44 ray;
    // The expected ray comes from the manager's own conversion for the same screen point and
    // factor 1, for comparison with the script's point and orientation.
    m->ScreenToWorldNonSplit(&ray, Vector4(0, 0.5f, 0, 0), 1.0f);
    ExpectNear(Vec("p"), ray.row[3], "ray point");
    // The script orientation's forward row must match the ray's direction row.
    ExpectNear(s.Global<Matrix34>("o")->row[2], ray.row[2], "ray forward");
}

TEST_F(CameraLibTest, InvertYFromTheOptions) {
    Options options;
    Options::SetGlobal(&options);
    options.InvertY = 0;
    EXPECT_EQ(s.Eval("camera.IsYAxisInvertedGlobal(7)"), "false");
    options.InvertY = 1;
    EXPECT_EQ(s.Eval("camera.IsYAxisInvertedGlobal()"), "true");
    // The global is cleared because options is a local that ends with this test.
    Options::SetGlobal(nullptr);
}

// Player numbers outside 1..4, the machine-local context's player index 4
// (even with a manager in registry slot 4), no subgame, and values of
// another class where an orientation is needed: setters change nothing,
// getters give neutral values.
TEST_F(CameraLibTest, CallsThatAddressNoCameraChangeNothing) {
    // A manager in registry slot 4 shows that player index 4 still reaches no camera, since its
    // field of view must stay 1.
    CameraManager* slot4 = CameraManager::Create(4);
    // A snapshot of the four slave records to compare against after each batch of calls.
    const CameraSlaveRecord before[4] = {s.view.slaves[0], s.view.slaves[1], s.view.slaves[2], s.view.slaves[3]};
    auto expectUnchanged = [&](const char* what) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(s.view.slaves[i].position.x, before[i].position.x) << what;
            EXPECT_EQ(s.view.slaves[i].orientation.row[0].x, before[i].orientation.row[0].x) << what;
            EXPECT_EQ(managers[i]->fieldOfView, 1.0f) << what;
            // Only player 1 was put in slave mode by the fixture; the others must stay in debug
            // mode.
            EXPECT_EQ(managers[i]->mode, i == 0 ? CameraManager::kModeSlave : CameraManager::kModeDebug) << what;
            EXPECT_EQ(cameras2d[i]->zoom, 1.0f) << what;
        }
        EXPECT_EQ(slot4->fieldOfView, 1.0f) << what;
    };
    const char* numbered =
        "camera.setposition(%s, fv3(9, 9, 9)) camera.setorientation(%s, orientation.new(fv3(0, 1, 0), "
        "fv3(1, 0, 0), fv3(0, 0, 1))) camera.setfov(%s, 3, true) camera.setmode(%s, 4) camera.setzoom2d(%s, 3) "
        "camera.SetFollowPos(%s, fv3(1, 1, 1))";
    // Each value lies outside 1..4: zero, past four, negative, far beyond any integer, and NaN
    // from 0/0.
    for (const char* n : {"0", "5", "-1", "1e300", "0/0"}) {
        char code[512];
        // The same player value goes into all six setter calls.
        std::snprintf(code, sizeof code, numbered, n, n, n, n, n, n);
        ASSERT_EQ(s.Run(code), "") << n;
        expectUnchanged(n);
        // Getters for such a player give a zero vector, and the 2D getters give zeros.
        EXPECT_EQ(s.Eval(std::string("camera.getposition(") + n + ")"), "(0,0,0)") << n;
        EXPECT_EQ(s.Eval(std::string("camera.getzoom2d(") + n + "), camera.getposition2d(" + n + ")"), "0 0 0")
            << n;
    }
    // Five zeros: the field of view, then the four values of the visible area.
    EXPECT_EQ(s.Eval("camera.getfov(5), camera.getvisiblearea2d(5)"), "0 0 0 0 0");

    const char* current =
        "camera.setposition(fv3(9, 9, 9)) camera.setorientation(orientation.new(fv3(0, 1, 0), fv3(1, 0, 0), "
        "fv3(0, 0, 1))) camera.setfov(3) camera.setmode(4) camera.SetFollowNormal(fv3(0, 0, 1))";
    s.view.context = 6;  // machine-local: player index 4
    ASSERT_EQ(s.Run(current), "");
    expectUnchanged("machine-local");
    // The machine-local context reads a zero position and a zero field of view.
    EXPECT_EQ(s.Eval("camera.getposition(), camera.getfov()"), "(0,0,0) 0");
    ASSERT_EQ(s.Run("r = camera.getorientation()"), "");
    // With no camera addressed, getorientation gives the identity.
    ExpectNear(*s.Global<Matrix34>("r"), Matrix34::Identity(), "identity");

    s.view.context = 1;
    // With no subgame installed every call must run without error and change nothing; the view is
    // reinstalled afterwards for the rest of the test and for teardown.
    SubgameView::Install(nullptr);
    ASSERT_EQ(s.Run(current), "");
    ASSERT_EQ(s.Run("camera.setzoom2d(3) camera.setzoom2d(1, 3)"), "");
    expectUnchanged("no subgame");
    EXPECT_EQ(s.Eval("camera.getposition(), camera.getfov(), camera.getzoom2d(), "
                     "camera.getScreenPointFrom3DCoord(fv3(1, 2, 3), 1)"),
              "(0,0,0) 0 0 (0,0)");
    SubgameView::Install(&s.view);

    // A colour where an orientation is expected.
    ASSERT_EQ(s.Run("c = colour.new(1, 0, 0) camera.setorientation(c) camera.setorientation(1, c, true) "
                    "camera.SetFollowOr(c) camera.SetFollowOr(1, c)"),
              "");
    expectUnchanged("colour");
    // The follow orientation keeps its identity value when it is given a colour.
    ExpectNear(managers[0]->followOrientation, Matrix34::Identity(), "follow orientation kept");
    CameraManager::Destroy(slot4);
}

class ScreenLibTest : public CameraLibTest {
protected:
    void SetSize(int32_t width, int32_t height) {
        // Reuses the display info if there is one, else creates it; the fixture destructor
        // destroys it either way.
        DisplayInfo* info = GetDisplayInfo() ? GetDisplayInfo() : DisplayInfo::Create();
        ASSERT_NE(info, nullptr);
        info->pixelWidth = width;
        info->pixelHeight = height;
        info->width = static_cast<float>(width);
        info->height = static_cast<float>(height);
        // The aspect is width over height: 1280 by 720 gives 1.777778.
        info->aspect = info->width / info->height;
    }
};

TEST_F(ScreenLibTest, ExtentOfTheRunningCell) {
    SetSize(1280, 720);
    // Screen units are heights: the height is 1 and the width equals the aspect.
    EXPECT_EQ(s.Eval("screen.aspectratio(), screen.width(), screen.height()"), "1.777778 1.777778 1");
    // The extent is centred horizontally, from -aspect / 2 to aspect / 2 (±0.8888889), and runs
    // from 0 to 1 vertically.
    EXPECT_EQ(s.Eval("screen.extent()"), "-0.8888889 0 0.8888889 1");
    EXPECT_EQ(s.Eval("screen.GetPixelSize()"), "1280 720");

    // Side by side: each cell is half as wide; without a subgame the
    // whole screen is used.
    s.view.splitMode = 2;
    s.view.playerCount = 2;
    // Split mode 2 with two players halves the cell width to 0.8888889.
    EXPECT_EQ(s.Eval("screen.width()"), "0.8888889");
    SubgameView::Install(nullptr);
    EXPECT_EQ(s.Eval("screen.width(), screen.extent()"), "1.777778 -0.8888889 0 0.8888889 1");
    SubgameView::Install(&s.view);
}

TEST_F(ScreenLibTest, ScreenToWorldDir) {
    SetSize(1280, 720);
    // Forward is (0, 3, 4), which normalises to (0, 0.6, 0.8); the centre of the screen maps to
    // that direction whatever the field of view.
    ASSERT_EQ(s.Run("o = orientation.new(fv3(1, 0, 0), fv3(0, 0.8, -0.6), fv3(0, 3, 4))"), "");
    ExpectNear(Vec("screen.screenToWorldDir(0, 0, 1.2, o)"), Vector4(0, 0.6f, 0.8f), "forward");

    // 4:3 with a quarter turn of view: (1, 0) is halfway between right and
    // forward.
    SetSize(640, 480);
    // At a quarter-turn field of view on a 4:3 screen, x = 1 points at 45 degrees, so the
    // components are 1/sqrt(2).
    const float h = 1.0f / std::sqrt(2.0f);
    ExpectNear(Vec("screen.screenToWorldDir(1, 0, math.pi / 2, orientation.new())"), Vector4(h, 0, h), "4:3");

    // The fifth argument picks the split cell: in mode 3 with three players
    // player 2 has a whole row, twice as wide as the others' cells.
    s.view.splitMode = 3;
    s.view.playerCount = 3;
    Matrix34 identity = Matrix34::Identity();
    // 1.3333334 is the 4:3 aspect of 640 by 480; the wide row is given twice that.
    const Vector4 wide = screen::ScreenToWorldDir(1, 1, 1, identity, 2.0f * 1.3333334f);
    const Vector4 narrow = screen::ScreenToWorldDir(1, 1, 1, identity, 1.3333334f);
    ExpectNear(Vec("screen.screenToWorldDir(1, 1, 1, orientation.new(), 2)"), wide, "index 2");
    // Index 0 picks a normal cell and gets the plain 4:3 aspect.
    ExpectNear(Vec("screen.screenToWorldDir(1, 1, 1, orientation.new(), 0)"), narrow, "index 0");

    // No orientation: zero rows, so the fallback direction.
    EXPECT_EQ(s.Eval("screen.screenToWorldDir(0.5, 0.5, 1, colour.new(1, 1, 1)), "
                     "screen.screenToWorldDir(0.5, 0.5, 1)"),
              "(0,0,1) (0,0,1)");
}

}  // namespace
