/*
 * Implements the script functions of the sprite library: point, box, distance and line queries
 * over the current manager's 2D objects, the grid block size and the sprite colour of the running
 * context. The point and box queries go through FindObjectAtPoint and push the first hit or
 * nothing. The near-point and line-list queries walk the manager's 2D object list and return an
 * array of small result tables. Both line queries share ScanLineArgs and run their bodies under
 * lua_pcall through RunLineQuery, so the record owning the immune array is destroyed before any
 * error is raised. Register creates the class table and adds every kFunctions entry to it.
 */
#include "lualib/sprite/LuaSpriteLib.h"

#include <cmath>

#include "core/cont/fArray.h"
#include "core/math/Vector4.h"
#include "luabind/ColourClass.h"
#include "luabind/LuaError.h"
#include "luabind/LuaReturnList.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2DClass.h"
#include "script/frLuaStack.h"
#include "script/frLuaTableIterator.h"
#include "script/frLuaValue.h"

namespace spritelib {
namespace {

// ScanLineArgs returns this text whichever message set it was given, so both line queries report
// under this one name.
constexpr const char* kImmuneMemberMessage =
    "SpriteLib.GetLineCollidingObject(): was passed a table, one of the members of this table is not a "
    "LuaGameObject2D.";

// lua_tonumber yields 0 for values that are not numbers or numeric strings, and the double is
// narrowed to float.
float Num(lua_State* L, int i) { return (float)lua_tonumber(L, i); }
// lua_isnumber also accepts strings convertible to numbers, so "3" passes as a number.
bool IsNum(lua_State* L, int i) { return lua_isnumber(L, i) != 0; }

// A 2D object as an argument: a table standing for one or the box a
// script was handed.
bool Is2D(lua_State* L, int i) { return LuaClass<LuaGameObject2D>::IsInstance(L, i); }
LuaGameObject2D* Get2D(lua_State* L, int i) { return LuaClass<LuaGameObject2D>::GetPtr(L, i); }

// The object, or no result at all for null.
int PushFound(lua_State* L, LuaGameObject2D* o) {
    // Returning zero results gives the Lua caller nil when it assigns the result.
    if (!o) return 0;
    return LuaReturnList(L).PushObject(o);
}

// The query point has zero z and w, and leaveOut is passed through unchanged to FindObjectAtPoint.
LuaGameObject2D* PointQuery(float x, float y, const LuaGameObject2D* leaveOut) {
    return LuaGameObject2D::FindObjectAtPoint(Vector4(x, y, 0.0f, 0.0f), leaveOut);
}

// Null when there is no current manager, so the loops over 2D objects then run zero times and
// return an empty table.
GameObjectListNode* First2D() {
    LuaGameObjectManager* m = LuaGameObjectManager::GetCurrent();
    return m ? m->objects2D.First() : nullptr;
}

// With no current manager, or a manager without a grid, the call does nothing and raises no error.
int SetCollisionDetectionBlockSize(lua_State* L) {
    if (lua_gettop(L) != 1 || !IsNum(L, 1))
        return LuaRaiseMessage(L, "SpriteLib.SetCollisionDetectionBlockSize() expects one number parameter: block size.");
    LuaGameObjectManager* m = LuaGameObjectManager::GetCurrent();
    if (m && m->grid) m->grid->SetBlockSize(Num(L, 1));
    return 0;
}

int GetCollidingObjectAtPoint(lua_State* L) {
    const int n = lua_gettop(L);
    if ((n != 2 && n != 3) || !IsNum(L, 1) || !IsNum(L, 2))
        return LuaRaiseMessage(L, "SpriteLib.GetCollidingObjectAtPoint() expects two number params (x and y) and an "
                                  "optional LGO2D (source).");
    // The optional third argument is read only when exactly three arguments are present.
    const LuaGameObject2D* leaveOut = n == 3 ? Get2D(L, 3) : nullptr;
    return PushFound(L, PointQuery(Num(L, 1), Num(L, 2), leaveOut));
}

int GetCollidingObjectAtTriPoint(lua_State* L) {
    if (lua_gettop(L) < 4)
        return LuaRaiseMessage(L, "SpriteLib.libGetCollidingObjectAtTriPoint() expects six number params (cx1, cy1, "
                                  "cx2, cy2, centreX, centreY) and an object(LGO2D)");
    const LuaGameObject2D* leaveOut = Get2D(L, 7);
    LuaGameObject2D* o = nullptr;
    // Tests the pairs (1,2), (3,4) and (5,6) in that order and stops at the first hit, so an
    // object found at the first point hides any object at the others.
    for (int i = 1; i <= 5 && !o; i += 2) o = PointQuery(Num(L, i), Num(L, i + 1), leaveOut);
    return PushFound(L, o);
}

int GetCollidingObjectAtBox(lua_State* L) {
    if (lua_gettop(L) < 4)
        return LuaRaiseMessage(L, "SpriteLib.libGetCollidingObjectAtBox() expects four number params (x, y, sizex, "
                                  "sizey)");
    const float x = Num(L, 1), y = Num(L, 2), sx = Num(L, 3), sy = Num(L, 4);
    // Only the four corners are tested, not the area. For example, x=10, y=20, size 5 by 5 tests
    // (10,20), (15,20), (10,25) and (15,25).
    const float corners[4][2] = {{x, y}, {x + sx, y}, {x, y + sy}, {x + sx, y + sy}};
    LuaGameObject2D* o = nullptr;
    for (int i = 0; i < 4 && !o; ++i) o = PointQuery(corners[i][0], corners[i][1], nullptr);
    return PushFound(L, o);
}

int GetObjectsNearPoint(lua_State* L) {
    const int n = lua_gettop(L);
    if (n != 3 && n != 4 && !IsNum(L, 1) && !IsNum(L, 2) && !IsNum(L, 3))
        return LuaRaiseMessage(L, "SpriteLib.GetObjectsNearPoint() expects three number parameters: x and y "
                                  "coordinates, distance, and an optional LGO2D (source).");
    const LuaGameObject2D* source = nullptr;
    if (lua_istable(L, 4) || Is2D(L, 4))
        source = Get2D(L, 4);
    else if (!lua_isnoneornil(L, 4))
        return LuaRaiseMessage(L, "SpriteLib.GetObjectsNearPoint() expected a LuaGameObject2D as source.");
    const Vector4 point(Num(L, 1), Num(L, 2), 0.0f, 0.0f);
    const float distance = Num(L, 3);
    // The result array has one table per object, with fields distance and obj, in the manager's
    // list order.
    lua_newtable(L);
    int i = 1;
    // IsReal stops the walk at the list's end node, which is not an object.
    for (GameObjectListNode* node = First2D(); node && node->IsReal(); node = node->next) {
        auto* o = static_cast<LuaGameObject2D*>(node->object);
        const float d = o->DistanceToPoint(point);
        // Keeps only strictly closer objects: at distance 5 with a limit of 5, the object is
        // skipped. A NaN distance is skipped as well.
        if (!(d < distance)) continue;
        // With a source given, only objects that CanCollideWith reports true for that source are
        // kept.
        if (source && !o->CanCollideWith(source)) continue;
        lua_newtable(L);
        lua_pushnumber(L, d);
        lua_setfield(L, -2, "distance");
        LuaReturnList(L).PushObject(o);
        lua_setfield(L, -2, "obj");
        // rawseti with a counter that starts at 1 makes the result a proper sequence with no gaps.
        lua_rawseti(L, -2, i++);
    }
    return 1;
}

// ---- The line queries ----------------------------------------------------------

struct LineMessages {
    // Each line query has its own set of texts, so the shared scanner reports faults under the
    // calling function's name.
    const char* tooFew;
    const char* tooManyNumbers;
    const char* nonNumber;
    const char* immuneBeforeSource;
    const char* unknownType;
};

const LineMessages kFirstOnLine = {
    "SpriteLib.GetLineCollidingObject() expects parameters: x, y, dx, dy, (minDist(, maxDist)), (source, immune "
    "object, ...).",
    "SpriteLib.GetLineCollidingObject() was passed too many number parameters.",
    "SpriteLib.GetLineCollidingObject() found a non-number where it expected one.",
    "SpriteLib.GetLineCollidingObject() was passed a table (immune objects) before a source.",
    "SpriteLib.GetLineCollidingObject() found a parameter with an unknown type - expected only numbers, LGO2Ds and "
    "tables.",
};

const LineMessages kObjectsOnLine = {
    "SpriteLib.GetObjectsOnLine() expects parameters: x, y, dx, dy, (minDist, maxDist), (source, immune object, "
    "...).",
    "SpriteLib.GetObjectsOnLine() was passed too many number parameters.",
    "SpriteLib.GetObjectsOnLine() found a non-number where it expected one.",
    "SpriteLib.GetObjectsOnLine() was passed a table (immune objects) before a source.",
    "SpriteLib.GetObjectsOnLine() found a parameter with an unknown type - expected only numbers, LGO2Ds and tables.",
};

struct LineArgs {
    // The default maxDist of -1 is read by ObjectsOnLineBody as "no upper limit"; minDist defaults
    // to 0.
    float number[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f};  // x, y, dx, dy, minDist, maxDist
    LuaGameObject2D* source = nullptr;
    // The first 2D object after the numbers becomes the source. Every later object, or each member
    // of a later table, is added to the immune list.
    bool haveSource = false;
    // Owns heap storage, which is why a LineArgs must be destroyed before any longjmp-based error
    // leaves the frame holding it.
    PtrArray immune;

