// The orientation value type as scripts use it: construction forms, the
// fresh copy each changing method returns, the rotation conventions, frame
// constructions, decomposition, the interpolation, equality and products,
// the exact error messages, and foreign values in place of orientations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "luabind/LuaReturnList.h"
#include "lualib/support/ValueTypeState.h"

namespace {

// Script helpers: vectors and orientations compared to a tolerance.
const char kHelpers[] = R"lua(
function near3(v, x, y, z, tol)
  tol = tol or 2e-6
  return math.abs(fv3_getx(v) - x) <= tol and math.abs(fv3_gety(v) - y) <= tol
     and math.abs(fv3_getz(v) - z) <= tol
end
function nearv(a, b, tol) return near3(a, fv3_getx(b), fv3_gety(b), fv3_getz(b), tol) end
function nearo(a, b, tol)
  return nearv(a:getR(), b:getR(), tol) and nearv(a:getU(), b:getU(), tol) and nearv(a:getF(), b:getF(), tol)
end
)lua";

class OrientationTest : public valuetypetest::ValueTypeTest {
protected:
    // The tolerance helpers are loaded into each test's state before the test body runs; their
    // default tolerance is 2e-6.
    OrientationTest() { EXPECT_EQ(Run(kHelpers), ""); }
};

TEST_F(OrientationTest, NewForms) {
    // new accepts several forms: no argument gives the identity; an orientation gives an equal but
    // separate box; any other single value is returned as it is; with two arguments the second
    // comes back; three vectors become the rows.
    EXPECT_EQ(Run(R"lua(
        local o = orientation.new()
        assert(near3(o:getR(), 1, 0, 0, 0) and near3(o:getU(), 0, 1, 0, 0) and near3(o:getF(), 0, 0, 1, 0))
        local c = orientation.new(o)
        assert(c == o and not rawequal(c, o))
        assert(orientation.new(5) == 5)
        local t = {}
        assert(orientation.new(t) == t)
        assert(orientation.new(1, 2) == 2)
        local r = orientation.new(fv3(1, 2, 3), fv3(4, 5, 6), fv3(7, 8, 9))
        assert(near3(r:getR(), 1, 2, 3, 0) and near3(r:getU(), 4, 5, 6, 0) and near3(r:getF(), 7, 8, 9, 0))
        -- A row that is no vector3 reads as zero.
        r = orientation.new(fv3(1, 2, 3), 5, fv3(7, 8, 9))
        assert(near3(r:getU(), 0, 0, 0, 0))
    )lua"),
              "");
    // Rows built from vectors carry 0 in their fourth floats.
    ASSERT_EQ(Run("built = orientation.new(fv3(1, 2, 3), fv3(4, 5, 6), fv3(7, 8, 9))"), "");
    const Matrix34* m = Global<Matrix34>("built");
    ASSERT_NE(m, nullptr);
    // All three rows are checked, since new copies only x, y and z from each vector.
    for (const Vector4& row : m->row) EXPECT_EQ(row.w, 0.0f);
}

TEST_F(OrientationTest, ChangingMethodsReturnAFreshCopy) {
    // A changing method both changes o in place and returns a new box that is equal to o; the copy
    // then changes on its own, while an alias shares o's box and sees every change.
    EXPECT_EQ(Run(R"lua(
        local o = orientation.new()
        local r = o:rotateX(0.3)
        assert(not near3(o:getU(), 0, 1, 0), "o changed in place")
        assert(r == o and not rawequal(r, o))
        r:rotateX(1)
        assert(not (r == o), "the copy is apart from o")
        assert(r:getR() ~= nil)
        -- Every holder of one box sees its changes.
        local alias = o
        alias:setToIdentity()
        assert(near3(o:getU(), 0, 1, 0, 0))
    )lua"),
              "");
}

