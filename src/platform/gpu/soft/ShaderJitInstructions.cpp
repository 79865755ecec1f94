// The compiled shader's instructions (JitEmitter, ShaderJitEmitter.h):
// registers and operands, lane masks, each instruction's translation,
// and flow control, with per-lane ifs.
#include "platform/gpu/soft/ShaderJitEmitter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include <llvm/IR/IntrinsicsX86.h>

namespace platform::gpu::soft::jit {

// The stack slots of a temporary, input or output register, made on
// first use and loaded as Run would find the register.
JitEmitter::Reg& JitEmitter::Register(uint8_t file, uint16_t index) {
    // The key packs the file into the upper 16 bits and the index into the lower 16: file 2, index
    // 5 gives 0x20005. Write builds m_written's keys the same way, so the two sets of keys agree.
    const uint32_t key = static_cast<uint32_t>(file) << 16 | index;
    auto it = m_regs.find(key);
    if (it != m_regs.end()) return it->second;
    // Registers are of the whole width, whatever stretch asks first.
    const uint32_t inHalf = m_half;
    const bool narrowed = m_vf != m_vfWide;
    if (narrowed) Widen();
    Reg r;
    for (int k = 0; k < 4; ++k) {
        llvm::Value* init = llvm::Constant::getNullValue(m_vf);
        // The register's place in memory is index times kRegisterBytes plus the component's
        // offset. Temporaries also get this address, but none of the branches below loads from it
        // for them, so they start at zero.
        llvm::Value* at = BytePtr(m_entryB, file == kFileInput ? m_input : m_output, index * kRegisterBytes + k * kComponentBytes);
        // In the run form, interpolated inputs below kInputPosition are computed rather than read
        // from memory.
        if (file == kFileInput && m_run && index < kInputPosition) {
            init = Interpolated(index, k);
        } else if (file == kFileInput && m_run && index == kInputPosition) {
            // Only x and y of the position come from the pixel's place; z and w keep the zero
            // start.
            init = k < 2 ? PixelPosition(k) : init;
        } else if (file == kFileInput && m_run && index == kInputFace) {
            init = FaceSign();
        } else if (file == kFileInput && m_p.pixel) {
            // The pixel stage stores each interpolated input as two
            // halves of four lanes; reading it back in the same halves
            // lets the loads take the stored values straight from the
            // stores (a load spanning two stores waits for both to reach
            // the cache). Volatile keeps the halves from being merged.
            auto* half = llvm::FixedVectorType::get(m_f32, kLanes / 2);
            llvm::LoadInst* low = m_entryB.CreateAlignedLoad(half, at, llvm::Align(4));
            llvm::LoadInst* high = m_entryB.CreateAlignedLoad(half, BytePtr(m_entryB, at, kComponentBytes / 2), llvm::Align(4));
            low->setVolatile(true);
            high->setVolatile(true);
            llvm::Value* halves[2];
            halves[0] = halves[1] = m_entryB.CreateShuffleVector(low, high, {0, 1, 2, 3, 4, 5, 6, 7});
            init = Join(m_entryB, halves);
        } else if (file == kFileInput || (file == kFileOutput && !(m_p.outputsWritten >> index & 1))) {
            // In memory a register holds one batch: each batch starts
            // with it.
            llvm::Value* halves[2];
            // One eight-lane load is given as both halves.
            halves[0] = halves[1] = m_entryB.CreateAlignedLoad(m_vf8, at, llvm::Align(4));
            init = Join(m_entryB, halves);
        }
        // Start values are built with m_entryB rather than m_b, so they do not land in the block
        // the current instruction is emitting into.
        r.c[k] = EntryAlloca(m_vf, init);
    }
    // Returns to the narrower stretch the caller was in, using the half saved above.
    if (narrowed) Narrow(inHalf);
    return m_regs.emplace(key, r).first->second;
}

// The lanes of a bit mask as i1 lanes (8, or 16 for two batches).
llvm::Value* JitEmitter::LaneMask(llvm::Value* bits) {
    // Lane l tests bit l: bits 0b101 make lanes 0 and 2 true and the rest false.
    std::vector<llvm::Constant*> lanes;
    for (uint32_t l = 0; l < Lanes(); ++l) lanes.push_back(m_b.getInt32(1u << l));
    llvm::Value* v = m_b.CreateAnd(Splat(bits), llvm::ConstantVector::get(lanes));
    return m_b.CreateICmpNE(v, llvm::Constant::getNullValue(m_vi));
}

// The bits of i1 lanes. Below AVX-512 (no mask registers) a bitcast
// of lanes from a 32-bit compare goes through words and bytes; the
// lanes' sign bits, gathered eight at a time, are one instruction.
llvm::Value* JitEmitter::MaskBits(llvm::Value* lanes) {
    const uint32_t count = llvm::cast<llvm::FixedVectorType>(lanes->getType())->getNumElements();
    // Outside the movmsk path (no AVX2, mask registers present, or a lane count that is not a
    // multiple of kLanes), the i1 lanes are bitcast to one integer and zero-extended to 32 bits.
    if (!m_hasAvx2 || m_hasMaskedStores || count % kLanes)
        return m_b.CreateZExt(m_b.CreateBitCast(lanes, llvm::Type::getIntNTy(m_c, count)), m_i32);
    auto* words = llvm::FixedVectorType::get(m_f32, count);
    // Sign-extending makes a true lane all ones, so its sign bit is set. Viewing the lanes as
    // floats lets movmsk_ps gather those sign bits.
    llvm::Value* signs = m_b.CreateBitCast(m_b.CreateSExt(lanes, llvm::FixedVectorType::get(m_i32, count)), words);
    llvm::Value* bits = nullptr;
    for (uint32_t h = 0; h < count / kLanes; ++h) {
        std::vector<int> part;
        for (uint32_t l = 0; l < kLanes; ++l) part.push_back(static_cast<int>(h * kLanes + l));
        // With 16 lanes, h = 1 takes lanes 8 to 15 and shifts their eight bits up by 8, so bit l
        // still stands for lane l.
        llvm::Value* eight = m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx_movmsk_ps_256, {},
                                                 {count == kLanes ? signs : m_b.CreateShuffleVector(signs, part)});
        if (h) eight = m_b.CreateShl(eight, kLanes * h);
        bits = bits ? m_b.CreateOr(bits, eight) : eight;
    }
    return bits;
}

