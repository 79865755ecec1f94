#include "lualib/orientation.h"

#include <cmath>

#include "core/math/Quaternion.h"
#include "core/math/fFastMath.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaError.h"
#include "luabind/LuaReturnList.h"
#include "lualib/ScriptFrame.h"
#include "script/frLuaStack.h"

// Named apart: the library's sources may be compiled as one.
namespace orientationlib {
namespace {

// The orientation at index; null when the value is no orientation or its
// box holds no block.
Matrix34* Get(lua_State* L, int index) { return LuaClass<Matrix34>::GetPtr(L, index); }

// The orientation a function works on (argument 1); raises message when
// there is none.
Matrix34* Self(lua_State* L, const char* message) {
    Matrix34* o = Get(L, 1);
    if (!o) LuaRaiseMessage(L, message);
    return o;
}

using scriptframe::ReadVector3;

// A vector3 argument of a function that tests the type itself: raises
// message when the value is no vector3.
Vector4 CheckVector3(lua_State* L, int index, const char* message) {
    if (lua_type(L, index) != LUA_TVECTOR3) LuaRaiseMessage(L, message);
    return ReadVector3(L, index);
}

float ReadNumber(lua_State* L, int index) { return static_cast<float>(LuaArg(L, index).Number()); }

// "Returns o": o has been changed in place; its new copy is the one result.
int ReturnCopy(lua_State* L, const Matrix34& o) { return LuaReturnList(L).PushOrientation(o); }

Vector4 Divide(const Vector4& v, float d) { return Vector4(_mm_div_ps(v.Load(), _mm_set1_ps(d))); }

const char kSetCount[] =
    "orientation.set() - Need four params: orientation, x, y, z.\nor two params: orientation, orientation";
const char kRotateBad[] = "orientation.rotate() : Bad parameter.";

int New(lua_State* L) {
    LuaReturnList results(L);
    switch (lua_gettop(L)) {
    case 0: return results.PushOrientation(Matrix34::Identity());
    case 1:
        // A copy of an orientation; anything else is handed back as it is.
        if (const Matrix34* p = Get(L, 1)) return results.PushOrientation(*p);
        return 1;
    case 2: return 1;  // the second argument, unchanged
    case 3: {
        Matrix34 m;
        for (int i = 0; i < 3; ++i) m.row[i] = ReadVector3(L, i + 1);
        return results.PushOrientation(m);
    }
    default: return LuaRaiseMessage(L, "orientation.new() - invalid params\n");
    }
}

int Set(lua_State* L) {
    const int extra = lua_gettop(L) - 1;
    if (extra < 1 || extra > 3) return LuaRaiseMessage(L, kSetCount);
    Matrix34* o = Get(L, 1);
    if (!o) return 0;
    if (extra == 1) {
        if (const Matrix34* p = Get(L, 2)) *o = *p;
    } else if (extra == 3) {
        Matrix34 m;
        for (int i = 0; i < 3; ++i) m.row[i] = ReadVector3(L, i + 2);
        *o = m;
    }
    return 0;
}

int SetToIdentity(lua_State* L) {
    Matrix34* o = Self(L, kRotateBad);
    if (lua_gettop(L) != 1) return LuaRaiseMessage(L, kRotateBad);
    *o = Matrix34::Identity();
    return 0;
}

int CopyTo(lua_State* L) {
    static constexpr char kBad[] = "orientation.copy() - bad parameters.\n";
    const Matrix34* o = Self(L, kBad);
    Matrix34* d = Get(L, 2);
    if (!d) return LuaRaiseMessage(L, kBad);
    *d = *o;
    return 0;
}

// Rotation about the orientation's own axis `Axis` (0 R, 1 U, 2 F): with
// the next two rows j and k, j' = j c + k s and k' = k c - j s.
const char* const kOwnAxisMessages[3] = {"orientation.rotateR() : Bad parameter.",
                                         "orientation.rotateU() : Bad parameter.",
                                         "orientation.rotateF() : Bad parameter."};

template <int Axis>
int RotateOwnAxis(lua_State* L) {
    Matrix34* o = Self(L, kOwnAxisMessages[Axis]);
    float c;
    const float s = FastSinCos(ReadNumber(L, 2), &c);
    Vector4& j = o->row[(Axis + 1) % 3];
    Vector4& k = o->row[(Axis + 2) % 3];
    const Vector4 oldJ = j;
    j = j * c + k * s;
    k = k * c - oldJ * s;
    return ReturnCopy(L, *o);
}

// Rotation of every row about the parent's axis by the negated angle.
struct ParentAxisForm {
    const char* message;
    void (Matrix34::*rotate)(float);
};
const ParentAxisForm kParentAxisForms[3] = {
    {"orientation.rotateX() : Bad parameter.", &Matrix34::RotateX},
    {"orientation.rotateY() : Bad parameter.", &Matrix34::RotateY},
    {"orientation.rotateZ() : Bad parameter.", &Matrix34::RotateZ},
};

template <int Axis>
int RotateParentAxis(lua_State* L) {
    const ParentAxisForm& form = kParentAxisForms[Axis];
    Matrix34* o = Self(L, form.message);
    (o->*form.rotate)(-ReadNumber(L, 2));
    return ReturnCopy(L, *o);
}

// By a rotation vector (axis times angle), or about an axis by an angle.
int Rotate(lua_State* L) {
    Matrix34* o = Self(L, kRotateBad);
    switch (lua_gettop(L)) {
    case 2: {
        const Vector4 v = CheckVector3(L, 2, kRotateBad);
        const float angle = Length3(v);
        if (!(angle > 1e-20f)) return 1;  // no rotation: the vector itself
        o->RotateAboutAxis(Divide(v, angle), angle);
        break;
    }
    case 3: {
        const Vector4 axis = CheckVector3(L, 2, kRotateBad);
        o->RotateAboutAxis(axis, ReadNumber(L, 3));
        break;
    }
    default: return LuaRaiseMessage(L, "orientation.rotate() : invalid number of parameters");
    }
    return ReturnCopy(L, *o);
}

const char* const kGetRowMessages[3] = {"orientation.getR() : Bad parameter.",
                                        "orientation.getU() : Bad parameter.",
                                        "orientation.getF() : Bad parameter."};

template <int Row>
int GetRow(lua_State* L) {
    const Matrix34* o = Self(L, kGetRowMessages[Row]);
    return LuaReturnList(L).PushVector3(&o->row[Row].x);
}

// Frames rebuilt from one direction.
struct OrientOneForm {
    const char* message;
    void (Matrix34::*build)(const Vector4&);
};
const OrientOneForm kOrientOneForms[3] = {
    {"orientation.orientR() : Bad parameters.", &Matrix34::SetFromAxisX},
    {"orientation.orientU() : Bad parameters.", &Matrix34::SetFromAxisY},
    {"orientation.orientF() : Bad parameters.", &Matrix34::SetFromAxisZ},
};

template <int Form>
int OrientOne(lua_State* L) {
    const OrientOneForm& form = kOrientOneForms[Form];
    Matrix34* o = Self(L, form.message);
    const Vector4 d = CheckVector3(L, 2, form.message);
    (o->*form.build)(d);
    return ReturnCopy(L, *o);
}

// Frames rebuilt from a direction and a hint for the second-named axis.
struct OrientTwoForm {
    const char* message;
    void (Matrix34::*build)(const Vector4&, const Vector4&);
};
const OrientTwoForm kOrientTwoForms[6] = {
    {"orientation.orientRU() : Bad parameters.", &Matrix34::SetFromAxisXZ},
    {"orientation.orientRF() : Bad parameters.", &Matrix34::SetFromAxisXY},
    {"orientation.orientUF() : Bad parameters.", &Matrix34::SetFromAxisYX},
    {"orientation.orientUR() : Bad parameters.", &Matrix34::SetFromAxisYZ},
    {"orientation.orientFR() : Bad parameters.", &Matrix34::SetFromAxisZY},
    {"orientation.orientFU() : Bad parameters.", &Matrix34::SetFromAxisZX},
};

template <int Form>
int OrientTwo(lua_State* L) {
    const OrientTwoForm& form = kOrientTwoForms[Form];
    Matrix34* o = Self(L, form.message);
    const Vector4 d = CheckVector3(L, 2, form.message);
    const Vector4 h = CheckVector3(L, 3, form.message);
    (o->*form.build)(d, h);
    return ReturnCopy(L, *o);
}

const char* const kSetRowMessages[3] = {"orientation.setRow1() : Bad parameters.",
                                        "orientation.setRow2() : Bad parameters.",
                                        "orientation.setRow3() : Bad parameters."};

template <int Row>
int SetRow(lua_State* L) {
    Matrix34* o = Self(L, kSetRowMessages[Row]);
    o->row[Row] = CheckVector3(L, 2, kSetRowMessages[Row]);
    return ReturnCopy(L, *o);
}

// Local to parent: v.x R + v.y U + v.z F.
int MulVecOr(lua_State* L) {
    static constexpr char kBad[] = "orientation.libMulVecOr() : Bad parameters.";
    const Matrix34* o = Self(L, kBad);
    const Vector4 r = TransformDirection(CheckVector3(L, 2, kBad), *o);
    return LuaReturnList(L).PushVector3(&r.x);
}

// Parent to local: (R.v, U.v, F.v).
int MulOrVec(lua_State* L) {
    static constexpr char kBad[] = "orientation.libMulOrVec() : Bad parameters.";
    const Matrix34* o = Self(L, kBad);
    const Vector4 v = CheckVector3(L, 2, kBad);
    const Vector4 r(Dot3(o->row[0], v), Dot3(o->row[1], v), Dot3(o->row[2], v));
    return LuaReturnList(L).PushVector3(&r.x);
}

// The rotation vector (axis times angle) of the 3x3 part, through its
// quaternion (x, y, z, w); w is not made positive first.
Vector4 RotationVector(const Matrix34& o) {
    float m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = o.row[i][j];
    float q[3], w;
    const float t = m[0][0] + m[1][1] + m[2][2];
    if (t > 0.0f) {
        const float root = std::sqrt(t + 1.0f);
        const float s = 0.5f / root;
        q[0] = (m[1][2] - m[2][1]) * s;
        q[1] = (m[2][0] - m[0][2]) * s;
        q[2] = (m[0][1] - m[1][0]) * s;
        w = root / 2.0f;
    } else {
        int i = 0;
        if (m[0][0] < m[1][1]) i = 1;
        if (m[i][i] < m[2][2]) i = 2;
        const int j = (i + 1) % 3, k = (j + 1) % 3;
        float r = std::sqrt(m[i][i] - (m[j][j] + m[k][k]) + 1.0f);
        q[i] = r / 2.0f;
        if (r != 0.0f) r = 0.5f / r;
        w = (m[j][k] - m[k][j]) * r;
        q[j] = (m[i][j] + m[j][i]) * r;
        q[k] = (m[i][k] + m[k][i]) * r;
    }
    const Vector4 axis(q[0], q[1], q[2]);
    const float n = Length3(axis);
    if (n == 0.0f) return axis;
    return axis * (2.0f * std::atan2(n, w) / n);
}

int DecomposeToVector3(lua_State* L) {
    const Matrix34* o = Self(L, "orientation.libDecomposeToVector3() : Bad parameters.");
    const Vector4 v = RotationVector(*o);
    return LuaReturnList(L).PushVector3(&v.x);
}

// The rows of a unit quaternion (x, y, z, w).
Matrix34 MatrixOfQuaternion(const float q[4]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix34 m;
    m.row[0] = Vector4(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
    m.row[1] = Vector4(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
    m.row[2] = Vector4(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
    return m;
}

// An approximation of spherical interpolation: the factor is bent by a
// cubic correction of the linear blend, then renormalised.
Matrix34 ApproximateSlerp(const Matrix34& from, const Matrix34& to, float t) {
    const Quaternion qa = QuaternionFromMatrix34(from), qb = QuaternionFromMatrix34(to);
    const float a[4] = {qa.x, qa.y, qa.z, qa.w}, b[4] = {qb.x, qb.y, qb.z, qb.w};
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const float e = 1.0f - 0.9f * std::fabs(d);
    const float k = 0.45f * (e * e);
    const float bent = t + k * t * (t - 1.0f) * (2.0f * t - 1.0f);
    float q[4];
    for (int i = 0; i < 4; ++i) q[i] = d > 0.0f ? a[i] + (b[i] - a[i]) * bent : a[i] - (a[i] + b[i]) * bent;
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        q[i] /= length;
        if (!std::isfinite(q[i])) q[i] = identity[i];
    }
    return MatrixOfQuaternion(q);
}

int Slerp(lua_State* L) {
    static constexpr char kBad[] = "orientation.slerp() : Bad parameter(s).";
    const Matrix34* o = Self(L, kBad);
    const Matrix34* p = Get(L, 2);
    if (!p) return LuaRaiseMessage(L, kBad);
    return LuaReturnList(L).PushOrientation(ApproximateSlerp(*o, *p, ReadNumber(L, 3)));
}

int Transpose(lua_State* L) {
    Matrix34* o = Self(L, "orientation.transpose() : Bad parameters.");
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const float v = o->row[i][j];
            o->row[i][j] = o->row[j][i];
            o->row[j][i] = v;
        }
    return ReturnCopy(L, *o);
}

int Invert(lua_State* L) {
    Matrix34* o = Self(L, "orientation.invert() : Bad parameters.");
    *o = InvertMatrix3x3(*o);
    return ReturnCopy(L, *o);
}

int ForceNormalisation(lua_State* L) {
    Matrix34* o = Self(L, "orientation.forceNormalisation() : Bad parameters.");
    o->Orthonormalise();
    return ReturnCopy(L, *o);
}

// Equal when x, y and z of all three rows are equal; the fourth floats
// carry no meaning.
int Eq(lua_State* L) {
    static constexpr char kBad[] = "orientation.__eq : Bad parameters.";
    const Matrix34* o = Self(L, kBad);
    const Matrix34* p = Get(L, 2);
    if (!p) return LuaRaiseMessage(L, kBad);
    bool equal = true;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) equal = equal && o->row[i][j] == p->row[i][j];
    return LuaReturnList(L).PushBool(equal);
}

// Row i of A * B is A[i].x B[0] + A[i].y B[1] + A[i].z B[2].
int Mul(lua_State* L) {
    static constexpr char kBad[] = "orientation.__mul : Bad parameters.";
    const Matrix34* a = Self(L, kBad);
    const Matrix34* b = Get(L, 2);
    if (!b) return LuaRaiseMessage(L, kBad);
    Matrix34 product;
    for (int i = 0; i < 3; ++i) product.row[i] = TransformDirection(a->row[i], *b);
    return LuaReturnList(L).PushOrientation(product);
}

const luaL_Reg kFunctions[] = {
    {"new", &New},
    {"set", &Set},
    {"setToIdentity", &SetToIdentity},
    {"copyto", &CopyTo},
    {"rotateR", &RotateOwnAxis<0>},
    {"rotateU", &RotateOwnAxis<1>},
    {"rotateF", &RotateOwnAxis<2>},
    {"rotateX", &RotateParentAxis<0>},
    {"rotateY", &RotateParentAxis<1>},
    {"rotateZ", &RotateParentAxis<2>},
    {"rotate", &Rotate},
    {"getR", &GetRow<0>},
    {"getU", &GetRow<1>},
    {"getF", &GetRow<2>},
    {"orientR", &OrientOne<0>},
    {"orientU", &OrientOne<1>},
    {"orientF", &OrientOne<2>},
    {"orientRU", &OrientTwo<0>},
    {"orientRF", &OrientTwo<1>},
    {"orientUF", &OrientTwo<2>},
    {"orientUR", &OrientTwo<3>},
    {"orientFR", &OrientTwo<4>},
    {"orientFU", &OrientTwo<5>},
    {"setRow1", &SetRow<0>},
    {"setRow2", &SetRow<1>},
    {"setRow3", &SetRow<2>},
    {"mulVecOr", &MulVecOr},
    {"mulOrVec", &MulOrVec},
    {"decomposeToVector3", &DecomposeToVector3},
    {"slerp", &Slerp},
    {"transpose", &Transpose},
    {"invert", &Invert},
    {"forceNormalisation", &ForceNormalisation},
    {"__eq", &Eq},
    {"__mul", &Mul},
};

}  // namespace
}  // namespace orientationlib

int orientation::luaopen(lua_State* L) {
    luabind::SetOrientationOpener(&orientation::luaopen);
    Register(L);
    return 1;
}

void orientation::Register(lua_State* L) {
    LuaClass<Matrix34>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& f : orientationlib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
}
