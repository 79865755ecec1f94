/*
 * Compresses animation tracks (translations, rotations, scale vectors with their orientations, and
 * floats) into blocks of up to 32 frames. EncodeTracks normalises each kind into [-1, 1] and runs
 * a BlockEncoder over every block in a fixed channel order. For each channel it writes initial
 * values, an animated mask and delta codes into the data stream, then appends the key flags of all
 * channels as runs. The encoder steps the same predictors the reference decoder uses, so the lanes
 * it records are the values a decoder rebuilds, not the raw targets. ReferenceDecodeBlock reads a
 * block back bit by bit, MakeTracks builds seeded test tracks, and PlaceClip lays an encoded clip
 * out in one heap allocation that FreeClip releases.
 */
#include "anim/AnimTrackCodec.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "anim/track/frAnimDecompress.h"
#include "core/math/fFastMath.h"
#include "core/mem/fHeap.h"

namespace anw {

// Only the low side is clamped before scaling; a value slightly above 1 is caught by the integer
// clamp. For example, 0.5 gives 16383.5, which rounds to the even 16384, and 1.0 gives 32767.
int16_t PackLane(float v) {
    const float m = (v < -1.0f ? -1.0f : v) * 32767.0f;
    // A NaN input gives INT32_MIN here, which the next clamp turns into -32768.
    int32_t i = _mm_cvtss_si32(_mm_set_ss(m));  // round to nearest even; out of range gives INT32_MIN
    if (i > 32767) i = 32767;
    if (i < -32768) i = -32768;
    return (int16_t)i;
}

namespace {

// The unit of every 15-bit initial value and every delta code, so 16383 units span 0..1. For
// example, InitialValue(16383) is 1.0 and InitialValue(-16384) is just below -1.
constexpr float kStep = 1.0f / 16383.0f;

float Clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }
float InitialValue(int32_t zz) { return (float)zz * kStep; }

// ---- predictors: the decoder's running state, one lane at a time -----------

struct VectorPredictor {
    // b is the current value, v the last velocity and vp the one before it.
    float b[3], v[3], vp[3];
    void Start(const int32_t init[3]) {
        for (int i = 0; i < 3; ++i) {
            b[i] = InitialValue(init[i]);
            v[i] = vp[i] = 0.0f;
        }
    }
    // A second-order extrapolation: value plus velocity plus the change in velocity. For example,
    // b=0.1, v=0.02 and vp=0.01 predict 0.13.
    float Predict(int i) const { return Clamp1((b[i] + v[i]) + (v[i] - vp[i])); }
    // On a key the quantised correction is added to both the predicted value and the velocity. On
    // a non-key frame b holds and both velocities reset, so the next key predicts from a standing
    // start.
    void Step(const int32_t d[3], bool key) {
        for (int i = 0; i < 3; ++i) {
            if (key) {
                const float dd = (float)d[i] * kStep;
                const float accel = v[i] - vp[i];
                const float p = Clamp1((b[i] + v[i]) + accel);
                b[i] = p + dd;
                vp[i] = v[i];
                v[i] = (v[i] + accel) + dd;
            } else {
                v[i] = vp[i] = 0.0f;
            }
        }
    }
    void Pack(int16_t* out) const {
        for (int i = 0; i < 3; ++i) out[i] = PackLane(b[i]);
        // Vector lanes carry 1.0 in w, packed as 32767.
        out[3] = PackLane(1.0f);
    }
};

// Quaternion product a*b with x, y, z at indices 0..2 and w at index 3.
void Hamilton(const float a[4], const float b[4], float r[4]) {
    r[3] = a[3] * b[3] - ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]);
    r[0] = (a[3] * b[0] + b[3] * a[0]) + (a[1] * b[2] - a[2] * b[1]);
    r[1] = (a[3] * b[1] + b[3] * a[1]) + (a[2] * b[0] - a[0] * b[2]);
    r[2] = (a[3] * b[2] + b[3] * a[2]) + (a[0] * b[1] - a[1] * b[0]);
}

// A zero length makes every component non-finite, so the rotation falls back to the identity
// rather than carrying NaN forward.
void NormaliseQuat(float q[4]) {
    const float len = std::sqrt((q[0] * q[0] + q[1] * q[1]) + (q[2] * q[2] + q[3] * q[3]));
    const float identity[4] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        q[i] = q[i] / len;
        if (!std::isfinite(q[i])) q[i] = identity[i];
    }
}

// The three initial values are read as a rotation vector in turns: times 2π gives radians, and its
// length is the angle. FastSinCos's result is used as the half-angle sine and c as the cosine.
void InitialRotation(const int32_t init[3], float q0[4]) {
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = InitialValue(init[i]) * kAnimTwoPi;
    const float a = std::sqrt((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]);
    if (a > kAnimAngleEpsilon) {
        float c;
        const float s = FastSinCos(a * 0.5f, &c);
        for (int i = 0; i < 3; ++i) q0[i] = r[i] / a * s;
        q0[3] = c;
    } else {
        q0[0] = q0[1] = q0[2] = 0.0f;
        q0[3] = 1.0f;
    }
}