// A load of the constants, which nothing writes while the function
// runs: marked so, the optimiser may take it, and what is computed from
// constants alone, out of the run's loop (the target's stores could
// otherwise alias it).
llvm::Value* JitEmitter::LoadConst(llvm::Type* type, llvm::Value* at) {
    llvm::LoadInst* load = m_b.CreateLoad(type, at);
    load->setMetadata(llvm::LLVMContext::MD_invariant_load, llvm::MDNode::get(m_c, {}));
    return load;
}

llvm::Value* JitEmitter::ConstFloatPtr(uint32_t row, uint32_t component) {
    // Each row holds four floats: row 3, component 2 lies at the start of f plus (3*4+2)*4 = 56
    // bytes.
    return BytePtr(m_b, m_consts, offsetof(ShaderConstants, f) + (row * 4 + component) * sizeof(float));
}

// A source with its swizzle and modifier; rowOffset picks the matrix
// macros' following rows.
JitEmitter::Vec4 JitEmitter::Fetch(const SourceOperand& s, uint32_t rowOffset) {
    Vec4 out;
    switch (s.file) {
        case kFileConst:
            if (s.relative) {
                // The loop counter is one value for every lane; an address register holds one
                // value per lane.
                llvm::Value* base = s.relFile == kFileLoop ? Splat(m_b.CreateLoad(m_i32, m_loop))
                                                           : m_b.CreateLoad(m_vi, m_address[s.relComponent & 3]);
                auto* v64 = llvm::FixedVectorType::get(m_b.getInt64Ty(), Lanes());
                // Base and index are added in 64 bits, so they cannot wrap. A negative base,
                // compared unsigned, lies past the limit: base -3 with index 1 gives -2, which is
                // outside for that lane.
                llvm::Value* row = m_b.CreateAdd(m_b.CreateSExt(base, v64),
                                                 llvm::ConstantInt::get(v64, static_cast<uint64_t>(s.index) + rowOffset));
                llvm::Value* inside = m_b.CreateICmpULT(row, llvm::ConstantInt::get(v64, kMaxFloatConstants));
                // Lanes outside the limit use row 0, so each address stays within f; the masked
                // gather then gives those lanes 0.
                llvm::Value* row32 = m_b.CreateSelect(inside, m_b.CreateTrunc(row, m_vi), llvm::Constant::getNullValue(m_vi));
                llvm::Value* fbase = BytePtr(m_b, m_consts, offsetof(ShaderConstants, f));
                for (int k = 0; k < 4; ++k) {
                    // Float index row*4 plus the swizzled component, counted from the start of f.
                    llvm::Value* idx = m_b.CreateAdd(m_b.CreateShl(row32, 2), llvm::ConstantInt::get(m_vi, s.swizzle[k]));
                    llvm::Value* ptrs = m_b.CreateGEP(m_f32, fbase, idx);
                    out[k] = m_b.CreateMaskedGather(m_vf, ptrs, llvm::Align(4), inside, SplatF(0.0f));
                }
            } else {
                // A fixed row past kMaxFloatConstants reads as zero, and no load is emitted for
                // it.
                const uint32_t row = s.index + rowOffset;
                for (int k = 0; k < 4; ++k)
                    out[k] = row < kMaxFloatConstants ? Splat(LoadConst(m_f32, ConstFloatPtr(row, s.swizzle[k])))
                                                      : SplatF(0.0f);
            }
            break;
        case kFileConstInt:
            for (int k = 0; k < 4; ++k) {
                // Integer constants are four per row and are converted to float for the
                // arithmetic.
                llvm::Value* p = BytePtr(m_b, m_consts, offsetof(ShaderConstants, i) + (s.index * 4 + s.swizzle[k]) * 4);
                out[k] = Splat(m_b.CreateSIToFP(LoadConst(m_i32, p), m_f32));
            }
            break;
        case kFileConstBool: {
            llvm::Value* b = LoadConst(m_i8, BytePtr(m_b, m_consts, offsetof(ShaderConstants, b) + s.index));
            // A boolean constant reads as 1.0 when its byte is nonzero and 0.0 otherwise, in every
            // component.
            llvm::Value* v = m_b.CreateSelect(m_b.CreateICmpNE(b, m_b.getInt8(0)), llvm::ConstantFP::get(m_f32, 1.0),
                                              llvm::ConstantFP::get(m_f32, 0.0));
            for (int k = 0; k < 4; ++k) out[k] = Splat(v);
            break;
        }
        case kFileAddress:
            for (int k = 0; k < 4; ++k) out[k] = m_b.CreateSIToFP(m_b.CreateLoad(m_vi, m_address[s.swizzle[k] & 3]), m_vf);
            break;
        case kFileLoop: {
            llvm::Value* v = Splat(m_b.CreateSIToFP(m_b.CreateLoad(m_i32, m_loop), m_f32));
            for (int k = 0; k < 4; ++k) out[k] = v;
            break;
        }
        default:
            // Files with no register read as zero in every component.
            if (!HasRegister(s.file)) {
                for (int k = 0; k < 4; ++k) out[k] = SplatF(0.0f);
                break;
            }
            for (int k = 0; k < 4; ++k) out[k] = m_b.CreateLoad(m_vf, Register(s.file, s.index).c[s.swizzle[k] & 3]);
    }
    if (s.modifier == kModNone) return out;
    for (auto& v : out) {
        // Abs is applied before negate, so kModAbsNegate gives -|x|.
        if (s.modifier == kModAbs || s.modifier == kModAbsNegate) v = Unary(llvm::Intrinsic::fabs, v);
        if (s.modifier == kModNegate || s.modifier == kModAbsNegate) v = m_b.CreateFNeg(v);
    }
    return out;
}

