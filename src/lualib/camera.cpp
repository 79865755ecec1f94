/*
 * Implements the functions of the script table camera. Each one resolves a player index in one of
 * three ways: from the running subgame's context for 3D calls, from the subgame's current player
 * for 2D calls, or from a leading player number 1..4. It then looks up a camera manager, 2D camera
 * or slave record, and gets one only when a subgame view exists and the index is 0..3, before
 * reading or writing that object. Functions with several argument forms tell them apart by
 * argument count or by whether an argument is a number or a boolean. When no camera is addressed,
 * getters push neutral values and setters change nothing. luaopen fills the class table with the
 * functions and the mode constants.
 */
#include "lualib/camera.h"

#include "gui/camera/Camera2D.h"
#include "gui/camera/CameraManager.h"
#include "gui/display/ScreenRect.h"
#include "gui/subgame/SubgameView.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaOrientation.h"
#include "luabind/LuaReturnList.h"
#include "lualib/ScriptFrame.h"
#include "script/frLuaStack.h"
#include "services/options/Options.h"

// Named apart: the library's sources may be compiled as one.
namespace cameralib {
namespace {

using scriptframe::ReadVector2;
using scriptframe::ReadVector3;

// Indices 0..3 are the only addressable players; kNoPlayer is negative, so it fails Addressable
// and selects no camera.
constexpr int32_t kPlayers = 4;
constexpr int32_t kNoPlayer = -1;

bool IsNumber(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER; }
bool IsBoolean(lua_State* L, int index) { return lua_type(L, index) == LUA_TBOOLEAN; }
float ReadFloat(lua_State* L, int index) { return static_cast<float>(LuaArg(L, index).Number()); }
// A local flag argument: true when absent.
bool ReadLocal(lua_State* L, int index) { return lua_gettop(L) < index || LuaArg(L, index).Boolean(); }

// The player index of the 3D functions: the subgame's player of the running
// context, machine-local contexts clamped to the first of them.
int32_t Current3D() {
    const SubgameView* view = SubgameView::Get();
    if (!view) return kNoPlayer;
    int32_t context = view->GetRunningContext();
    // Contexts beyond scriptframe::kMaxContext are read as kMaxContext before the player lookup,
    // so all of them share that context's player index.
    if (context > scriptframe::kMaxContext) context = scriptframe::kMaxContext;
    return view->GetPlayerIndexOfContext(context);
}

// The player index of the 2D functions.
int32_t Current2D() {
    const SubgameView* view = SubgameView::Get();
    return view ? view->GetCurrentPlayerIndex() : kNoPlayer;
}

// A player number argument (1..4) as a player index; kNoPlayer outside.
int32_t PlayerArg(lua_State* L, int index) {
    const int n = LuaArg(L, index).Integer();
    // Example: 3 gives index 2; 0, 5 or a negative number give kNoPlayer, which addresses no
    // camera.
    return n >= 1 && n <= kPlayers ? n - 1 : kNoPlayer;
}

bool Addressable(int32_t player) { return SubgameView::Get() && player >= 0 && player < kPlayers; }

CameraManager* Manager(int32_t player) { return Addressable(player) ? GetCameraManager(player) : nullptr; }
Camera2D* Camera2DOf(int32_t player) { return Addressable(player) ? Camera2D::Get(player) : nullptr; }
CameraSlaveRecord* Slave(int32_t player) {
    return Addressable(player) ? SubgameView::Get()->GetSlaveRecord(static_cast<uint32_t>(player)) : nullptr;
}

// The pose the getters read: the slave record's in slave mode, else the
// manager's. False when the player has no camera.
bool ReadPose(int32_t player, Vector4* position, Matrix34* orientation) {
    const CameraManager* m = Manager(player);
    if (!m) return false;
    // In slave mode with no slave record, the manager's own pose is read instead.
    const CameraSlaveRecord* slave = m->mode == CameraManager::kModeSlave ? Slave(player) : nullptr;
    *position = slave ? slave->position : m->position;
    *orientation = slave ? slave->orientation : m->orientation;
    return true;
}

Matrix34 RowsOf(lua_State* L, int first) {
    Matrix34 m;
    for (int i = 0; i < 3; ++i) m.row[i] = ReadVector3(L, first + i);
    return m;
}

Matrix34 WithZeroW(Matrix34 m) {
    for (Vector4& row : m.row) row.w = 0.0f;
    return m;
}

int SetMode(lua_State* L) {
    // One argument is the mode for the current player; two are a player number and then the mode.
    const bool current = lua_gettop(L) < 2;
    CameraManager* m = Manager(current ? Current3D() : PlayerArg(L, 1));
    const int mode = LuaArg(L, current ? 1 : 2).Integer();
    if (m) m->SetMode(mode);
    return 0;
}

int GetPosition(lua_State* L) {
    // A numeric first argument is a player number, and that form always reports in the local
    // frame; the current-player form takes an optional local flag at argument 1.
    const bool byPlayer = IsNumber(L, 1);
    const bool local = byPlayer || ReadLocal(L, 1);
    Vector4 position;
    Matrix34 orientation;
    // Without a camera the default Vector4 is pushed and no frame mapping is applied.
    if (!ReadPose(byPlayer ? PlayerArg(L, 1) : Current3D(), &position, &orientation)) position = Vector4();
    else if (local) position = scriptframe::WorldToLocal(position);
    return LuaReturnList(L).PushVector3(&position.x);
}

int SetPosition(lua_State* L) {
    const bool byPlayer = IsNumber(L, 1);
    const int at = byPlayer ? 2 : 1;
    const Vector4 v = ReadVector3(L, at);
    const bool local = ReadLocal(L, at + 1);
    // The position goes into the slave record whatever the manager's mode, so the getters show it
    // only while the mode is slave.
    CameraSlaveRecord* slave = Slave(byPlayer ? PlayerArg(L, 1) : Current3D());
    if (slave) slave->position = local ? scriptframe::LocalToWorld(v) : v;
    return 0;
}

int GetOrientation(lua_State* L) {
    const bool byPlayer = IsNumber(L, 1);
    const bool local = byPlayer || ReadLocal(L, 1);
    Vector4 position;
    Matrix34 orientation;
    if (!ReadPose(byPlayer ? PlayerArg(L, 1) : Current3D(), &position, &orientation))
        orientation = Matrix34::Identity();
    else if (local)
        orientation = scriptframe::OrientationToLocal(orientation);
    return LuaReturnList(L).PushOrientation(orientation);
}

int SetOrientation(lua_State* L) {
    const int top = lua_gettop(L);
    int32_t player;
    Matrix34 o;
    bool local = true;
    // Forms: (matrix [, local]) for the current player when argument 2 is absent or boolean; three
    // rows, optionally after a player number, when argument 3 exists and is not boolean; otherwise
    // (player, matrix [, local]). Example: setorientation(2, m, false) has a boolean third
    // argument and takes the last branch.
    if (top < 2 || IsBoolean(L, 2)) {
        player = Current3D();
        const Matrix34* p = LuaClass<Matrix34>::GetPtr(L, 1);
        // A first argument that is no Matrix34 leaves the camera unchanged.
        if (!p) return 0;
        o = *p;
        local = ReadLocal(L, 2);
    } else if (top >= 3 && !IsBoolean(L, 3)) {
        // Three rows, of the current player or after a player number;
        // always taken from the local frame.
        const bool current = top == 3;
        player = current ? Current3D() : PlayerArg(L, 1);
        o = RowsOf(L, current ? 1 : 2);
    } else {
        player = PlayerArg(L, 1);
        const Matrix34* p = LuaClass<Matrix34>::GetPtr(L, 2);
        if (!p) return 0;
        o = *p;
        local = ReadLocal(L, 3);
    }
    // Only the slave record is written. Local orientations are mapped to the world first, and that
    // includes every rows form, since local stays true there.
    if (CameraSlaveRecord* slave = Slave(player)) slave->orientation = local ? scriptframe::OrientationToWorld(o) : o;
    return 0;
}

int GetFov(lua_State* L) {
    // A first argument of 0 or below, or none, means the current player; a number above 4 selects
    // no camera and yields 0.
    const bool byPlayer = lua_gettop(L) >= 1 && LuaArg(L, 1).Integer() >= 1;
    const CameraManager* m = Manager(byPlayer ? PlayerArg(L, 1) : Current3D());
    return LuaReturnList(L).PushFloat(m ? m->fieldOfView : 0.0f);
}

int SetFov(lua_State* L) {
    // The player form needs all three arguments (player, fov, vertical flag); the current-player
    // form always clears fovIsVertical.
    const bool current = lua_gettop(L) < 3;
    CameraManager* m = Manager(current ? Current3D() : PlayerArg(L, 1));
    const float fov = ReadFloat(L, current ? 1 : 2);
    const bool vertical = !current && LuaArg(L, 3).Boolean();
    if (m) {
        m->fieldOfView = fov;
        m->fovIsVertical = vertical;
    }
    return 0;
}

int SetFollowPos(lua_State* L) {
    const bool current = lua_gettop(L) < 2;
    CameraManager* m = Manager(current ? Current3D() : PlayerArg(L, 1));
    const Vector4 v = ReadVector3(L, current ? 1 : 2);
    // The follow position is stored as given, without the local-to-world mapping that
    // SetFollowNormal applies to its normal.
    if (m) m->followPosition = v;
    return 0;
}

int SetFollowOr(lua_State* L) {
    const int top = lua_gettop(L);
    // Two arguments are (player, matrix) and four are (player, three rows); zero, one or three
    // address the current player. Example: SetFollowOr(r1, r2, r3) has three arguments and reads
    // its rows from index 1.
    const bool current = top == 3 || top < 2;
    const int32_t player = current ? Current3D() : PlayerArg(L, 1);
    Matrix34 o;
    if (top >= 3) {
        o = RowsOf(L, current ? 1 : 2);
    } else {
        const Matrix34* p = LuaClass<Matrix34>::GetPtr(L, current ? 1 : 2);
        if (!p) return 0;
        o = *p;
    }
    // The w of each row is cleared before storing, and no frame mapping is applied.
    if (CameraManager* m = Manager(player)) m->followOrientation = WithZeroW(o);
    return 0;
}

int SetFollowNormal(lua_State* L) {
    const bool current = lua_gettop(L) < 2;
    CameraManager* m = Manager(current ? Current3D() : PlayerArg(L, 1));
    const Vector4 normal = ReadVector3(L, current ? 1 : 2);
    if (m) m->followNormal = scriptframe::LocalToWorld(normal);
    return 0;
}

int IsYAxisInvertedGlobal(lua_State* L) {
    const Options* options = Options::Get();
    // Without an options record the option has its default, on.
    return LuaReturnList(L).PushBool(options ? options->InvertY : 1);
}

// ---- 2D cameras ------------------------------------------------------------

// The camera of a 2D function whose current-player form takes ownCount
// arguments; *at is the index of its first value argument.
Camera2D* Select2D(lua_State* L, int ownCount, int* at) {
    // ownCount is the argument count of the current-player form; any other count is read as a
    // leading player number. Example: setposition2d(x, y) reads from index 1, while
    // setposition2d(2, x, y) reads from index 2 and targets player number 2's camera.
    if (lua_gettop(L) == ownCount) {
        *at = 1;
        return Camera2DOf(Current2D());
    }
    *at = 2;
    return Camera2DOf(PlayerArg(L, 1));
}

int GetPosition2D(lua_State* L) {
    int at;
    const Camera2D* c = Select2D(L, 0, &at);
    return LuaReturnList(L).PushFloat2(c ? c->position.x : 0.0f, c ? c->position.y : 0.0f);
}

int SetPosition2D(lua_State* L) {
    int at;
    Camera2D* c = Select2D(L, 2, &at);
    const float x = ReadFloat(L, at), y = ReadFloat(L, at + 1);
    if (c) c->position = Vector4(x, y, 0.0f, 0.0f);
    return 0;
}

int GetZoom2D(lua_State* L) {
    int at;
    const Camera2D* c = Select2D(L, 0, &at);
    return LuaReturnList(L).PushFloat(c ? c->zoom : 0.0f);
}

int SetZoom2D(lua_State* L) {
    int at;
    Camera2D* c = Select2D(L, 1, &at);
    const float zoom = ReadFloat(L, at);
    // A zero, negative or NaN zoom is stored as 0, because the comparison fails for all of them.
    if (c) c->zoom = zoom > 0.0f ? zoom : 0.0f;
    return 0;
}

int GetAngle2D(lua_State* L) {
    int at;
    const Camera2D* c = Select2D(L, 0, &at);
    return LuaReturnList(L).PushFloat(c ? c->angle : 0.0f);
}

int SetAngle2D(lua_State* L) {
    int at;
    Camera2D* c = Select2D(L, 1, &at);
    const float angle = ReadFloat(L, at);
    if (c) c->angle = angle;
    return 0;
}

// The visible area of the 2D function's camera in the running split cell;
// all zero without a camera.
ScreenRect VisibleArea(lua_State* L, bool includeRotation) {
    int at;
    ScreenRect area;
    // ownCount is 0, so any argument is taken as a player number; the area depends on the running
    // split-screen layout as well as on the camera.
    if (const Camera2D* c = Select2D(L, 0, &at)) {
        const scriptframe::Split split = scriptframe::RunningSplit();
        c->GetVisibleArea(&area, split.mode, split.playerCount, split.index, includeRotation);
    }
    return area;
}

int PushArea(lua_State* L, const ScreenRect& area) {
    LuaReturnList results(L);
    // The results go out in the order min x, min y, max x, max y, and the return of the last push
    // is passed out as the result count.
    results.PushFloat2(area.min.x, area.min.y);
    return results.PushFloat2(area.max.x, area.max.y);
}

int GetVisibleArea2D(lua_State* L) { return PushArea(L, VisibleArea(L, true)); }
int GetVisibleAreaUnscaled2D(lua_State* L) { return PushArea(L, VisibleArea(L, false)); }

int GetVisibleWidth2D(lua_State* L) {
    const ScreenRect area = VisibleArea(L, true);
    return LuaReturnList(L).PushFloat(area.max.x - area.min.x);
}

int GetVisibleHeight2D(lua_State* L) {
    const ScreenRect area = VisibleArea(L, true);
    return LuaReturnList(L).PushFloat(area.max.y - area.min.y);
}

// ---- Screen conversions ----------------------------------------------------

// The manager of a conversion's player argument: the given player's, or the
// current player's for a number below 1.
const CameraManager* ConversionManager(lua_State* L, int index) {
    // Example: 0 or -1 gives the current player's manager, 2 gives player index 1's, and 5 gives
    // none.
    return Manager(LuaArg(L, index).Integer() < 1 ? Current3D() : PlayerArg(L, index));
}

int GetScreenPointFrom3DCoord(lua_State* L) {
    // The point is taken in the level's local frame and mapped to the world before projection;
    // without a manager the default Vector4 is pushed.
    const Vector4 world = scriptframe::LocalToWorld(ReadVector3(L, 1));
    Vector4 screen;
    if (const CameraManager* m = ConversionManager(L, 2)) {
        const scriptframe::Split split = scriptframe::RunningSplit();
        m->WorldToScreen(&screen, world, split.mode, split.playerCount, split.index);
    }
    return LuaReturnList(L).PushVector2(&screen.x);
}

int GetNonSplitScreenPointFrom3DCoord(lua_State* L) {
    const Vector4 world = scriptframe::LocalToWorld(ReadVector3(L, 1));
    Vector4 screen;
    // Unlike getScreenPointFrom3DCoord, no split layout is passed to the projection.
    if (const CameraManager* m = ConversionManager(L, 2)) m->WorldToScreenNonSplit(&screen, world);
    return LuaReturnList(L).PushVector2(&screen.x);
}

int Get3DCoordFromNonSplitScreenPoint(lua_State* L) {
    const Vector4 point = ReadVector2(L, 1);
    const float depthDivisor = ReadFloat(L, 2);
    Vector4 position;
    Matrix34 orientation = Matrix34::Identity();
    // Always the current player's camera, since there is no player argument. The ray's first three
    // rows become the orientation and its fourth row the position; without a camera the identity
    // orientation and the default position are pushed.
    if (const CameraManager* m = Manager(Current3D())) {
        Matrix44 ray;
        m->ScreenToWorldNonSplit(&ray, point, depthDivisor);
        for (int i = 0; i < 3; ++i) orientation.row[i] = ray.row[i];
        position = ray.row[3];
    }
    return LuaReturnList(L).PushPositionOrientation(position, orientation);
}

// These names, with their mixed casing, are the keys scripts call, so renaming an entry changes
// what scripts must use.
const luaL_Reg kFunctions[] = {
    {"setmode", &SetMode},
    {"getposition", &GetPosition},
    {"setposition", &SetPosition},
    {"getorientation", &GetOrientation},
    {"setorientation", &SetOrientation},
    {"getfov", &GetFov},
    {"setfov", &SetFov},
    {"SetFollowPos", &SetFollowPos},
    {"SetFollowOr", &SetFollowOr},
    {"SetFollowNormal", &SetFollowNormal},
    {"IsYAxisInvertedGlobal", &IsYAxisInvertedGlobal},
    {"getposition2d", &GetPosition2D},
    {"setposition2d", &SetPosition2D},
    {"getzoom2d", &GetZoom2D},
    {"setzoom2d", &SetZoom2D},
    {"getangle2d", &GetAngle2D},
    {"setangle2d", &SetAngle2D},
    {"getvisiblearea2d", &GetVisibleArea2D},
    {"getvisibleareaunscaled2d", &GetVisibleAreaUnscaled2D},
    {"getvisiblewidth2d", &GetVisibleWidth2D},
    {"getvisibleheight2d", &GetVisibleHeight2D},
    {"getScreenPointFrom3DCoord", &GetScreenPointFrom3DCoord},
    {"getNonSplitScreenPointFrom3DCoord", &GetNonSplitScreenPointFrom3DCoord},
    {"get3DCoordFromNonSplitScreenPoint", &Get3DCoordFromNonSplitScreenPoint},
};

struct Constant {
    const char* name;
    int32_t     value;
};

// Exposed as integers on the class table, carrying the values of camera's mode enum.
const Constant kConstants[] = {
    {"mode_none", camera::kModeNone},
    {"mode_slave", camera::kModeSlave},
    {"mode_follow", camera::kModeFollow},
    {"mode_construction", camera::kModeConstruction},
    {"mode_debug", camera::kModeDebug},
};

}  // namespace
}  // namespace cameralib

int camera::luaopen(lua_State* L) {
    LuaClass<camera>::CreateClassTable(L);
    frLuaStack stack(L);
    // Index -1 is the class table just created on top of the stack.
    for (const luaL_Reg& f : cameralib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    for (const cameralib::Constant& c : cameralib::kConstants) {
        lua_pushinteger(L, c.value);
        // After the integer push the table sits at -2; lua_setfield pops the value and leaves the
        // table on top.
        lua_setfield(L, -2, c.name);
    }
    // The class table is the one result.
    return 1;
}
