/*
 * Checks the fast scalar and four-lane math approximations, quaternion and matrix conversions,
 * matrix inversion, basis building and small geometry helpers against exact values, symmetry rules
 * and double-precision references. The anonymous-namespace helpers are shared by the tests:
 * SweepError measures worst-case error over an interval, NearVec compares vector lanes, and
 * RandomUnitQuaternion feeds RotationOf and ExpectOrthonormalRightHanded. Every random test seeds
 * its own std::mt19937, so each run draws the same inputs and the tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "core/math/Matrix34.h"
#include "core/math/Matrix44.h"
#include "core/math/Quaternion.h"
#include "core/math/fFastMath.h"
#include "core/math/fGeometry.h"

namespace {

// Float value of pi, so expected angles carry the same rounding as the float inputs given to the
// functions under test.
const float kPi = 3.14159265358979f;
// Number of steps, not points: the sweep evaluates kSweep + 1 inputs, both interval ends included.
const int kSweep = 200000;

// Largest error of f against the reference over [lo, hi]; relative when asked.
template <class F, class G>
double SweepError(double lo, double hi, F f, G ref, bool relative = false) {
    double worst = 0;
    for (int i = 0; i <= kSweep; ++i) {
        // x is rounded to float before the reference sees it, so the measured error belongs to f
        // alone and not to rounding of the input.
        float x = (float)(lo + (hi - lo) * i / kSweep);
        double r = ref((double)x);
        double e = std::fabs((double)f(x) - r);
        // Relative mode divides by the reference value; where r is zero, e becomes NaN or
        // infinity.
        if (relative) e /= std::fabs(r);
        // A NaN e is dropped here: std::max keeps worst because any comparison with NaN is false.
        worst = std::max(worst, e);
    }
    return worst;
}

// The test is written as !(<= tol) so a NaN lane counts as a mismatch; the default of three lanes
// ignores w.
bool NearVec(const Vector4& a, const Vector4& b, float tol, int lanes = 3) {
    for (int i = 0; i < lanes; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tol)) return false;
    return true;
}

Matrix44 Multiply(const Matrix44& a, const Matrix44& b) {
    Matrix44 r;
    // Row i of the result is row i of a passed through TransformVector4 with b; InverseRoundTrips
    // expects m times its inverse to come out as the identity this way.
    for (int i = 0; i < 4; ++i) r.row[i] = TransformVector4(a.row[i], b);
    return r;
}

Quaternion RandomUnitQuaternion(std::mt19937& rng) {
    std::normal_distribution<float> n;
    float q[4] = {n(rng), n(rng), n(rng), n(rng)};
    // Four independent standard normals, once normalised, give a direction spread evenly over the
    // unit 4D sphere, so no rotation is favoured.
    float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return Quaternion(q[0] / len, q[1] / len, q[2] / len, q[3] / len);
}

Matrix34 RotationOf(const Quaternion& q) {
    // A zero position leaves only rotation in the top three rows; row 3 is dropped below.
    Matrix44 m = Matrix44FromQuaternionPosition(q, Vector4());
    Matrix34 r;
    for (int i = 0; i < 3; ++i) r.row[i] = m.row[i];
    return r;
}

void ExpectOrthonormalRightHanded(const Matrix34& m, float tol) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(Length3(m.row[i]), 1.0f, tol);
        // Pairing each row with the next cyclically covers all three pairs: (0,1), (1,2) and
        // (2,0).
        EXPECT_NEAR(Dot3(m.row[i], m.row[(i + 1) % 3]), 0.0f, tol);
    }
    // row0 x row1 equal to row2, rather than to its negation, rules out a reflection.
    EXPECT_TRUE(NearVec(Cross3(m.row[0], m.row[1]), m.row[2], tol));
}

}  // namespace

TEST(FastMath, SpecialRows) {
    EXPECT_EQ(FastSin(0.0f), 0.0f);
    EXPECT_NEAR(FastSin(kPi / 2), 1.0f, 1e-6f);
    EXPECT_NEAR(FastCos(kPi), -1.0f, 1e-6f);
    EXPECT_NEAR(FastCos(0.0f), 1.0f, 1e-7f);
    // Input beyond 1 is clamped to the domain edge instead of giving NaN.
    EXPECT_EQ(FastAsin(2.0f), FastAsin(1.0f));
    EXPECT_NEAR(FastAsin(1.0f), kPi / 2, 1e-6f);
    EXPECT_NEAR(FastAcos(-1.0f), kPi, 1e-6f);
    EXPECT_NEAR(FastAcos(1.0f), 0.0f, 1e-6f);
    // On the negative x axis the result is +pi, not -pi.
    EXPECT_NEAR(FastAtan2(0.0f, -1.0f), kPi, 1e-6f);
    EXPECT_NEAR(FastAtan2(1.0f, 0.0f), kPi / 2, 1e-6f);
    EXPECT_NEAR(FastAtan2(-1.0f, 0.0f), -kPi / 2, 1e-6f);
    EXPECT_EQ(FastAtan2(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(FastAtan2(0.0f, 0.0f), 0.0f);
    EXPECT_NEAR(FastAtan2(-1.0f, -1.0f), -3 * kPi / 4, 1e-6f);
    EXPECT_NEAR(FastTan(kPi / 4), 1.0f, 1e-6f);
    EXPECT_EQ(FastLog2(1.0f), 0.0f);
    // Powers of two must give exact results, not merely near ones.
    EXPECT_EQ(FastLog2(8.0f), 3.0f);
    EXPECT_EQ(FastExp2(3.0f), 8.0f);
    EXPECT_EQ(FastExp2(0.0f), 1.0f);
    EXPECT_NEAR(FastPow(2.0f, 10.0f), 1024.0f, 1e-3f);
    EXPECT_NEAR(FastPow(10.0f, 2.0f), 100.0f, 1e-4f);
    // Outside the useful range.
    EXPECT_EQ(FastLog2(0.0f), -INFINITY);
    // 1e-40 is a float denormal; it is treated like zero.
    EXPECT_EQ(FastLog2(1e-40f), -INFINITY);
    EXPECT_TRUE(std::isnan(FastLog2(-1.0f)));
    EXPECT_EQ(FastLog2(INFINITY), INFINITY);
    EXPECT_EQ(FastExp2(200.0f), INFINITY);
    // 128 is the first integer whose power of two exceeds the float range.
    EXPECT_EQ(FastExp2(128.0f), INFINITY);
    EXPECT_EQ(FastExp2(-200.0f), 0.0f);
    EXPECT_TRUE(std::isnan(FastExp2(NAN)));
}

TEST(FastMath, SinIsOddAndLanesMatchScalar) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-50.0f, 50.0f);
    for (int i = 0; i < 1000; ++i) {
        float x = d(rng);
        // Exact equality: symmetry must hold bit for bit, not within a tolerance.
        EXPECT_EQ(FastSin(-x), -FastSin(x));
        EXPECT_EQ(FastCos(-x), FastCos(x));
        float c;
        // FastSinCos returns the sine and writes the cosine through the pointer; both must match
        // the separate calls exactly.
        EXPECT_EQ(FastSinCos(x, &c), FastSin(x));
        EXPECT_EQ(c, FastCos(x));
    }
    // alignas(16) is required by _mm_load_ps and _mm_store_ps; the inputs include values outside
    // the asin and acos domain and negative ones for log2.
    alignas(16) float in[4] = {0.3f, -2.0f, 17.5f, -0.0001f}, in2[4] = {1.0f, -3.0f, 0.25f, -8.0f};
    alignas(16) float out[4];
    struct Row {
        __m128 (*four)(__m128);
        float (*one)(float);
    } rows[] = {{FastSin4, FastSin}, {FastCos4, FastCos}, {FastTan4, FastTan}, {FastAsin4, FastAsin},
                {FastAcos4, FastAcos}, {FastLog2x4, FastLog2}, {FastExp2x4, FastExp2}};
    for (const Row& r : rows) {
        _mm_store_ps(out, r.four(_mm_load_ps(in)));
        for (int k = 0; k < 4; ++k) {
            // Lanes whose vector result is NaN are skipped, since NaN never compares equal; a NaN
            // only on the scalar side still fails.
            if (!std::isnan(out[k])) {
                EXPECT_EQ(out[k], r.one(in[k]));
            }
        }
    }
    _mm_store_ps(out, FastAtan2x4(_mm_load_ps(in), _mm_load_ps(in2)));
    // Atan2 takes two vectors, so it cannot go in the one-argument table; in2 mixes signs to reach
    // several quadrants.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], FastAtan2(in[k], in2[k]));
}

// Bounds sit a little above the errors measured against libm; a wrong
// coefficient or reduction constant pushes the error far beyond them.
TEST(FastMath, ErrorBoundsAgainstLibm) {
    auto sind = [](double x) { return std::sin(x); };
    auto cosd = [](double x) { return std::cos(x); };
    auto tand = [](double x) { return std::tan(x); };
    EXPECT_LT(SweepError(-kPi, kPi, FastSin, sind), 1.2e-7);
    // The wide interval exercises argument reduction for large inputs.
    EXPECT_LT(SweepError(-1e4, 1e4, FastSin, sind), 1.2e-7);
    EXPECT_LT(SweepError(-kPi, kPi, FastCos, cosd), 1.2e-7);
    EXPECT_LT(SweepError(-1e4, 1e4, FastCos, cosd), 1.2e-7);
    // Tan is measured relatively because its size grows near the poles; 1.5 stays short of pi/2.
    EXPECT_LT(SweepError(-1.5, 1.5, FastTan, tand, true), 2.5e-7);
    EXPECT_LT(SweepError(-100, 100, FastTan, tand, true), 2.5e-7);
    EXPECT_LT(SweepError(-1, 1, FastAsin, [](double x) { return std::asin(x); }), 2.2e-7);
    EXPECT_LT(SweepError(-1, 1, FastAcos, [](double x) { return std::acos(x); }), 4e-7);
    EXPECT_LT(SweepError(0.5, 2, FastLog2, [](double x) { return std::log2(x); }), 1.2e-7);
    EXPECT_LT(SweepError(0.01, 100, FastLog2, [](double x) { return std::log2(x); }), 4e-7);
    EXPECT_LT(SweepError(1e-30, 1e30, FastLog2, [](double x) { return std::log2(x); }), 5e-6);
    // The upper end stays below 128, where the result would overflow to infinity.
    EXPECT_LT(SweepError(-125, 127.99, FastExp2, [](double x) { return std::exp2(x); }, true), 1.5e-7);

    double worst = 0;
    for (int i = 0; i <= kSweep; ++i) {
        // Angles are generated in double; three radii check that the result does not depend on
        // scale.
        double a = -M_PI + 2 * M_PI * i / kSweep;
        for (double radius : {0.01, 3.0, 500.0}) {
            float y = (float)(radius * std::sin(a)), x = (float)(radius * std::cos(a));
            double e = std::fabs(FastAtan2(y, x) - std::atan2((double)y, (double)x));
            // An answer of -pi against a reference of +pi gives e = 2pi, which this folds to zero,
            // so the branch cut is not counted as an error.
            worst = std::max(worst, std::min(e, std::fabs(e - 2 * M_PI)));
        }
    }
    EXPECT_LT(worst, 3.5e-7);
}

TEST(Quaternion, FromMatrixRows) {
    Quaternion q = QuaternionFromMatrix34(Matrix34::Identity());
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
    // Half a turn about x: diagonal (1, -1, -1), expected exactly as quaternion (1, 0, 0, 0).
    Matrix34 flipX;
    flipX.row[0] = Vector4(1, 0, 0);
    flipX.row[1] = Vector4(0, -1, 0);
    flipX.row[2] = Vector4(0, 0, -1);
    q = QuaternionFromMatrix34(flipX);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 0.0f);
    Matrix34 zero;
    q = QuaternionFromMatrix34(zero);  // not a rotation: no NaN escapes
    EXPECT_FALSE(std::isnan(q.x) || std::isnan(q.y) || std::isnan(q.z) || std::isnan(q.w));
}

TEST(Quaternion, MatrixRoundTrip) {
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        Quaternion q = RandomUnitQuaternion(rng);
        Quaternion back = QuaternionFromMatrix34(RotationOf(q));
        // q and -q are the same rotation, so the result is flipped into q's hemisphere before
        // comparing components.
        float s = (q.x * back.x + q.y * back.y + q.z * back.z + q.w * back.w) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x * s, q.x, 2e-6f);
        EXPECT_NEAR(back.y * s, q.y, 2e-6f);
        EXPECT_NEAR(back.z * s, q.z, 2e-6f);
        EXPECT_NEAR(back.w * s, q.w, 2e-6f);
        ExpectOrthonormalRightHanded(RotationOf(q), 2e-6f);
    }
}

TEST(Quaternion, ToMatrix34RowsAndItsDiagonalForm) {
    // Unit quaternions: the rows of the 4x4 builder.
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        const Quaternion q = RandomUnitQuaternion(rng);
        Matrix34 m;
        // Compared against RotationOf, which builds the same rotation through the 4x4 path.
        QuaternionToMatrix34(q, &m);
        const Matrix34 ref = RotationOf(q);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(m.row[r].x, ref.row[r].x, 2e-6f);
            EXPECT_NEAR(m.row[r].y, ref.row[r].y, 2e-6f);
            EXPECT_NEAR(m.row[r].z, ref.row[r].z, 2e-6f);
        }
    }
    // The diagonal comes from 2w^2 - 1, which shows on a quaternion that is
    // not of unit length: (0, 0, 0, 2) gives 7 where 1 - 2(y^2 + z^2) gives 1.
    Matrix34 m;
    QuaternionToMatrix34(Quaternion(0, 0, 0, 2), &m);
    EXPECT_EQ(m.row[0].x, 7.0f);
    EXPECT_EQ(m.row[1].y, 7.0f);
    EXPECT_EQ(m.row[2].z, 7.0f);
    // With x, y and z zero, off-diagonal terms vanish.
    EXPECT_EQ(m.row[0].y, 0.0f);
    // Half a turn about y negates x and z.
    QuaternionToMatrix34(Quaternion(0, 1, 0, 0), &m);
    EXPECT_EQ(m.row[0].x, -1.0f);
    EXPECT_EQ(m.row[1].y, 1.0f);
    EXPECT_EQ(m.row[2].z, -1.0f);
}

TEST(Quaternion, SlerpEndPointsAndMidpoint) {
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        Quaternion a = RandomUnitQuaternion(rng), b = RandomUnitQuaternion(rng);
        // The sign of the dot product decides whether slerp negates b to take the shorter arc, so
        // at t = 1 it ends at sign * b.
        float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        Quaternion s0 = QuaternionSlerp(a, b, 0.0f), s1 = QuaternionSlerp(a, b, 1.0f);
        float sign = d < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(s0.x, a.x, 1e-5f);
        EXPECT_NEAR(s0.w, a.w, 1e-5f);
        EXPECT_NEAR(s1.x, sign * b.x, 1e-5f);
        EXPECT_NEAR(s1.y, sign * b.y, 1e-5f);
        EXPECT_NEAR(s1.w, sign * b.w, 1e-5f);
    }
    // Equal quaternions take the linear path and stay put.
    Quaternion q(0.5f, 0.5f, 0.5f, 0.5f);
    // The dot of q with itself is 1.
    Quaternion m = QuaternionSlerp(q, q, 0.3f);
    EXPECT_NEAR(m.x, 0.5f, 1e-7f);
    EXPECT_NEAR(m.w, 0.5f, 1e-7f);
    // Halfway from identity to 90 degrees about z is 45 degrees about z.
    const float h = std::sqrt(0.5f);
    // A 90-degree turn halved is 45 degrees, whose quaternion uses the half angle pi/8: z =
    // sin(pi/8) and w = cos(pi/8).
    Quaternion mid = QuaternionSlerp(Quaternion(), Quaternion(0, 0, h, h), 0.5f);
    EXPECT_NEAR(mid.z, std::sin(kPi / 8), 1e-6f);
    EXPECT_NEAR(mid.w, std::cos(kPi / 8), 1e-6f);
    // The shorter arc: -q1 is the same rotation and gives the same path.
    Quaternion viaNeg = QuaternionSlerp(Quaternion(), Quaternion(0, 0, -h, -h), 0.5f);
    EXPECT_NEAR(viaNeg.z, mid.z, 1e-6f);
    EXPECT_NEAR(viaNeg.w, mid.w, 1e-6f);
}

TEST(Matrix, InverseRoundTrips) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    for (int i = 0; i < 500; ++i) {
        Matrix44 m;
        for (int r = 0; r < 4; ++r) m.row[r] = Vector4(d(rng), d(rng), d(rng), d(rng));
        for (int r = 0; r < 4; ++r) m.row[r][r] += 4.0f;  // keep it well conditioned
        Matrix44 p = Multiply(m, Matrix44Inverse(m));
        Matrix44 id = Matrix44::Identity();
        // Streaming i names the failing iteration.
        for (int r = 0; r < 4; ++r) EXPECT_TRUE(NearVec(p.row[r], id.row[r], 2e-5f, 4)) << i;

        Matrix34 a;
        for (int r = 0; r < 3; ++r) a.row[r] = m.row[r];
        // Only the upper-left 3x3 is inverted.
        Matrix34 inv = InvertMatrix3x3(a);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(inv.row[r].w, inv.row[r].z);
            // Each row of a sent through the inverse must give the matching identity row, i.e. a
            // times its inverse is I.
            EXPECT_TRUE(NearVec(TransformDirection(a.row[r], inv), Matrix34::Identity().row[r], 2e-5f));
        }
    }
    // A rigid transform's inverse undoes a point transform.
    std::mt19937 rng2(8);
    Quaternion q = RandomUnitQuaternion(rng2);
    Matrix44 rigid = Matrix44FromQuaternionPosition(q, Vector4(3, -2, 7));
    // A rigid transform keeps 1 in the last lane of its translation row.
    EXPECT_EQ(rigid.row[3].w, 1.0f);
    Vector4 p(1, 2, 3, 1);
    Vector4 there = TransformPoint(p, rigid);
    EXPECT_TRUE(NearVec(TransformPoint(there, Matrix44Inverse(rigid)), p, 2e-5f));
    // For a point with w = 1, TransformPoint agrees with the general four-lane transform in all
    // lanes.
    EXPECT_TRUE(NearVec(TransformVector4(p, rigid), there, 1e-6f, 4));
    Vector4 dir(0, 0, 1, 0);
    // A unit z direction with w = 0 picks out row 2 exactly; translation takes no part.
    EXPECT_TRUE(NearVec(TransformDirection(dir, rigid), rigid.row[2], 0.0f));
}

TEST(Matrix34, RotationsAndEuler) {
    const float a = 0.7f;
    Matrix34 mx = Matrix34::Identity(), my = Matrix34::Identity(), mz = Matrix34::Identity();
    mx.RotateX(a);
    my.RotateY(a);
    mz.RotateZ(a);
    // The Euler lanes are not in axis order: a turn about x shows up in lane y, about y in lane x,
    // about z in lane z.
    struct Row { const Matrix34* m; Vector4 axis; Vector4 euler; } rows[] = {
        {&mx, Vector4(1, 0, 0), Vector4(0, a, 0)},
        {&my, Vector4(0, 1, 0), Vector4(a, 0, 0)},
        {&mz, Vector4(0, 0, 1), Vector4(0, 0, a)},
    };
    for (const Row& r : rows) {
        Matrix34 viaAxis = Matrix34::Identity();
        viaAxis.RotateAboutAxis(r.axis, a);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(NearVec(viaAxis.row[i], r.m->row[i], 1e-6f));
        ExpectOrthonormalRightHanded(*r.m, 1e-6f);
        Vector4 e = r.m->ToEuler();
        EXPECT_TRUE(NearVec(e, r.euler, 1e-6f));
        EXPECT_EQ(e.w, e.z);
    }
    Matrix34 pole = Matrix34::Identity();
    // A quarter turn about x is the singular pitch; there x is forced to 0 and y is only accurate
    // to 1e-3.
    pole.RotateX(kPi / 2);
    Vector4 e = pole.ToEuler();
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_NEAR(e.y, kPi / 2, 1e-3f);
    EXPECT_NEAR(e.z, 0.0f, 1e-6f);
}

TEST(Matrix34, BasisConstructions) {
    Matrix34 m;
    // A zero direction must still yield finite numbers.
    m.SetFromAxisX(Vector4(0, 0, 0));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::isnan(m.row[i][k]));
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    typedef void (Matrix34::*One)(const Vector4&);
    typedef void (Matrix34::*Two)(const Vector4&, const Vector4&);
    struct OneRow { One f; int row; } ones[] = {
        {&Matrix34::SetFromAxisX, 0}, {&Matrix34::SetFromAxisY, 1}, {&Matrix34::SetFromAxisZ, 2}};
    // hintRow is the axis built from the hint vector after the primary axis is fixed.
    struct TwoRow { Two f; int row; int hintRow; } twos[] = {
        {&Matrix34::SetFromAxisXZ, 0, 2}, {&Matrix34::SetFromAxisXY, 0, 1}, {&Matrix34::SetFromAxisYZ, 1, 2},
        {&Matrix34::SetFromAxisYX, 1, 0}, {&Matrix34::SetFromAxisZY, 2, 1}, {&Matrix34::SetFromAxisZX, 2, 0}};
    for (int i = 0; i < 300; ++i) {
        Vector4 dir(d(rng), d(rng), d(rng)), hint(d(rng), d(rng), d(rng));
        Vector4 n = Normalise3(dir);
        for (const OneRow& r : ones) {
            (m.*r.f)(dir);
            EXPECT_TRUE(NearVec(m.row[r.row], n, 1e-6f));
            ExpectOrthonormalRightHanded(m, 2e-5f);
        }
        for (const TwoRow& r : twos) {
            (m.*r.f)(dir, hint);
            EXPECT_TRUE(NearVec(m.row[r.row], n, 1e-6f));
            // Looser tolerance than the one-axis case because a random hint can be nearly parallel
            // to dir.
            ExpectOrthonormalRightHanded(m, 2e-4f);
            // The hint's axis leans toward the hint.
            EXPECT_GE(Dot3(m.row[r.hintRow], hint), -1e-5f);
        }
    }
    m.SetFromAxisX(Vector4(5, 0, 0));  // x dominant: the auxiliary axis is world y
    EXPECT_TRUE(NearVec(m.row[1], Vector4(0, 1, 0), 0.0f));
    EXPECT_TRUE(NearVec(m.row[2], Vector4(0, 0, 1), 0.0f));
}

TEST(Matrix34, OrthonormaliseKeepsForwardAndUsesOldUp) {
    Matrix34 m;
    m.row[0] = Vector4(1.0f, 0.2f, 0.1f);
    m.row[1] = Vector4(0.3f, 2.0f, 0.4f);
    m.row[2] = Vector4(0.1f, 0.5f, 3.0f);
    // Reference in double from the old rows: F' = F / |F|,
    // R' = normalise(U x F), U' = F' x R'.
    double U[3] = {0.3f, 2.0f, 0.4f}, F[3] = {0.1f, 0.5f, 3.0f};
    double fl = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]);
    double f[3] = {F[0] / fl, F[1] / fl, F[2] / fl};
    double r[3] = {U[1] * F[2] - U[2] * F[1], U[2] * F[0] - U[0] * F[2], U[0] * F[1] - U[1] * F[0]};
    double rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (double& c : r) c /= rl;
    double u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    m.Orthonormalise();
    for (int k = 0; k < 3; ++k) {
        // Rows after the call: 0 is right, 1 is up, 2 is forward.
        EXPECT_NEAR(m.row[0][k], r[k], 1e-6);
        EXPECT_NEAR(m.row[1][k], u[k], 1e-6);
        EXPECT_NEAR(m.row[2][k], f[k], 1e-6);
    }
    ExpectOrthonormalRightHanded(m, 1e-6f);
}

TEST(Geometry, RaySphere) {
    // Centre at z = 10 with radius 2; from the origin along +z the near surface is at 10 - 2 = 8,
    // normal facing -z.
    Sphere s{Vector4(0, 0, 10), 2.0f};
    Ray ray{Vector4(0, 0, 0, 1), Vector4(0, 0, 1), 100.0f};
    float dist = -1;
    Vector4 normal;
    ASSERT_TRUE(RaySphereIntersect(ray, s, &dist, &normal));
    EXPECT_FLOAT_EQ(dist, 8.0f);
    EXPECT_TRUE(NearVec(normal, Vector4(0, 0, -1), 1e-6f));
    // Both outputs are optional; null pointers still report the hit.
    EXPECT_TRUE(RaySphereIntersect(ray, s, nullptr, nullptr));

    // Start is about 0.707 from the centre, inside the sphere: distance 0 and a normal opposite
    // the direction.
    Ray inside{Vector4(0, 0.5f, 9.5f, 1), Vector4(1, 0, 0), 1.0f};
    ASSERT_TRUE(RaySphereIntersect(inside, s, &dist, &normal));
    EXPECT_EQ(dist, 0.0f);
    EXPECT_TRUE(NearVec(normal, Vector4(-1, 0, 0), 0.0f));

    // Sphere lies behind the start.
    Ray behind{Vector4(0, 0, 20, 1), Vector4(0, 0, 1), 100.0f};
    EXPECT_FALSE(RaySphereIntersect(behind, s, &dist, &normal));
    // The hit at 8 is beyond the 7.9 length.
    Ray tooShort{Vector4(0, 0, 0, 1), Vector4(0, 0, 1), 7.9f};
    EXPECT_FALSE(RaySphereIntersect(tooShort, s, &dist, nullptr));
    Ray beside{Vector4(2.0f, 0, 0, 1), Vector4(0, 0, 1), 100.0f};
    EXPECT_FALSE(RaySphereIntersect(beside, s, nullptr, nullptr));  // grazing counts as a miss
    // Offset 1 from the axis: hit at z = 10 - sqrt(4 - 1) = 10 - sqrt(3).
    Ray oblique{Vector4(1, 0, 0, 1), Vector4(0, 0, 1), 100.0f};
    ASSERT_TRUE(RaySphereIntersect(oblique, s, &dist, &normal));
    EXPECT_NEAR(dist, 10.0f - std::sqrt(3.0f), 1e-5f);
    EXPECT_NEAR(Length3(normal), 1.0f, 1e-6f);
}

TEST(Geometry, SegmentRectAngle) {
    Vector4 a(0, 0, 0), b(10, 0, 0);
    EXPECT_TRUE(NearVec(ClosestPointOnSegment(a, b, Vector4(-5, 3, 0)), a, 0.0f));
    EXPECT_TRUE(NearVec(ClosestPointOnSegment(a, b, Vector4(15, 3, 0)), b, 0.0f));
    // Interior projection drops the perpendicular (3, 1) offset.
    EXPECT_TRUE(NearVec(ClosestPointOnSegment(a, b, Vector4(4, 3, 1)), Vector4(4, 0, 0), 1e-6f));

    Rect2 r{-1, -2, 3, 4};
    // Containment includes the edges, so both corners count as inside.
    EXPECT_TRUE(Rect2ContainsPoint(r, Vector4(3, 4, 0)));
    EXPECT_TRUE(Rect2ContainsPoint(r, Vector4(-1, -2, 0)));
    EXPECT_FALSE(Rect2ContainsPoint(r, Vector4(3.01f, 0, 0)));
    // Only x and y are clamped; z and w pass through unchanged.
    Vector4 c = Rect2ClampPoint(r, Vector4(9, -9, 5, 6));
    EXPECT_TRUE(NearVec(c, Vector4(3, -2, 5, 6), 0.0f, 4));

    EXPECT_NEAR(SignedAngle2D(Vector4(1, 0, 0), Vector4(0, 1, 0)), kPi / 2, 1e-6f);
    EXPECT_NEAR(SignedAngle2D(Vector4(0, 1, 0), Vector4(1, 0, 0)), -kPi / 2, 1e-6f);
    // Opposite vectors give +pi, not -pi.
    EXPECT_NEAR(SignedAngle2D(Vector4(2, 0, 0), Vector4(-3, 0, 0)), kPi, 1e-6f);
    // Parallel vectors of different lengths give zero.
    EXPECT_NEAR(SignedAngle2D(Vector4(1, 1, 0), Vector4(2, 2, 0)), 0.0f, 1e-7f);

    // Aligned to 16 bytes for the paired copy; both entries are then checked in all four lanes.
    alignas(16) Vector4 src[2] = {Vector4(1, 2, 3, 4), Vector4(5, 6, 7, 8)};
    alignas(16) Vector4 dst[2];
    CopyVector4Pair(dst, src);
    EXPECT_TRUE(NearVec(dst[1], src[1], 0.0f, 4));
    EXPECT_TRUE(NearVec(dst[0], src[0], 0.0f, 4));
}