    bool Append(LuaGameObject2D* o) {
        void* value = o;
        // Appends one element at index Count(); a null slot means the insert failed, and the
        // result is then false.
        void** slot = immune.InsertAt(immune.Count(), 1, &value);
        if (!slot) return false;
        immune[immune.Count() - 1] = *slot;
        return true;
    }
    // Views the stored pointers as an object-pointer array for FindFirstOnLine, whose length is
    // immune.Count().
    const LuaGameObject2D* const* Immune() const {
        return reinterpret_cast<const LuaGameObject2D* const*>(immune.Data());
    }
    bool IsImmune(const LuaGameObject2D* o) const {
        for (const void* p : immune)
            if (p && static_cast<const LuaGameObject2D*>(p)->handle == o->handle) return true;
        return false;
    }
};

// Appends every value of the table at index; false when one is no 2D
// object. The iterator's handles are gone when this returns.
bool AppendTableOfImmune(lua_State* L, int index, LineArgs* args) {
    const frLuaValue table = frLuaValue::FromStack(L, index);
    bool ok = true;
    // Stops at the nil key that ends the iteration or at the first non-2D value. Members already
    // appended stay in the list.
    for (frLuaTableIterator it = frLuaTableIterator::Begin(table); ok && !it.GetKey().IsNil(); it.Next()) {
        // Each value is pushed and popped within one pass, so the stack is left as it was found.
        it.GetValue().Push(L);
        ok = Is2D(L, -1);
        if (ok) args->Append(Get2D(L, -1));
        lua_pop(L, 1);
    }
    return ok;
}

// Reads the arguments of a line query; the message of the first fault, or
// null. Raising is left to the caller, once the argument record is gone.
const char* ScanLineArgs(lua_State* L, const LineMessages& messages, LineArgs* args) {
    // Example: (0, 0, 1, 0, 5, src, a, {b, c}) fills number with 0, 0, 1, 0, 5, -1, makes src the
    // source and a, b, c immune. Nil arguments are skipped everywhere.
    const int n = lua_gettop(L);
    if (n < 4) return messages.tooFew;
    int numbers = 0;
    for (int i = 1; i <= n; ++i) {
        const int type = lua_type(L, i);
        if (type == LUA_TNUMBER) {
            if (numbers == 6) return messages.tooManyNumbers;
            args->number[numbers++] = Num(L, i);
        } else if (type == LUA_TNIL) {
            continue;
        } else if (type == LUA_TTABLE || Is2D(L, i)) {
            // A table or object among the first four arguments is reported as a missing number.
            if (i <= 4) return messages.nonNumber;
            if (!args->haveSource) {
                if (!Is2D(L, i)) return messages.immuneBeforeSource;
                args->source = Get2D(L, i);
                args->haveSource = true;
            } else if (Is2D(L, i)) {
                args->Append(Get2D(L, i));
            } else if (!AppendTableOfImmune(L, i, args)) {
                return kImmuneMemberMessage;
            }
        } else {
            return messages.unknownType;
        }
    }
    return nullptr;
}

// A line query runs its work (reading the arguments, searching, building
// the results) under a protected call, with its record as the last
// argument. Errors unwind with longjmp, which runs no destructors: the
// record, which owns the immune array, lives in RunLineQuery's frame, and
// an error raised inside (a memory error while the results are built) is
// raised again only once the record is gone.
struct LineQuery {
    const LineMessages* messages = nullptr;
    LineArgs args;
    // The message strings are static, so this pointer stays valid after the record is gone.
    const char* error = nullptr;  // the first fault of the arguments
    // Filled by FindFirstOnLine with the first object hit and the hit position.
    LuaGameObject2D* hit = nullptr;
    Vector4 point;
};

// The record, taken off the top of the stack, which then holds the
// query's own arguments only.
LineQuery* TakeLineQuery(lua_State* L) {
    // RunLineQuery pushes the record as the last argument, so it sits at -1. Popping it leaves
    // lua_gettop counting only the script's arguments.
    auto* q = static_cast<LineQuery*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return q;
}

int RunLineQuery(lua_State* L, const LineMessages& messages, lua_CFunction body) {
    const int n = lua_gettop(L);
    lua_pushcfunction(L, body);  // may raise: nothing is held yet
    // The body goes below the n arguments so that lua_pcall calls it with those arguments plus the
    // record.
    lua_insert(L, 1);
    int status;
    const char* error;
    {
        LineQuery q;
        q.messages = &messages;
        lua_pushlightuserdata(L, &q);
        status = lua_pcall(L, n + 1, LUA_MULTRET, 0);
        // Read before the block closes, because q and its immune array are destroyed at the
        // closing brace.
        error = q.error;
    }
    // A failed pcall leaves its error value on top; lua_error raises it again here, after q's
    // destructor has run.
    if (status != 0) return lua_error(L);  // the error value is on top
    if (error) return LuaRaiseMessage(L, error);
    // The function and its arguments were consumed by the pcall, so the whole stack is the body's
    // results.
    return lua_gettop(L);
}

int FirstOnLineBody(lua_State* L) {
    LineQuery* q = TakeLineQuery(L);
    LineArgs& a = q->args;
    q->error = ScanLineArgs(L, *q->messages, &a);
    // On an argument fault the body returns nothing; RunLineQuery raises the stored message.
    if (q->error) return 0;
    LuaGameObject2D::FindFirstOnLine(Vector4(a.number[0], a.number[1], 0.0f, 0.0f),
                                     Vector4(a.number[2], a.number[3], 0.0f, 0.0f), a.number[4], a.number[5],
                                     a.source, a.Immune(), a.immune.Count(), &q->hit, &q->point);
    // Clears the arguments so the returned values are exactly object, x and y, or nothing when no
    // object is hit.
    lua_settop(L, 0);
    if (!q->hit) return 0;
    LuaReturnList r(L);
    r.PushObject(q->hit);
    r.PushFloat(q->point.x);
    return r.PushFloat(q->point.y);
}

int ObjectsOnLineBody(lua_State* L) {
    LineQuery* q = TakeLineQuery(L);
    LineArgs& a = q->args;
    q->error = ScanLineArgs(L, *q->messages, &a);
    if (q->error) return 0;
    lua_settop(L, 0);
    const float x = a.number[0], y = a.number[1], dx = a.number[2], dy = a.number[3];
    // Distances become line parameters by dividing by the direction's length. With dx=3 and dy=4,
    // len is 5, so minDist 10 gives minT 2.
    const double len = std::sqrt((double)dx * dx + (double)dy * dy);
    const double minT = a.number[4] / len, maxT = a.number[5] / len;
    const Vector4 origin(x, y, 0.0f, 0.0f), direction(dx, dy, 0.0f, 0.0f);
    lua_newtable(L);
    int i = 1;
    for (GameObjectListNode* node = First2D(); node && node->IsReal(); node = node->next) {
        auto* o = static_cast<LuaGameObject2D*>(node->object);
        const float t = o->LineHitDistance(origin, direction, a.source);
        // Keeps t ≥ minT and t < maxT, or any t ≥ minT when maxT is negative. A NaN t fails the
        // first test.
        if (!(t >= minT) || !(t < maxT || maxT < 0.0)) continue;
        if (a.IsImmune(o)) continue;
        lua_newtable(L);
        LuaReturnList(L).PushObject(o);
        lua_setfield(L, -2, "obj");
        // Continuing the example, a hit at t=2.5 from (x, y) gives the point (x+7.5, y+10) and
        // distance 2.5*5 = 12.5.
        lua_pushnumber(L, x + t * dx);
        lua_setfield(L, -2, "x");
        lua_pushnumber(L, y + t * dy);
        lua_setfield(L, -2, "y");
        lua_pushnumber(L, (float)(t * len));
        lua_setfield(L, -2, "distance");
        lua_rawseti(L, -2, i++);
    }
    return 1;
}

int GetLineCollidingObject(lua_State* L) { return RunLineQuery(L, kFirstOnLine, &FirstOnLineBody); }

int GetObjectsOnLine(lua_State* L) { return RunLineQuery(L, kObjectsOnLine, &ObjectsOnLineBody); }

// Pushes require(module)[field].
void PushRequiredField(lua_State* L, const char* module, const char* field) {
    // require may raise. The net effect on the stack is one pushed value.
    lua_getglobal(L, "require");
    lua_pushstring(L, module);
    lua_call(L, 1, 1);
    lua_getfield(L, -1, field);
    lua_remove(L, -2);
}

int GetObjectsOnLineSorted(lua_State* L) {
    // On success GetObjectsOnLine leaves just its result table on the stack. Argument faults raise
    // and never return here.
    if (GetObjectsOnLine(L) != 1) return 0;
    PushRequiredField(L, "table", "sort");
    lua_pushvalue(L, -2);
    PushRequiredField(L, "SpriteLib", "PrivateSortLineTable");
    // table.sort orders the result table in place using the comparator
    // SpriteLib.PrivateSortLineTable. The table stays on top and is returned.
    lua_call(L, 2, 0);
    return 1;
}

int SetGlobalSpriteColour(lua_State* L) {
    const int n = lua_gettop(L);
    f3dColourF c;
    if (n == 1) {
        const f3dColour* packed = LuaClass<f3dColour>::GetPtr(L, 1);
        if (!packed) return LuaRaiseMessage(L, "SpriteLib.SetGlobalSpriteColour() was passed one non-colour parameter.");
        c = packed->ToColourF();
    } else if (n == 4) {
        if (!IsNum(L, 1) && !IsNum(L, 2) && !IsNum(L, 3) && !IsNum(L, 4))
            return LuaRaiseMessage(L, "SpriteLib.SetGlobalSpriteColour() expects four number parameters: red, green, "
                                      "blue, alpha (intensity).");
        c = f3dColourF{Num(L, 1), Num(L, 2), Num(L, 3), Num(L, 4)};
    } else {
        return LuaRaiseMessage(L, "SpriteLib.SetGlobalSpriteColour() expects either one lua colour or four numbers "
                                  "(RGBA).");
    }
    int32_t context = LuaGameObjectManager::GetRunningContext();
    // Running contexts above 5 are clamped, so context 7 sets the colours of context 5.
    if (context > 5) context = 5;
    LuaGameObject2D::SetGlowColours(context, c.r, c.g, c.b, c.a);
    return 0;
}

int SetGlobalBackgroundColour(lua_State*) { return 0; }

struct Function {
    const char* name;
    lua_CFunction fn;
};

// Register adds these to the class table in this order. The last three serve as the metamethods of
// the setup instances that share this table.
const Function kFunctions[] = {
    {"SetCollisionDetectionBlockSize", &SetCollisionDetectionBlockSize},
    {"GetCollidingObjectAtPoint", &GetCollidingObjectAtPoint},
    {"GetCollidingObjectAtTriPoint", &GetCollidingObjectAtTriPoint},
    {"GetCollidingObjectAtBox", &GetCollidingObjectAtBox},
    {"GetObjectsNearPoint", &GetObjectsNearPoint},
    {"GetLineCollidingObject", &GetLineCollidingObject},
    {"GetObjectsOnLine", &GetObjectsOnLine},
    {"GetObjectsOnLineSorted", &GetObjectsOnLineSorted},
    {"SetGlobalSpriteColour", &SetGlobalSpriteColour},
    {"SetGlobalBackgroundColour", &SetGlobalBackgroundColour},
    {"CreateParticleEmitterSetup", &LuaSpriteLib::CreateParticleEmitterSetup},
    {"__newindex", &LuaSpriteLib::SetupNewIndex},
    {"__index", &LuaSpriteLib::SetupIndex},
    {"__eq", &LuaSpriteLib::SetupEq},
};

}  // namespace
}  // namespace spritelib

void LuaSpriteLib::Register(lua_State* L) {
    // Creates the ParticleEmitterSetup class table, named "CSpriteLib" by its policy, and leaves
    // it on top for RegisterFunction's -1 index.
    LuaClass<ParticleEmitterSetup>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const spritelib::Function& f : spritelib::kFunctions) stack.RegisterFunction(f.name, f.fn, -1);
}

int LuaSpriteLib::luaopen(lua_State* L) {
    // The class table that Register left on top of the stack is the one result.
    Register(L);
    return 1;
}