// b is the rotation that is output and run is the rotation the deltas compose onto. v is the
// vector part of the last delta, acting as angular velocity, and step is the current code quantum,
// which adapts to the motion.
struct RotationPredictor {
    float b[4], run[4], v[3], step, precision;
    void Start(const int32_t init[3], float p) {
        InitialRotation(init, b);
        // run starts on the w >= 0 hemisphere while b keeps the sign InitialRotation gave it.
        const float sign = b[3] < 0.0f ? -1.0f : 1.0f;
        for (int i = 0; i < 4; ++i) run[i] = b[i] * sign;
        v[0] = v[1] = v[2] = 0.0f;
        step = 1.0f / 16383.0f;
        precision = p;
    }
    void Step(const int32_t d[3], bool key) {
        // A non-key frame holds b, drops the velocity and restores the finest quantum. Deltas
        // after a gap therefore start again from b.
        if (!key) {
            v[0] = v[1] = v[2] = 0.0f;
            for (int i = 0; i < 4; ++i) run[i] = b[i];
            step = 1.0f / 16383.0f;
            return;
        }
        float u[3];
        // The code is a correction to the previous velocity, scaled by the quantum chosen on the
        // last key. The encoder divides by the same p.step, so the two sides agree.
        for (int i = 0; i < 3; ++i) u[i] = v[i] + (float)d[i] * step;
        const float len2 = (u[0] * u[0] + u[1] * u[1]) + u[2] * u[2];
        const float dw = 1.0f - len2;
        // w is rebuilt so the delta is a unit quaternion. If |u| exceeds 1, w is taken as 0
        // instead of the root of a negative.
        const float dq[4] = {u[0], u[1], u[2], std::sqrt(dw > 0.0f ? dw : 0.0f)};
        float n[4];
        Hamilton(run, dq, n);
        NormaliseQuat(n);
        for (int i = 0; i < 3; ++i) v[i] = Clamp1(u[i]);
        for (int i = 0; i < 4; ++i) run[i] = b[i] = n[i];
        float x = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
        if (x > 1.0f) x = 1.0f;
        float scale = 16383.0f;
        // Small motions get a finer quantum. With precision 256 and |v| = 0.1, scale is 2560 and
        // step is 1/2560; with |v| = 0.4 it is 640. At |v| = 0 or |v| >= 0.5 the step stays
        // 1/16383.
        if (x > 0.0f && x < 0.5f) scale = std::clamp(precision * (1.0f / x), 128.0f, 16383.0f);
        step = 1.0f / scale;
    }
    void Pack(int16_t* out) const {
        for (int i = 0; i < 4; ++i) out[i] = PackLane(b[i]);
    }
};

// A first-order predictor: value plus velocity, with the velocity grown by each correction and
// reset by a non-key frame.
struct ScalarPredictor {
    float b, v;
    void Start(int32_t init) {
        b = InitialValue(init);
        v = 0.0f;
    }
    float Predict() const { return Clamp1(b + v); }
    void Step(int32_t d, bool key) {
        if (key) {
            const float dd = (float)d * kStep;
            const float p = Clamp1(b + v);
            b = p + dd;
            v = v + dd;
        } else {
            v = 0.0f;
        }
    }
};

// ---- reference reading: one bit at a time ----------------------------------

struct RefReader {
    const uint8_t* bytes;
    uint64_t size;  // bits
    uint64_t pos;
    // Bits are taken least significant first within each byte. Reads past size return 0, so a
    // short or null stream decodes as zeros instead of overrunning.
    uint32_t Bit() {
        const uint64_t i = pos++;
        return i < size ? (bytes[i >> 3] >> (i & 7)) & 1u : 0u;
    }
    // Fields are assembled most significant bit first.
    uint32_t Field(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v = v * 2 + Bit();
        return v;
    }
    // Each leading 1 bit skips the current range and widens the field by one, up to limit, keeping
    // range == 2^width. For example, w0=2 reading 1, 0 and then the 3-bit field 001 gives 4 + 1 =
    // 5.
    uint32_t Escape(uint32_t w0, uint32_t limit) {
        uint32_t offset = 0, width = w0, range = 1u << w0;
        while (Bit()) {
            offset += range;
            if (width != limit) range *= 2;
            width = std::min(width + 1, limit);
        }
        return offset + Field(width);
    }
};

// Maps 0, 1, 2, 3 to 0, -1, 1, -2; ZigZagEncode is its inverse.
int32_t ZigZag(uint32_t u) { return (u & 1) ? -(int32_t)((u >> 1) + 1) : (int32_t)(u >> 1); }

// A reader on the same bytes as the channel data but starting at the run section. It hands out the
// block's key flags one at a time across all channels, in the order the encoder pushed them.
struct RefRuns {
    RefReader r;
    uint32_t remaining = 0, runsLeft = 0, flag = 0, widths[2] = {0, 0};
    void Init() {
        const uint32_t flag0 = r.Field(1);
        const uint32_t total = r.Field(16);
        runsLeft = total;
        if (total != 0) {
            // The width for the first run's flag comes first, matching BlockEncoder::Runs. With no
            // runs, no widths are stored.
            widths[flag0] = r.Field(4);
            widths[1 - flag0] = r.Field(4);
        }
        // Set to the opposite value so the first Take flips it to flag0.
        flag = 1 - flag0;
        remaining = 0;
    }
    uint32_t Take() {
        if (remaining == 0) {
            runsLeft -= 1;
            flag = 1 - flag;
            // A new run starts: the flag alternates and the run length is read with its own flag
            // value's width.
            remaining = r.Escape(widths[flag], 31);
        }
        remaining -= 1;
        return flag;
    }
};