TEST_F(OrientationTest, RotationConventions) {
    // Each row: the rotation on the identity by pi/2, and the rows it gives.
    struct Case {
        const char* call;
        float r[3], u[3], f[3];
    };
    const Case cases[] = {
        {"rotateR", {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {"rotateU", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {"rotateF", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        // The parent's axes turn by the negated angle.
        {"rotateX", {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {"rotateY", {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"rotateZ", {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        // 512 bytes leaves room for the longest call name and nine values printed with %g.
        char code[512];
        std::snprintf(code, sizeof code,
                      "local o = orientation.new() o:%s(math.pi / 2)\n"
                      "assert(near3(o:getR(), %g, %g, %g), 'R')\n"
                      "assert(near3(o:getU(), %g, %g, %g), 'U')\n"
                      "assert(near3(o:getF(), %g, %g, %g), 'F')",
                      c.call, c.r[0], c.r[1], c.r[2], c.u[0], c.u[1], c.u[2], c.f[0], c.f[1], c.f[2]);
        EXPECT_EQ(Run(code), "") << c.call;
    }
    // The rotation vector and the axis-angle form agree with the own-axis
    // rotations; a zero vector changes nothing and comes back itself.
    EXPECT_EQ(Run(R"lua(
        local a = orientation.new():rotate(fv3(0, 0, 0.7))
        assert(nearo(a, orientation.new():rotateF(0.7)))
        local b = orientation.new():rotate(fv3(0, 1, 0), 0.7)
        assert(nearo(b, orientation.new():rotateU(0.7)))
        local o = orientation.new():rotateR(0.2)
        local before = orientation.new(o)
        local zero = fv3(0, 0, 0)
        local back = o:rotate(zero)
        assert(rawequal(back, zero) and o == before)
        -- An axis that is not of unit length is used as it is.
        local s = orientation.new():rotate(fv3(0, 0, 2), math.pi / 2)
        assert(near3(s:getR(), 0, 2, 0) and near3(s:getF(), 0, 0, 4))
    )lua"),
              "");
}

TEST_F(OrientationTest, FrameConstructions) {
    // A zero direction gives R = (0, 0, 1). Each single-axis form sets its axis to the normalised
    // d and keeps the frame right-handed; each two-vector form returns a value equal to o and
    // leaves the second axis with a positive dot product with h.
    EXPECT_EQ(Run(R"lua(
        local o = orientation.new()
        o:orientR(fv3(0, 0, 0))
        assert(near3(o:getR(), 0, 0, 1, 0), "zero direction falls back to (0, 0, 1)")
        local d, h = fv3(1, 2, -2), fv3(0.3, -1, 0.5)
        local n = fv3_normalise(d)
        local function rightHanded(m)
          return nearv(fv3_cross(m:getR(), m:getU()), m:getF(), 1e-5)
             and nearv(fv3_cross(m:getU(), m:getF()), m:getR(), 1e-5)
        end
        local primary = { orientR = 'getR', orientU = 'getU', orientF = 'getF' }
        for name, get in pairs(primary) do
          local m = orientation.new()[name](orientation.new(), d)
          assert(nearv(m[get](m), n) and rightHanded(m), name)
        end
        -- Two-vector forms: the first-named axis follows d, the second leans to h.
        local pairsOf = { orientRU = {'getR', 'getU'}, orientRF = {'getR', 'getF'}, orientUF = {'getU', 'getF'},
                          orientUR = {'getU', 'getR'}, orientFR = {'getF', 'getR'}, orientFU = {'getF', 'getU'} }
        for name, axes in pairs(pairsOf) do
          local m = orientation.new()
          local r = m[name](m, d, h)
          assert(r == m, name .. ' returns o')
          assert(nearv(m[axes[1]](m), n) and rightHanded(m), name)
          assert(fv3_dot(m[axes[2]](m), h) > 0, name .. ' leans to the hint')
        end
    )lua"),
              "");
}

TEST_F(OrientationTest, RowsProductsAndInverse) {
    // With rows (1,2,3), (0,1,4) and (5,6,0), mulVecOr((1,1,2)) treats the vector as a row: x =
    // 1+0+10 = 11, y = 15, z = 7. mulOrVec dots each row with it: 1+2+6 = 9, 0+1+8 = 9, 5+6+0 =
    // 11.
    EXPECT_EQ(Run(R"lua(
        local o = orientation.new()
        o:setRow1(fv3(1, 2, 3)) o:setRow2(fv3(0, 1, 4)) o:setRow3(fv3(5, 6, 0))
        assert(near3(o:getU(), 0, 1, 4, 0))
        assert(near3(o:mulVecOr(fv3(1, 1, 2)), 11, 15, 7, 0))
        assert(near3(o:mulOrVec(fv3(1, 1, 2)), 9, 9, 11, 0))
        local t = orientation.new(o):transpose()
        assert(near3(t:getR(), 1, 0, 5, 0) and near3(t:getF(), 3, 4, 0, 0))
        local inv = orientation.new(o):invert()
        assert(nearo(inv * o, orientation.new(), 1e-5) and nearo(o * inv, orientation.new(), 1e-5))
        -- The row rule: through A then B is through A * B.
        local a = orientation.new():rotateR(0.4):rotateU(1.1)
        local b = orientation.new():rotateF(-0.6)
        local v = fv3(0.3, -2, 1)
        assert(nearv(b:mulVecOr(a:mulVecOr(v)), (a * b):mulVecOr(v), 1e-5))
        -- Neither operand changes.
        local a2 = orientation.new(a)
        local _ = a * b
        assert(a == a2)
        -- set: from an orientation, from three vectors; two arguments do nothing.
        local s = orientation.new()
        orientation.set(s, a)
        assert(s == a)
        orientation.set(s, fv3(1, 0, 0), fv3(0, 0, 1), fv3(0, -1, 0))
        assert(near3(s:getU(), 0, 0, 1, 0))
        orientation.set(s, fv3(9, 9, 9), fv3(9, 9, 9))
        assert(near3(s:getU(), 0, 0, 1, 0))
        orientation.set(s, 5)
        assert(near3(s:getU(), 0, 0, 1, 0))
        -- copyto writes the argument, not o.
        local dst = orientation.new()
        a:copyto(dst)
        assert(dst == a and not rawequal(dst, a))
        -- forceNormalisation keeps F's direction.
        local k = orientation.new(fv3(1, 0.2, 0), fv3(0.1, 2, 0), fv3(0, 0.1, 3))
        k:forceNormalisation()
        assert(nearv(k:getF(), fv3_normalise(fv3(0, 0.1, 3))))
        assert(nearv(fv3_cross(k:getR(), k:getU()), k:getF(), 1e-6))
    )lua"),
              "");
}

TEST_F(OrientationTest, DecompositionInvertsTheRotationVector) {
    // A round trip through rotate and decomposeToVector3 returns the rotation vector for the small
    // and medium cases. A turn of -2.5 about U comes back as 2 pi - 2.5, which is about 3.783,
    // about U.
    EXPECT_EQ(Run(R"lua(
        assert(near3(orientation.new():decomposeToVector3(), 0, 0, 0, 0))
        for _, v in ipairs({ fv3(0.01, -0.02, 0.015), fv3(0.3, -0.2, 0.5), fv3(-1, 0.5, 1.2) }) do
          assert(nearv(orientation.new():rotate(v):decomposeToVector3(), v, 1e-5))
        end
        -- Past half a turn the trace is negative: the diagonal branch.
        assert(near3(orientation.new():rotateR(3):decomposeToVector3(), 3, 0, 0, 1e-4))
        -- There the axis keeps a positive component and w its sign: a turn
        -- of -2.5 about U comes out as 2 pi - 2.5 about U.
        assert(near3(orientation.new():rotateU(-2.5):decomposeToVector3(), 0, 2 * math.pi - 2.5, 0, 1e-4))
    )lua"),
              "");
}

TEST_F(OrientationTest, SlerpClampsAndTakesTheShorterArc) {
    // The interpolation factor is clamped: -1 acts as 0 and 2 acts as 1. For rotateR(3.5), the
    // shorter arc is 3.5 - 2 pi, about -2.783, so the midpoint is a turn of about -1.392 about R.
    EXPECT_EQ(Run(R"lua(
        local o = orientation.new():rotateR(0.3)
        local p = orientation.new():rotateU(1.2):rotateF(0.4)
        local before = orientation.new(o)
        assert(nearo(o:slerp(p, -1), o) and nearo(o:slerp(p, 0), o))
        assert(nearo(o:slerp(p, 2), p) and nearo(o:slerp(p, 1), p))
        assert(o == before, "slerp leaves o alone")
        -- The midpoint is the rotation halfway along.
        local i = orientation.new()
        assert(nearo(i:slerp(orientation.new():rotateF(1), 0.5), orientation.new():rotateF(0.5), 1e-5))
        -- Quaternions of opposite sign: the other branch, still the shorter arc.
        local far = orientation.new():rotateR(3.5)
        assert(nearo(i:slerp(far, 0.5), orientation.new():rotateR((3.5 - 2 * math.pi) / 2), 1e-4))
        assert(nearo(i:slerp(far, 1), far, 1e-5))
    )lua"),
              "");
}

TEST_F(OrientationTest, EqualityIgnoresTheFourthFloats) {
    // invert copies each row's third float into its fourth.
    EXPECT_EQ(Run(R"lua(
        a = orientation.new()
        b = orientation.new():invert()
        assert(a == b)
        assert(not (a == orientation.new():rotateR(1e-3)))
    )lua"),
              "");
    EXPECT_NE(Global<Matrix34>("a")->row[2].w, Global<Matrix34>("b")->row[2].w);
}

// Once the script functions are installed, a lower library's push in a
// state that never required the class makes the whole class on first use.
TEST_F(OrientationTest, FirstPushInAnotherStateMakesTheFullClass) {
    // This state never required orientation, so the push alone has to build the class and register
    // it in package.loaded.
    hosttest::Host other;
    Matrix34 m = Matrix34::Identity();
    m.RotateZ(0.5f);
    // PushOrientation reports one value pushed; the pushed value is a rotated identity, so R's x
    // below 1 confirms that the matrix arrived.
    EXPECT_EQ(LuaReturnList(other.L()).PushOrientation(m), 1);
    lua_setglobal(other.L(), "pushed");
    EXPECT_EQ(other.Run("assert(pushed == orientation.new(pushed) and rawequal(getmetatable(pushed), orientation))\n"
                        "assert(fv3_getx(pushed:getR()) < 1 and package.loaded.orientation == orientation)"),
              "");
}

// Each function with no first argument and with the cases its row names.
TEST_F(OrientationTest, ErrorMessages) {
    const std::string v = "fv3(1, 0, 0)";
    // set's message spans two lines, and the same text is expected for no arguments, one argument
    // and five arguments.
    const std::string set =
        "orientation.set() - Need four params: orientation, x, y, z.\nor two params: orientation, orientation";
    struct Case {
        std::string call, message;
    };
    // Several messages name another function: setToIdentity reports rotate, copyto reports copy,
    // and decompose, mulVecOr and mulOrVec report lib-prefixed names. rotate gives "Bad
    // parameter." for a non-vector and "invalid number of parameters" for the wrong count.
    std::vector<Case> cases = {
        {"orientation.new(1, 2, 3, 4)", "orientation.new() - invalid params\n"},
        {"orientation.set()", set},
        {"orientation.set(o)", set},
        {"orientation.set(o, 1, 2, 3, 4)", set},
        {"orientation.setToIdentity()", "orientation.rotate() : Bad parameter."},
        {"o:setToIdentity(1)", "orientation.rotate() : Bad parameter."},
        {"orientation.copyto()", "orientation.copy() - bad parameters.\n"},
        {"o:copyto(5)", "orientation.copy() - bad parameters.\n"},
        {"orientation.rotate()", "orientation.rotate() : Bad parameter."},
        {"o:rotate(5)", "orientation.rotate() : Bad parameter."},
        {"o:rotate(5, 1)", "orientation.rotate() : Bad parameter."},
        {"o:rotate()", "orientation.rotate() : invalid number of parameters"},
        {"o:rotate(" + v + ", 1, 2)", "orientation.rotate() : invalid number of parameters"},
        {"orientation.decomposeToVector3()", "orientation.libDecomposeToVector3() : Bad parameters."},
        {"orientation.mulVecOr()", "orientation.libMulVecOr() : Bad parameters."},
        {"o:mulVecOr(5)", "orientation.libMulVecOr() : Bad parameters."},
        {"orientation.mulOrVec()", "orientation.libMulOrVec() : Bad parameters."},
        {"o:mulOrVec(5)", "orientation.libMulOrVec() : Bad parameters."},
        {"orientation.slerp()", "orientation.slerp() : Bad parameter(s)."},
        {"o:slerp(5, 0.5)", "orientation.slerp() : Bad parameter(s)."},
        {"orientation.transpose()", "orientation.transpose() : Bad parameters."},
        {"orientation.invert()", "orientation.invert() : Bad parameters."},
        {"orientation.forceNormalisation()", "orientation.forceNormalisation() : Bad parameters."},
        {"orientation.__eq()", "orientation.__eq : Bad parameters."},
        {"orientation.__eq(o, 5)", "orientation.__eq : Bad parameters."},
        {"orientation.__mul()", "orientation.__mul : Bad parameters."},
        {"orientation.__mul(o, 5)", "orientation.__mul : Bad parameters."},
        {"o * 5", "orientation.__mul : Bad parameters."},
        {"5 * o", "orientation.__mul : Bad parameters."},
    };
    // The loops add the cases that follow a name pattern, each with its own exact message.
    for (const char* axis : {"R", "U", "F", "X", "Y", "Z"})
        cases.push_back({std::string("orientation.rotate") + axis + "()",
                         std::string("orientation.rotate") + axis + "() : Bad parameter."});
    for (const char* axis : {"R", "U", "F"})
        cases.push_back({std::string("orientation.get") + axis + "()",
                         std::string("orientation.get") + axis + "() : Bad parameter."});
    for (const char* axis : {"R", "U", "F"}) {
        const std::string message = std::string("orientation.orient") + axis + "() : Bad parameters.";
        cases.push_back({std::string("orientation.orient") + axis + "()", message});
        cases.push_back({std::string("o:orient") + axis + "(5)", message});
    }
    for (const char* axes : {"RU", "RF", "UF", "UR", "FR", "FU"}) {
        const std::string message = std::string("orientation.orient") + axes + "() : Bad parameters.";
        cases.push_back({std::string("orientation.orient") + axes + "()", message});
        cases.push_back({std::string("o:orient") + axes + "(" + v + ", 5)", message});
        cases.push_back({std::string("o:orient") + axes + "(5, " + v + ")", message});
    }
    for (const char* row : {"1", "2", "3"}) {
        const std::string message = std::string("orientation.setRow") + row + "() : Bad parameters.";
        cases.push_back({std::string("orientation.setRow") + row + "()", message});
        cases.push_back({std::string("o:setRow") + row + "(5)", message});
    }
    // Each call runs with a fresh identity o, and Run's error text must match the message exactly,
    // newlines included.
    for (const Case& c : cases) {
        EXPECT_EQ(Run("local o = orientation.new() local _ = " + c.call), c.message) << c.call;
    }
}

// A box of another class, a vector, a table, nil or an empty orientation
// box where an orientation belongs is a missing orientation: the function's
// error, and no memory of the other value is read or written.
TEST_F(OrientationTest, ForeignValuesCountAsMissing) {
    // emptyOrientation is a global the shown code does not define, so it has to be set up before
    // these calls run.
    const char* foreign[] = {"colour.new()", "fv3(1, 2, 3)", "{}", "nil", "emptyOrientation"};
    struct Call {
        const char* name;
        const char* args;
    };
    const Call calls[] = {
        {"setToIdentity", ""}, {"copyto", ", orientation.new()"}, {"rotateR", ", 1"}, {"rotateU", ", 1"},
        {"rotateF", ", 1"}, {"rotateX", ", 1"}, {"rotateY", ", 1"}, {"rotateZ", ", 1"},
        {"rotate", ", fv3(1, 0, 0)"}, {"getR", ""}, {"getU", ""}, {"getF", ""},
        {"orientR", ", fv3(1, 0, 0)"}, {"orientU", ", fv3(1, 0, 0)"}, {"orientF", ", fv3(1, 0, 0)"},
        {"orientRU", ", fv3(1, 0, 0), fv3(0, 1, 0)"}, {"orientRF", ", fv3(1, 0, 0), fv3(0, 1, 0)"},
        {"orientUF", ", fv3(1, 0, 0), fv3(0, 1, 0)"}, {"orientUR", ", fv3(1, 0, 0), fv3(0, 1, 0)"},
        {"orientFR", ", fv3(1, 0, 0), fv3(0, 1, 0)"}, {"orientFU", ", fv3(1, 0, 0), fv3(0, 1, 0)"},
        {"setRow1", ", fv3(1, 0, 0)"}, {"setRow2", ", fv3(1, 0, 0)"}, {"setRow3", ", fv3(1, 0, 0)"},
        {"mulVecOr", ", fv3(1, 0, 0)"}, {"mulOrVec", ", fv3(1, 0, 0)"}, {"decomposeToVector3", ""},
        {"slerp", ", orientation.new(), 0.5"}, {"transpose", ""}, {"invert", ""}, {"forceNormalisation", ""},
        {"__eq", ", orientation.new()"}, {"__mul", ", orientation.new()"},
    };
    for (const char* value : foreign) {
        for (const Call& c : calls) {
            // The message the function gives with no argument at all.
            const std::string expected = Run(std::string("orientation.") + c.name + "()");
            ASSERT_FALSE(expected.empty()) << c.name;
            EXPECT_EQ(Run(std::string("orientation.") + c.name + "(" + value + c.args + ")"), expected)
                << c.name << " of " << value;
        }
        // set returns nothing and changes nothing; new hands the value back.
        EXPECT_EQ(Run(std::string("local v = ") + value +
                      " local r = {orientation.set(v, orientation.new():rotateR(1))} assert(#r == 0)\n"
                      "assert(orientation.new(v) == v)"),
                  "")
            << value;
        // In the second place of set, copyto, slerp, __eq, __mul.
        EXPECT_EQ(Run(std::string("local v = ") + value +
                      " local o = orientation.new() orientation.set(o, v) assert(o == orientation.new())"),
                  "")
            << value;
        // In the second place, a foreign value gives the same error as calling the function with
        // no arguments.
        for (const char* call : {"copyto", "slerp", "__eq", "__mul"}) {
            const std::string expected = Run(std::string("orientation.") + call + "()");
            EXPECT_EQ(Run(std::string("orientation.") + call + "(orientation.new(), " + value + ", 0.5)"), expected)
                << call << " with " << value;
        }
    }
}

}  // namespace
