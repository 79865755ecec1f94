/*
 * Runs a token shader program over kLanes lanes at once, where each LaneVec holds four components
 * per lane, or passes the work to a compiled batch function when one is bound. Bind or
 * BindCompiled must come first: they store the program, constants, sampler and views, clear the
 * register files and lay the program's def constants over the caller's constants. Run either calls
 * the compiled function or walks the instruction list itself. Each step fetches operands through
 * Source and Fetch, computes a result r and stores it through Write under an active-lane mask that
 * ifc, else and endif narrow and restore. m_loop and m_address are shared state that relative
 * constant addressing reads, and Run returns the mask of lanes hit by texkill.
 */
#include "platform/gpu/soft/ShaderMachine.h"

#include <cmath>
#include <cstring>

#include "platform/gpu/shader/ShaderTokens.h"
#include "platform/gpu/soft/ShaderJit.h"

namespace platform::gpu::soft {

namespace {

using namespace platform::gpu::shader;

// Caps rep and loop iteration counts, so an integer constant count of 1000 runs the body 255
// times.
constexpr uint32_t kMaxLoopCount = 255;

// Tests bit lane of mask; mask 0b0101 has lanes 0 and 2 on.
inline bool LaneOn(uint32_t mask, uint32_t lane) { return (mask >> lane & 1) != 0; }

// Sums products over the first n components for one lane; callers pass n of 3 or 4, and component
// 0 is always used.
float Dot(const LaneVec& a, const LaneVec& b, uint32_t n, uint32_t l) {
    float s = a.c[0][l] * b.c[0][l];
    for (uint32_t k = 1; k < n; ++k) s += a.c[k][l] * b.c[k][l];
    return s;
}

// Maps an ifc comparison code to a float test. Unknown codes give false, so the lane's condition
// bit stays clear, and a NaN operand passes only kCmpNe.
bool Compare(uint32_t cmp, float a, float b) {
    switch (cmp) {
        case kCmpGt: return a > b;
        case kCmpEq: return a == b;
        case kCmpGe: return a >= b;
        case kCmpLt: return a < b;
        case kCmpNe: return a != b;
        case kCmpLe: return a <= b;
        default: return false;
    }
}

}  // namespace

// Binds with the program's compiled shader as returned by GetCompiledShader and with no texture
// views.
void ShaderMachine::Bind(const ShaderProgram* program, const ShaderConstants& constants, ShaderSampler* sampler) {
    BindCompiled(program, constants, sampler, GetCompiledShader(*program, nullptr), nullptr);
}

void ShaderMachine::BindCompiled(const ShaderProgram* program, const ShaderConstants& constants, ShaderSampler* sampler,
                                 std::shared_ptr<const CompiledShader> compiled, const TextureView* views) {
    m_compiled = std::move(compiled);
    m_views = views;
    m_program = program;
    m_sampler = sampler;
    m_const = constants;
    std::memset(m_temp, 0, sizeof(m_temp));
    std::memset(m_input, 0, sizeof(m_input));
    std::memset(m_output, 0, sizeof(m_output));
    // These copies come after m_const is assigned, so a def in the program overrides the caller's
    // constant at the same index.
    for (const auto& d : program->floatDefs) std::memcpy(m_const.f[d.first], d.second.data(), sizeof(float) * 4);
    for (const auto& d : program->intDefs) std::memcpy(m_const.i[d.first], d.second.data(), sizeof(int32_t) * 4);
    for (const auto& d : program->boolDefs) m_const.b[d.first] = d.second;
}

// Returns null for constant, address and loop files and for unknown ids; Source then falls back to
// Fetch, and Write and texkill skip the operand.
LaneVec* ShaderMachine::File(uint8_t file, uint16_t index) {
    switch (file) {
        case kFileTemp: return &m_temp[index];
        case kFileInput: return &m_input[index];
        case kFileOutput: return &m_output[index];
        default: return nullptr;
    }
}

// A source with its swizzle and modifier; rowOffset picks the following
// constant rows of the matrix macros.
void ShaderMachine::Fetch(const SourceOperand& s, uint32_t rowOffset, LaneVec* out) const {
    switch (s.file) {
        case kFileConst:
            if (s.relative) {
                for (uint32_t l = 0; l < kLanes; ++l) {
                    // Each lane computes its own row from the loop counter or from its own
                    // component of the address register.
                    const int32_t base = s.relFile == kFileLoop ? m_loop : m_address[s.relComponent][l];
                    // For example, index 10 with rowOffset 2 and a0.x of -15 gives row -3, which
                    // is outside the range, so that lane reads zeros.
                    const int64_t row = static_cast<int64_t>(s.index) + rowOffset + base;
                    const bool inside = row >= 0 && row < static_cast<int64_t>(kMaxFloatConstants);
                    for (int k = 0; k < 4; ++k) out->c[k][l] = inside ? m_const.f[row][s.swizzle[k]] : 0.0f;
                }
            } else {
                // Without relative addressing every lane reads the same row, so each swizzled
                // value is broadcast to all lanes.
                const uint32_t row = s.index + rowOffset;
                for (int k = 0; k < 4; ++k) {
                    const float v = row < kMaxFloatConstants ? m_const.f[row][s.swizzle[k]] : 0.0f;
                    for (uint32_t l = 0; l < kLanes; ++l) out->c[k][l] = v;
                }
            }
            break;
        // Integer and bool constants are turned into floats and repeated in every lane, with a
        // bool read as 1.0 or 0.0.
        case kFileConstInt:
            for (int k = 0; k < 4; ++k)
                for (uint32_t l = 0; l < kLanes; ++l) out->c[k][l] = static_cast<float>(m_const.i[s.index][s.swizzle[k]]);
            break;
        case kFileConstBool:
            for (int k = 0; k < 4; ++k)
                for (uint32_t l = 0; l < kLanes; ++l) out->c[k][l] = m_const.b[s.index] ? 1.0f : 0.0f;
            break;
        // Address and loop registers are read as floats; rowOffset applies only to float
        // constants, so a matrix macro over any other file reads the same register for every row.
        case kFileAddress:
            for (int k = 0; k < 4; ++k)
                for (uint32_t l = 0; l < kLanes; ++l) out->c[k][l] = static_cast<float>(m_address[s.swizzle[k]][l]);
            break;
        case kFileLoop:
            for (int k = 0; k < 4; ++k)
                for (uint32_t l = 0; l < kLanes; ++l) out->c[k][l] = static_cast<float>(m_loop);
            break;
        default: {
            const LaneVec* r = const_cast<ShaderMachine*>(this)->File(s.file, s.index);
            if (!r) {
                std::memset(out, 0, sizeof(*out));
                break;
            }
            for (int k = 0; k < 4; ++k) std::memcpy(out->c[k], r->c[s.swizzle[k]], sizeof(out->c[k]));
        }
    }
    // The modifier acts after the swizzle, and abs comes before negate, so kModAbsNegate yields
    // -|v|.
    if (s.modifier == kModNone) return;
    for (int k = 0; k < 4; ++k)
        for (uint32_t l = 0; l < kLanes; ++l) {
            float v = out->c[k][l];
            if (s.modifier == kModAbs || s.modifier == kModAbsNegate) v = std::fabs(v);
            if (s.modifier == kModNegate || s.modifier == kModAbsNegate) v = -v;
            out->c[k][l] = v;
        }
}

// With an identity swizzle and no modifier, a temp, input or output register is returned in place,
// with no copy. The result may then point into a register file rather than at scratch, so any code
// that changes the operand must copy it first.
const LaneVec* ShaderMachine::Source(const SourceOperand& s, LaneVec* scratch) {
    if (s.modifier == kModNone && s.swizzle[0] == 0 && s.swizzle[1] == 1 && s.swizzle[2] == 2 && s.swizzle[3] == 3)
        if (const LaneVec* r = File(s.file, s.index)) return r;
    Fetch(s, 0, scratch);
    return scratch;
}

void ShaderMachine::Write(const DestOperand& d, const LaneVec& value, uint32_t active) {
    // Address writes floor each masked component of the active lanes into the integer register.
    // Run sends mova results to the address register itself and never through this path.
    if (d.file == kFileAddress) {
        // mov into a0 (vs_1_1) truncates toward negative infinity; mova rounds.
        for (int k = 0; k < 4; ++k)
            if (d.mask >> k & 1)
                for (uint32_t l = 0; l < kLanes; ++l)
                    if (LaneOn(active, l)) m_address[k][l] = static_cast<int32_t>(std::floor(value.c[k][l]));
        return;
    }
    LaneVec* r = File(d.file, d.index);
    if (!r) return;
    // When the whole register is written, with no saturate and all lanes active, it is copied in
    // one assignment.
    if (d.mask == 0xF && !d.saturate && active == kAllLanes) {
        *r = value;
        return;
    }
    for (int k = 0; k < 4; ++k) {
        if (!(d.mask >> k & 1)) continue;
        for (uint32_t l = 0; l < kLanes; ++l) {
            float v = value.c[k][l];
            if (d.saturate) v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;  // NaN becomes 0
            // The clamp above lets NaN through because both of its comparisons fail; v == v is
            // false only for NaN.
            if (d.saturate && !(v == v)) v = 0.0f;
            // Inactive lanes keep their previous value.
            r->c[k][l] = LaneOn(active, l) ? v : r->c[k][l];
        }
    }
}

// Packs the constants, register files, sampler and views with no vertex pointers, and calls the
// program's batch function with the mask limited to kAllLanes.
uint32_t ShaderMachine::RunMerged(uint32_t active, const JitTarget* target) {
    const JitBatch batch{&m_const, m_input, m_output, m_sampler, m_views, target, {}, nullptr};
    return m_compiled->BatchFunction(*m_program)(&batch, active & kAllLanes);
}

// True only when a compiled shader with a run entry point is bound, which RunBatches requires.
bool ShaderMachine::HasBatchRuns() const { return m_compiled && m_compiled->run; }

// Passes the three vertex pointers and inputOffset along with the batch array to the compiled run
// function.
uint32_t ShaderMachine::RunBatches(const RasterBatch* batches, uint32_t count, const JitTarget* target,
                                   const float* const (&vertex)[3], const uint32_t* inputOffset) {
    const JitBatch batch{&m_const, m_input, m_output, m_sampler, m_views, target, {vertex[0], vertex[1], vertex[2]}, inputOffset};
    return m_compiled->run(&batch, batches, count);
}

uint32_t ShaderMachine::Run(uint32_t active) {
    if (m_compiled) return RunMerged(active, nullptr);
    // saved is the active mask before ifc, and cond is the subset of those lanes where the
    // comparison held.
    struct IfFrame {
        uint32_t saved, cond;
    };
    // Holds the iterations left, the aL value to restore when the loop exits, and the step added
    // at each endloop.
    struct LoopFrame {
        uint32_t remaining;
        int32_t  savedLoop, step;
    };
    // Fixed stacks of 24 frames each for nested ifc and rep or loop blocks.
    IfFrame ifs[24];
    LoopFrame loops[24];
    uint32_t ifDepth = 0, loopDepth = 0;
    // Collects texkill lanes across the whole run and is returned.
    uint32_t killed = 0;
    active &= kAllLanes;
    // Every batch starts from zeroed temporaries and outputs, so that a
    // result never depends on which batch ran before on this machine.
    std::memset(m_temp, 0, sizeof(LaneVec) * m_program->tempCount);
    for (uint32_t slot = 0; slot < kOutputSlots; ++slot)
        if (m_program->outputsWritten >> slot & 1) std::memset(&m_output[slot], 0, sizeof(LaneVec));
    std::memset(m_address, 0, sizeof(m_address));

    const std::vector<ShaderInstruction>& code = m_program->code;
    LaneVec a, b, c, r;
    uint32_t pc = 0;
    // next defaults to the following instruction; flow-control opcodes redirect it through
    // in.jump.
    while (pc < code.size()) {
        const ShaderInstruction& in = code[pc];
        uint32_t next = pc + 1;
        // Matrix macros fetch their first two sources themselves with row offsets, so those
        // sources are not prefetched here.
        const bool matrix = in.opcode == kOpM4x4 || in.opcode == kOpM4x3 || in.opcode == kOpM3x3;
        // Registers read as they are are used in place; others are fetched
        // into a, b and c.
        const LaneVec* pa = &a;
        const LaneVec* pb = &b;
        const LaneVec* sc = &c;
        if (in.srcCount > 0 && !matrix) pa = Source(in.src[0], &a);
        if (in.srcCount > 1 && !matrix) pb = Source(in.src[1], &b);
        if (in.srcCount > 2) sc = Source(in.src[2], &c);
        // Cleared by opcodes that produce no register result.
        bool write = true;
        switch (in.opcode) {
            case kOpNop: write = false; break;
            case kOpMov: r = *pa; break;
            // Rounds half up: 1.5 gives 2 and -1.5 gives -1. The integer conversion later is exact
            // because the values are already whole.
            case kOpMova:
                for (int k = 0; k < 4; ++k)
                    for (uint32_t l = 0; l < kLanes; ++l) r.c[k][l] = std::floor(pa->c[k][l] + 0.5f);
                break;
// Applies an expression per component and lane. y and z are read even for unary opcodes, from the
// scratch vectors, and the casts silence unused warnings.
#define FE_LANEWISE(expr)                                    \
    for (int k = 0; k < 4; ++k)                              \
        for (uint32_t l = 0; l < kLanes; ++l) {              \
            const float x = pa->c[k][l];                     \
            const float y = pb->c[k][l];                     \
            const float z = sc->c[k][l];                     \
            (void)y;                                         \
            (void)z;                                         \
            r.c[k][l] = (expr);                              \
        }                                                    \
    break;
            // max keeps x when x >= y and otherwise y. lrp equals x*y + (1-x)*z. cmp selects y
            // wherever x >= 0, including -0.0.
            case kOpAdd: FE_LANEWISE(x + y)
            case kOpSub: FE_LANEWISE(x - y)
            case kOpMul: FE_LANEWISE(x * y)
            case kOpMad: FE_LANEWISE(x * y + z)
            case kOpMin: FE_LANEWISE(x < y ? x : y)
            case kOpMax: FE_LANEWISE(x >= y ? x : y)
            case kOpSlt: FE_LANEWISE(x < y ? 1.0f : 0.0f)
            case kOpSge: FE_LANEWISE(x >= y ? 1.0f : 0.0f)
            case kOpAbs: FE_LANEWISE(std::fabs(x))
            case kOpFrc: FE_LANEWISE(x - std::floor(x))
            case kOpLrp: FE_LANEWISE(x * (y - z) + z)
            case kOpCmp: FE_LANEWISE(x >= 0.0f ? y : z)
#undef FE_LANEWISE
#define FE_SCALAR(expr)                                      \
    for (uint32_t l = 0; l < kLanes; ++l) {                  \
        const float x = pa->c[3][l];                         \
        const float y = pb->c[3][l];                         \
        (void)y;                                             \
        const float v = (expr);                              \
        for (int k = 0; k < 4; ++k) r.c[k][l] = v;           \
    }                                                        \
    break;
            // Scalar instructions read the last component of their swizzled
            // source: the replicated one under a replicate swizzle.
            case kOpRcp: FE_SCALAR(1.0f / x)
            case kOpRsq: FE_SCALAR(1.0f / std::sqrt(std::fabs(x)))
            case kOpExp: FE_SCALAR(std::exp2(x))
            case kOpLog: FE_SCALAR(x == 0.0f ? -INFINITY : std::log2(std::fabs(x)))
            case kOpPow: FE_SCALAR(std::pow(std::fabs(x), y))
#undef FE_SCALAR
            case kOpDp3:
            // The dot product is copied to all four components of the result.
            case kOpDp4:
                for (uint32_t l = 0; l < kLanes; ++l) {
                    const float v = Dot(*pa, *pb, in.opcode == kOpDp3 ? 3 : 4, l);
                    for (int k = 0; k < 4; ++k) r.c[k][l] = v;
                }
                break;
            // Takes the dot of the x and y components of the first two sources and adds the x
            // component of the third.
            case kOpDp2Add:
                for (uint32_t l = 0; l < kLanes; ++l) {
                    const float v = pa->c[0][l] * pb->c[0][l] + pa->c[1][l] * pb->c[1][l] + sc->c[0][l];
                    for (int k = 0; k < 4; ++k) r.c[k][l] = v;
                }
                break;
            // Computes the cross product of xyz; w is set to 0, but the mask is cut to xyz before
            // the write, so the destination's w is never changed.
            case kOpCrs:
                for (uint32_t l = 0; l < kLanes; ++l) {
                    r.c[0][l] = pa->c[1][l] * pb->c[2][l] - pa->c[2][l] * pb->c[1][l];
                    r.c[1][l] = pa->c[2][l] * pb->c[0][l] - pa->c[0][l] * pb->c[2][l];
                    r.c[2][l] = pa->c[0][l] * pb->c[1][l] - pa->c[1][l] * pb->c[0][l];
                    r.c[3][l] = 0.0f;
                }
                break;
            // Scales all four components, w included, by the reciprocal length of xyz; a zero
            // length yields infinities or NaN.
            case kOpNrm:
                for (uint32_t l = 0; l < kLanes; ++l) {
                    const float f = 1.0f / std::sqrt(Dot(*pa, *pa, 3, l));
                    for (int k = 0; k < 4; ++k) r.c[k][l] = pa->c[k][l] * f;
                }
                break;
            // For m4x3 with c10: r.x = dot4(src0, c10), r.y with c11, r.z with c12, and r.w = 0.
            // m3x3 uses three-component dots.
            case kOpM4x4:
            case kOpM4x3:
            case kOpM3x3: {
                const uint32_t rows = in.opcode == kOpM4x4 ? 4 : 3;
                const uint32_t width = in.opcode == kOpM3x3 ? 3 : 4;
                Fetch(in.src[0], 0, &a);
                for (uint32_t row = 0; row < rows; ++row) {
                    Fetch(in.src[1], row, &b);
                    for (uint32_t l = 0; l < kLanes; ++l) r.c[row][l] = Dot(a, b, width, l);
                }
                for (uint32_t row = rows; row < 4; ++row)
                    for (uint32_t l = 0; l < kLanes; ++l) r.c[row][l] = 0.0f;
                break;
            }
            case kOpTex:
            case kOpTexLdl: {
                uint32_t sampler;
                SampleKind kind = kSampleImplicit;
                if (pa != &a) a = *pa;  // the coordinate may be changed below
                // Shader model 1 tex takes its sampler from the destination texture register
                // number and its coordinate from that t# input, replacing the fetched source.
                if (m_program->major == 1) {  // tex t#
                    sampler = in.dst.index - kInputTexture0;
                    a = m_input[in.dst.index];
                } else {
                    // From shader model 2 on, src1 names the sampler. texldl samples with a level
                    // of detail and the bias control with a bias; the project control divides xyz
                    // by w in place and leaves w as it is.
                    sampler = in.src[1].index;
                    if (in.opcode == kOpTexLdl) kind = kSampleLod;
                    else if (in.control == (kTexLdBias >> kControlShift)) kind = kSampleBias;
                    else if (in.control == (kTexLdProject >> kControlShift))
                        for (uint32_t l = 0; l < kLanes; ++l) {
                            const float w = a.c[3][l];
                            for (int k = 0; k < 3; ++k) a.c[k][l] /= w;
                        }
                }
                // Cleared so that with no sampler bound the result is zero.
                std::memset(&r, 0, sizeof(r));
                if (m_sampler) m_sampler->Sample(sampler, a, kind, active, &r);
                break;
            }
            // An active lane is killed when any masked x, y or z component is negative. The lane
            // stays in active and keeps executing, and a non-register file kills nothing.
            case kOpTexKill: {
                const LaneVec* t = File(in.dst.file, in.dst.index);
                for (uint32_t l = 0; t && l < kLanes; ++l) {
                    bool kill = false;
                    for (int k = 0; k < 3; ++k) kill |= (in.dst.mask >> k & 1) && t->c[k][l] < 0.0f;
                    if (kill && LaneOn(active, l)) killed |= 1u << l;
                }
                write = false;
                break;
            }
            // A static if tests a bool constant, the same for all lanes. When it is false, control
            // jumps to its else or endif, and past an else so that the else body runs.
            case kOpIf:
                write = false;
                if (!m_const.b[in.src[0].index]) {
                    next = in.jump;  // its else or endif
                    if (code[next].opcode == kOpElse) ++next;
                }
                break;
            // Compares the x components of the two sources per lane. With active 0b1111 and cond
            // 0b0011, the frame is {1111, 0011}, the branch runs on 0011, and the else runs on
            // 1100.
            case kOpIfC: {
                write = false;
                uint32_t cond = 0;
                for (uint32_t l = 0; l < kLanes; ++l)
                    if (Compare(in.control, pa->c[0][l], pb->c[0][l])) cond |= 1u << l;
                ifs[ifDepth++] = {active, cond & active};
                active &= cond;
                if (!active) next = in.jump;  // the else takes the other lanes, or the endif restores them
                break;
            }
            case kOpElse:
                write = false;
                if (!in.perLane) {
                    // A static else is reached only after the true branch has run, so it jumps
                    // over its own body.
                    next = in.jump;  // the if's lanes ran the first branch
                } else {
                    const IfFrame& f = ifs[ifDepth - 1];
                    active = f.saved & ~f.cond;
                    if (!active) next = in.jump;
                }
                break;
            case kOpEndIf:
                write = false;
                // Only per-lane endifs pop a frame; static ifs push none.
                if (in.perLane) active = ifs[--ifDepth].saved;
                break;
            // The count comes from the constant's x component, clamped to 0..255; loop also sets
            // aL from y and steps by z. A zero count skips past the matching end, and the saved aL
            // lets nested loops restore the outer counter.
            case kOpRep:
            case kOpLoop: {
                write = false;
                const int32_t* counts = m_const.i[in.src[in.opcode == kOpLoop ? 1 : 0].index];
                const uint32_t n = counts[0] < 0 ? 0u : static_cast<uint32_t>(counts[0]) > kMaxLoopCount ? kMaxLoopCount : static_cast<uint32_t>(counts[0]);
                if (n == 0) {
                    next = in.jump + 1;
                    break;
                }
                loops[loopDepth++] = {n, m_loop, counts[2]};
                if (in.opcode == kOpLoop) m_loop = counts[1];
                break;
            }
            case kOpEndRep:
            case kOpEndLoop: {
                write = false;
                LoopFrame& f = loops[loopDepth - 1];
                // With count 3, start 0 and step 2, the body sees aL = 0, 2 and 4, then aL returns
                // to its saved value. jump + 1 resumes at the first body instruction.
                if (--f.remaining > 0) {
                    if (in.opcode == kOpEndLoop) m_loop += f.step;
                    next = in.jump + 1;
                } else {
                    m_loop = f.savedLoop;
                    --loopDepth;
                }
                break;
            }
            default: write = false; break;
        }
        // Nothing is written while no lane is active. mova stores integers straight into the
        // address register, and crs is limited to xyz.
        if (write && active) {
            if (in.opcode == kOpMova) {
                for (int k = 0; k < 4; ++k)
                    if (in.dst.mask >> k & 1)
                        for (uint32_t l = 0; l < kLanes; ++l)
                            if (LaneOn(active, l)) m_address[k][l] = static_cast<int32_t>(r.c[k][l]);
            } else {
                DestOperand d = in.dst;
                if (in.opcode == kOpCrs) d.mask &= 7;
                Write(d, r, active);
            }
        }
        pc = next;
    }
    // ps_1_1 leaves its colour in r0.
    if (m_program->pixel && m_program->major == 1) m_output[kOutTarget0] = m_temp[0];
    return killed;
}

}  // namespace platform::gpu::soft