// Reads a channel's key flags, widths and codes: keys[f] and codes[f][c]
// (signed, zig-zag decoded from the 16 bits kept).
void RefKeysAndCodes(RefReader& r, RefRuns& runs, uint32_t mask, uint32_t components, uint32_t n,
                     bool keys[32], int32_t codes[32][3]) {
    // Frame 0 is never a key because it comes from the initial values; frames 1..n-1 each consume
    // one flag.
    keys[0] = false;
    for (uint32_t f = 1; f < n; ++f) keys[f] = runs.Take() != 0;
    for (uint32_t f = 0; f < 32; ++f) codes[f][0] = codes[f][1] = codes[f][2] = 0;
    for (uint32_t c = 0; c < components; ++c) {
        // Mask bit (components-1-c) belongs to component c, so component 0 is the most significant
        // bit. This matches the encoder's 4u >> i.
        if (!((mask >> (components - 1 - c)) & 1)) continue;
        const uint32_t w0 = r.Field(4);
        for (uint32_t f = 1; f < n; ++f)
            if (keys[f]) codes[f][c] = ZigZag((uint16_t)r.Escape(w0, 15));
    }
}

// Per channel, the order is three 15-bit zig-zag initial values, a 3-bit mask, then the codes when
// the mask is nonzero. Lanes are frame-major, with 4 int16 per channel per frame.
void RefVectors(RefReader& r, RefRuns& runs, std::vector<int16_t>& out, uint32_t count, uint32_t n) {
    out.assign((size_t)count * n * 4, 0);
    for (uint32_t c = 0; c < count; ++c) {
        int32_t init[3];
        for (int i = 0; i < 3; ++i) init[i] = ZigZag(r.Field(15));
        VectorPredictor p;
        p.Start(init);
        const uint32_t mask = r.Field(3);
        bool keys[32];
        int32_t codes[32][3];
        if (mask != 0) RefKeysAndCodes(r, runs, mask, 3, n, keys, codes);
        for (uint32_t f = 0; f < n; ++f) {
            if (f > 0 && mask != 0) p.Step(codes[f], keys[f]);
            p.Pack(&out[((size_t)f * count + c) * 4]);
        }
    }
}

void RefRotations(RefReader& r, RefRuns& runs, std::vector<int16_t>& out, uint32_t count, uint32_t n,
                  float precision) {
    out.assign((size_t)count * n * 4, 0);
    for (uint32_t c = 0; c < count; ++c) {
        int32_t init[3];
        for (int i = 0; i < 3; ++i) init[i] = ZigZag(r.Field(15));
        RotationPredictor p;
        p.Start(init, precision);
        const uint32_t mask = r.Field(3);
        bool keys[32];
        int32_t codes[32][3];
        if (mask != 0) RefKeysAndCodes(r, runs, mask, 3, n, keys, codes);
        for (uint32_t f = 0; f < n; ++f) {
            if (f > 0 && mask != 0) p.Step(codes[f], keys[f]);
            p.Pack(&out[((size_t)f * count + c) * 4]);
        }
    }
}

// As RefVectors, but with a single animated bit in place of the 3-bit mask and one lane per
// channel.
void RefScalars(RefReader& r, RefRuns& runs, std::vector<int16_t>& out, uint32_t count, uint32_t n) {
    out.assign((size_t)count * n, 0);
    for (uint32_t c = 0; c < count; ++c) {
        ScalarPredictor p;
        p.Start(ZigZag(r.Field(15)));
        const uint32_t animated = r.Field(1);
        bool keys[32];
        int32_t codes[32][3];
        if (animated) RefKeysAndCodes(r, runs, 1, 1, n, keys, codes);
        for (uint32_t f = 0; f < n; ++f) {
            if (f > 0 && animated) p.Step(codes[f][0], keys[f]);
            out[(size_t)f * count + c] = PackLane(p.b);
        }
    }
}

// ---- writing ----------------------------------------------------------------

struct BitWriter {
    // Writes in the same bit order RefReader reads: least significant first within a byte, fields
    // most significant first.
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    void Bit(uint32_t b) {
        if ((pos >> 3) >= bytes.size()) bytes.push_back(0);
        if (b) bytes[pos >> 3] |= (uint8_t)(1u << (pos & 7));
        ++pos;
    }
    void Field(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) Bit((v >> i) & 1);
    }
    void Escape(uint32_t v, uint32_t w0, uint32_t limit) {
        uint64_t offset = 0, range = 1ull << w0;
        uint32_t width = w0;
        // v - offset cannot wrap because offset only grows while it stays at or below v. offset
        // and range are 64-bit so a range past 2^31 does not overflow.
        while (v - offset >= range) {
            Bit(1);
            offset += range;
            if (width != limit) range *= 2;
            width = std::min(width + 1, limit);
        }
        Bit(0);
        Field((uint32_t)(v - offset), width);
    }
};