void JitEmitter::Write(const DestOperand& d, const Vec4& value) {
    // The mask of active lanes, which decides which lanes a merging write changes.
    llvm::Value* lanes = LaneMask(m_b.CreateLoad(m_i32, m_active));
    if (d.file == kFileAddress) {
        // mov into a0 (vs_1_1) truncates toward negative infinity.
        for (int k = 0; k < 4; ++k)
            if (d.mask >> k & 1) {
                llvm::Value* v = m_b.CreateFPToSI(Unary(llvm::Intrinsic::floor, value[k]), m_vi);
                llvm::Value* old = m_b.CreateLoad(m_vi, m_address[k]);
                m_b.CreateStore(m_b.CreateSelect(lanes, v, old), m_address[k]);
            }
        return;
    }
    // Writes to files that have no register are dropped.
    if (!HasRegister(d.file)) return;
    Reg& r = Register(d.file, d.index);
    // The same key that Register uses, recorded in m_written.
    m_written.insert(static_cast<uint32_t>(d.file) << 16 | d.index);
    // In the run form the lanes of quads that do not run are never
    // merged or written back, and no lane reads another quad's: outside
    // a per-lane if, a write may fill every lane.
    // Under a per-lane if, a temporary is written in every lane too:
    // the part of the if puts back what its other lanes held where it
    // ends (EndPart).
    const bool underIf = std::any_of(m_frames.begin(), m_frames.end(), [](const Frame& f) { return f.perLane; });
    // Under a per-lane if, only temporaries of major version 2 or later are written in every lane,
    // since StartPart and EndPart keep and restore only those. Other writes merge with the active
    // mask. Outside such an if, the run form fills every lane and the batch form merges.
    const bool everyLane = underIf ? d.file == kFileTemp && m_p.major >= 2 : m_run;
    for (int k = 0; k < 4; ++k) {
        if (!(d.mask >> k & 1)) continue;
        llvm::Value* v = value[k];
        // Both clamps are ordered compares, so a NaN passes through both selects unchanged and is
        // caught by the unordered test that follows.
        if (d.saturate) {
            v = m_b.CreateSelect(m_b.CreateFCmpOLT(v, SplatF(0.0f)), SplatF(0.0f),
                                 m_b.CreateSelect(m_b.CreateFCmpOGT(v, SplatF(1.0f)), SplatF(1.0f), v));
            v = m_b.CreateSelect(m_b.CreateFCmpUNO(v, v), SplatF(0.0f), v);  // NaN becomes 0
        }
        // Inactive lanes keep the value the register held before.
        if (!everyLane) v = m_b.CreateSelect(lanes, v, m_b.CreateLoad(m_vf, r.c[k]));
        m_b.CreateStore(v, r.c[k]);
    }
}