// Counts the bits Escape would write for v: the prefix, its terminating 0 and the final field. For
// example, v=5 with w0=2 costs 2 + 3 = 5 bits.
uint64_t EscapeBits(uint32_t v, uint32_t w0, uint32_t limit) {
    uint64_t offset = 0, range = 1ull << w0, bits = 1;
    uint32_t width = w0;
    while (v - offset >= range) {
        ++bits;
        offset += range;
        if (width != limit) range *= 2;
        width = std::min(width + 1, limit);
    }
    return bits + width;
}

// The starting width (0..15) that codes values in the fewest bits.
uint32_t BestWidth(const std::vector<uint32_t>& values, uint32_t limit) {
    // Every width from 0 to 15 is tried, since it is stored in 4 bits. Ties keep the smaller
    // width, and an empty list yields 0.
    uint32_t best = 0;
    uint64_t bestBits = UINT64_MAX;
    for (uint32_t w = 0; w < 16; ++w) {
        uint64_t bits = 0;
        for (uint32_t v : values) bits += EscapeBits(v, w, limit);
        if (bits < bestBits) {
            bestBits = bits;
            best = w;
        }
    }
    return best;
}

uint32_t ZigZagEncode(int32_t q) { return q >= 0 ? (uint32_t)q * 2 : (uint32_t)(-(int64_t)q) * 2 - 1; }

// Rounds under the current rounding mode, which defaults to nearest-even (2.5 becomes 2), and
// clamps to [lo, hi]. A NaN input fails q > lo and returns lo.
int32_t Quantise(float x, int32_t lo, int32_t hi) {
    const float q = std::nearbyint(x);
    if (!(q > (float)lo)) return lo;
    if (q >= (float)hi) return hi;
    return (int32_t)q;
}

// Per block: the channel data writer, the key flags and the lanes.
struct BlockEncoder {
    // n is the frame count of the block (1..32). flags collects every animated channel's key flags
    // for frames 1..n-1, in write order.
    uint32_t n;
    float tolerance;
    float precision;
    BitWriter data;
    std::vector<uint8_t> flags;

    // For each component in the mask, writes a 4-bit starting width, then one escape code per key
    // frame.
    void CodesOut(uint32_t mask, uint32_t components, const std::vector<uint32_t> (&codes)[3]) {
        for (uint32_t c = 0; c < components; ++c) {
            if (!((mask >> (components - 1 - c)) & 1)) continue;
            const uint32_t w0 = BestWidth(codes[c], 15);
            data.Field(w0, 4);
            for (uint32_t v : codes[c]) data.Escape(v, w0, 15);
        }
    }

    // target(f, i): the normalised lane i of frame f of this block.
    template <class Target>
    void Vector(Target target, int16_t* out, uint32_t count, uint32_t c) {
        int32_t init[3];
        for (int i = 0; i < 3; ++i) {
            // The initial value is quantised to the 15-bit range that RefVectors reads back.
            init[i] = Quantise(target(0, i) / kStep, -16384, 16383);
            data.Field(ZigZagEncode(init[i]), 15);
        }
        VectorPredictor p;
        p.Start(init);
        uint32_t mask = 0;
        for (uint32_t f = 1; f < n; ++f)
            for (int i = 0; i < 3; ++i)
                if (std::fabs(target(f, i) - p.b[i]) > tolerance) mask |= 4u >> i;
        data.Field(mask, 3);
        std::vector<uint32_t> codes[3];
        p.Pack(out + (size_t)c * 4);
        for (uint32_t f = 1; f < n; ++f) {
            int32_t d[3] = {0, 0, 0};
            bool key = false;
            if (mask) {
                for (int i = 0; i < 3; ++i)
                    if (std::fabs(target(f, i) - p.b[i]) > tolerance) key = true;
                // Flags are recorded only for masked channels, because the decoder takes flags
                // only when the mask is nonzero.
                flags.push_back(key);
            }
            if (key) {
                for (int i = 0; i < 3; ++i) {
                    if (!((mask >> (2 - i)) & 1)) continue;
                    // Components outside the mask keep d = 0, so they still step with the
                    // predictor's velocity but carry no code.
                    d[i] = Quantise((target(f, i) - p.Predict(i)) / kStep, -32768, 32767);
                    codes[i].push_back(ZigZagEncode(d[i]));
                }
            }
            if (mask) p.Step(d, key);
            // The packed lanes come from the predictor state, so they show exactly what a decoder
            // reconstructs, error included.
            p.Pack(out + ((size_t)f * count + c) * 4);
        }
        if (mask) CodesOut(mask, 3, codes);
    }

    // q and -q are the same rotation, so the smaller of the two largest lane differences is taken.
    static float LaneMiss(const float a[4], const float q[4]) {
        float plus = 0, minus = 0;
        for (int i = 0; i < 4; ++i) {
            plus = std::max(plus, std::fabs(a[i] - q[i]));
            minus = std::max(minus, std::fabs(a[i] + q[i]));
        }
        return std::min(plus, minus);
    }

    template <class Target>
    void Rotation(Target target, int16_t* out, uint32_t count, uint32_t c) {
        float q[4];
        target(0, q);
        // Frame 0 is moved to w >= 0 and turned into a rotation vector in turns. For example, a
        // quarter turn about x gives angle π/2, then 0.25 turns, then 4096 units after rounding.
        if (q[3] < 0.0f)
            for (float& x : q) x = -x;
        const float vlen = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        const float angle = 2.0f * std::atan2(vlen, q[3]);
        int32_t init[3];
        for (int i = 0; i < 3; ++i) {
            const float r = vlen > 0.0f ? q[i] / vlen * angle : 0.0f;
            init[i] = Quantise(r / kAnimTwoPi / kStep, -16384, 16383);
            data.Field(ZigZagEncode(init[i]), 15);
        }
        RotationPredictor p;
        p.Start(init, precision);
        uint32_t mask = 0;
        for (uint32_t f = 1; f < n; ++f) {
            target(f, q);
            // A rotation's mask is all three components or none.
            if (LaneMiss(p.b, q) > tolerance) mask = 7;
        }
        data.Field(mask, 3);
        std::vector<uint32_t> codes[3];
        p.Pack(out + (size_t)c * 4);
        for (uint32_t f = 1; f < n; ++f) {
            int32_t d[3] = {0, 0, 0};
            bool key = false;
            if (mask) {
                target(f, q);
                key = LaneMiss(p.b, q) > tolerance;
                flags.push_back(key);
                if (key) {
                    // The step that takes the running rotation to q:
                    // conj(run) * q, on the hemisphere of w >= 0.
                    const float inv[4] = {-p.run[0], -p.run[1], -p.run[2], p.run[3]};
                    float dq[4];
                    Hamilton(inv, q, dq);
                    // Moving the delta to w >= 0 keeps its vector part the short way round,
                    // matching the non-negative w that RotationPredictor::Step rebuilds.
                    if (dq[3] < 0.0f)
                        for (float& x : dq) x = -x;
                    for (int i = 0; i < 3; ++i) {
                        // The code is the velocity change measured in the predictor's current
                        // adaptive quantum.
                        d[i] = Quantise((dq[i] - p.v[i]) / p.step, -32768, 32767);
                        codes[i].push_back(ZigZagEncode(d[i]));
                    }
                }
            }
            if (mask) p.Step(d, key);
            p.Pack(out + ((size_t)f * count + c) * 4);
        }
        if (mask) CodesOut(mask, 3, codes);
    }

    template <class Target>
    void Scalar(Target target, int16_t* out, uint32_t count, uint32_t c) {
        const int32_t init = Quantise(target(0) / kStep, -16384, 16383);
        data.Field(ZigZagEncode(init), 15);
        ScalarPredictor p;
        p.Start(init);
        bool animated = false;
        for (uint32_t f = 1; f < n; ++f)
            if (std::fabs(target(f) - p.b) > tolerance) animated = true;
        // A single bit marks the channel animated if any frame strays from frame 0 by more than
        // tolerance.
        data.Field(animated, 1);
        std::vector<uint32_t> codes[3];
        out[c] = PackLane(p.b);
        for (uint32_t f = 1; f < n; ++f) {
            int32_t d = 0;
            bool key = false;
            if (animated) {
                key = std::fabs(target(f) - p.b) > tolerance;
                flags.push_back(key);
                if (key) {
                    d = Quantise((target(f) - p.Predict()) / kStep, -32768, 32767);
                    codes[0].push_back(ZigZagEncode(d));
                }
                p.Step(d, key);
            }
            out[(size_t)f * count + c] = PackLane(p.b);
        }
        if (animated) CodesOut(1, 1, codes);
    }

    // Key flags as runs: first flag, run count, the two starting widths, then
    // each run's length.
    bool Runs(BitWriter& w, std::string* error) {
        // Consecutive equal flags become run lengths, each at least 1. For example, the flags 0 0
        // 1 0 give the runs 2, 1, 1.
        std::vector<uint32_t> runs;
        for (size_t i = 0; i < flags.size(); ++i) {
            if (i == 0 || flags[i] != flags[i - 1])
                runs.push_back(1);
            else
                ++runs.back();
        }
        // The run count is written in a 16-bit field.
        if (runs.size() > 0xFFFF) {
            *error = "more than 65535 key runs in a block";
            return false;
        }
        const uint32_t flag0 = flags.empty() ? 0 : flags[0];
        w.Field(flag0, 1);
        w.Field((uint32_t)runs.size(), 16);
        if (runs.empty()) return true;
        std::vector<uint32_t> byValue[2];
        // Runs alternate flag values, so run i has flag (flag0 + i) & 1. Each flag value gets its
        // own best starting width.
        for (size_t i = 0; i < runs.size(); ++i) byValue[(flag0 + i) & 1].push_back(runs[i]);
        const uint32_t widths[2] = {BestWidth(byValue[0], 31), BestWidth(byValue[1], 31)};
        w.Field(widths[flag0], 4);
        w.Field(widths[1 - flag0], 4);
        for (size_t i = 0; i < runs.size(); ++i) w.Escape(runs[i], widths[(flag0 + i) & 1], 31);
        return true;
    }
};