// Inside a per-lane if and no loop, whether only the part in hand (its
// then or its else) reads temporary index: the lanes not taking the
// part never read what a write there leaves in them, which need not be
// put back. (Fetches give every lane an address inside the texture,
// whatever its coordinate.)
bool JitEmitter::ReadOnlyInPart(uint16_t index) const {
    const Frame* part = nullptr;
    for (const Frame& f : m_frames) {
        if (!f.perLane && f.opcode != kOpIf) return false;  // a loop
        if (f.perLane) part = &f;
    }
    // With no per-lane frame, or below major version 2, the answer is no.
    if (!part || m_p.major < 2) return false;
    auto it = m_tempReaders.find(index);
    // A temporary that nothing reads needs no value kept.
    if (it == m_tempReaders.end()) return true;
    // Each instruction reading it must lie in [partBegin, partEnd).
    return std::all_of(it->second.begin(), it->second.end(),
                       [&](uint32_t pc) { return pc >= part->partBegin && pc < part->partEnd; });
}

// Where a part of a per-lane if (the innermost frame) starts: keeps
// the components of temporaries that it writes, for EndPart.
void JitEmitter::StartPart(const std::vector<ShaderInstruction>& code) {
    Frame& f = m_frames.back();
    // Cleared so that the else part does not restore the values kept for the then part.
    f.kept.clear();
    // Below major version 2 nothing is kept; Write then merges every write with the active mask
    // instead.
    if (m_p.major < 2) return;
    std::unordered_set<uint32_t> seen;
    for (uint32_t pc = f.partBegin; pc < f.partEnd; ++pc) {
        const ShaderInstruction& in = code[pc];
        // Texkill is skipped because its destination is read, not written; flow instructions and
        // nops write nothing.
        if (in.dst.file != kFileTemp || IsFlow(in.opcode) || in.opcode == kOpNop || in.opcode == kOpTexKill) continue;
        if (ReadOnlyInPart(in.dst.index)) continue;
        Reg& r = Register(kFileTemp, in.dst.index);
        for (uint32_t k = 0; k < 4; ++k)
            if (in.dst.mask >> k & 1 && seen.insert(in.dst.index * 4u + k).second)
                f.kept.push_back({in.dst.index * 4u + k, m_b.CreateLoad(m_vf, r.c[k])});
    }
}

// Where the part ends: the lanes not taking it get back the kept values.
void JitEmitter::EndPart(const Frame& f) {
    if (f.kept.empty()) return;
    // Lanes that take the part keep what it wrote; the other lanes get back the kept value.
    llvm::Value* lanes = LaneMask(f.partLanes);
    for (const auto& [key, old] : f.kept) {
        llvm::AllocaInst* slot = Register(kFileTemp, static_cast<uint16_t>(key / 4)).c[key % 4];
        m_b.CreateStore(m_b.CreateSelect(lanes, m_b.CreateLoad(m_vf, slot), old), slot);
    }
}

// Unlike the flow test in Instruction, this one includes kOpIfC.
bool JitEmitter::IsFlow(uint16_t op) {
    return op == kOpIf || op == kOpIfC || op == kOpElse || op == kOpEndIf || op == kOpRep || op == kOpLoop ||
           op == kOpEndRep || op == kOpEndLoop;
}

// The instructions reading each temporary (for ReadOnlyInPart).
void JitEmitter::NoteTempReaders(const std::vector<ShaderInstruction>& code) {
    for (uint32_t pc = 0; pc < code.size(); ++pc) {
        const ShaderInstruction& in = code[pc];
        const bool matrix = in.opcode == kOpM4x4 || in.opcode == kOpM4x3 || in.opcode == kOpM3x3;
        // At most three sources are looked at.
        for (uint32_t n = 0; n < in.srcCount && n < 3; ++n) {
            const SourceOperand& s = in.src[n];
            if (s.file != kFileTemp) continue;
            // A matrix's second source names its first row, and four rows are noted for every
            // matrix form: with r2 as the matrix, r2 to r5 are noted even for m3x3.
            const uint32_t rows = matrix && n == 1 ? 4 : 1;
            for (uint32_t row = 0; row < rows; ++row) m_tempReaders[static_cast<uint16_t>(s.index + row)].push_back(pc);
        }
        // Texkill reads the register it names as its destination.
        if (in.opcode == kOpTexKill && in.dst.file == kFileTemp) m_tempReaders[in.dst.index].push_back(pc);
    }
}