// Normalising range of one component set: offset and half extent.
void Range(float lo, float hi, float* offset, float* scale) {
    *offset = (lo + hi) * 0.5f;
    *scale = (hi - lo) * 0.5f;
    // A constant component, or one with no finite extent, gets a scale of 1 so the division never
    // fails. For example, lo=2 and hi=6 give offset 4 and scale 2, so 6 maps to 1.
    if (!(*scale > 0.0f)) *scale = 1.0f;
}

}  // namespace

bool EncodeTracks(const TrackSet& t, const EncodeOptions& options, EncodedClip* out, std::string* error) {
    std::string dummy;
    // A null error pointer is allowed; messages then go to a local string.
    if (!error) error = &dummy;
    const size_t F = t.frames;
    if (t.translations.size() != F * t.translationCount * 3 || t.rotations.size() != F * t.rotationCount * 4 ||
        t.scaleVectors.size() != F * t.scaleCount * 3 || t.scaleOrientations.size() != F * t.scaleCount * 4 ||
        t.floats.size() != F * t.floatCount) {
        *error = "track arrays do not match the frame and channel counts";
        return false;
    }
    // translationCount is capped because each channel's range index is a uint8_t. The frame limit
    // keeps the block count within 65535, which PlaceClip stores in a uint16_t.
    if (t.translationCount > 256 || t.scaleCount > 0xFFFF || t.floatCount > 0xFFFF || F > 0xFFFF * 32) {
        *error = "too many channels or frames";
        return false;
    }
    EncodedClip clip;
    clip.frameCount = t.frames;
    clip.rotationCount = t.rotationCount;
    clip.translationCount = t.translationCount;
    clip.scaleCount = (uint16_t)t.scaleCount;
    clip.floatCount = (uint16_t)t.floatCount;
    clip.precision = options.precision;
    // One range per translation channel.
    for (uint32_t c = 0; c < t.translationCount; ++c) {
        // Each translation channel gets its own range, three offsets and scales per channel, with
        // index c.
        clip.rangeIndex.push_back((uint8_t)c);
        for (int i = 0; i < 3; ++i) {
            float lo = INFINITY, hi = -INFINITY;
            for (size_t f = 0; f < F; ++f) {
                const float v = t.translations[(f * t.translationCount + c) * 3 + i];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            float o = 0, s = 1;
            if (F) Range(lo, hi, &o, &s);
            clip.rangeOffsets.push_back(o);
            clip.rangeScales.push_back(s);
        }
    }
    // Scale vectors share one range per axis across every scale channel and frame, with k stepping
    // by 3 through the whole array.
    for (int i = 0; i < 3 && t.scaleCount; ++i) {
        float lo = INFINITY, hi = -INFINITY;
        for (size_t k = i; k < t.scaleVectors.size(); k += 3) {
            lo = std::min(lo, t.scaleVectors[k]);
            hi = std::max(hi, t.scaleVectors[k]);
        }
        if (F) Range(lo, hi, &clip.scaleOffset[i], &clip.scaleMultiplier[i]);
    }
    float fmax = 0;
    for (float v : t.floats) fmax = std::max(fmax, std::fabs(v));
    // Floats are divided by their largest magnitude over all channels, so they land in [-1, 1].
    // All zeros use 1.
    clip.floatRange = fmax > 0 ? fmax : 1.0f;

    // Blocks of 32 frames with a shorter last block. For example, 70 frames give blocks of 32, 32
    // and 6.
    for (uint32_t first = 0; first < t.frames; first += 32) {
        const uint32_t n = std::min<uint32_t>(32, t.frames - first);
        BlockEncoder e{n, options.tolerance, (float)options.precision, {}, {}};
        EncodedBlock block;
        block.frames = n;
        BlockLanes& lanes = block.predicted;
        lanes.translation.assign((size_t)t.translationCount * n * 4, 0);
        lanes.rotation.assign((size_t)t.rotationCount * n * 4, 0);
        lanes.floats.assign((size_t)t.floatCount * n, 0);
        lanes.scaleVector.assign((size_t)t.scaleCount * n * 4, 0);
        lanes.scaleOrientation.assign((size_t)t.scaleCount * n * 4, 0);
        // Reserves 16 zero bits for K, the byte length of the channel data, which is ORed in once
        // it is known.
        e.data.Field(0, 16);  // K, set below
        // The channel order here (translations, rotations, floats, scale vectors, scale
        // orientations) must match ReferenceDecodeBlock.
        for (uint32_t c = 0; c < t.translationCount; ++c)
            e.Vector(
                [&](uint32_t f, int i) {
                    const float v = t.translations[((size_t)(first + f) * t.translationCount + c) * 3 + i];
                    return std::clamp((v - clip.rangeOffsets[c * 3 + i]) / clip.rangeScales[c * 3 + i], -1.0f, 1.0f);
                },
                lanes.translation.data(), t.translationCount, c);
        for (uint32_t c = 0; c < t.rotationCount; ++c)
            e.Rotation(
                [&](uint32_t f, float q[4]) {
                    memcpy(q, &t.rotations[((size_t)(first + f) * t.rotationCount + c) * 4], 16);
                },
                lanes.rotation.data(), t.rotationCount, c);
        for (uint32_t c = 0; c < t.floatCount; ++c)
            e.Scalar(
                [&](uint32_t f) {
                    return std::clamp(t.floats[(size_t)(first + f) * t.floatCount + c] / clip.floatRange, -1.0f, 1.0f);
                },
                lanes.floats.data(), t.floatCount, c);
        for (uint32_t c = 0; c < t.scaleCount; ++c)
            e.Vector(
                [&](uint32_t f, int i) {
                    const float v = t.scaleVectors[((size_t)(first + f) * t.scaleCount + c) * 3 + i];
                    return std::clamp((v - clip.scaleOffset[i]) / clip.scaleMultiplier[i], -1.0f, 1.0f);
                },
                lanes.scaleVector.data(), t.scaleCount, c);
        for (uint32_t c = 0; c < t.scaleCount; ++c)
            e.Rotation(
                [&](uint32_t f, float q[4]) {
                    memcpy(q, &t.scaleOrientations[((size_t)(first + f) * t.scaleCount + c) * 4], 16);
                },
                lanes.scaleOrientation.data(), t.scaleCount, c);
        std::vector<uint8_t> stream = e.data.bytes;
        const size_t k = stream.size();
        if (k > 0xFFFF) {
            *error = "block channel data longer than 64 KiB";
            return false;
        }
        // K is stored most significant bit first in the reserved bits, the order Field would have
        // used, so RefReader::Field(16) reads it back.
        for (uint32_t i = 0; i < 16; ++i)
            if ((k >> (15 - i)) & 1) stream[i >> 3] |= (uint8_t)(1u << (i & 7));
        // A one-frame block has no key flags, so the run section is omitted; the decoder skips
        // RefRuns::Init likewise.
        if (n > 1) {
            BitWriter runs;
            if (!e.Runs(runs, error)) return false;
            stream.insert(stream.end(), runs.bytes.begin(), runs.bytes.end());
        }
        while (stream.size() % 4) stream.push_back(0);
        block.stream = std::move(stream);
        // block.flags is the total flag count and block.keys counts the flags that are set.
        block.flags = (uint32_t)e.flags.size();
        for (uint8_t f : e.flags) block.keys += f;
        clip.blocks.push_back(std::move(block));
    }
    *out = std::move(clip);
    return true;
}

BlockLanes ReferenceDecodeBlock(const uint8_t* stream, uint32_t size, uint32_t rotationCount,
                                uint32_t translationCount, uint32_t scaleCount, uint32_t floatCount, uint32_t frames,
                                uint32_t precision) {
    BlockLanes out;
    // More than 32 frames are clamped to one block's worth, and zero frames give empty lanes.
    const uint32_t n = std::min<uint32_t>(frames, 32);
    if (n == 0) return out;
    // A null stream is read as zero bits, which decode to the initial value 0 with no motion.
    RefReader r{stream, stream ? (uint64_t)size * 8 : 0, 0};
    const uint32_t k = r.Field(16);
    // The run reader starts at byte K, right after the channel data, on the same bytes.
    RefRuns runs{RefReader{r.bytes, r.size, (uint64_t)k * 8}};
    if (n > 1) runs.Init();
    const float p = (float)precision;
    RefVectors(r, runs, out.translation, translationCount, n);
    RefRotations(r, runs, out.rotation, rotationCount, n, p);
    RefScalars(r, runs, out.floats, floatCount, n);
    RefVectors(r, runs, out.scaleVector, scaleCount, n);
    RefRotations(r, runs, out.scaleOrientation, scaleCount, n, p);
    return out;
}

TrackSet MakeTracks(uint32_t frames, uint32_t translations, uint32_t rotations, uint32_t scales, uint32_t floats,
                    TrackShape shape, float changeShare, uint32_t seed) {
    // Everything comes from one seeded generator in a fixed order, so a seed always reproduces the
    // same tracks.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), share(0.0f, 1.0f);
    TrackSet t;
    t.frames = frames;
    t.translationCount = translations;
    t.rotationCount = rotations;
    t.scaleCount = scales;
    t.floatCount = floats;
    // Whether frame f of a channel moves.
    auto moves = [&](uint32_t f) {
        // Frame 0 never moves. RandomWalk moves on every later frame, and any other non-Constant
        // shape moves with probability changeShare.
        if (f == 0 || shape == TrackShape::Constant) return false;
        return shape == TrackShape::RandomWalk || share(rng) < changeShare;
    };
    auto vectors = [&](std::vector<float>& out, uint32_t count, float extent) {
        out.resize((size_t)frames * count * 3);
        for (uint32_t c = 0; c < count; ++c) {
            float v[3] = {unit(rng) * extent, unit(rng) * extent, unit(rng) * extent};
            for (uint32_t f = 0; f < frames; ++f) {
                if (moves(f))
                    for (float& x : v) x += unit(rng) * extent * 0.05f;
                memcpy(&out[((size_t)f * count + c) * 3], v, 12);
            }
        }
    };
    auto quats = [&](std::vector<float>& out, uint32_t count) {
        out.resize((size_t)frames * count * 4);
        for (uint32_t c = 0; c < count; ++c) {
            float q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
            float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            for (float& x : q) x /= len;
            for (uint32_t f = 0; f < frames; ++f) {
                if (moves(f)) {
                    // A small unnormalised delta is multiplied on, and the product is renormalised
                    // so the track stays a unit quaternion.
                    const float d[4] = {unit(rng) * 0.02f, unit(rng) * 0.02f, unit(rng) * 0.02f, 1.0f};
                    float r[4];
                    Hamilton(q, d, r);
                    len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
                    for (int i = 0; i < 4; ++i) q[i] = r[i] / len;
                }
                memcpy(&out[((size_t)f * count + c) * 4], q, 16);
            }
        }
    };
    vectors(t.translations, translations, 10.0f);
    quats(t.rotations, rotations);
    vectors(t.scaleVectors, scales, 2.0f);
    quats(t.scaleOrientations, scales);
    t.floats.resize((size_t)frames * floats);
    for (uint32_t c = 0; c < floats; ++c) {
        float v = unit(rng);
        for (uint32_t f = 0; f < frames; ++f) {
            // Floats drift by up to 0.1 per moving frame and are held within [-1, 1].
            if (moves(f)) v = std::clamp(v + unit(rng) * 0.1f, -1.0f, 1.0f);
            t.floats[(size_t)f * floats + c] = v;
        }
    }
    return t;
}

frAnimCompressedTracks* PlaceClip(const EncodedClip& clip, fHeap* heap) {
    const uint32_t blockCount = (uint32_t)clip.blocks.size();
    const uint32_t ranges = (uint32_t)clip.rangeScales.size() / 3;
    // The layout is a 64-byte header, then 48 bytes per block, then the range indices padded to 4
    // bytes, the range offsets and scales at 12 bytes per range, and finally each stream padded to
    // 4. For example, 2 blocks and 3 ranges put the offsets at 164, the scales at 200 and the
    // streams at 236.
    size_t bytes = 64 + 48 * (size_t)blockCount;
    const size_t indexAt = bytes;
    bytes += (clip.rangeIndex.size() + 3) & ~size_t(3);
    const size_t offsetsAt = bytes;
    bytes += 12 * (size_t)ranges;
    const size_t scalesAt = bytes;
    bytes += 12 * (size_t)ranges;
    const size_t streamsAt = bytes;
    for (const EncodedBlock& b : clip.blocks) bytes += (b.stream.size() + 3) & ~size_t(3);
    // Clips over 64 MiB are refused with null, as are failed allocations.
    if (bytes > 0x4000000) return nullptr;
    uint8_t* base = static_cast<uint8_t*>(heap->Alloc(16, (uint32_t)bytes, 0));
    if (!base) return nullptr;
    // The whole area is zeroed, so padding and any header fields not set below read as zero.
    memset(base, 0, bytes);
    auto* tracks = reinterpret_cast<frAnimCompressedTracks*>(base);
    auto* blocks = reinterpret_cast<frAnimTrackBlock*>(base + 64);
    tracks->frameCount = clip.frameCount;
    tracks->rotationCount = clip.rotationCount;
    tracks->translationCount = clip.translationCount;
    tracks->scaleCount = clip.scaleCount;
    tracks->floatCount = clip.floatCount;
    tracks->floatRange = clip.floatRange;
    if (!clip.rangeIndex.empty()) memcpy(base + indexAt, clip.rangeIndex.data(), clip.rangeIndex.size());
    if (ranges) {
        memcpy(base + offsetsAt, clip.rangeOffsets.data(), 12 * (size_t)ranges);
        memcpy(base + scalesAt, clip.rangeScales.data(), 12 * (size_t)ranges);
    }
    // Every pointer refers inside the one allocation, so releasing the header with FreeClip frees
    // the whole clip.
    tracks->rangeIndex = Ptr32<uint8_t>::Make(base + indexAt);
    tracks->rangeOffsets = Ptr32<float>::Make(reinterpret_cast<float*>(base + offsetsAt));
    tracks->rangeScales = Ptr32<float>::Make(reinterpret_cast<float*>(base + scalesAt));
    memcpy(tracks->scaleOffset, clip.scaleOffset, 12);
    memcpy(tracks->scaleMultiplier, clip.scaleMultiplier, 12);
    tracks->blocks = Ptr32<frAnimTrackBlock>::Make(blocks);
    tracks->blockCount = (uint16_t)blockCount;
    tracks->precision = clip.precision;
    size_t at = streamsAt;
    for (uint32_t i = 0; i < blockCount; ++i) {
        const EncodedBlock& b = clip.blocks[i];
        memcpy(base + at, b.stream.data(), b.stream.size());
        // Each block points back to the shared header and to its own stream, which starts on a
        // 4-byte boundary.
        blocks[i].tracks = Ptr32<frAnimCompressedTracks>::Make(tracks);
        blocks[i].streamSize = (uint32_t)b.stream.size();
        blocks[i].stream = Ptr32<uint32_t>::Make(reinterpret_cast<uint32_t*>(base + at));
        at += (b.stream.size() + 3) & ~size_t(3);
    }
    return tracks;
}

void FreeClip(frAnimCompressedTracks* tracks, fHeap* heap) {
    // A null clip, such as a failed PlaceClip result, is ignored.
    if (tracks) heap->Free(tracks);
}

}  // namespace anw