llvm::Value* JitEmitter::Dot(const Vec4& a, const Vec4& b, int n) {
    // Products are summed left to right with no fusing: n = 3 gives (a0*b0 + a1*b1) + a2*b2.
    llvm::Value* s = m_b.CreateFMul(a[0], b[0]);
    for (int k = 1; k < n; ++k) s = m_b.CreateFAdd(s, m_b.CreateFMul(a[k], b[k]));
    return s;
}

llvm::Value* JitEmitter::LoadIntConst(uint16_t index, uint32_t component) {
    return LoadConst(m_i32, BytePtr(m_b, m_consts, offsetof(ShaderConstants, i) + (index * 4 + component) * 4));
}

// Emits instruction pc into m_b's current block. Returns false only for an unknown comparison, or
// for an else or endif with no open frame; opcodes it ignores return true.
bool JitEmitter::Instruction(const std::vector<ShaderInstruction>& code, uint32_t pc) {
    const ShaderInstruction& in = code[pc];
    const bool matrix = in.opcode == kOpM4x4 || in.opcode == kOpM4x3 || in.opcode == kOpM3x3;
    Vec4 a{}, b{}, c{};
    // kOpIfC is left out here, so its two sources are fetched before it compares them.
    const bool flow = in.opcode == kOpIf || in.opcode == kOpElse || in.opcode == kOpEndIf || in.opcode == kOpRep ||
                      in.opcode == kOpLoop || in.opcode == kOpEndRep || in.opcode == kOpEndLoop;
    if (!flow) {
        // Matrix sources are fetched row by row in their own case instead.
        if (in.srcCount > 0 && !matrix) a = Fetch(in.src[0], 0);
        if (in.srcCount > 1 && !matrix) b = Fetch(in.src[1], 0);
        if (in.srcCount > 2) c = Fetch(in.src[2], 0);
    }
    // A source counts when it is not relatively addressed and is an input below kInputPosition, a
    // float constant, or a temporary marked in m_fromInputs.
    auto fromInputs = [&](const SourceOperand& s) {
        if (s.relative) return false;
        if (s.file == kFileInput) return s.index < kInputPosition;
        if (s.file == kFileConst) return true;
        // Only temporaries below 64 fit in the 64-bit mark.
        return s.file == kFileTemp && s.index < 64 && (m_fromInputs >> s.index & 1) != 0;
    };
    // Set afresh for each instruction from its first source alone.
    m_coordFromInputs = m_p.major >= 2 && in.srcCount > 0 && fromInputs(in.src[0]);
    if (!flow && in.dst.file == kFileTemp && in.dst.index < 64) {
        // Only mov, add, sub, mul and mad can keep the mark, and only when every source counts.
        // "mul r0, v0, c1" marks r0; any other write to r0, such as rcp, clears the mark.
        bool derived = in.opcode == kOpMov || in.opcode == kOpAdd || in.opcode == kOpSub || in.opcode == kOpMul ||
                       in.opcode == kOpMad;
        for (uint32_t n = 0; n < in.srcCount && n < 3; ++n) derived = derived && fromInputs(in.src[n]);
        if (derived)
            m_fromInputs |= uint64_t{1} << in.dst.index;
        else
            m_fromInputs &= ~(uint64_t{1} << in.dst.index);
    }
    Vec4 r{};
    auto lanewise = [&](auto op) {
        for (int k = 0; k < 4; ++k) r[k] = op(a[k], b[k], c[k]);
    };
    // Scalar instructions take component 3 of each swizzled source, and the result fills all four
    // components.
    auto scalar = [&](auto op) { r = All(op(a[3], b[3])); };
    llvm::Value* zero = SplatF(0.0f);
    llvm::Value* one = SplatF(1.0f);
    switch (in.opcode) {
        case kOpNop: return true;
        case kOpMov: r = a; break;
        case kOpMova: {
            for (int k = 0; k < 4; ++k) {
                if (!(in.dst.mask >> k & 1)) continue;
                // Rounds to nearest with halves going up: 1.5 gives 2 and -1.5 gives -1.
                llvm::Value* v = m_b.CreateFPToSI(Unary(llvm::Intrinsic::floor, m_b.CreateFAdd(a[k], SplatF(0.5f))), m_vi);
                llvm::Value* lanes = LaneMask(m_b.CreateLoad(m_i32, m_active));
                m_b.CreateStore(m_b.CreateSelect(lanes, v, m_b.CreateLoad(m_vi, m_address[k])), m_address[k]);
            }
            // Returns without reaching Write, because only the address register is changed.
            return true;
        }
        case kOpAdd: lanewise([&](auto x, auto y, auto) { return m_b.CreateFAdd(x, y); }); break;
        case kOpSub: lanewise([&](auto x, auto y, auto) { return m_b.CreateFSub(x, y); }); break;
        case kOpMul: lanewise([&](auto x, auto y, auto) { return m_b.CreateFMul(x, y); }); break;
        case kOpMad: lanewise([&](auto x, auto y, auto z) { return m_b.CreateFAdd(m_b.CreateFMul(x, y), z); }); break;
        // When x < y fails, including when either value is NaN, the result is y.
        case kOpMin: lanewise([&](auto x, auto y, auto) { return m_b.CreateSelect(m_b.CreateFCmpOLT(x, y), x, y); }); break;
        // As with min, a NaN makes the result y.
        case kOpMax: lanewise([&](auto x, auto y, auto) { return m_b.CreateSelect(m_b.CreateFCmpOGE(x, y), x, y); }); break;
        case kOpSlt: lanewise([&](auto x, auto y, auto) { return m_b.CreateSelect(m_b.CreateFCmpOLT(x, y), one, zero); }); break;
        case kOpSge: lanewise([&](auto x, auto y, auto) { return m_b.CreateSelect(m_b.CreateFCmpOGE(x, y), one, zero); }); break;
        case kOpAbs: lanewise([&](auto x, auto, auto) { return Unary(llvm::Intrinsic::fabs, x); }); break;
        case kOpFrc: lanewise([&](auto x, auto, auto) { return m_b.CreateFSub(x, Unary(llvm::Intrinsic::floor, x)); }); break;
        // x*(y - z) + z: x = 0.25, y = 4, z = 0 gives 1.
        case kOpLrp: lanewise([&](auto x, auto y, auto z) { return m_b.CreateFAdd(m_b.CreateFMul(x, m_b.CreateFSub(y, z)), z); }); break;
        // x >= 0 picks y; a NaN in x picks z.
        case kOpCmp: lanewise([&](auto x, auto y, auto z) { return m_b.CreateSelect(m_b.CreateFCmpOGE(x, zero), y, z); }); break;
        // Scalar instructions read the last component of their swizzled source.
        case kOpRcp: scalar([&](auto x, auto) { return m_b.CreateFDiv(one, x); }); break;
        case kOpRsq:
            // The square root is taken of |x|, so a negative input does not give NaN.
            scalar([&](auto x, auto) { return m_b.CreateFDiv(one, Unary(llvm::Intrinsic::sqrt, Unary(llvm::Intrinsic::fabs, x))); });
            break;
        case kOpExp: scalar([&](auto x, auto) { return Unary(llvm::Intrinsic::exp2, x); }); break;
        case kOpLog:
            scalar([&](auto x, auto) {
                // Zero gives minus infinity; any other value gives log2|x|.
                return m_b.CreateSelect(m_b.CreateFCmpOEQ(x, zero), SplatF(-INFINITY),
                                        Unary(llvm::Intrinsic::log2, Unary(llvm::Intrinsic::fabs, x)));
            });
            break;
        case kOpPow:
            scalar([&](auto x, auto y) {
                // The base is |x|.
                return m_b.CreateBinaryIntrinsic(llvm::Intrinsic::pow, Unary(llvm::Intrinsic::fabs, x), y);
            });
            break;
        case kOpDp3: r = All(Dot(a, b, 3)); break;
        case kOpDp4: r = All(Dot(a, b, 4)); break;
        case kOpDp2Add: r = All(m_b.CreateFAdd(m_b.CreateFAdd(m_b.CreateFMul(a[0], b[0]), m_b.CreateFMul(a[1], b[1])), c[0])); break;
        case kOpCrs:
            r[0] = m_b.CreateFSub(m_b.CreateFMul(a[1], b[2]), m_b.CreateFMul(a[2], b[1]));
            r[1] = m_b.CreateFSub(m_b.CreateFMul(a[2], b[0]), m_b.CreateFMul(a[0], b[2]));
            r[2] = m_b.CreateFSub(m_b.CreateFMul(a[0], b[1]), m_b.CreateFMul(a[1], b[0]));
            // w is set to zero here, but the mask cut below keeps crs from writing it.
            r[3] = zero;
            break;
        case kOpNrm: {
            // All four components are scaled by one over the length of xyz, w included.
            llvm::Value* f = m_b.CreateFDiv(one, Unary(llvm::Intrinsic::sqrt, Dot(a, a, 3)));
            for (int k = 0; k < 4; ++k) r[k] = m_b.CreateFMul(a[k], f);
            break;
        }
        case kOpM4x4:
        case kOpM4x3:
        case kOpM3x3: {
            const uint32_t rows = in.opcode == kOpM4x4 ? 4 : 3;
            // m4x4 computes four dot products of four components, m4x3 three of four, and m3x3
            // three of three; the rows not computed are zero.
            const int width = in.opcode == kOpM3x3 ? 3 : 4;
            a = Fetch(in.src[0], 0);
            // Row row of the matrix is the row-th register or constant after the one the source
            // names.
            for (uint32_t row = 0; row < rows; ++row) r[row] = Dot(a, Fetch(in.src[1], row), width);
            for (uint32_t row = rows; row < 4; ++row) r[row] = zero;
            break;
        }
        case kOpTex:
        case kOpTexLdl: {
            uint32_t sampler;
            SampleKind kind = kSampleImplicit;
            if (m_p.major == 1) {  // tex t#
                // In 1.x pixel shaders the t register supplies both the coordinate and, through
                // its offset from kInputTexture0, the sampler.
                sampler = in.dst.index - kInputTexture0;
                Reg& t = Register(kFileInput, in.dst.index);
                for (int k = 0; k < 4; ++k) a[k] = m_b.CreateLoad(m_vf, t.c[k]);
            } else {
                sampler = in.src[1].index;
                if (in.opcode == kOpTexLdl) {
                    kind = kSampleLod;
                } else if (in.control == (kTexLdBias >> kControlShift)) {
                    kind = kSampleBias;
                } else if (in.control == (kTexLdProject >> kControlShift)) {
                    // A projected fetch divides x, y and z by w and leaves w unchanged.
                    for (int k = 0; k < 3; ++k) a[k] = m_b.CreateFDiv(a[k], a[3]);
                }
            }
            // Cleared before Sample, so whatever it holds afterwards comes from this fetch alone.
            m_lastTexels = nullptr;
            r = Sample(sampler, a, kind);
            if (m_texelCopy) m_copiedTexels = m_lastTexels, m_copiedAlpha = m_lastAlpha;
            break;
        }
        case kOpTexKill: {
            if (!HasRegister(in.dst.file)) return true;
            Reg& t = Register(in.dst.file, in.dst.index);
            llvm::Value* kill = nullptr;
            // Only x, y and z are tested, and only those in the write mask.
            for (int k = 0; k < 3; ++k) {
                if (!(in.dst.mask >> k & 1)) continue;
                llvm::Value* lt = m_b.CreateFCmpOLT(m_b.CreateLoad(m_vf, t.c[k]), zero);
                kill = kill ? m_b.CreateOr(kill, lt) : lt;
            }
            // With no component selected, the instruction has no effect.
            if (!kill) return true;
            // Only active lanes can be killed, and killed bits accumulate over the whole run of
            // the shader.
            llvm::Value* bits = m_b.CreateAnd(MaskBits(kill), m_b.CreateLoad(m_i32, m_active));
            m_b.CreateStore(m_b.CreateOr(m_b.CreateLoad(m_i32, m_killed), bits), m_killed);
            return true;
        }
        case kOpIf: {
            Frame f{in.opcode};
            f.endBlock = NewBlock("endif");
            // in.jump is the instruction pc of the matching else or endif.
            const bool hasElse = code[in.jump].opcode == kOpElse;
            f.elseBlock = hasElse ? NewBlock("else") : f.endBlock;
            llvm::BasicBlock* then = NewBlock("then");
            // A boolean constant is the same for every lane, so this if is a plain branch and the
            // active mask is left as it is.
            llvm::Value* b8 = LoadConst(m_i8, BytePtr(m_b, m_consts, offsetof(ShaderConstants, b) + in.src[0].index));
            m_b.CreateCondBr(m_b.CreateICmpNE(b8, m_b.getInt8(0)), then, f.elseBlock);
            StartBlock(then);
            m_frames.push_back(f);
            return true;
        }
        case kOpIfC: {
            Frame f{in.opcode};
            f.perLane = true;
            f.endBlock = NewBlock("endif");
            const bool hasElse = code[in.jump].opcode == kOpElse;
            f.elseBlock = hasElse ? NewBlock("else") : f.endBlock;
            llvm::Value* cmp = nullptr;
            // Only x of each source is compared. Not-equal is unordered, so a NaN counts as not
            // equal.
            switch (in.control) {
                case kCmpGt: cmp = m_b.CreateFCmpOGT(a[0], b[0]); break;
                case kCmpEq: cmp = m_b.CreateFCmpOEQ(a[0], b[0]); break;
                case kCmpGe: cmp = m_b.CreateFCmpOGE(a[0], b[0]); break;
                case kCmpLt: cmp = m_b.CreateFCmpOLT(a[0], b[0]); break;
                case kCmpNe: cmp = m_b.CreateFCmpUNE(a[0], b[0]); break;
                case kCmpLe: cmp = m_b.CreateFCmpOLE(a[0], b[0]); break;
                default: return false;
            }
            // The mask from before the if, which the else and the endif are computed from.
            f.saved = m_b.CreateLoad(m_i32, m_active);
            // Only lanes that were active can take the then part.
            f.cond = m_b.CreateAnd(MaskBits(cmp), f.saved);
            f.partBegin = pc + 1;
            f.partEnd = in.jump;
            f.partLanes = f.cond;
            m_b.CreateStore(f.cond, m_active);
            llvm::BasicBlock* then = NewBlock("then");
            // No lane takes the branch: on to the else (which takes the
            // other lanes) or the endif (which restores them).
            m_b.CreateCondBr(m_b.CreateICmpEQ(f.cond, m_b.getInt32(0)), f.elseBlock, then);
            StartBlock(then);
            m_frames.push_back(f);
            // Called after the push, because StartPart works on m_frames.back().
            StartPart(code);
            return true;
        }
        case kOpElse: {
            if (m_frames.empty()) return false;
            Frame& f = m_frames.back();
            // The then part is finished before its values are merged back.
            if (f.perLane) EndPart(f);
            // A uniform if jumps over the else body. A per-lane if falls into the else block,
            // since both parts may run.
            m_b.CreateBr(f.perLane ? f.elseBlock : f.endBlock);
            StartBlock(f.elseBlock);
            if (f.perLane) {
                f.partBegin = pc + 1;
                f.partEnd = in.jump;
                // saved 0b1111 with cond 0b0101 gives 0b1010.
                llvm::Value* other = m_b.CreateAnd(f.saved, m_b.CreateNot(f.cond));
                f.partLanes = other;
                m_b.CreateStore(other, m_active);
                llvm::BasicBlock* body = NewBlock("elsebody");
                m_b.CreateCondBr(m_b.CreateICmpEQ(other, m_b.getInt32(0)), f.endBlock, body);
                StartBlock(body);
                StartPart(code);
            }
            f.elseBlock = f.endBlock;
            return true;
        }
        case kOpEndIf: {
            if (m_frames.empty()) return false;
            // Copied before the pop, because the frame is still needed below.
            Frame f = m_frames.back();
            m_frames.pop_back();
            if (f.perLane) EndPart(f);
            m_b.CreateBr(f.endBlock);
            StartBlock(f.endBlock);
            // Every lane that was active before the if is active again.
            if (f.perLane) m_b.CreateStore(f.saved, m_active);
            return true;
        }
        case kOpRep:
        case kOpLoop: {
            Frame f{in.opcode};
            const uint16_t index = in.src[in.opcode == kOpLoop ? 1 : 0].index;
            llvm::Value* count = LoadIntConst(index, 0);
            // The count is clamped to [0, kMaxLoopIterations]: -5 gives 0.
            llvm::Value* n = m_b.CreateSelect(m_b.CreateICmpSLT(count, m_b.getInt32(0)), m_b.getInt32(0), count);
            n = m_b.CreateSelect(m_b.CreateICmpUGT(n, m_b.getInt32(kMaxLoopIterations)), m_b.getInt32(kMaxLoopIterations), n);
            f.remaining = Top().CreateAlloca(m_i32);
            m_b.CreateStore(n, f.remaining);
            // aL is saved so that it can be restored when the loop ends, which lets an enclosing
            // loop find its own value again.
            f.savedLoop = m_b.CreateLoad(m_i32, m_loop);
            // Component 2 of the integer constant is the step, and component 1 is the start.
            f.step = LoadIntConst(index, 2);
            f.endBlock = NewBlock("endloop");
            f.bodyBlock = NewBlock("loop");
            llvm::BasicBlock* start = NewBlock("loopstart");
            // A count of zero skips the body altogether.
            m_b.CreateCondBr(m_b.CreateICmpEQ(n, m_b.getInt32(0)), f.endBlock, start);
            StartBlock(start);
            if (in.opcode == kOpLoop) m_b.CreateStore(LoadIntConst(index, 1), m_loop);
            m_b.CreateBr(f.bodyBlock);
            StartBlock(f.bodyBlock);
            m_frames.push_back(f);
            return true;
        }
        case kOpEndRep:
        case kOpEndLoop: {
            if (m_frames.empty()) return false;
            Frame f = m_frames.back();
            m_frames.pop_back();
            // Counting down from n = 3, the test sees 2 and 1 and runs the body again, then sees 0
            // and stops, so the body runs three times.
            llvm::Value* left = m_b.CreateSub(m_b.CreateLoad(m_i32, f.remaining), m_b.getInt32(1));
            m_b.CreateStore(left, f.remaining);
            llvm::BasicBlock* again = NewBlock("again");
            llvm::BasicBlock* done = NewBlock("done");
            m_b.CreateCondBr(m_b.CreateICmpUGT(left, m_b.getInt32(0)), again, done);
            StartBlock(again);
            // aL moves by one step before each further pass.
            if (in.opcode == kOpEndLoop) m_b.CreateStore(m_b.CreateAdd(m_b.CreateLoad(m_i32, m_loop), f.step), m_loop);
            m_b.CreateBr(f.bodyBlock);
            StartBlock(done);
            // The loop counter from before the loop is put back.
            m_b.CreateStore(f.savedLoop, m_loop);
            m_b.CreateBr(f.endBlock);
            StartBlock(f.endBlock);
            return true;
        }
        // Opcodes not listed here emit nothing.
        default: return true;
    }
    DestOperand d = in.dst;
    // crs writes x, y and z only.
    if (in.opcode == kOpCrs) d.mask &= 7;
    Write(d, r);
    return true;
}

}  // namespace platform::gpu::soft::jit
