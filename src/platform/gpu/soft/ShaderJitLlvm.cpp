// The shader compiler's LLVM half, built as a module of its own that the
// platform library loads when it first compiles a shader: programs that
// never compile one never load LLVM. Its entry points take and give plain
// pointers; the cache and the shared handles stay in ShaderJit.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/IntrinsicsX86.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/SubtargetFeature.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SmallVectorMemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/Scalar/SROA.h>

#include "platform/gpu/Device.h"
#include "platform/gpu/shader/ShaderTokens.h"
#include "platform/gpu/soft/Rasterizer.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "platform/gpu/soft/SoftIsa.h"
#include "platform/gpu/soft/TextureSampler.h"

namespace platform::gpu::soft {


namespace {

using namespace platform::gpu::shader;

// Fetches that go through the sampler call back here.
extern "C" void FeJitSampleThunk(ShaderSampler* sampler, uint32_t index, const LaneVec* coord, uint32_t kind,
                                 uint32_t active, LaneVec* out) {
    if (sampler) sampler->Sample(index, *coord, static_cast<SampleKind>(kind), active, out);
}

// The sanitizer builds' allocator makes LLVM's work several times slower:
// there functions only have their registers promoted and are translated
// quickly, which only their speed shows.
#if FE_SANITIZE || FE_TSAN
constexpr bool kJitQuick = true;
constexpr llvm::CodeGenOpt::Level kJitCodeGenLevel = llvm::CodeGenOpt::None;
#else
constexpr bool kJitQuick = false;
constexpr llvm::CodeGenOpt::Level kJitCodeGenLevel = llvm::CodeGenOpt::Aggressive;
#endif

constexpr uint64_t kComponentBytes = sizeof(float) * kLanes;
constexpr uint64_t kRegisterBytes = sizeof(LaneVec);
constexpr uint32_t kMaxLoopIterations = 255;
// A batch's lanes in pixel-row order: lanes 0, 1, 4, 5 are the first row's
// four pixels, lanes 2, 3, 6, 7 the second's. The order is its own
// inverse, so the same shuffle also puts rows back into lane order.
constexpr int kRowOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// A pixel program that only fetches a texel and writes it to oC0 as it
// came: texld of all four channels into a temporary, then mov oC0 of that
// temporary, no modifiers, swizzles or masks anywhere.
bool IsTexelCopy(const ShaderProgram& p) {
    if (!p.pixel || p.major < 2 || p.code.size() != 2) return false;
    const ShaderInstruction& fetch = p.code[0];
    const ShaderInstruction& copy = p.code[1];
    auto whole = [](const DestOperand& d) { return d.mask == 0xF && !d.saturate; };
    const SourceOperand& from = copy.src[0];
    return fetch.opcode == kOpTex && fetch.control == 0 && fetch.dst.file == kFileTemp && whole(fetch.dst) &&
           copy.opcode == kOpMov && copy.dst.file == kFileOutput && copy.dst.index == kOutTarget0 && whole(copy.dst) &&
           from.file == kFileTemp && from.index == fetch.dst.index && from.modifier == kModNone && !from.relative &&
           from.swizzle[0] == 0 && from.swizzle[1] == 1 && from.swizzle[2] == 2 && from.swizzle[3] == 3;
}

// Two batches at a time in one AVX-512 register pay where the shader's own
// work outweighs what each batch costs by itself (interpolating its
// inputs, its tests and merge): programs that fetch texels or compute more
// than a few values.
bool ShadesEnoughForTwoBatches(const ShaderProgram& p) {
    uint32_t work = 0;
    for (const ShaderInstruction& in : p.code) {
        if (in.opcode == kOpTex || in.opcode == kOpTexLdl) return true;
        if (in.opcode != kOpMov && in.opcode != kOpNop) ++work;
    }
    return work >= 4;
}

// Builds the function of one program: the registers live in stack slots
// (promoted to vector registers by the optimiser), each instruction works
// on four <8 x float> values (<16 x float> for a run form shading two
// batches at a time), lane masks select what is written, and flow control
// becomes branches with the interpreter's skips.
//
// The run form (a pixel shader with the merge folded in; JitRunFunction)
// puts the same code in a loop over a run of batches: what the batches
// share (the batch's fields, the target, the vertices' attributes) is
// read once before the loop, and each pass sets the registers up as a
// call of the plain form finds them, with the inputs interpolated in
// registers instead of read from memory.
class JitEmitter {
public:
    // hasFma, hasAvx2 and hasMaskedStores say what the target machine has:
    // fused multiply-add (exact byte decodes without a division), AVX2's
    // lane permute (texel rows spread over the lanes) and AVX-512's masked
    // stores (and 16-lane permutes). laneLoads: texel fetches load lane by
    // lane instead of gathering. run: build the run form; wide (with run,
    // on AVX2 or above): the run form shades two batches at a time, 16
    // lanes, the first batch's eight lanes below the second's.
    JitEmitter(llvm::LLVMContext& context, llvm::Module& module, const ShaderProgram& program, const JitTexture* textures,
               const JitMerge* merge, bool hasFma, bool hasAvx2, bool hasMaskedStores, bool laneLoads, bool run, bool wide)
        : m_c(context), m_m(module), m_b(context), m_entryB(context), m_topB(context), m_p(program), m_textures(textures),
          m_merge(merge), m_hasFma(hasFma), m_hasAvx2(hasAvx2), m_hasMaskedStores(hasMaskedStores), m_laneLoads(laneLoads),
          m_texelCopy(IsTexelCopy(program)), m_run(run), m_halves(run && wide ? 2 : 1) {
        m_f32 = llvm::Type::getFloatTy(m_c);
        m_i32 = llvm::Type::getInt32Ty(m_c);
        m_i8 = llvm::Type::getInt8Ty(m_c);
        m_ptr = llvm::PointerType::get(m_c, 0);
        m_vf8 = llvm::FixedVectorType::get(m_f32, kLanes);
        m_vi8 = llvm::FixedVectorType::get(m_i32, kLanes);
        m_vfWide = llvm::FixedVectorType::get(m_f32, kLanes * m_halves);
        m_viWide = llvm::FixedVectorType::get(m_i32, kLanes * m_halves);
        Widen();
    }

    bool Emit(const std::string& name) {
        auto* type = m_run ? llvm::FunctionType::get(m_i32, {m_ptr, m_ptr, m_i32}, false)
                           : llvm::FunctionType::get(m_i32, {m_ptr, m_i32}, false);
        m_fn = llvm::Function::Create(type, llvm::Function::ExternalLinkage, name, m_m);
        m_fn->addFnAttr(llvm::Attribute::NoUnwind);
        llvm::Value* batch = m_fn->getArg(0);
        m_entry = llvm::BasicBlock::Create(m_c, "entry", m_fn);
        // The run form: entry, then per batch "batches" (the loop's test),
        // "batch" (the registers set up) and the body.
        llvm::BasicBlock* loop = m_run ? llvm::BasicBlock::Create(m_c, "batches", m_fn) : nullptr;
        llvm::BasicBlock* setUp = m_run ? llvm::BasicBlock::Create(m_c, "batch", m_fn) : nullptr;
        llvm::BasicBlock* body = llvm::BasicBlock::Create(m_c, "body", m_fn);
        m_topB.SetInsertPoint(m_entry);
        m_entryB.SetInsertPoint(m_run ? setUp : m_entry);
        m_b.SetInsertPoint(body);
        auto field = [&](size_t offset) { return Top().CreateLoad(m_ptr, BytePtr(Top(), batch, offset)); };
        m_consts = field(offsetof(JitBatch, constants));
        m_input = field(offsetof(JitBatch, input));
        m_output = field(offsetof(JitBatch, output));
        m_sampler = field(offsetof(JitBatch, sampler));
        m_views = field(offsetof(JitBatch, views));
        m_target = field(offsetof(JitBatch, target));
        llvm::Value* index = nullptr;
        if (m_run) {
            for (int j = 0; j < 3; ++j) m_vertex[j] = field(offsetof(JitBatch, vertex) + j * sizeof(float*));
            m_inputOffset = field(offsetof(JitBatch, inputOffset));
            m_lanesWritten = m_topB.CreateAlloca(m_i32);
            m_topB.CreateStore(m_topB.getInt32(0), m_lanesWritten);
            m_batchIndex = m_topB.CreateAlloca(m_i32);
            m_topB.CreateStore(m_topB.getInt32(0), m_batchIndex);
            // The batches' places, coverage and quads. Shading two at a
            // time, a run of an odd count ends with its last batch in both
            // halves, the second covering nothing and running no quad.
            index = m_entryB.CreateLoad(m_i32, m_batchIndex);
            for (uint32_t h = 0; h < m_halves; ++h) {
                llvm::Value* at = index;
                llvm::Value* present = nullptr;
                if (h > 0) {
                    llvm::Value* next = m_entryB.CreateAdd(index, m_entryB.getInt32(h));
                    present = m_entryB.CreateICmpULT(next, m_fn->getArg(2));
                    at = m_entryB.CreateSelect(present, next, index);
                }
                m_rasterBatch[h] = m_entryB.CreateGEP(m_i8, m_fn->getArg(1),
                                                      m_entryB.CreateMul(m_entryB.CreateZExt(at, m_entryB.getInt64Ty()),
                                                                         m_entryB.getInt64(sizeof(RasterBatch))));
                auto batchField = [&](size_t offset) {
                    return m_entryB.CreateLoad(m_i32, BytePtr(m_entryB, m_rasterBatch[h], offset));
                };
                m_batchX[h] = batchField(offsetof(RasterBatch, x));
                m_batchY[h] = batchField(offsetof(RasterBatch, y));
                m_batchCovered[h] = batchField(offsetof(RasterBatch, coverage));
                m_batchQuads[h] = batchField(offsetof(RasterBatch, quads));
                if (present) {
                    m_batchCovered[h] = m_entryB.CreateSelect(present, m_batchCovered[h], m_entryB.getInt32(0));
                    m_batchQuads[h] = m_entryB.CreateSelect(present, m_batchQuads[h], m_entryB.getInt32(0));
                }
            }
            m_batchIndexValue = index;
            if (m_merge && m_merge->folded) PrefetchAhead(index);
        }
        // The run form runs each batch's present quads.
        llvm::Value* active = nullptr;
        if (!m_run) {
            active = m_entryB.CreateAnd(m_fn->getArg(1), kAllLanes);
        } else {
            for (uint32_t h = 0; h < m_halves; ++h) {
                llvm::Value* first = m_entryB.CreateNeg(m_entryB.CreateAnd(m_batchQuads[h], 1));
                llvm::Value* second = m_entryB.CreateNeg(m_entryB.CreateAnd(m_entryB.CreateLShr(m_batchQuads[h], 1), 1));
                llvm::Value* quads = m_entryB.CreateOr(m_entryB.CreateAnd(first, 0x0F), m_entryB.CreateAnd(second, 0xF0));
                if (h > 0) quads = m_entryB.CreateShl(quads, kLanes * h);
                active = active ? m_entryB.CreateOr(active, quads) : quads;
            }
        }
        m_active = EntryAlloca(m_i32, active);
        m_killed = EntryAlloca(m_i32, m_entryB.getInt32(0));
        m_loop = EntryAlloca(m_i32, m_entryB.getInt32(0));
        for (auto& a : m_address) a = EntryAlloca(m_vi, llvm::Constant::getNullValue(m_vi));
        // A depth test folded into the run form is also made before the
        // shader: quads whose covered lanes all fail it are not shaded, and
        // a batch without such a quad is passed over.
        llvm::BasicBlock* shaded = body;
        if (m_run && m_merge && m_merge->depthTest && (!m_merge->stencil || StencilFailsKeep(*m_merge)))
            shaded = EarlyDepthTest(body, loop, index);

        const std::vector<ShaderInstruction>& code = m_p.code;
        NoteTempReaders(code);
        for (uint32_t pc = 0; pc < code.size(); ++pc)
            if (!Instruction(code, pc)) return false;
        if (!m_frames.empty()) return false;
        // ps_1_1 leaves its colour in r0.
        if (m_p.pixel && m_p.major == 1) {
            Reg& r0 = Register(kFileTemp, 0);
            Reg& out = Register(kFileOutput, kOutTarget0);
            for (int k = 0; k < 4; ++k) m_b.CreateStore(m_b.CreateLoad(m_vf, r0.c[k]), out.c[k]);
        }
        // Inputs written and outputs go back to memory (those never
        // written hold what they were loaded with). With the merge folded in,
        // the outputs are the merge's alone: the draw reads none of them
        // back, and binding the next shader clears them.
        const bool merged = m_merge && m_merge->folded;
        for (auto& [key, reg] : m_regs) {
            const uint8_t file = static_cast<uint8_t>(key >> 16);
            if (file == kFileOutput ? merged : file != kFileInput || !m_written.count(key)) continue;
            llvm::Value* base = file == kFileOutput ? m_output : m_input;
            for (int k = 0; k < 4; ++k)
                m_b.CreateAlignedStore(Half(m_b.CreateLoad(m_vf, reg.c[k]), 0),
                                       BytePtr(m_b, base, (key & 0xFFFF) * kRegisterBytes + k * kComponentBytes), llvm::Align(4));
        }
        if (m_merge && m_merge->folded) {
            if (m_halves == 1) {
                Merge(*m_merge);
            } else {
                // A batch with no lane left to write (the last of an odd
                // run, or one whose lanes were all killed) merges nothing.
                for (uint32_t h = 0; h < m_halves; ++h) {
                    Narrow(h);
                    llvm::BasicBlock* merge = NewBlock("merge");
                    llvm::BasicBlock* merged = NewBlock("merged");
                    llvm::Value* kept = m_b.CreateAnd(m_batchCovered[h], m_b.CreateNot(KilledBits()));
                    m_b.CreateCondBr(m_b.CreateICmpNE(kept, m_b.getInt32(0)), merge, merged);
                    StartBlock(merge);
                    Merge(*m_merge);
                    m_b.CreateBr(merged);
                    StartBlock(merged);
                    Widen();
                }
            }
        }
        if (!m_run) {
            m_b.CreateRet(m_b.CreateLoad(m_i32, m_killed));
            m_entryB.CreateBr(body);
            return !llvm::verifyFunction(*m_fn, nullptr);
        }
        // The lanes written, as the pixel stage counts them: covered and
        // not killed.
        llvm::Value* killed = m_b.CreateLoad(m_i32, m_killed);
        llvm::Value* written = m_b.CreateLoad(m_i32, m_lanesWritten);
        for (uint32_t h = 0; h < m_halves; ++h) {
            llvm::Value* kept = m_b.CreateAnd(m_batchCovered[h], m_b.CreateNot(m_b.CreateLShr(killed, kLanes * h)));
            written = m_b.CreateAdd(written, m_b.CreateUnaryIntrinsic(llvm::Intrinsic::ctpop, m_b.CreateAnd(kept, kAllLanes)));
        }
        m_b.CreateStore(written, m_lanesWritten);
        m_b.CreateStore(m_b.CreateAdd(index, m_b.getInt32(m_halves)), m_batchIndex);
        m_b.CreateBr(loop);
        m_entryB.CreateBr(shaded);
        m_topB.CreateBr(loop);
        llvm::BasicBlock* done = llvm::BasicBlock::Create(m_c, "done", m_fn);
        llvm::IRBuilder<> loopB(loop);
        loopB.CreateCondBr(loopB.CreateICmpULT(loopB.CreateLoad(m_i32, m_batchIndex), m_fn->getArg(2)), setUp, done);
        llvm::IRBuilder<> doneB(done);
        doneB.CreateRet(doneB.CreateLoad(m_i32, m_lanesWritten));
        return !llvm::verifyFunction(*m_fn, nullptr);
    }

private:
    struct Reg {
        llvm::AllocaInst* c[4];
    };
    // An open if or loop.
    struct Frame {
        uint16_t opcode;
        bool perLane = false;
        llvm::BasicBlock* elseBlock = nullptr;  // if: the else (or the end when there is none)
        llvm::BasicBlock* endBlock = nullptr;
        llvm::Value* saved = nullptr;           // per-lane if: the lanes before it, and those taking it
        llvm::Value* cond = nullptr;
        uint32_t partBegin = 0, partEnd = 0;    // per-lane if: the instructions of the part in hand (then or else)
        llvm::Value* partLanes = nullptr;       // the lanes taking it (bits)
        // The temporaries' components that the part writes and later code
        // may read (register index, component), with their values where
        // the part starts.
        std::vector<std::pair<uint32_t, llvm::Value*>> kept{};
        llvm::BasicBlock* bodyBlock = nullptr;  // loop: the first instruction inside
        llvm::AllocaInst* remaining = nullptr;
        llvm::Value* savedLoop = nullptr;
        llvm::Value* step = nullptr;
    };
    using Vec4 = std::array<llvm::Value*, 4>;

    llvm::Value* BytePtr(llvm::IRBuilder<>& b, llvm::Value* base, uint64_t offset) {
        return offset ? b.CreateConstInBoundsGEP1_64(m_i8, base, offset) : base;
    }

    // Shading two batches at a time, what is made for one batch (its merge,
    // its depth test) is made for each half in turn: Narrow(h) makes vectors
    // eight lanes wide and the batch's fields half h's, Widen() goes back.
    void Narrow(uint32_t h) {
        m_half = h;
        m_vf = m_vf8;
        m_vi = m_vi8;
    }
    void Widen() {
        m_half = 0;
        m_vf = m_vfWide;
        m_vi = m_viWide;
    }
    // The lanes of the vectors being made.
    uint32_t Lanes() const { return m_vf->getNumElements(); }
    // Batch h's eight lanes of a vector of the whole width (v itself when
    // there is one batch).
    llvm::Value* Half(llvm::Value* v, uint32_t h) {
        if (m_halves == 1) return v;
        std::vector<int> lanes;
        for (uint32_t l = 0; l < kLanes; ++l) lanes.push_back(static_cast<int>(h * kLanes + l));
        return m_b.CreateShuffleVector(v, lanes);
    }
    // Eight-lane vectors, one per batch, as one of the whole width.
    llvm::Value* Join(llvm::IRBuilder<>& b, llvm::Value* const* halves) {
        if (m_halves == 1) return halves[0];
        std::vector<int> lanes;
        for (uint32_t l = 0; l < 2 * kLanes; ++l) lanes.push_back(static_cast<int>(l));
        return b.CreateShuffleVector(halves[0], halves[1], lanes);
    }
    // A register's component as the code being made reads it: the half's
    // lanes in a narrowed stretch.
    llvm::Value* LoadLanes(llvm::AllocaInst* slot) {
        return m_vf == m_vfWide ? m_b.CreateLoad(m_vf, slot) : Half(m_b.CreateLoad(m_vfWide, slot), m_half);
    }
    // The lane order within each batch, mapped over the whole width: lane
    // l takes lane order[l % 8] of its own batch.
    std::vector<int> PerBatch(const int (&order)[8]) const {
        std::vector<int> out;
        for (uint32_t l = 0; l < Lanes(); ++l) out.push_back(static_cast<int>(l & ~7u) + order[l & 7]);
        return out;
    }
    // True when every lane of mask (i1 lanes) is set.
    llvm::Value* AllLanes(llvm::Value* mask) {
        llvm::Type* bits = llvm::Type::getIntNTy(m_c, Lanes());
        return m_b.CreateICmpEQ(m_b.CreateBitCast(mask, bits), llvm::Constant::getAllOnesValue(bits));
    }
    // The killed lanes of the batch in hand (its eight bits).
    llvm::Value* KilledBits() {
        llvm::Value* killed = m_b.CreateLoad(m_i32, m_killed);
        return m_halves > 1 ? m_b.CreateAnd(m_b.CreateLShr(killed, kLanes * m_half), kAllLanes) : killed;
    }
    // Adds bits (the batch in hand's eight lanes) to the killed lanes.
    void AddKilled(llvm::Value* bits) {
        if (m_half) bits = m_b.CreateShl(bits, kLanes * m_half);
        m_b.CreateStore(m_b.CreateOr(m_b.CreateLoad(m_i32, m_killed), bits), m_killed);
    }

    // Where stack slots and what a run's batches share go: the function's
    // entry (for the plain form, also where the registers are set up).
    llvm::IRBuilder<>& Top() { return m_run ? m_topB : m_entryB; }

    // A stack slot set to init at the start of each batch.
    llvm::AllocaInst* EntryAlloca(llvm::Type* type, llvm::Value* init) {
        llvm::AllocaInst* a = Top().CreateAlloca(type);
        m_entryB.CreateStore(init, a);
        return a;
    }

    // The run form asks for the target's rows (and the depth surface's)
    // of the batch a few places ahead, so that their first reads do not
    // wait for memory; a prefetch reads nothing the function sees.
    void PrefetchAhead(llvm::Value* index) {
        constexpr uint32_t kAhead = 8;
        llvm::IRBuilder<>& b = m_entryB;
        llvm::Value* ahead = b.CreateAdd(index, b.getInt32(kAhead));
        ahead = b.CreateSelect(b.CreateICmpULT(ahead, m_fn->getArg(2)), ahead, index);
        llvm::Type* i64 = b.getInt64Ty();
        llvm::Value* at = b.CreateGEP(m_i8, m_fn->getArg(1), b.CreateMul(b.CreateZExt(ahead, i64), b.getInt64(sizeof(RasterBatch))));
        llvm::Value* x = b.CreateSExt(b.CreateLoad(m_i32, BytePtr(b, at, offsetof(RasterBatch, x))), i64);
        llvm::Value* y = b.CreateSExt(b.CreateLoad(m_i32, BytePtr(b, at, offsetof(RasterBatch, y))), i64);
        auto rows = [&](size_t bitsField, size_t pitchField, uint32_t shift) {
            llvm::Value* bits = m_topB.CreateLoad(m_ptr, BytePtr(m_topB, m_target, bitsField));
            llvm::Value* pitch = b.CreateZExt(m_topB.CreateLoad(m_i32, BytePtr(m_topB, m_target, pitchField)), i64);
            llvm::Value* row0 = b.CreateGEP(m_i8, bits, b.CreateAdd(b.CreateMul(y, pitch), b.CreateShl(x, shift)));
            for (llvm::Value* row : {row0, b.CreateGEP(m_i8, row0, pitch)})
                b.CreateIntrinsic(llvm::Intrinsic::prefetch, {m_ptr}, {row, b.getInt32(1), b.getInt32(3), b.getInt32(1)});
        };
        rows(offsetof(JitTarget, bits), offsetof(JitTarget, pitch), m_merge->rgb565 ? 1 : 2);
        if (m_merge->depthTest) rows(offsetof(JitTarget, depthBits), offsetof(JitTarget, depthPitch), 2);
    }

    // The texels that a texel-per-pixel fetch (the point rows way, at
    // byte offsets off from bits) reads for the batch a few places ahead in
    // the run: each of its pixel rows' first texels, found from this pass's
    // first batch's by the batches' places, asked for so that their first
    // reads do not wait for memory. Wrong guesses only cost the prefetch.
    void PrefetchTexelRowsAhead(llvm::Value* bits, llvm::Value* off, llvm::Value* pitch) {
        if (!m_run || !m_batchIndexValue) return;
        constexpr uint32_t kAhead = 8;
        llvm::Type* i64 = m_b.getInt64Ty();
        if (!m_aheadStep) {
            llvm::IRBuilder<>& b = m_entryB;
            llvm::Value* ahead = b.CreateAdd(m_batchIndexValue, b.getInt32(kAhead));
            ahead = b.CreateSelect(b.CreateICmpULT(ahead, m_fn->getArg(2)), ahead, m_batchIndexValue);
            llvm::Value* at = b.CreateGEP(m_i8, m_fn->getArg(1), b.CreateMul(b.CreateZExt(ahead, i64), b.getInt64(sizeof(RasterBatch))));
            auto delta = [&](size_t field, llvm::Value* own) {
                return b.CreateSExt(b.CreateSub(b.CreateLoad(m_i32, BytePtr(b, at, field)), own), i64);
            };
            m_aheadStep = delta(offsetof(RasterBatch, x), m_batchX[0]);
            m_aheadRows = delta(offsetof(RasterBatch, y), m_batchY[0]);
        }
        llvm::Value* step = m_b.CreateAdd(m_b.CreateShl(m_aheadStep, 2), m_b.CreateMul(m_aheadRows, m_b.CreateZExt(pitch, i64)));
        for (uint32_t lane : {0u, 2u})
            m_b.CreateIntrinsic(llvm::Intrinsic::prefetch, {m_ptr},
                                {m_b.CreateGEP(m_i8, LaneAddress(bits, off, lane), step), m_b.getInt32(0), m_b.getInt32(3),
                                 m_b.getInt32(1)});
    }

    // Component k of input slot as the pixel stage interpolates it:
    // w0 * a + w1 * b + w2 * c per lane, a, b and c the three vertices'
    // values (read once per run).
    llvm::Value* Interpolated(uint16_t slot, int k) {
        if (!m_weight[0])
            for (int j = 0; j < 3; ++j) {
                llvm::Value* halves[2];
                for (uint32_t h = 0; h < m_halves; ++h)
                    halves[h] = m_entryB.CreateAlignedLoad(
                        m_vf8, BytePtr(m_entryB, m_rasterBatch[h], offsetof(RasterBatch, weight) + j * kComponentBytes),
                        llvm::Align(4));
                m_weight[j] = Join(m_entryB, halves);
            }
        llvm::Value* offset = m_topB.CreateLoad(m_i32, BytePtr(m_topB, m_inputOffset, slot * sizeof(uint32_t)));
        offset = m_topB.CreateZExt(m_topB.CreateAdd(offset, m_topB.getInt32(k)), m_topB.getInt64Ty());
        llvm::Value* sum = nullptr;
        for (int j = 0; j < 3; ++j) {
            llvm::Value* value = m_topB.CreateLoad(m_f32, m_topB.CreateGEP(m_f32, m_vertex[j], offset));
            llvm::Value* term = m_entryB.CreateFMul(m_weight[j], m_topB.CreateVectorSplat(Lanes(), value));
            sum = sum ? m_entryB.CreateFAdd(sum, term) : term;
        }
        return sum;
    }

    // Component k (0: x, 1: y) of vPos as the pixel stage sets it: each
    // lane's pixel from the batch's place, converted from whole numbers.
    llvm::Value* PixelPosition(int k) {
        std::vector<llvm::Constant*> offsets;
        for (uint32_t l = 0; l < Lanes(); ++l)
            offsets.push_back(m_entryB.getInt32(k == 0 ? (l >> 2 & 1) * 2 + (l & 1) : l >> 1 & 1));
        llvm::Value* halves[2];
        for (uint32_t h = 0; h < m_halves; ++h) halves[h] = m_entryB.CreateVectorSplat(kLanes, k == 0 ? m_batchX[h] : m_batchY[h]);
        llvm::Value* at = Join(m_entryB, halves);
        return m_entryB.CreateSIToFP(m_entryB.CreateAdd(at, llvm::ConstantVector::get(offsets)), m_vf);
    }
    // vFace in every lane and component: 1 for a front face, -1 otherwise.
    llvm::Value* FaceSign() {
        if (!m_face) {
            // A run's batches are of one primitive: one face.
            llvm::Value* front = m_entryB.CreateLoad(m_i8, BytePtr(m_entryB, m_rasterBatch[0], offsetof(RasterBatch, frontFace)));
            m_face = m_entryB.CreateSelect(m_entryB.CreateICmpNE(front, m_entryB.getInt8(0)), SplatF(1.0f), SplatF(-1.0f));
        }
        return m_face;
    }

    // The stack slots of a temporary, input or output register, made on
    // first use and loaded as Run would find the register.
    Reg& Register(uint8_t file, uint16_t index) {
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
            llvm::Value* at = BytePtr(m_entryB, file == kFileInput ? m_input : m_output, index * kRegisterBytes + k * kComponentBytes);
            if (file == kFileInput && m_run && index < kInputPosition) {
                init = Interpolated(index, k);
            } else if (file == kFileInput && m_run && index == kInputPosition) {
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
                halves[0] = halves[1] = m_entryB.CreateAlignedLoad(m_vf8, at, llvm::Align(4));
                init = Join(m_entryB, halves);
            }
            r.c[k] = EntryAlloca(m_vf, init);
        }
        if (narrowed) Narrow(inHalf);
        return m_regs.emplace(key, r).first->second;
    }

    static bool HasRegister(uint8_t file) { return file == kFileTemp || file == kFileInput || file == kFileOutput; }

    llvm::Value* Splat(llvm::Value* v) { return m_b.CreateVectorSplat(Lanes(), v); }
    llvm::Value* SplatF(float v) { return llvm::ConstantFP::get(m_vf, v); }

    // The lanes of a bit mask as i1 lanes (8, or 16 for two batches).
    llvm::Value* LaneMask(llvm::Value* bits) {
        std::vector<llvm::Constant*> lanes;
        for (uint32_t l = 0; l < Lanes(); ++l) lanes.push_back(m_b.getInt32(1u << l));
        llvm::Value* v = m_b.CreateAnd(Splat(bits), llvm::ConstantVector::get(lanes));
        return m_b.CreateICmpNE(v, llvm::Constant::getNullValue(m_vi));
    }
    // The bits of i1 lanes. Below AVX-512 (no mask registers) a bitcast
    // of lanes from a 32-bit compare goes through words and bytes; the
    // lanes' sign bits, gathered eight at a time, are one instruction.
    llvm::Value* MaskBits(llvm::Value* lanes) {
        const uint32_t count = llvm::cast<llvm::FixedVectorType>(lanes->getType())->getNumElements();
        if (!m_hasAvx2 || m_hasMaskedStores || count % kLanes)
            return m_b.CreateZExt(m_b.CreateBitCast(lanes, llvm::Type::getIntNTy(m_c, count)), m_i32);
        auto* words = llvm::FixedVectorType::get(m_f32, count);
        llvm::Value* signs = m_b.CreateBitCast(m_b.CreateSExt(lanes, llvm::FixedVectorType::get(m_i32, count)), words);
        llvm::Value* bits = nullptr;
        for (uint32_t h = 0; h < count / kLanes; ++h) {
            std::vector<int> part;
            for (uint32_t l = 0; l < kLanes; ++l) part.push_back(static_cast<int>(h * kLanes + l));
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
    llvm::Value* LoadConst(llvm::Type* type, llvm::Value* at) {
        llvm::LoadInst* load = m_b.CreateLoad(type, at);
        load->setMetadata(llvm::LLVMContext::MD_invariant_load, llvm::MDNode::get(m_c, {}));
        return load;
    }
    llvm::Value* ConstFloatPtr(uint32_t row, uint32_t component) {
        return BytePtr(m_b, m_consts, offsetof(ShaderConstants, f) + (row * 4 + component) * sizeof(float));
    }

    // A source with its swizzle and modifier; rowOffset picks the matrix
    // macros' following rows.
    Vec4 Fetch(const SourceOperand& s, uint32_t rowOffset) {
        Vec4 out;
        switch (s.file) {
            case kFileConst:
                if (s.relative) {
                    llvm::Value* base = s.relFile == kFileLoop ? Splat(m_b.CreateLoad(m_i32, m_loop))
                                                               : m_b.CreateLoad(m_vi, m_address[s.relComponent & 3]);
                    auto* v64 = llvm::FixedVectorType::get(m_b.getInt64Ty(), Lanes());
                    llvm::Value* row = m_b.CreateAdd(m_b.CreateSExt(base, v64),
                                                     llvm::ConstantInt::get(v64, static_cast<uint64_t>(s.index) + rowOffset));
                    llvm::Value* inside = m_b.CreateICmpULT(row, llvm::ConstantInt::get(v64, kMaxFloatConstants));
                    llvm::Value* row32 = m_b.CreateSelect(inside, m_b.CreateTrunc(row, m_vi), llvm::Constant::getNullValue(m_vi));
                    llvm::Value* fbase = BytePtr(m_b, m_consts, offsetof(ShaderConstants, f));
                    for (int k = 0; k < 4; ++k) {
                        llvm::Value* idx = m_b.CreateAdd(m_b.CreateShl(row32, 2), llvm::ConstantInt::get(m_vi, s.swizzle[k]));
                        llvm::Value* ptrs = m_b.CreateGEP(m_f32, fbase, idx);
                        out[k] = m_b.CreateMaskedGather(m_vf, ptrs, llvm::Align(4), inside, SplatF(0.0f));
                    }
                } else {
                    const uint32_t row = s.index + rowOffset;
                    for (int k = 0; k < 4; ++k)
                        out[k] = row < kMaxFloatConstants ? Splat(LoadConst(m_f32, ConstFloatPtr(row, s.swizzle[k])))
                                                          : SplatF(0.0f);
                }
                break;
            case kFileConstInt:
                for (int k = 0; k < 4; ++k) {
                    llvm::Value* p = BytePtr(m_b, m_consts, offsetof(ShaderConstants, i) + (s.index * 4 + s.swizzle[k]) * 4);
                    out[k] = Splat(m_b.CreateSIToFP(LoadConst(m_i32, p), m_f32));
                }
                break;
            case kFileConstBool: {
                llvm::Value* b = LoadConst(m_i8, BytePtr(m_b, m_consts, offsetof(ShaderConstants, b) + s.index));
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
                if (!HasRegister(s.file)) {
                    for (int k = 0; k < 4; ++k) out[k] = SplatF(0.0f);
                    break;
                }
                for (int k = 0; k < 4; ++k) out[k] = m_b.CreateLoad(m_vf, Register(s.file, s.index).c[s.swizzle[k] & 3]);
        }
        if (s.modifier == kModNone) return out;
        for (auto& v : out) {
            if (s.modifier == kModAbs || s.modifier == kModAbsNegate) v = Unary(llvm::Intrinsic::fabs, v);
            if (s.modifier == kModNegate || s.modifier == kModAbsNegate) v = m_b.CreateFNeg(v);
        }
        return out;
    }

    llvm::Value* Unary(llvm::Intrinsic::ID id, llvm::Value* v) { return m_b.CreateUnaryIntrinsic(id, v); }

    void Write(const DestOperand& d, const Vec4& value) {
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
        if (!HasRegister(d.file)) return;
        Reg& r = Register(d.file, d.index);
        m_written.insert(static_cast<uint32_t>(d.file) << 16 | d.index);
        // In the run form the lanes of quads that do not run are never
        // merged or written back, and no lane reads another quad's: outside
        // a per-lane if, a write may fill every lane.
        // Under a per-lane if, a temporary is written in every lane too:
        // the part of the if puts back what its other lanes held where it
        // ends (EndPart).
        const bool underIf = std::any_of(m_frames.begin(), m_frames.end(), [](const Frame& f) { return f.perLane; });
        const bool everyLane = underIf ? d.file == kFileTemp && m_p.major >= 2 : m_run;
        for (int k = 0; k < 4; ++k) {
            if (!(d.mask >> k & 1)) continue;
            llvm::Value* v = value[k];
            if (d.saturate) {
                v = m_b.CreateSelect(m_b.CreateFCmpOLT(v, SplatF(0.0f)), SplatF(0.0f),
                                     m_b.CreateSelect(m_b.CreateFCmpOGT(v, SplatF(1.0f)), SplatF(1.0f), v));
                v = m_b.CreateSelect(m_b.CreateFCmpUNO(v, v), SplatF(0.0f), v);  // NaN becomes 0
            }
            if (!everyLane) v = m_b.CreateSelect(lanes, v, m_b.CreateLoad(m_vf, r.c[k]));
            m_b.CreateStore(v, r.c[k]);
        }
    }

    // Inside a per-lane if and no loop, whether only the part in hand (its
    // then or its else) reads temporary index: the lanes not taking the
    // part never read what a write there leaves in them, which need not be
    // put back. (Fetches give every lane an address inside the texture,
    // whatever its coordinate.)
    bool ReadOnlyInPart(uint16_t index) const {
        const Frame* part = nullptr;
        for (const Frame& f : m_frames) {
            if (!f.perLane && f.opcode != kOpIf) return false;  // a loop
            if (f.perLane) part = &f;
        }
        if (!part || m_p.major < 2) return false;
        auto it = m_tempReaders.find(index);
        if (it == m_tempReaders.end()) return true;
        return std::all_of(it->second.begin(), it->second.end(),
                           [&](uint32_t pc) { return pc >= part->partBegin && pc < part->partEnd; });
    }
    // Where a part of a per-lane if (the innermost frame) starts: keeps
    // the components of temporaries that it writes, for EndPart.
    void StartPart(const std::vector<ShaderInstruction>& code) {
        Frame& f = m_frames.back();
        f.kept.clear();
        if (m_p.major < 2) return;
        std::unordered_set<uint32_t> seen;
        for (uint32_t pc = f.partBegin; pc < f.partEnd; ++pc) {
            const ShaderInstruction& in = code[pc];
            if (in.dst.file != kFileTemp || IsFlow(in.opcode) || in.opcode == kOpNop || in.opcode == kOpTexKill) continue;
            if (ReadOnlyInPart(in.dst.index)) continue;
            Reg& r = Register(kFileTemp, in.dst.index);
            for (uint32_t k = 0; k < 4; ++k)
                if (in.dst.mask >> k & 1 && seen.insert(in.dst.index * 4u + k).second)
                    f.kept.push_back({in.dst.index * 4u + k, m_b.CreateLoad(m_vf, r.c[k])});
        }
    }
    // Where the part ends: the lanes not taking it get back the kept values.
    void EndPart(const Frame& f) {
        if (f.kept.empty()) return;
        llvm::Value* lanes = LaneMask(f.partLanes);
        for (const auto& [key, old] : f.kept) {
            llvm::AllocaInst* slot = Register(kFileTemp, static_cast<uint16_t>(key / 4)).c[key % 4];
            m_b.CreateStore(m_b.CreateSelect(lanes, m_b.CreateLoad(m_vf, slot), old), slot);
        }
    }
    static bool IsFlow(uint16_t op) {
        return op == kOpIf || op == kOpIfC || op == kOpElse || op == kOpEndIf || op == kOpRep || op == kOpLoop ||
               op == kOpEndRep || op == kOpEndLoop;
    }

    // The instructions reading each temporary (for ReadOnlyInPart).
    void NoteTempReaders(const std::vector<ShaderInstruction>& code) {
        for (uint32_t pc = 0; pc < code.size(); ++pc) {
            const ShaderInstruction& in = code[pc];
            const bool matrix = in.opcode == kOpM4x4 || in.opcode == kOpM4x3 || in.opcode == kOpM3x3;
            for (uint32_t n = 0; n < in.srcCount && n < 3; ++n) {
                const SourceOperand& s = in.src[n];
                if (s.file != kFileTemp) continue;
                const uint32_t rows = matrix && n == 1 ? 4 : 1;
                for (uint32_t row = 0; row < rows; ++row) m_tempReaders[static_cast<uint16_t>(s.index + row)].push_back(pc);
            }
            if (in.opcode == kOpTexKill && in.dst.file == kFileTemp) m_tempReaders[in.dst.index].push_back(pc);
        }
    }

    llvm::Value* Dot(const Vec4& a, const Vec4& b, int n) {
        llvm::Value* s = m_b.CreateFMul(a[0], b[0]);
        for (int k = 1; k < n; ++k) s = m_b.CreateFAdd(s, m_b.CreateFMul(a[k], b[k]));
        return s;
    }

    static Vec4 All(llvm::Value* v) { return {v, v, v, v}; }

    void StartBlock(llvm::BasicBlock* block) {
        block->insertInto(m_fn);
        m_b.SetInsertPoint(block);
    }
    llvm::BasicBlock* NewBlock(const char* name) { return llvm::BasicBlock::Create(m_c, name); }

    Vec4 Sample(uint32_t sampler, Vec4 coord, SampleKind kind) {
        const JitTexture t = m_textures ? m_textures[sampler % kMaxSamplers] : JitTexture{};
        if (t.inlined == kJitTextureNone) return {SplatF(0.0f), SplatF(0.0f), SplatF(0.0f), SplatF(1.0f)};
        if (t.inlined) return InlineSample(sampler % kMaxSamplers, t, coord);
        auto* laneVec = llvm::ArrayType::get(m_f32, 4 * kLanes);
        if (!m_coordSlot) {
            m_coordSlot = Top().CreateAlloca(laneVec);
            m_resultSlot = Top().CreateAlloca(laneVec);
        }
        auto* thunkType = llvm::FunctionType::get(m_b.getVoidTy(), {m_ptr, m_i32, m_ptr, m_i32, m_i32, m_ptr}, false);
        // Called by name, so that the code holds no address of this
        // process and may be kept on disk.
        llvm::FunctionCallee thunk = m_m.getOrInsertFunction("FeJitSampleThunk", thunkType);
        // The sampler takes one batch's lanes at a time.
        llvm::Value* results[4][2];
        for (uint32_t h = 0; h < m_halves; ++h) {
            for (int k = 0; k < 4; ++k)
                m_b.CreateAlignedStore(Half(coord[k], h), BytePtr(m_b, m_coordSlot, k * kComponentBytes), llvm::Align(4));
            m_b.CreateMemSet(m_resultSlot, m_b.getInt8(0), kRegisterBytes, llvm::MaybeAlign(4));
            llvm::Value* active = m_b.CreateLoad(m_i32, m_active);
            if (m_halves > 1) active = m_b.CreateAnd(m_b.CreateLShr(active, kLanes * h), kAllLanes);
            m_b.CreateCall(thunk, {m_sampler, m_b.getInt32(sampler), m_coordSlot, m_b.getInt32(kind), active, m_resultSlot});
            for (int k = 0; k < 4; ++k)
                results[k][h] = m_b.CreateAlignedLoad(m_vf8, BytePtr(m_b, m_resultSlot, k * kComponentBytes), llvm::Align(4));
        }
        Vec4 out;
        for (int k = 0; k < 4; ++k) out[k] = Join(m_b, results[k]);
        return out;
    }

    // Texel coordinates under wrap (power-of-two sizes or not) or clamp.
    llvm::Value* Address(uint8_t mode, bool powerOfTwo, llvm::Value* i, llvm::Value* size) {
        if (mode == kAddressClamp) {
            // Sizes are at least 1, so at or past the size is past the last.
            llvm::Value* last = m_b.CreateSub(size, llvm::ConstantInt::get(m_vi, 1));
            i = m_b.CreateBinaryIntrinsic(llvm::Intrinsic::smax, i, llvm::Constant::getNullValue(m_vi));
            return m_b.CreateBinaryIntrinsic(llvm::Intrinsic::smin, i, last);
        }
        if (powerOfTwo) return m_b.CreateAnd(i, m_b.CreateSub(size, llvm::ConstantInt::get(m_vi, 1)));
        llvm::Value* m = m_b.CreateSRem(i, size);
        return m_b.CreateSelect(m_b.CreateICmpSLT(m, llvm::Constant::getNullValue(m_vi)), m_b.CreateAdd(m, size), m);
    }

    // Where 32-bit texels at addressed coordinates are: in words where the
    // rows are a whole number of words apart (the word count of a row
    // comes once per call, and the gather scales the index), otherwise in
    // bytes. Gives the index from bits, *step its unit.
    llvm::Value* WordIndex(const JitTexture& t, llvm::Value* pitch, llvm::Value* x, llvm::Value* y, llvm::Type** step) {
        *step = t.wordPitch ? m_i32 : m_i8;
        if (t.wordPitch) return m_b.CreateAdd(m_b.CreateMul(y, m_b.CreateLShr(pitch, 2)), x);
        return m_b.CreateAdd(m_b.CreateMul(y, pitch), m_b.CreateShl(x, 2));
    }

    // The values of type's elements at bits + index (in units of step) in
    // the lanes set in lanes, passthru in the others. Where the machine's
    // gathers are slow (m_laneLoads) every lane is loaded on its own, with
    // no test of its mask: callers give addresses inside the texture in
    // every lane, so no index is negative. The indices are taken out of
    // their vector two at a time, as the halves of 64-bit pieces (a move of
    // the low 32 bits and a shift), which costs less than taking out each
    // 32-bit lane and widening it with its sign.
    llvm::Value* Gather(llvm::FixedVectorType* type, llvm::Type* step, llvm::Value* bits, llvm::Value* index,
                        llvm::Value* lanes, llvm::Value* passthru) {
        if (!m_laneLoads) return m_b.CreateMaskedGather(type, m_b.CreateGEP(step, bits, index), llvm::Align(1), lanes, passthru);
        llvm::Value* v = llvm::PoisonValue::get(type);
        const uint32_t n = type->getNumElements();
        llvm::Type* i64 = m_b.getInt64Ty();
        llvm::Value* pairs = m_b.CreateBitCast(index, llvm::FixedVectorType::get(i64, n / 2));
        for (uint32_t l = 0; l < n; ++l) {
            llvm::Value* two = m_b.CreateExtractElement(pairs, uint64_t{l / 2});
            llvm::Value* i = l & 1 ? m_b.CreateLShr(two, 32) : m_b.CreateAnd(two, m_b.getInt64(0xFFFFFFFFu));
            llvm::Value* at = m_b.CreateGEP(step, bits, i);
            v = m_b.CreateInsertElement(v, m_b.CreateAlignedLoad(type->getElementType(), at, llvm::Align(1)), uint64_t{l});
        }
        // What lanes not running get is never read: a fetch's result goes
        // lane by lane into a register write, which keeps those lanes' old
        // values where they are read later. A program that copies its texels
        // to the target (m_texelCopy) takes them as loaded.
        return m_texelCopy ? m_b.CreateSelect(lanes, v, passthru) : v;
    }
    // A texel coordinate as a whole number: lanes loaded one by one read
    // at every lane's address, so each lane's value is one definite number
    // (then wrapped or clamped into the texture), whatever its coordinate.
    llvm::Value* TexelInt(llvm::Value* v) {
        llvm::Value* i = m_b.CreateFPToSI(v, m_vi);
        return m_laneLoads ? m_b.CreateFreeze(i) : i;
    }

    // Four channels of the texels at addressed coordinates, decoded as
    // the pixel conversions decode 8-bit channels (i / 255).
    Vec4 Texels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch, llvm::Value* x, llvm::Value* y, llvm::Value* lanes) {
        return DecodeTexels(t, GatherTexels(t, bits, pitch, x, y, lanes));
    }
    // The texels at addressed coordinates, widened to 32 bits; 8- and
    // 16-bit texels are read at their own width, so nothing past a
    // texture's memory is.
    llvm::Value* GatherTexels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch, llvm::Value* x, llvm::Value* y,
                              llvm::Value* lanes) {
        const uint32_t shift = t.format == kJitTexelL8 ? 0 : t.format == kJitTexelR5G6B5 ? 1 : 2;
        if (shift == 2) {
            llvm::Type* step;
            llvm::Value* index = WordIndex(t, pitch, x, y, &step);
            return Gather(m_vi, step, bits, index, lanes, llvm::Constant::getNullValue(m_vi));
        }
        llvm::Value* column = shift ? m_b.CreateShl(x, shift) : x;
        if (t.wideReads) {
            // The 32-bit word that ends with the texel (or, for the first
            // texels, the texture's first word), which a gather reads in
            // one instruction, and the texel taken from it by a shift.
            llvm::Value* offset = m_b.CreateAdd(m_b.CreateMul(y, pitch), column);
            llvm::Value* back = llvm::ConstantInt::get(m_vi, shift ? 2 : 3);
            llvm::Value* inside = m_b.CreateSelect(m_b.CreateICmpSLT(offset, back), offset, back);
            llvm::Value* word =
                Gather(m_vi, m_i8, bits, m_b.CreateSub(offset, inside), lanes, llvm::Constant::getNullValue(m_vi));
            return m_b.CreateAnd(m_b.CreateLShr(word, m_b.CreateShl(inside, 3)),
                                 llvm::ConstantInt::get(m_vi, shift ? 0xFFFFu : 0xFFu));
        }
        auto* narrow = llvm::FixedVectorType::get(shift ? m_b.getInt16Ty() : m_i8, Lanes());
        llvm::Value* offset = m_b.CreateAdd(m_b.CreateMul(y, pitch), column);
        return m_b.CreateZExt(Gather(narrow, m_i8, bits, offset, lanes, llvm::Constant::getNullValue(narrow)), m_vi);
    }
    // A whole number from -128 to 255 (f, in each lane) over divisor (31,
    // 63, 127 or 255), correctly rounded. With fused multiply-add that is
    // f times the divisor's reciprocal split in two floats (hi + lo, hi the
    // rounded reciprocal), f * hi + (f * lo) rounded once, instead of a
    // division: checked for every whole number from -256 to 256 and each
    // of these divisors to equal the quotient.
    llvm::Value* SmallQuotient(llvm::Value* f, float divisor) {
        if (!m_hasFma) return m_b.CreateFDiv(f, SplatF(divisor));
        const float hi = 1.0f / divisor;
        const float lo = static_cast<float>(1.0 / static_cast<double>(divisor) - static_cast<double>(hi));
        return m_b.CreateIntrinsic(llvm::Intrinsic::fma, {m_vf}, {f, SplatF(hi), m_b.CreateFMul(f, SplatF(lo))});
    }
    // An 8-bit channel (0-255 in each lane) as i / 255, correctly rounded.
    llvm::Value* ByteToUnit(llvm::Value* c) { return SmallQuotient(m_b.CreateUIToFP(c, m_vf), 255.0f); }
    // Keeps a point fetch's 32-bit colour texels, as they lie in memory,
    // for a program that only copies them (m_texelCopy); gives them back.
    llvm::Value* NoteTexels(const JitTexture& t, llvm::Value* texels) {
        if (t.format == kJitTexelArgb8) m_lastTexels = texels, m_lastAlpha = t.alpha != 0;
        return texels;
    }
    Vec4 DecodeTexels(const JitTexture& t, llvm::Value* v) {
        if (t.format == kJitTexelR32F) return {m_b.CreateBitCast(v, m_vf), SplatF(0.0f), SplatF(0.0f), SplatF(1.0f)};
        if (t.format == kJitTexelL8) {
            llvm::Value* l = ByteToUnit(v);
            return {l, l, l, SplatF(1.0f)};
        }
        if (t.format == kJitTexelR5G6B5) {
            // Each field over its largest value, as the pixel conversions
            // decode packed channels.
            auto field = [&](uint32_t shift, uint32_t bitCount) {
                llvm::Value* c = m_b.CreateAnd(m_b.CreateLShr(v, shift), llvm::ConstantInt::get(m_vi, (1u << bitCount) - 1u));
                return SmallQuotient(m_b.CreateUIToFP(c, m_vf), static_cast<float>((1u << bitCount) - 1u));
            };
            return {field(11, 5), field(5, 6), field(0, 5), SplatF(1.0f)};
        }
        if (t.format == kJitTexelQ8W8V8U8) {
            // Each byte as a signed value over 127, as the sampler reads it.
            auto channel = [&](uint32_t shift) {
                llvm::Value* c = m_b.CreateAShr(m_b.CreateShl(v, 24 - shift), 24);
                llvm::Value* f = SmallQuotient(m_b.CreateSIToFP(c, m_vf), 127.0f);
                return m_b.CreateSelect(m_b.CreateFCmpOLT(f, SplatF(-1.0f)), SplatF(-1.0f), f);
            };
            return {channel(0), channel(8), channel(16), channel(24)};
        }
        if (t.format == kJitTexelG16R16F) {
            // Halves widen exactly, as the pixel conversions widen them.
            auto* v16 = llvm::FixedVectorType::get(m_b.getInt16Ty(), Lanes());
            auto* vh = llvm::FixedVectorType::get(m_b.getHalfTy(), Lanes());
            auto half = [&](llvm::Value* bits) { return m_b.CreateFPExt(m_b.CreateBitCast(m_b.CreateTrunc(bits, v16), vh), m_vf); };
            return {half(v), half(m_b.CreateLShr(v, 16)), SplatF(0.0f), SplatF(1.0f)};
        }
        auto channel = [&](uint32_t shift) {
            return ByteToUnit(m_b.CreateAnd(m_b.CreateLShr(v, shift), llvm::ConstantInt::get(m_vi, 0xFF)));
        };
        return {channel(16), channel(8), channel(0), t.alpha ? channel(24) : SplatF(1.0f)};
    }

    // A texture of one texel, which every fetch reads wherever it falls
    // (wrapped or clamped): read and decoded once per call, where what a
    // run's batches share goes, instead of gathered (a one-texel texture
    // that is also the target makes a one-pixel target, whose one batch
    // reads it before writing it); bilinear, the four copies weighed with
    // the same arithmetic as below (which keeps what non-finite weights
    // make of it).
    Vec4 SingleTexel(uint32_t sampler, const JitTexture& t, llvm::Value* bits, llvm::Value* x, llvm::Value* y) {
        if (!m_singleTexel[sampler][0]) {
            llvm::IRBuilderBase::InsertPointGuard keep(m_b);
            m_b.SetInsertPoint(Top().GetInsertBlock());
            llvm::Type* type = t.format == kJitTexelL8 ? m_i8 : t.format == kJitTexelR5G6B5 ? m_b.getInt16Ty() : m_i32;
            m_singleTexel[sampler] =
                DecodeTexels(t, Splat(m_b.CreateZExt(m_b.CreateAlignedLoad(type, bits, llvm::Align(1)), m_i32)));
        }
        const Vec4 texel = m_singleTexel[sampler];
        if (!t.linear) return texel;
        llvm::Value* fx = m_b.CreateFSub(x, SplatF(0.5f));
        llvm::Value* fy = m_b.CreateFSub(y, SplatF(0.5f));
        llvm::Value* ax = m_b.CreateFSub(fx, m_b.CreateSIToFP(m_b.CreateFPToSI(Unary(llvm::Intrinsic::floor, fx), m_vi), m_vf));
        llvm::Value* ay = m_b.CreateFSub(fy, m_b.CreateSIToFP(m_b.CreateFPToSI(Unary(llvm::Intrinsic::floor, fy), m_vi), m_vf));
        Vec4 out;
        if (t.format != kJitTexelR32F && t.format != kJitTexelG16R16F) {
            // Texels of bytes and bit fields decode to finite values, whose
            // difference with themselves is +0: each weighed copy adds 0 * the
            // weight (+0, or NaN for a non-finite weight), the same for
            // every channel.
            llvm::Value* zx = m_b.CreateFMul(SplatF(0.0f), ax);
            llvm::Value* zy = m_b.CreateFMul(SplatF(0.0f), ay);
            for (int k = 0; k < 4; ++k) out[k] = m_b.CreateFAdd(m_b.CreateFAdd(texel[k], zx), zy);
            return out;
        }
        for (int k = 0; k < 4; ++k) {
            llvm::Value* top = m_b.CreateFAdd(texel[k], m_b.CreateFMul(m_b.CreateFSub(texel[k], texel[k]), ax));
            out[k] = m_b.CreateFAdd(top, m_b.CreateFMul(m_b.CreateFSub(top, top), ay));
        }
        return out;
    }

    // A sampler's level as its inline fetches read it, loaded once where
    // what a run's batches share goes (the views stay as they are for the
    // whole call, while stores to the target could alias them for the
    // optimiser, which would then load them again at every fetch).
    struct Level {
        llvm::Value *bits = nullptr, *pitch = nullptr, *w = nullptr, *h = nullptr, *wf = nullptr, *hf = nullptr;
        llvm::Value *width = nullptr, *height = nullptr, *pitchScalar = nullptr;
    };
    const Level& SamplerLevel(uint32_t sampler) {
        Level& l = m_levels[sampler];
        if (l.bits) return l;
        llvm::IRBuilder<>& b = Top();
        const uint64_t level = static_cast<uint64_t>(sampler) * sizeof(TextureView) + offsetof(TextureView, levels);
        const uint32_t shapeOf = m_textures ? m_textures[sampler % kMaxSamplers].shapeOf : 0;
        if (shapeOf != 0 && shapeOf - 1u < sampler % kMaxSamplers) {
            // The sizes of a sampler of the same shape: the same values, so
            // that the optimiser finds the same addresses computed twice.
            const Level shared = SamplerLevel(shapeOf - 1u);
            l = shared;
            l.bits = b.CreateLoad(m_ptr, BytePtr(b, m_views, level + offsetof(TextureLevel, bits)));
            return l;
        }
        l.bits = b.CreateLoad(m_ptr, BytePtr(b, m_views, level + offsetof(TextureLevel, bits)));
        llvm::Value* width = l.width = b.CreateLoad(m_i32, BytePtr(b, m_views, level + offsetof(TextureLevel, width)));
        llvm::Value* height = l.height = b.CreateLoad(m_i32, BytePtr(b, m_views, level + offsetof(TextureLevel, height)));
        llvm::Value* pitch = l.pitchScalar = b.CreateLoad(m_i32, BytePtr(b, m_views, level + offsetof(TextureLevel, pitch)));
        l.pitch = b.CreateVectorSplat(Lanes(), pitch);
        l.w = b.CreateVectorSplat(Lanes(), width);
        l.h = b.CreateVectorSplat(Lanes(), height);
        l.wf = b.CreateVectorSplat(Lanes(), b.CreateUIToFP(width, m_f32));
        l.hf = b.CreateVectorSplat(Lanes(), b.CreateUIToFP(height, m_f32));
        return l;
    }

    // The plain-load tests of a bilinear fetch over 2^shift-byte texels,
    // left texel columns xa, texel rows ya and yb. allRows: all eight lanes
    // run, every right texel follows its left one (adjacent), and each
    // pixel row of the batch reads four texels side by side in each texel
    // row (a texel per pixel, as post effects draw), so each is a plain
    // 4-texel load from the pixel row's first lane's address: the very
    // texels the gathers would read. allSpans (AVX2 only): all eight lanes
    // run and, in each texel row, each pixel row's left texels lie within
    // two texels past its first lane's (a magnified texture: several
    // pixels per texel), so each texel row of a pixel row is one 4-texel load
    // from the first lane's address that every lane takes its left and right
    // texels from by a lane permute; the loads end inside the texture.
    struct TexelRows {
        llvm::Value *offA, *offB, *spanA, *spanB, *allRows, *allSpans;
    };
    TexelRows PlanTexelRows(const Level& level, llvm::Value* pitch, llvm::Value* xa, llvm::Value* ya, llvm::Value* yb,
                            llvm::Value* adjacent, llvm::Value* lanes, uint32_t shift) {
        static constexpr int kRowStart[8] = {0, 0, 2, 2, 0, 0, 2, 2};
        const uint32_t bytes = 1u << shift;
        llvm::Value* laneOffsets = PixelRowOffsets(bytes);
        TexelRows r{};
        r.offA = m_b.CreateFreeze(m_b.CreateAdd(m_b.CreateMul(ya, pitch), m_b.CreateShl(xa, shift)));
        r.offB = m_b.CreateFreeze(m_b.CreateAdd(m_b.CreateMul(yb, pitch), m_b.CreateShl(xa, shift)));
        // Each lane's offset from its pixel row's first lane's.
        r.spanA = m_b.CreateSub(r.offA, m_b.CreateShuffleVector(r.offA, PerBatch(kRowStart)));
        r.spanB = m_b.CreateSub(r.offB, m_b.CreateShuffleVector(r.offB, PerBatch(kRowStart)));
        llvm::Value* rowsOk =
            m_b.CreateAnd(m_b.CreateAnd(m_b.CreateICmpEQ(r.spanA, laneOffsets), m_b.CreateICmpEQ(r.spanB, laneOffsets)),
                          m_b.CreateAnd(adjacent, lanes));
        r.allRows = AllLanes(rowsOk);
        r.allSpans = m_b.getFalse();
        if (m_hasAvx2) {
            llvm::Value* end = m_b.CreateAdd(m_b.CreateMul(m_b.CreateSub(level.height, m_b.getInt32(1)), level.pitchScalar),
                                             m_b.CreateShl(level.width, shift));
            auto spanOk = [&](llvm::Value* off, llvm::Value* span) {
                llvm::Value* near = m_b.CreateICmpULE(span, llvm::ConstantInt::get(m_vi, 2 * bytes));
                llvm::Value* whole = m_b.CreateICmpEQ(m_b.CreateAnd(span, llvm::ConstantInt::get(m_vi, bytes - 1)),
                                                      llvm::Constant::getNullValue(m_vi));
                llvm::Value* inside = m_b.CreateICmpULE(m_b.CreateAdd(off, llvm::ConstantInt::get(m_vi, 4 * bytes)), Splat(end));
                return m_b.CreateAnd(m_b.CreateAnd(near, whole), inside);
            };
            llvm::Value* spansOk =
                m_b.CreateAnd(m_b.CreateAnd(spanOk(r.offA, r.spanA), spanOk(r.offB, r.spanB)), m_b.CreateAnd(adjacent, lanes));
            r.allSpans = AllLanes(spansOk);
        }
        return r;
    }

    // The texels of a batch that PlanTexelRows found reading a texel per
    // pixel (allRows): each texel row's left and right texels of a pixel row
    // are plain 4-texel loads from its first lane's address (rows: t00, t10,
    // t01, t11, packed as the gathers give them).
    void RowTexels(llvm::Value* bits, const TexelRows& plan, uint32_t shift, llvm::Value* rows[4]) {
        const bool narrow = shift == 1;
        for (int k = 0; k < 4; ++k) {
            llvm::Value* both = PixelRowLoads(bits, k >= 2 ? plan.offB : plan.offA, (k & 1) << shift, narrow);
            rows[k] = narrow ? m_b.CreateZExt(both, m_vi) : both;
        }
    }

    // Each lane's byte offset from its pixel row's first lane's where the
    // row reads texels of the given size side by side.
    llvm::Value* PixelRowOffsets(uint32_t bytes) {
        std::vector<llvm::Constant*> laneBytes;
        for (uint32_t l = 0; l < Lanes(); ++l) laneBytes.push_back(m_b.getInt32(((l >> 2 & 1) * 2 + (l & 1)) * bytes));
        return llvm::ConstantVector::get(laneBytes);
    }
    // bits plus lane's byte offset in off (never negative, so widened
    // without a sign extension).
    llvm::Value* LaneAddress(llvm::Value* bits, llvm::Value* off, uint32_t lane) {
        return m_b.CreateGEP(m_i8, bits, m_b.CreateZExt(m_b.CreateExtractElement(off, uint64_t{lane}), m_b.getInt64Ty()));
    }
    // Four 32-bit (narrow: 16-bit) texels from each pixel row's first
    // lane's byte offset (off) plus skip, in lane order.
    llvm::Value* PixelRowLoads(llvm::Value* bits, llvm::Value* off, uint32_t skip, bool narrow) {
        auto* row4 = llvm::FixedVectorType::get(narrow ? m_b.getInt16Ty() : m_i32, 4);
        llvm::Value* batches[2];
        for (uint32_t h = 0; h < m_halves; ++h) {
            llvm::Value* half[2];
            for (uint32_t r = 0; r < 2; ++r) {
                half[r] = m_b.CreateAlignedLoad(row4, BytePtr(m_b, LaneAddress(bits, off, h * kLanes + r * 2), skip),
                                                llvm::Align(1));
            }
            batches[h] = m_b.CreateShuffleVector(half[0], half[1], kRowOrder);
        }
        return Join(m_b, batches);
    }

    // Channels where the ways that made them (each the channels and the
    // block it ends in) meet.
    Vec4 JoinWays(const std::vector<std::pair<Vec4, llvm::BasicBlock*>>& ways) {
        Vec4 out;
        for (int k = 0; k < 4; ++k) {
            bool same = true;  // the same constant every way
            for (const auto& way : ways) same = same && way.first[k] == ways[0].first[k];
            if (same) {
                out[k] = ways[0].first[k];
                continue;
            }
            llvm::PHINode* phi = m_b.CreatePHI(m_vf, static_cast<unsigned>(ways.size()));
            for (const auto& way : ways) phi->addIncoming(way.first[k], way.second);
            out[k] = phi;
        }
        return out;
    }
    // The four texels t00, t10, t01, t11 weighed by the fractions ax
    // (across) and ay (down), each row first.
    Vec4 Bilinear(const Vec4 texel[4], llvm::Value* ax, llvm::Value* ay) {
        Vec4 out;
        for (int k = 0; k < 4; ++k) {
            llvm::Value* top = m_b.CreateFAdd(texel[0][k], m_b.CreateFMul(m_b.CreateFSub(texel[1][k], texel[0][k]), ax));
            llvm::Value* bottom = m_b.CreateFAdd(texel[2][k], m_b.CreateFMul(m_b.CreateFSub(texel[3][k], texel[2][k]), ax));
            out[k] = m_b.CreateFAdd(top, m_b.CreateFMul(m_b.CreateFSub(bottom, top), ay));
        }
        return out;
    }

    // The texels of a batch that PlanTexelRows found magnified (allSpans):
    // each texel row of a pixel row is one 4-texel load from its first
    // lane's address, decoded once, and every lane takes its left and right
    // texels (spans: t00, t10, t01, t11) from those by a lane permute.
    void SpanTexels(const JitTexture& t, llvm::Value* bits, const TexelRows& plan, uint32_t shift, Vec4 spans[4]) {
        if (!m_hasAvx2) {
            for (int i = 0; i < 4; ++i) spans[i] = All(SplatF(0.0f));  // never reached
            return;
        }
        const bool narrow = shift == 1;
        auto* row4 = llvm::FixedVectorType::get(narrow ? m_b.getInt16Ty() : m_i32, 4);
        // A batch's first pixel row's texels are permute indices 0-3, the
        // second's 4-7 (the second batch's 8-15).
        // Two batches in 16 lanes are permuted as one vector where AVX-512
        // has them, otherwise each batch's half on its own.
        const bool wholePermute = m_halves > 1 && m_hasMaskedStores;
        std::vector<llvm::Constant*> rowBase;
        for (uint32_t l = 0; l < Lanes(); ++l)
            rowBase.push_back(m_b.getInt32((l >> 1 & 1) * 4 + (wholePermute ? l & ~7u : 0)));
        llvm::Value* base = llvm::ConstantVector::get(rowBase);
        auto permute = [&](llvm::Value* v, llvm::Value* at) -> llvm::Value* {
            if (wholePermute) return m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx512_permvar_sf_512, {}, {v, at});
            llvm::Value* halves[2];
            for (uint32_t h = 0; h < m_halves; ++h)
                halves[h] = m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx2_permps, {}, {Half(v, h), Half(at, h)});
            return Join(m_b, halves);
        };
        for (int row = 0; row < 2; ++row) {
            llvm::Value* off = row ? plan.offB : plan.offA;
            llvm::Value* batches[2];
            for (uint32_t h = 0; h < m_halves; ++h) {
                llvm::Value* loads[2];
                for (uint32_t r = 0; r < 2; ++r)
                    loads[r] = m_b.CreateAlignedLoad(row4, LaneAddress(bits, off, h * kLanes + r * 2), llvm::Align(1));
                batches[h] = m_b.CreateShuffleVector(loads[0], loads[1], {0, 1, 2, 3, 4, 5, 6, 7});
            }
            llvm::Value* packed = Join(m_b, batches);
            const Vec4 both = DecodeTexels(t, narrow ? m_b.CreateZExt(packed, m_vi) : packed);
            llvm::Value* index = m_b.CreateAdd(base, m_b.CreateLShr(row ? plan.spanB : plan.spanA, shift));
            for (int side = 0; side < 2; ++side) {
                llvm::Value* at = side ? m_b.CreateAdd(index, llvm::ConstantInt::get(m_vi, 1)) : index;
                for (int k = 0; k < 4; ++k)
                    spans[row * 2 + side][k] =
                        llvm::isa<llvm::Constant>(both[k]) ? both[k] : permute(both[k], at);
            }
        }
    }

    Vec4 InlineSample(uint32_t sampler, const JitTexture& t, const Vec4& coord) {
        const Level& level = SamplerLevel(sampler);
        llvm::Value* bits = level.bits;
        llvm::Value* pitch = level.pitch;
        llvm::Value* w = level.w;
        llvm::Value* h = level.h;
        llvm::Value* lanes = LaneMask(m_b.CreateLoad(m_i32, m_active));
        llvm::Value* x = m_b.CreateFMul(coord[0], level.wf);
        llvm::Value* y = m_b.CreateFMul(coord[1], level.hf);
        if (t.single) return SingleTexel(sampler, t, bits, x, y);
        Vec4 out;
        if (!t.linear) {
            // Clamped, a coordinate truncated lands where its floor does:
            // they differ only between -1 and 0, which both clamp to 0.
            auto texel = [&](uint8_t mode, llvm::Value* v) {
                return TexelInt(mode == kAddressClamp ? v : Unary(llvm::Intrinsic::floor, v));
            };
            llvm::Value* xi = texel(t.addressU, x);
            llvm::Value* yi = texel(t.addressV, y);
            llvm::Value* xa = Address(t.addressU, t.powerOfTwo, xi, w);
            llvm::Value* ya = Address(t.addressV, t.powerOfTwo, yi, h);
            if (t.format == kJitTexelL8 || t.format == kJitTexelR5G6B5 || !m_coordFromInputs) {
                return DecodeTexels(t, NoteTexels(t, GatherTexels(t, bits, pitch, xa, ya, lanes)));
            }
            // Where all eight lanes run and each pixel row of the batch
            // reads four texels side by side (a texel per pixel, as post
            // effects draw), each pixel row's texels are one 4-texel load
            // from its first lane's address: the very texels the gather
            // would read.
            static constexpr int kRowStart[8] = {0, 0, 2, 2, 0, 0, 2, 2};
            llvm::Value* off = m_b.CreateFreeze(m_b.CreateAdd(m_b.CreateMul(ya, pitch), m_b.CreateShl(xa, 2)));
            llvm::Value* span = m_b.CreateSub(off, m_b.CreateShuffleVector(off, PerBatch(kRowStart)));
            llvm::Value* rowsOk = m_b.CreateAnd(m_b.CreateICmpEQ(span, PixelRowOffsets(4)), lanes);
            llvm::Value* allRows = AllLanes(rowsOk);
            llvm::BasicBlock* rowsBlock = NewBlock("point_rows");
            llvm::BasicBlock* gatherBlock = NewBlock("point_gather");
            llvm::BasicBlock* joinBlock = NewBlock("point_read");
            m_b.CreateCondBr(allRows, rowsBlock, gatherBlock);
            StartBlock(rowsBlock);
            PrefetchTexelRowsAhead(bits, off, level.pitchScalar);
            llvm::Value* rows = PixelRowLoads(bits, off, 0, false);
            llvm::BasicBlock* rowsEnd = m_b.GetInsertBlock();
            m_b.CreateBr(joinBlock);
            StartBlock(gatherBlock);
            llvm::Value* gathered = GatherTexels(t, bits, pitch, xa, ya, lanes);
            llvm::BasicBlock* gatherEnd = m_b.GetInsertBlock();
            m_b.CreateBr(joinBlock);
            StartBlock(joinBlock);
            llvm::PHINode* packed = m_b.CreatePHI(m_vi, 2);
            packed->addIncoming(rows, rowsEnd);
            packed->addIncoming(gathered, gatherEnd);
            out = DecodeTexels(t, NoteTexels(t, packed));
        } else {
            llvm::Value* fx = m_b.CreateFSub(x, SplatF(0.5f));
            llvm::Value* fy = m_b.CreateFSub(y, SplatF(0.5f));
            llvm::Value* x0 = TexelInt(Unary(llvm::Intrinsic::floor, fx));
            llvm::Value* y0 = TexelInt(Unary(llvm::Intrinsic::floor, fy));
            llvm::Value* ax = m_b.CreateFSub(fx, m_b.CreateSIToFP(x0, m_vf));
            llvm::Value* ay = m_b.CreateFSub(fy, m_b.CreateSIToFP(y0, m_vf));
            llvm::Value* one = llvm::ConstantInt::get(m_vi, 1);
            llvm::Value* xa = Address(t.addressU, t.powerOfTwo, x0, w);
            llvm::Value* xb = Address(t.addressU, t.powerOfTwo, m_b.CreateAdd(x0, one), w);
            llvm::Value* ya = Address(t.addressV, t.powerOfTwo, y0, h);
            llvm::Value* yb = Address(t.addressV, t.powerOfTwo, m_b.CreateAdd(y0, one), h);
            // The four texels t00, t10, t01, t11: 8-bit ones gathered one
            // by one, 16- and 32-bit ones by BilinearTexels.
            if (t.format == kJitTexelL8) {
                Vec4 texel[4];
                for (int k = 0; k < 4; ++k) texel[k] = Texels(t, bits, pitch, k & 1 ? xb : xa, k >= 2 ? yb : ya, lanes);
                out = Bilinear(texel, ax, ay);
            } else {
                out = BilinearTexels(t, bits, pitch, level, xa, xb, ya, yb, lanes, t.format == kJitTexelR5G6B5 ? 1 : 2, ax, ay);
            }
        }
        return out;
    }

    // A bilinear fetch of 16-bit (shift 1) or 32-bit (shift 2) texels at
    // addressed coordinates: the four texels (t00, t10, t01, t11) decoded
    // and weighed by the fractions ax and ay. Below AVX-512 each way of
    // reading them weighs its own texels, so that only the four channels
    // meet where the ways join (not the texels' sixteen). Where every
    // active lane's right texel follows its left one in memory (no wrap
    // or clamp between them), each row's pair is one gather
    // of twice the texel's width; otherwise each texel is gathered on its
    // own. Where all eight lanes run and each pixel row of the batch reads
    // four texels side by side in each texel row (a texel per pixel, as
    // post effects draw), the texels are plain 4-texel loads from the first
    // lane's address of each pixel row instead of gathers (`allRows`): the
    // very texels the gathers would read, all inside the texture. Where all
    // eight lanes run on a magnified texture, each texel row of a pixel row
    // is one 4-texel load, decoded once per loaded texel, that lanes take
    // their texels from by a permute (`allSpans`, PlanTexelRows).
    Vec4 BilinearTexels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch, const Level& level, llvm::Value* xa,
                        llvm::Value* xb, llvm::Value* ya, llvm::Value* yb, llvm::Value* lanes, uint32_t shift,
                        llvm::Value* ax, llvm::Value* ay) {
        llvm::Value* one = llvm::ConstantInt::get(m_vi, 1);
        llvm::Value* adjacent = m_b.CreateFreeze(m_b.CreateICmpEQ(xb, m_b.CreateAdd(xa, one)));
        llvm::Value* pairsOk = m_b.CreateOr(m_b.CreateNot(lanes), adjacent);
        llvm::Value* allPairs = AllLanes(pairsOk);
        const TexelRows plan = PlanTexelRows(level, pitch, xa, ya, yb, adjacent, lanes, shift);
        llvm::BasicBlock* rowsBlock = NewBlock("texel_rows");
        llvm::BasicBlock* notRowsBlock = NewBlock("texel_no_rows");
        llvm::BasicBlock* spanBlock = NewBlock("texel_spans");
        llvm::BasicBlock* gatherBlock = NewBlock("texel_gathers");
        llvm::BasicBlock* pairsBlock = NewBlock("texel_pairs");
        llvm::BasicBlock* singleBlock = NewBlock("texels");
        // Weighed in each way where the sixteen texel channels would not
        // stay in registers across a join; with AVX-512's 32 registers they
        // do, and the loaded texels are decoded and weighed once after it.
        const bool weighEach = !m_hasMaskedStores;
        llvm::BasicBlock* joinBlock = weighEach ? nullptr : NewBlock("texels_read");
        llvm::BasicBlock* texelsBlock = NewBlock("texels_decoded");
        std::vector<std::pair<Vec4, llvm::BasicBlock*>> ways;
        // Ends a way that read packed texels: decoded and weighed, or on to
        // the join of the packed texels.
        auto endPacked = [&](llvm::Value* const packed[4]) {
            if (weighEach) {
                Vec4 decoded[4];
                for (int k = 0; k < 4; ++k) decoded[k] = DecodeTexels(t, packed[k]);
                const Vec4 out = Bilinear(decoded, ax, ay);
                ways.push_back({out, m_b.GetInsertBlock()});
            }
            llvm::BasicBlock* end = m_b.GetInsertBlock();
            m_b.CreateBr(weighEach ? texelsBlock : joinBlock);
            return end;
        };
        m_b.CreateCondBr(plan.allRows, rowsBlock, notRowsBlock);
        StartBlock(rowsBlock);
        llvm::Value* rows[4];  // t00, t10, t01, t11
        RowTexels(bits, plan, shift, rows);
        llvm::BasicBlock* rowsEnd = endPacked(rows);
        StartBlock(notRowsBlock);
        m_b.CreateCondBr(plan.allSpans, spanBlock, gatherBlock);
        StartBlock(spanBlock);
        Vec4 spans[4];  // t00, t10, t01, t11, decoded
        SpanTexels(t, bits, plan, shift, spans);
        if (weighEach) ways.push_back({Bilinear(spans, ax, ay), m_b.GetInsertBlock()});
        llvm::BasicBlock* spanEnd = m_b.GetInsertBlock();
        m_b.CreateBr(texelsBlock);
        StartBlock(gatherBlock);
        m_b.CreateCondBr(allPairs, pairsBlock, singleBlock);
        StartBlock(pairsBlock);
        llvm::Value* pairs[4];
        // Loaded lane by lane, a lane not running reads the texture's first
        // two texels (it has two or more: one-texel ones never come here).
        auto pairIndex = [&](llvm::Value* index) {
            return m_laneLoads ? m_b.CreateSelect(lanes, index, llvm::Constant::getNullValue(m_vi)) : index;
        };
        for (int row = 0; row < 2; ++row) {
            llvm::Value* y = row ? yb : ya;
            if (shift == 1) {
                llvm::Value* index = pairIndex(m_b.CreateAdd(m_b.CreateMul(y, pitch), m_b.CreateShl(xa, 1)));
                llvm::Value* v = Gather(m_vi, m_i8, bits, index, lanes, llvm::Constant::getNullValue(m_vi));
                pairs[row * 2] = m_b.CreateAnd(v, llvm::ConstantInt::get(m_vi, 0xFFFF));
                pairs[row * 2 + 1] = m_b.CreateLShr(v, 16);
            } else {
                auto* v64 = llvm::FixedVectorType::get(m_b.getInt64Ty(), Lanes());
                llvm::Type* step;
                llvm::Value* index = pairIndex(WordIndex(t, pitch, xa, y, &step));
                llvm::Value* v = Gather(v64, step, bits, index, lanes, llvm::Constant::getNullValue(v64));
                pairs[row * 2] = m_b.CreateTrunc(v, m_vi);
                pairs[row * 2 + 1] = m_b.CreateTrunc(m_b.CreateLShr(v, 32), m_vi);
            }
        }
        llvm::BasicBlock* pairsEnd = endPacked(pairs);
        StartBlock(singleBlock);
        llvm::Value* singles[4];
        for (int k = 0; k < 4; ++k) singles[k] = GatherTexels(t, bits, pitch, k & 1 ? xb : xa, k >= 2 ? yb : ya, lanes);
        llvm::BasicBlock* singleEnd = endPacked(singles);
        if (weighEach) {
            StartBlock(texelsBlock);
            return JoinWays(ways);
        }
        StartBlock(joinBlock);
        llvm::PHINode* packed[4];
        for (int k = 0; k < 4; ++k) {
            packed[k] = m_b.CreatePHI(m_vi, 3);
            packed[k]->addIncoming(rows[k], rowsEnd);
            packed[k]->addIncoming(pairs[k], pairsEnd);
            packed[k]->addIncoming(singles[k], singleEnd);
        }
        Vec4 decoded[4];
        for (int k = 0; k < 4; ++k) decoded[k] = DecodeTexels(t, packed[k]);
        llvm::BasicBlock* decodedEnd = m_b.GetInsertBlock();
        m_b.CreateBr(texelsBlock);
        StartBlock(texelsBlock);
        Vec4 texel[4];
        for (int i = 0; i < 4; ++i) texel[i] = JoinWays({{spans[i], spanEnd}, {decoded[i], decodedEnd}});
        return Bilinear(texel, ax, ay);
    }

    // The blend factor for channel k (alpha is 3), as BlendFactor gives it.
    llvm::Value* BlendFactorOf(uint32_t factor, const Vec4& s, const Vec4& d, const Vec4& constant, int k) {
        llvm::Value* one = SplatF(1.0f);
        switch (factor) {
            case kBlendZero: return SplatF(0.0f);
            case kBlendOne: return one;
            case kBlendSrcColor: return s[k];
            case kBlendInvSrcColor: return m_b.CreateFSub(one, s[k]);
            case kBlendSrcAlpha: return s[3];
            case kBlendInvSrcAlpha: return m_b.CreateFSub(one, s[3]);
            case kBlendDestAlpha: return d[3];
            case kBlendInvDestAlpha: return m_b.CreateFSub(one, d[3]);
            case kBlendDestColor: return d[k];
            case kBlendInvDestColor: return m_b.CreateFSub(one, d[k]);
            case kBlendSrcAlphaSat:
                return k == 3 ? one : m_b.CreateBinaryIntrinsic(llvm::Intrinsic::minnum, s[3], m_b.CreateFSub(one, d[3]));
            case kBlendBlendFactor: return constant[k];
            case kBlendInvBlendFactor: return m_b.CreateFSub(one, constant[k]);
            default: return one;
        }
    }
    llvm::Value* BlendOperation(uint32_t op, llvm::Value* s, llvm::Value* sf, llvm::Value* d, llvm::Value* df) {
        switch (op) {
            case kBlendOpSubtract: return m_b.CreateFSub(m_b.CreateFMul(s, sf), m_b.CreateFMul(d, df));
            case kBlendOpRevSubtract: return m_b.CreateFSub(m_b.CreateFMul(d, df), m_b.CreateFMul(s, sf));
            case kBlendOpMin: return m_b.CreateBinaryIntrinsic(llvm::Intrinsic::minnum, s, d);
            case kBlendOpMax: return m_b.CreateBinaryIntrinsic(llvm::Intrinsic::maxnum, s, d);
            default: return m_b.CreateFAdd(m_b.CreateFMul(s, sf), m_b.CreateFMul(d, df));
        }
    }

    // func(a, b) per lane, as CompareValues gives it (a the incoming value).
    // Whole numbers known to be below 2^31 (small) compare as signed ones,
    // which x86 compares in one instruction (unsigned order takes three).
    llvm::Value* CompareLanes(uint32_t func, llvm::Value* a, llvm::Value* b, bool floats, bool small = false) {
        auto* type = llvm::FixedVectorType::get(m_b.getInt1Ty(), Lanes());
        using P = llvm::CmpInst::Predicate;
        auto ints = [&](P unsignedOrder, P signedOrder) { return m_b.CreateICmp(small ? signedOrder : unsignedOrder, a, b); };
        switch (func) {
            case kCmpNever: return llvm::Constant::getNullValue(type);
            case kCmpLess: return floats ? m_b.CreateFCmpOLT(a, b) : ints(P::ICMP_ULT, P::ICMP_SLT);
            case kCmpEqual: return floats ? m_b.CreateFCmpOEQ(a, b) : m_b.CreateICmpEQ(a, b);
            case kCmpLessEqual: return floats ? m_b.CreateFCmpOLE(a, b) : ints(P::ICMP_ULE, P::ICMP_SLE);
            case kCmpGreater: return floats ? m_b.CreateFCmpOGT(a, b) : ints(P::ICMP_UGT, P::ICMP_SGT);
            case kCmpNotEqual: return floats ? m_b.CreateFCmpUNE(a, b) : m_b.CreateICmpNE(a, b);
            case kCmpGreaterEqual: return floats ? m_b.CreateFCmpOGE(a, b) : ints(P::ICMP_UGE, P::ICMP_SGE);
            default: return llvm::Constant::getAllOnesValue(type);
        }
    }

    // v clamped to [0, 1] as the merge clamps (NaN stays NaN).
    llvm::Value* ClampUnit(llvm::Value* v) {
        v = m_b.CreateSelect(m_b.CreateFCmpOGT(v, SplatF(1.0f)), SplatF(1.0f), v);
        return m_b.CreateSelect(m_b.CreateFCmpOLT(v, SplatF(0.0f)), SplatF(0.0f), v);
    }

    // A depth (any float) clamped as the merge clamps it and then as 24
    // bits: ToUnorm24(ClampUnit(v)). With the x86 minimum and maximum,
    // which give their second operand for NaN: NaN and below 0 to 0, then
    // v * 16777215 + 0.5 capped at 16777215 and truncated, the same for
    // every float (checked for all of them): below 1 the sum stays below
    // 16777215 (floats from 2^23 up are whole), from 1 up it is capped.
    llvm::Value* ClampedUnorm24(llvm::Value* v) {
        if (!m_hasAvx2 || Lanes() != kLanes) return ToUnorm24(ClampUnit(v));
        const float max = 16777215.0f;
        v = m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx_max_ps_256, {}, {v, SplatF(0.0f)});
        v = m_b.CreateFAdd(m_b.CreateFMul(v, SplatF(max)), SplatF(0.5f));
        v = m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx_min_ps_256, {}, {v, SplatF(max)});
        return m_b.CreateFPToSI(v, m_vi);
    }

    // A depth in [0, 1] (or NaN) as 24 bits, as the pixel conversions round it.
    llvm::Value* ToUnorm24(llvm::Value* v) {
        const float max = 16777215.0f;
        llvm::Value* inside = m_b.CreateAnd(m_b.CreateFCmpOGT(v, SplatF(0.0f)), m_b.CreateFCmpOLT(v, SplatF(1.0f)));
        llvm::Value* safe = m_b.CreateSelect(inside, v, SplatF(0.0f));
        llvm::Value* q = m_b.CreateFPToSI(m_b.CreateFAdd(m_b.CreateFMul(safe, SplatF(max)), SplatF(0.5f)), m_vi);
        q = m_b.CreateSelect(inside, q, llvm::Constant::getNullValue(m_vi));
        return m_b.CreateSelect(m_b.CreateFCmpOGE(v, SplatF(1.0f)), llvm::ConstantInt::get(m_vi, 16777215), q);
    }

    // The lanes of the batch at (x, y) that lie inside the target, as bits
    // (lane order). Batches nearly always lie inside whole, which two
    // scalar compares show; only the others have each lane's place tested.
    llvm::Value* InsideBits(llvm::Value* x, llvm::Value* y, llvm::Value* width, llvm::Value* height) {
        llvm::Type* i64 = m_b.getInt64Ty();
        // at to at + span - 1 (at not negative) all below size.
        auto spans = [&](llvm::Value* at, llvm::Value* size, uint64_t span) {
            return m_b.CreateICmpULE(m_b.CreateAdd(m_b.CreateZExt(at, i64), m_b.getInt64(span)), m_b.CreateZExt(size, i64));
        };
        llvm::BasicBlock* from = m_b.GetInsertBlock();
        llvm::BasicBlock* some = NewBlock("inside_some");
        llvm::BasicBlock* done = NewBlock("inside");
        m_b.CreateCondBr(m_b.CreateAnd(spans(x, width, 4), spans(y, height, 2)), done, some);
        StartBlock(some);
        std::vector<llvm::Constant*> dx, dy;
        for (uint32_t l = 0; l < kLanes; ++l) {
            dx.push_back(m_b.getInt32((l >> 2) * 2 + (l & 1)));
            dy.push_back(m_b.getInt32(l >> 1 & 1));
        }
        auto lanes = [&](llvm::Value* at, llvm::Value* size, const std::vector<llvm::Constant*>& offsets) {
            llvm::Value* place = m_b.CreateAdd(m_b.CreateVectorSplat(kLanes, at), llvm::ConstantVector::get(offsets));
            return m_b.CreateICmpULT(place, m_b.CreateVectorSplat(kLanes, size));
        };
        llvm::Value* partly = MaskBits(m_b.CreateAnd(lanes(x, width, dx), lanes(y, height, dy)));
        llvm::BasicBlock* someEnd = m_b.GetInsertBlock();
        m_b.CreateBr(done);
        StartBlock(done);
        llvm::PHINode* bits = m_b.CreatePHI(m_i32, 2);
        bits->addIncoming(m_b.getInt32(kAllLanes), from);
        bits->addIncoming(partly, someEnd);
        return bits;
    }

    // The lanes of pixel row row (0 or 1) whose bit is set in bits (lane
    // order), as four i1 lanes in the row's order: masks of a row's
    // loads and stores.
    llvm::Value* RowLanes(llvm::Value* bits, uint32_t row) {
        std::vector<llvm::Constant*> bit;
        for (uint32_t p = 0; p < 4; ++p) bit.push_back(m_b.getInt32(1u << kRowOrder[row * 4 + p]));
        llvm::Value* v = m_b.CreateAnd(m_b.CreateVectorSplat(4, bits), llvm::ConstantVector::get(bit));
        return m_b.CreateICmpNE(v, llvm::Constant::getNullValue(v->getType()));
    }

    // A batch's two pixel rows of four (row4) at row0 and row1, in lane
    // order: plain loads where whole holds, otherwise masked loads of the
    // lanes set in bits (zero in the others).
    llvm::Value* ReadBatchRows(llvm::FixedVectorType* row4, llvm::Value* row0, llvm::Value* row1, llvm::Align align,
                               llvm::Value* whole, llvm::Value* bits) {
        llvm::BasicBlock* rows = NewBlock("read_rows");
        llvm::BasicBlock* lanes = NewBlock("read_lanes");
        llvm::BasicBlock* read = NewBlock("read");
        m_b.CreateCondBr(whole, rows, lanes);
        StartBlock(rows);
        llvm::Value* plain[2] = {m_b.CreateAlignedLoad(row4, row0, align), m_b.CreateAlignedLoad(row4, row1, align)};
        m_b.CreateBr(read);
        StartBlock(lanes);
        llvm::Value* zero4 = llvm::Constant::getNullValue(row4);
        llvm::Value* masked[2] = {m_b.CreateMaskedLoad(row4, row0, align, RowLanes(bits, 0), zero4),
                                  m_b.CreateMaskedLoad(row4, row1, align, RowLanes(bits, 1), zero4)};
        m_b.CreateBr(read);
        StartBlock(read);
        llvm::Value* joined[2];
        for (int r = 0; r < 2; ++r) {
            llvm::PHINode* phi = m_b.CreatePHI(row4, 2);
            phi->addIncoming(plain[r], rows);
            phi->addIncoming(masked[r], lanes);
            joined[r] = phi;
        }
        return m_b.CreateShuffleVector(joined[0], joined[1], kRowOrder);
    }

    // The run form's depth test before the shader, in a block of its own
    // between the batch's set-up and body: the covered lanes that pass it
    // (lanes that fail, or lie outside the target, would count as killed
    // anyway) become the batch's coverage, and only quads with such a lane
    // run (whole, as before, so that their derivatives are unchanged). The
    // test writes nothing; the merge takes its stored words and results
    // (nothing writes the depth surface in between; the merge's lanes are
    // among those it read) and writes. Returns the block.
    llvm::BasicBlock* EarlyDepthTest(llvm::BasicBlock* body, llvm::BasicBlock* loop, llvm::Value* index) {
        llvm::BasicBlock* early = llvm::BasicBlock::Create(m_c, "early_depth", m_fn, body);
        llvm::BasicBlock* occluded = llvm::BasicBlock::Create(m_c, "occluded", m_fn, body);
        m_b.SetInsertPoint(early);
        auto field = [&](size_t offset, llvm::Type* type) { return m_topB.CreateLoad(type, BytePtr(m_topB, m_target, offset)); };
        llvm::Value* width = field(offsetof(JitTarget, width), m_i32);
        llvm::Value* height = field(offsetof(JitTarget, height), m_i32);
        llvm::Value* active = m_b.CreateLoad(m_i32, m_active);
        llvm::Value* anyCovered = nullptr;
        for (uint32_t h = 0; h < m_halves; ++h) {
            if (m_halves > 1) Narrow(h);
            m_inside[h] = InsideBits(m_batchX[h], m_batchY[h], width, height);
            llvm::Value* lanes = m_b.CreateAnd(m_batchCovered[h], m_inside[h]);
            const DepthLanes d = DepthCompare(*m_merge, field, m_batchX[h], m_batchY[h], lanes);
            m_earlyDepth[h] = d;
            llvm::Value* pass = d.pass;
            if (m_merge->stencil) pass = m_b.CreateAnd(pass, Stencil(*m_merge, field, d.words, d.pass).pass);
            llvm::Value* covered = m_b.CreateAnd(lanes, MaskBits(pass));
            // A quad runs when any of its four lanes is left: bits 0 and 4
            // gather their quads' lanes, then spread over the four.
            llvm::Value* any = m_b.CreateOr(covered, m_b.CreateLShr(covered, 2));
            any = m_b.CreateOr(any, m_b.CreateLShr(any, 1));
            llvm::Value* quads = m_b.CreateMul(m_b.CreateAnd(any, 0x11), m_b.getInt32(0x0F));
            // The other batch's lanes stay as they are.
            if (m_halves > 1)
                quads = m_b.CreateOr(m_b.CreateShl(quads, kLanes * h), m_b.getInt32(~(kAllLanes << (kLanes * h))));
            active = m_b.CreateAnd(active, quads);
            m_batchCovered[h] = covered;
            anyCovered = anyCovered ? m_b.CreateOr(anyCovered, covered) : covered;
            if (m_halves > 1) Widen();
        }
        m_b.CreateStore(active, m_active);
        m_b.CreateCondBr(m_b.CreateICmpNE(anyCovered, m_b.getInt32(0)), body, occluded);
        m_b.SetInsertPoint(occluded);
        m_b.CreateStore(m_b.CreateAdd(index, m_b.getInt32(m_halves)), m_batchIndex);
        m_b.CreateBr(loop);
        m_b.SetInsertPoint(body);
        return early;
    }

    // The depth test of a batch's lanes (lane order) as the merge makes
    // it: each lane's depth with the draw's bias, quantised to 24 bits, and
    // the stored words of the lanes in lanes (bits), compared.
    struct DepthLanes {
        llvm::Value *zq, *stored, *words, *row0, *row1, *pass;
    };
    template <typename Field>
    DepthLanes DepthCompare(const JitMerge& merge, Field& field, llvm::Value* x, llvm::Value* y, llvm::Value* lanes) {
        // Each lane's depth with the draw's bias, the slope its quad's.
        llvm::Value* depthLanes = m_run ? BytePtr(m_b, m_rasterBatch[m_half], offsetof(RasterBatch, depth))
                                        : field(offsetof(JitTarget, depth), m_ptr);
        llvm::Value* z = m_b.CreateAlignedLoad(m_vf, depthLanes, llvm::Align(4));
        llvm::Value* d0 = m_b.CreateShuffleVector(z, {0, 0, 0, 0, 4, 4, 4, 4});
        llvm::Value* d1 = m_b.CreateShuffleVector(z, {1, 1, 1, 1, 5, 5, 5, 5});
        llvm::Value* d2 = m_b.CreateShuffleVector(z, {2, 2, 2, 2, 6, 6, 6, 6});
        llvm::Value* slope = m_b.CreateBinaryIntrinsic(
            llvm::Intrinsic::maxnum, m_b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, m_b.CreateFSub(d1, d0)),
            m_b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, m_b.CreateFSub(d2, d0)));
        llvm::Value* bias = m_b.CreateFAdd(Splat(field(offsetof(JitTarget, depthBias), m_f32)),
                                           m_b.CreateFMul(Splat(field(offsetof(JitTarget, slopeBias), m_f32)), slope));
        z = m_b.CreateFAdd(z, bias);
        // Compared at 24 bits. The merge compares the two depths as floats,
        // each 24-bit value over 16777215, and writes the tested one
        // quantised again. The quotient grows strictly with the value, and
        // quantising it gives back every value ToUnorm24 makes (both
        // checked for every value and every float from 0 to 1), so the
        // whole numbers are compared and written, without the divisions.
        llvm::Value* zq = ClampedUnorm24(z);
        // The stored words of the lanes inside the target (row order
        // in memory, lane order here).
        llvm::Value* bits = field(offsetof(JitTarget, depthBits), m_ptr);
        llvm::Value* pitch = field(offsetof(JitTarget, depthPitch), m_i32);
        llvm::Type* i64 = m_b.getInt64Ty();
        llvm::Value* row0 = m_b.CreateGEP(m_i8, bits, m_b.CreateAdd(m_b.CreateMul(m_b.CreateSExt(y, i64), m_b.CreateZExt(pitch, i64)),
                                                                     m_b.CreateShl(m_b.CreateSExt(x, i64), 2)));
        llvm::Value* row1 = m_b.CreateGEP(m_i8, row0, m_b.CreateZExt(pitch, i64));
        // All eight (the most part of a run's batches) with plain loads,
        // where masked loads are not plain instructions (below AVX-512).
        auto* row4 = llvm::FixedVectorType::get(m_i32, 4);
        llvm::Value* whole = m_hasMaskedStores ? m_b.getFalse() : m_b.CreateICmpEQ(lanes, m_b.getInt32(kAllLanes));
        llvm::Value* words = ReadBatchRows(row4, row0, row1, llvm::Align(4), whole, lanes);
        llvm::Value* stored = m_b.CreateLShr(words, 8);
        return {zq, stored, words, row0, row1, CompareLanes(merge.depthFunc, zq, stored, false, true)};
    }

    // True when a pixel failing the stencil or depth test leaves the
    // stencil as it was (its face's fail and depth-fail operations keep, or
    // nothing is written), so that the test may be made before the shader.
    static bool StencilFailsKeep(const JitMerge& merge) {
        if (!merge.stencilWriteMask) return true;
        bool keep = merge.stencilFront[0] == kStencilOpKeep && merge.stencilFront[1] == kStencilOpKeep;
        if (merge.stencilTwoSided) keep &= merge.stencilBack[0] == kStencilOpKeep && merge.stencilBack[1] == kStencilOpKeep;
        return keep;
    }

    // The stencil test of a batch's lanes (lane order) as the merge makes
    // it: the masked reference against the masked stored value (the low
    // byte of words) with the batch's face's function, and the stored
    // value each lane leaves after its face's fail, depth-fail or pass
    // operation (depthPass: the depth test's lanes) under the write mask.
    struct StencilLanes {
        llvm::Value *pass, *next;
    };
    template <typename Field>
    StencilLanes Stencil(const JitMerge& merge, Field& field, llvm::Value* words, llvm::Value* depthPass) {
        llvm::Value* stored = m_b.CreateAnd(words, llvm::ConstantInt::get(m_vi, 0xFF));
        llvm::Value* ref = llvm::ConstantInt::get(m_vi, merge.stencilRef);
        llvm::Value* masked = m_b.CreateAnd(stored, llvm::ConstantInt::get(m_vi, merge.stencilMask));
        llvm::Value* maskedRef = llvm::ConstantInt::get(m_vi, merge.stencilRef & merge.stencilMask);
        auto apply = [&](uint8_t op) -> llvm::Value* {
            llvm::Value* byte = llvm::ConstantInt::get(m_vi, 0xFF);
            llvm::Value* zero = llvm::Constant::getNullValue(m_vi);
            llvm::Value* one = llvm::ConstantInt::get(m_vi, 1);
            switch (op) {
                case kStencilOpZero: return zero;
                case kStencilOpReplace: return ref;
                case kStencilOpIncrSat:
                    return m_b.CreateSelect(m_b.CreateICmpEQ(stored, byte), byte, m_b.CreateAdd(stored, one));
                case kStencilOpDecrSat:
                    return m_b.CreateSelect(m_b.CreateICmpEQ(stored, zero), zero, m_b.CreateSub(stored, one));
                case kStencilOpInvert: return m_b.CreateXor(stored, byte);
                case kStencilOpIncr: return m_b.CreateAnd(m_b.CreateAdd(stored, one), byte);
                case kStencilOpDecr: return m_b.CreateAnd(m_b.CreateSub(stored, one), byte);
                default: return stored;
            }
        };
        auto face = [&](const uint8_t* f) -> StencilLanes {
            llvm::Value* pass = CompareLanes(f[3], maskedRef, masked, false);
            llvm::Value* next = m_b.CreateSelect(pass, m_b.CreateSelect(depthPass, apply(f[2]), apply(f[1])), apply(f[0]));
            return {pass, next};
        };
        StencilLanes lanes = face(merge.stencilFront);
        if (merge.stencilTwoSided) {
            // The batch's face: the run form's from the batch, the other's
            // from the target.
            llvm::Value* front =
                m_run ? m_b.CreateICmpNE(m_b.CreateLoad(m_i8, BytePtr(m_b, m_rasterBatch[0], offsetof(RasterBatch, frontFace))),
                                         m_b.getInt8(0))
                      : m_b.CreateICmpNE(field(offsetof(JitTarget, frontFace), m_i32), m_b.getInt32(0));
            const StencilLanes back = face(merge.stencilBack);
            lanes = {m_b.CreateSelect(front, lanes.pass, back.pass), m_b.CreateSelect(front, lanes.next, back.next)};
        }
        llvm::Value* writeMask = llvm::ConstantInt::get(m_vi, merge.stencilWriteMask);
        lanes.next = m_b.CreateOr(m_b.CreateAnd(stored, m_b.CreateNot(writeMask)), m_b.CreateAnd(lanes.next, writeMask));
        return lanes;
    }

    // Writes the depth-stencil words next (row order) to the batch's two
    // pixel rows where write holds.
    void StoreDepthRows(llvm::Value* next, llvm::Value* write, llvm::Value* row0, llvm::Value* row1) {
        llvm::Value* nextRows = m_b.CreateShuffleVector(next, kRowOrder);
        llvm::Value* writeRows = m_b.CreateShuffleVector(write, kRowOrder);
        m_b.CreateMaskedStore(m_b.CreateShuffleVector(nextRows, {0, 1, 2, 3}), row0, llvm::Align(4),
                              m_b.CreateShuffleVector(writeRows, {0, 1, 2, 3}));
        m_b.CreateMaskedStore(m_b.CreateShuffleVector(nextRows, {4, 5, 6, 7}), row1, llvm::Align(4),
                              m_b.CreateShuffleVector(writeRows, {4, 5, 6, 7}));
    }

    // A depth write the merge makes with its colour write, to the same
    // lanes: the words (lane order) and the two rows they go to.
    struct DepthWrite {
        llvm::Value *next = nullptr, *row0 = nullptr, *row1 = nullptr;
    };

    // The alpha and depth tests of the merge for the lanes (bits, lane
    // order) that are covered, not killed and inside the target: the lanes
    // that pass (bits). The lanes that fail are added to the killed ones,
    // as the pixel stage counts pixels: those that pass the tests. With a
    // stencil the words are written here; depth alone is left in *depth,
    // for the lanes that pass (where the depth is unchanged, that writes a
    // word over itself).
    template <typename Field>
    llvm::Value* Tests(const JitMerge& merge, Field& field, llvm::Value* x, llvm::Value* y, llvm::Value* kept,
                       llvm::Value* lanes, DepthWrite* depth) {
        llvm::Value* pass = m_b.getInt32(kAllLanes);
        if (merge.alphaTest) {
            // The 8-bit alpha, rounded half away from zero (NaN as 0).
            llvm::Value* a = ClampUnit(LoadLanes(Register(kFileOutput, kOutTarget0).c[3]));
            llvm::Value* rounded = m_b.CreateUnaryIntrinsic(llvm::Intrinsic::round, m_b.CreateFMul(a, SplatF(255.0f)));
            llvm::Value* nan = m_b.CreateFCmpUNO(a, a);
            llvm::Value* value = m_b.CreateFPToSI(m_b.CreateSelect(nan, SplatF(0.0f), rounded), m_vi);
            pass = MaskBits(CompareLanes(merge.alphaFunc, value, Splat(field(offsetof(JitTarget, alphaRef), m_i32)), false));
        }
        if (merge.depthTest) {
            const bool early = m_earlyDepth[m_half].pass;
            const DepthLanes d = early ? m_earlyDepth[m_half] : DepthCompare(merge, field, x, y, lanes);
            // Inside the target (the depth surface's size) and passing
            // the alpha test: tested, and written where they pass.
            llvm::Value* tested = m_b.CreateAnd(lanes, pass);
            if (merge.stencil) {
                // Each tested lane's word: the new stencil, and the depth
                // where both tests pass and depth is written.
                const StencilLanes st = Stencil(merge, field, d.words, d.pass);
                llvm::Value* depthPass = m_b.CreateAnd(d.pass, st.pass);
                llvm::Value* depthBits = m_b.CreateAnd(d.words, llvm::ConstantInt::get(m_vi, 0xFFFFFF00u));
                if (merge.depthWrite) depthBits = m_b.CreateSelect(depthPass, m_b.CreateShl(d.zq, 8), depthBits);
                llvm::Value* next = m_b.CreateOr(depthBits, st.next);
                llvm::Value* write = m_b.CreateAnd(LaneMask(tested), m_b.CreateICmpNE(next, d.words));
                StoreDepthRows(next, write, d.row0, d.row1);
                pass = m_b.CreateAnd(tested, MaskBits(depthPass));
            } else {
                // The lanes left by the test before the shader all passed it.
                pass = early ? tested : m_b.CreateAnd(tested, MaskBits(d.pass));
                if (merge.depthWrite)
                    *depth = {m_b.CreateOr(m_b.CreateAnd(d.words, llvm::ConstantInt::get(m_vi, 0xFF)), m_b.CreateShl(d.zq, 8)),
                              d.row0, d.row1};
            }
        }
        // Lanes that fail count as killed.
        AddKilled(m_b.CreateAnd(kept, m_b.CreateNot(pass)));
        return m_b.CreateAnd(lanes, pass);
    }

    // Blends oC0 into the target (32-bit ARGB or R32F, or R5G6B5) for the
    // covered lanes not killed, exactly as the merge's fast path does for
    // such a target.
    void Merge(const JitMerge& merge) {
        // The run form reads the target once per run and the batch's place
        // and coverage from the batch.
        llvm::IRBuilder<>& at = m_run ? m_topB : m_b;
        auto field = [&](size_t offset, llvm::Type* type) {
            return at.CreateLoad(type, BytePtr(at, m_target, offset));
        };
        llvm::Value* bits = field(offsetof(JitTarget, bits), m_ptr);
        llvm::Value* pitch = field(offsetof(JitTarget, pitch), m_i32);
        llvm::Value* width = field(offsetof(JitTarget, width), m_i32);
        llvm::Value* height = field(offsetof(JitTarget, height), m_i32);
        llvm::Value* x = m_run ? m_batchX[m_half] : field(offsetof(JitTarget, x), m_i32);
        llvm::Value* y = m_run ? m_batchY[m_half] : field(offsetof(JitTarget, y), m_i32);
        llvm::Value* covered = m_run ? m_batchCovered[m_half] : field(offsetof(JitTarget, covered), m_i32);
        // The lanes written (bits): covered, not killed, inside the target
        // (as the test before the shader found, when made).
        llvm::Value* kept = m_b.CreateAnd(covered, m_b.CreateNot(KilledBits()));
        llvm::Value* inside = m_inside[m_half] ? m_inside[m_half] : InsideBits(x, y, width, height);
        llvm::Value* written = m_b.CreateAnd(kept, inside);
        DepthWrite depth;
        if (merge.alphaTest || merge.depthTest) written = Tests(merge, field, x, y, kept, written, &depth);
        // A batch whose eight lanes are all written is read and written with
        // plain vector loads and stores; any other with masked ones (lanes
        // outside the mask are neither read nor written, wherever their
        // addresses fall). The same pixels are read and written either way.
        llvm::Value* whole = m_b.CreateICmpEQ(written, m_b.getInt32(kAllLanes));
        // An R5G6B5 target's pixels are 16 bits, widened here to 32.
        const bool narrow = merge.rgb565;
        const llvm::Align pixelAlign(narrow ? 2 : 4);
        auto* row4 = llvm::FixedVectorType::get(narrow ? m_b.getInt16Ty() : m_i32, 4);
        llvm::Type* i64 = m_b.getInt64Ty();
        llvm::Value* row0 = m_b.CreateGEP(m_i8, bits, m_b.CreateAdd(m_b.CreateMul(m_b.CreateSExt(y, i64), m_b.CreateZExt(pitch, i64)),
                                                                     m_b.CreateShl(m_b.CreateSExt(x, i64), narrow ? 1 : 2)));
        llvm::Value* row1 = m_b.CreateGEP(m_i8, row0, m_b.CreateZExt(pitch, i64));
        llvm::Value* mask0 = RowLanes(written, 0);
        llvm::Value* mask1 = RowLanes(written, 1);
        llvm::Value* packed = ReadBatchRows(row4, row0, row1, pixelAlign, whole, written);
        if (narrow) packed = m_b.CreateZExt(packed, m_vi);
        auto channel = [&](uint32_t shift) {
            return ByteToUnit(m_b.CreateAnd(m_b.CreateLShr(packed, shift), llvm::ConstantInt::get(m_vi, 0xFF)));
        };
        // A float target's red is its word; green and blue read 0, alpha 1.
        // An R5G6B5 target's fields each over their largest value.
        auto field565 = [&](uint32_t shift, uint32_t bitCount) {
            llvm::Value* c = m_b.CreateAnd(m_b.CreateLShr(packed, shift), llvm::ConstantInt::get(m_vi, (1u << bitCount) - 1u));
            return SmallQuotient(m_b.CreateUIToFP(c, m_vf), static_cast<float>((1u << bitCount) - 1u));
        };
        const Vec4 original = merge.floatRed ? Vec4{m_b.CreateBitCast(packed, m_vf), SplatF(0.0f), SplatF(0.0f), SplatF(1.0f)}
                              : narrow       ? Vec4{field565(11, 5), field565(5, 6), field565(0, 5), SplatF(1.0f)}
                                             : Vec4{channel(16), channel(8), channel(0), merge.alpha ? channel(24) : SplatF(1.0f)};
        Reg& colour = Register(kFileOutput, kOutTarget0);
        Vec4 src;
        for (int k = 0; k < 4; ++k) src[k] = LoadLanes(colour.c[k]);
        Vec4 out = src;
        if (merge.blend) {
            if (merge.op == kBlendOpAdd && merge.opAlpha == kBlendOpAdd && merge.src == kBlendSrcAlpha &&
                merge.dest == kBlendInvSrcAlpha && merge.srcAlpha == kBlendSrcAlpha && merge.destAlpha == kBlendInvSrcAlpha) {
                llvm::Value* inv = m_b.CreateFSub(SplatF(1.0f), src[3]);
                for (int k = 0; k < 4; ++k)
                    out[k] = m_b.CreateFAdd(m_b.CreateFMul(src[k], src[3]), m_b.CreateFMul(original[k], inv));
            } else {
                Vec4 constant;
                for (int k = 0; k < 4; ++k)
                    constant[k] = at.CreateVectorSplat(Lanes(), field(offsetof(JitTarget, blendFactor) + k * sizeof(float), m_f32));
                for (int k = 0; k < 3; ++k)
                    out[k] = BlendOperation(merge.op, src[k], BlendFactorOf(merge.src, src, original, constant, k), original[k],
                                            BlendFactorOf(merge.dest, src, original, constant, k));
                out[3] = BlendOperation(merge.opAlpha, src[3], BlendFactorOf(merge.srcAlpha, src, original, constant, 3),
                                        original[3], BlendFactorOf(merge.destAlpha, src, original, constant, 3));
            }
        }
        llvm::Value* result = nullptr;
        // A texel copied unchanged into a target of its own layout is its
        // memory: an 8-bit channel decoded (i / 255) and encoded again
        // (v * 255 + 0.5 truncated) is i for every i, so the bytes go
        // across as they are, alpha 255 where the texture has none and 0
        // where the target has none, as the encoding writes them.
        const bool copied = m_copiedTexels && !merge.blend && !merge.floatRed && !narrow &&
                            (merge.writeMask & 0x7) == 0x7 && (!merge.alpha || merge.writeMask & 0x8);
        if (copied) {
            result = m_b.CreateAnd(Half(m_copiedTexels, m_half), llvm::ConstantInt::get(m_vi, merge.alpha && m_copiedAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu));
            if (merge.alpha && !m_copiedAlpha) result = m_b.CreateOr(result, llvm::ConstantInt::get(m_vi, 0xFF000000u));
        }
        if (merge.floatRed) {
            // Clamped as the merge clamps a float (NaN kept), or kept.
            llvm::Value* v = merge.writeMask & 1 ? ClampUnit(out[0]) : original[0];
            result = m_b.CreateBitCast(v, m_vi);
        }
        const uint32_t shifts[4] = {16, 8, 0, 24}, shifts565[3] = {11, 5, 0};
        const float levels565[3] = {31.0f, 63.0f, 31.0f};
        for (int k = 0; k < 4 && !merge.floatRed && !copied; ++k) {
            if (k == 3 && (!merge.alpha || narrow)) break;
            // To 8 bits as the merge rounds: NaN and below 0 to 0, 1 and
            // above to 255, v * 255 + 0.5 truncated between (the clamped
            // value is 0 to 1, so the truncation lands on 0 to 255); an
            // R5G6B5 target's fields alike, to 31 or 63.
            // (The x86 maximum gives its second operand, 0, for NaN.)
            llvm::Value* v = out[k];
            if (m_hasAvx2) {
                v = m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx_max_ps_256, {}, {v, SplatF(0.0f)});
                v = m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx_min_ps_256, {}, {v, SplatF(1.0f)});
            } else {
                v = m_b.CreateSelect(m_b.CreateFCmpOGT(v, SplatF(0.0f)), v, SplatF(0.0f));
                v = m_b.CreateSelect(m_b.CreateFCmpOLT(v, SplatF(1.0f)), v, SplatF(1.0f));
            }
            if (!(merge.writeMask >> k & 1)) v = original[k];
            llvm::Value* byte =
                m_b.CreateFPToSI(m_b.CreateFAdd(m_b.CreateFMul(v, SplatF(narrow ? levels565[k] : 255.0f)), SplatF(0.5f)), m_vi);
            byte = m_b.CreateShl(byte, narrow ? shifts565[k] : shifts[k]);
            result = result ? m_b.CreateOr(result, byte) : byte;
        }
        llvm::BasicBlock* writeRows = NewBlock("write_rows");
        llvm::BasicBlock* writeLanes = NewBlock("write_lanes");
        llvm::BasicBlock* done = NewBlock("written");
        if (narrow) result = m_b.CreateTrunc(result, llvm::FixedVectorType::get(m_b.getInt16Ty(), Lanes()));
        llvm::Value* rows = m_b.CreateShuffleVector(result, result, kRowOrder);
        // Where masked stores are plain instructions (AVX-512) and the merge
        // reads nothing back, every batch is written through the masks: no
        // branch on how many lanes a batch writes.
        const uint32_t channels = merge.floatRed ? 0x1u : merge.alpha && !narrow ? 0xFu : 0x7u;
        const bool readsTarget = merge.blend || (merge.writeMask & channels) != channels;
        llvm::Value* depthRows = depth.next ? m_b.CreateShuffleVector(depth.next, kRowOrder) : nullptr;
        m_b.CreateCondBr(m_hasMaskedStores && !readsTarget ? m_b.getFalse() : whole, writeRows, writeLanes);
        StartBlock(writeRows);
        m_b.CreateAlignedStore(m_b.CreateShuffleVector(rows, {0, 1, 2, 3}), row0, pixelAlign);
        m_b.CreateAlignedStore(m_b.CreateShuffleVector(rows, {4, 5, 6, 7}), row1, pixelAlign);
        if (depthRows) {
            m_b.CreateAlignedStore(m_b.CreateShuffleVector(depthRows, {0, 1, 2, 3}), depth.row0, llvm::Align(4));
            m_b.CreateAlignedStore(m_b.CreateShuffleVector(depthRows, {4, 5, 6, 7}), depth.row1, llvm::Align(4));
        }
        m_b.CreateBr(done);
        StartBlock(writeLanes);
        m_b.CreateMaskedStore(m_b.CreateShuffleVector(rows, {0, 1, 2, 3}), row0, pixelAlign, mask0);
        m_b.CreateMaskedStore(m_b.CreateShuffleVector(rows, {4, 5, 6, 7}), row1, pixelAlign, mask1);
        if (depthRows) {
            m_b.CreateMaskedStore(m_b.CreateShuffleVector(depthRows, {0, 1, 2, 3}), depth.row0, llvm::Align(4), mask0);
            m_b.CreateMaskedStore(m_b.CreateShuffleVector(depthRows, {4, 5, 6, 7}), depth.row1, llvm::Align(4), mask1);
        }
        m_b.CreateBr(done);
        StartBlock(done);
    }

    llvm::Value* LoadIntConst(uint16_t index, uint32_t component) {
        return LoadConst(m_i32, BytePtr(m_b, m_consts, offsetof(ShaderConstants, i) + (index * 4 + component) * 4));
    }

    bool Instruction(const std::vector<ShaderInstruction>& code, uint32_t pc) {
        const ShaderInstruction& in = code[pc];
        const bool matrix = in.opcode == kOpM4x4 || in.opcode == kOpM4x3 || in.opcode == kOpM3x3;
        Vec4 a{}, b{}, c{};
        const bool flow = in.opcode == kOpIf || in.opcode == kOpElse || in.opcode == kOpEndIf || in.opcode == kOpRep ||
                          in.opcode == kOpLoop || in.opcode == kOpEndRep || in.opcode == kOpEndLoop;
        if (!flow) {
            if (in.srcCount > 0 && !matrix) a = Fetch(in.src[0], 0);
            if (in.srcCount > 1 && !matrix) b = Fetch(in.src[1], 0);
            if (in.srcCount > 2) c = Fetch(in.src[2], 0);
        }
        auto fromInputs = [&](const SourceOperand& s) {
            if (s.relative) return false;
            if (s.file == kFileInput) return s.index < kInputPosition;
            if (s.file == kFileConst) return true;
            return s.file == kFileTemp && s.index < 64 && (m_fromInputs >> s.index & 1) != 0;
        };
        m_coordFromInputs = m_p.major >= 2 && in.srcCount > 0 && fromInputs(in.src[0]);
        if (!flow && in.dst.file == kFileTemp && in.dst.index < 64) {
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
        auto scalar = [&](auto op) { r = All(op(a[3], b[3])); };
        llvm::Value* zero = SplatF(0.0f);
        llvm::Value* one = SplatF(1.0f);
        switch (in.opcode) {
            case kOpNop: return true;
            case kOpMov: r = a; break;
            case kOpMova: {
                for (int k = 0; k < 4; ++k) {
                    if (!(in.dst.mask >> k & 1)) continue;
                    llvm::Value* v = m_b.CreateFPToSI(Unary(llvm::Intrinsic::floor, m_b.CreateFAdd(a[k], SplatF(0.5f))), m_vi);
                    llvm::Value* lanes = LaneMask(m_b.CreateLoad(m_i32, m_active));
                    m_b.CreateStore(m_b.CreateSelect(lanes, v, m_b.CreateLoad(m_vi, m_address[k])), m_address[k]);
                }
                return true;
            }
            case kOpAdd: lanewise([&](auto x, auto y, auto) { return m_b.CreateFAdd(x, y); }); break;
            case kOpSub: lanewise([&](auto x, auto y, auto) { return m_b.CreateFSub(x, y); }); break;
            case kOpMul: lanewise([&](auto x, auto y, auto) { return m_b.CreateFMul(x, y); }); break;
            case kOpMad: lanewise([&](auto x, auto y, auto z) { return m_b.CreateFAdd(m_b.CreateFMul(x, y), z); }); break;
            case kOpMin: lanewise([&](auto x, auto y, auto) { return m_b.CreateSelect(m_b.CreateFCmpOLT(x, y), x, y); }); break;
            case kOpMax: lanewise([&](auto x, auto y, auto) { return m_b.CreateSelect(m_b.CreateFCmpOGE(x, y), x, y); }); break;
            case kOpSlt: lanewise([&](auto x, auto y, auto) { return m_b.CreateSelect(m_b.CreateFCmpOLT(x, y), one, zero); }); break;
            case kOpSge: lanewise([&](auto x, auto y, auto) { return m_b.CreateSelect(m_b.CreateFCmpOGE(x, y), one, zero); }); break;
            case kOpAbs: lanewise([&](auto x, auto, auto) { return Unary(llvm::Intrinsic::fabs, x); }); break;
            case kOpFrc: lanewise([&](auto x, auto, auto) { return m_b.CreateFSub(x, Unary(llvm::Intrinsic::floor, x)); }); break;
            case kOpLrp: lanewise([&](auto x, auto y, auto z) { return m_b.CreateFAdd(m_b.CreateFMul(x, m_b.CreateFSub(y, z)), z); }); break;
            case kOpCmp: lanewise([&](auto x, auto y, auto z) { return m_b.CreateSelect(m_b.CreateFCmpOGE(x, zero), y, z); }); break;
            // Scalar instructions read the last component of their swizzled source.
            case kOpRcp: scalar([&](auto x, auto) { return m_b.CreateFDiv(one, x); }); break;
            case kOpRsq:
                scalar([&](auto x, auto) { return m_b.CreateFDiv(one, Unary(llvm::Intrinsic::sqrt, Unary(llvm::Intrinsic::fabs, x))); });
                break;
            case kOpExp: scalar([&](auto x, auto) { return Unary(llvm::Intrinsic::exp2, x); }); break;
            case kOpLog:
                scalar([&](auto x, auto) {
                    return m_b.CreateSelect(m_b.CreateFCmpOEQ(x, zero), SplatF(-INFINITY),
                                            Unary(llvm::Intrinsic::log2, Unary(llvm::Intrinsic::fabs, x)));
                });
                break;
            case kOpPow:
                scalar([&](auto x, auto y) {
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
                r[3] = zero;
                break;
            case kOpNrm: {
                llvm::Value* f = m_b.CreateFDiv(one, Unary(llvm::Intrinsic::sqrt, Dot(a, a, 3)));
                for (int k = 0; k < 4; ++k) r[k] = m_b.CreateFMul(a[k], f);
                break;
            }
            case kOpM4x4:
            case kOpM4x3:
            case kOpM3x3: {
                const uint32_t rows = in.opcode == kOpM4x4 ? 4 : 3;
                const int width = in.opcode == kOpM3x3 ? 3 : 4;
                a = Fetch(in.src[0], 0);
                for (uint32_t row = 0; row < rows; ++row) r[row] = Dot(a, Fetch(in.src[1], row), width);
                for (uint32_t row = rows; row < 4; ++row) r[row] = zero;
                break;
            }
            case kOpTex:
            case kOpTexLdl: {
                uint32_t sampler;
                SampleKind kind = kSampleImplicit;
                if (m_p.major == 1) {  // tex t#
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
                        for (int k = 0; k < 3; ++k) a[k] = m_b.CreateFDiv(a[k], a[3]);
                    }
                }
                m_lastTexels = nullptr;
                r = Sample(sampler, a, kind);
                if (m_texelCopy) m_copiedTexels = m_lastTexels, m_copiedAlpha = m_lastAlpha;
                break;
            }
            case kOpTexKill: {
                if (!HasRegister(in.dst.file)) return true;
                Reg& t = Register(in.dst.file, in.dst.index);
                llvm::Value* kill = nullptr;
                for (int k = 0; k < 3; ++k) {
                    if (!(in.dst.mask >> k & 1)) continue;
                    llvm::Value* lt = m_b.CreateFCmpOLT(m_b.CreateLoad(m_vf, t.c[k]), zero);
                    kill = kill ? m_b.CreateOr(kill, lt) : lt;
                }
                if (!kill) return true;
                llvm::Value* bits = m_b.CreateAnd(MaskBits(kill), m_b.CreateLoad(m_i32, m_active));
                m_b.CreateStore(m_b.CreateOr(m_b.CreateLoad(m_i32, m_killed), bits), m_killed);
                return true;
            }
            case kOpIf: {
                Frame f{in.opcode};
                f.endBlock = NewBlock("endif");
                const bool hasElse = code[in.jump].opcode == kOpElse;
                f.elseBlock = hasElse ? NewBlock("else") : f.endBlock;
                llvm::BasicBlock* then = NewBlock("then");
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
                switch (in.control) {
                    case kCmpGt: cmp = m_b.CreateFCmpOGT(a[0], b[0]); break;
                    case kCmpEq: cmp = m_b.CreateFCmpOEQ(a[0], b[0]); break;
                    case kCmpGe: cmp = m_b.CreateFCmpOGE(a[0], b[0]); break;
                    case kCmpLt: cmp = m_b.CreateFCmpOLT(a[0], b[0]); break;
                    case kCmpNe: cmp = m_b.CreateFCmpUNE(a[0], b[0]); break;
                    case kCmpLe: cmp = m_b.CreateFCmpOLE(a[0], b[0]); break;
                    default: return false;
                }
                f.saved = m_b.CreateLoad(m_i32, m_active);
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
                StartPart(code);
                return true;
            }
            case kOpElse: {
                if (m_frames.empty()) return false;
                Frame& f = m_frames.back();
                if (f.perLane) EndPart(f);
                m_b.CreateBr(f.perLane ? f.elseBlock : f.endBlock);
                StartBlock(f.elseBlock);
                if (f.perLane) {
                    f.partBegin = pc + 1;
                    f.partEnd = in.jump;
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
                Frame f = m_frames.back();
                m_frames.pop_back();
                if (f.perLane) EndPart(f);
                m_b.CreateBr(f.endBlock);
                StartBlock(f.endBlock);
                if (f.perLane) m_b.CreateStore(f.saved, m_active);
                return true;
            }
            case kOpRep:
            case kOpLoop: {
                Frame f{in.opcode};
                const uint16_t index = in.src[in.opcode == kOpLoop ? 1 : 0].index;
                llvm::Value* count = LoadIntConst(index, 0);
                llvm::Value* n = m_b.CreateSelect(m_b.CreateICmpSLT(count, m_b.getInt32(0)), m_b.getInt32(0), count);
                n = m_b.CreateSelect(m_b.CreateICmpUGT(n, m_b.getInt32(kMaxLoopIterations)), m_b.getInt32(kMaxLoopIterations), n);
                f.remaining = Top().CreateAlloca(m_i32);
                m_b.CreateStore(n, f.remaining);
                f.savedLoop = m_b.CreateLoad(m_i32, m_loop);
                f.step = LoadIntConst(index, 2);
                f.endBlock = NewBlock("endloop");
                f.bodyBlock = NewBlock("loop");
                llvm::BasicBlock* start = NewBlock("loopstart");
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
                llvm::Value* left = m_b.CreateSub(m_b.CreateLoad(m_i32, f.remaining), m_b.getInt32(1));
                m_b.CreateStore(left, f.remaining);
                llvm::BasicBlock* again = NewBlock("again");
                llvm::BasicBlock* done = NewBlock("done");
                m_b.CreateCondBr(m_b.CreateICmpUGT(left, m_b.getInt32(0)), again, done);
                StartBlock(again);
                if (in.opcode == kOpEndLoop) m_b.CreateStore(m_b.CreateAdd(m_b.CreateLoad(m_i32, m_loop), f.step), m_loop);
                m_b.CreateBr(f.bodyBlock);
                StartBlock(done);
                m_b.CreateStore(f.savedLoop, m_loop);
                m_b.CreateBr(f.endBlock);
                StartBlock(f.endBlock);
                return true;
            }
            default: return true;
        }
        DestOperand d = in.dst;
        if (in.opcode == kOpCrs) d.mask &= 7;
        Write(d, r);
        return true;
    }

    llvm::LLVMContext& m_c;
    llvm::Module& m_m;
    llvm::IRBuilder<> m_b;
    llvm::IRBuilder<> m_entryB;
    llvm::IRBuilder<> m_topB;  // the run form's entry, before the loop
    const ShaderProgram& m_p;
    const JitTexture* m_textures;
    const JitMerge* m_merge;
    bool m_hasFma, m_hasAvx2, m_hasMaskedStores;
    bool m_laneLoads;  // texel fetches load lane by lane instead of gathering
    bool m_texelCopy;  // the program only copies a texel to oC0 (IsTexelCopy)
    // For such a program: the fetched texels as they lie in memory, when
    // its fetch read 32-bit colour texels point-sampled, else null.
    // m_lastTexels is the last point fetch's, for the copy to take.
    llvm::Value* m_copiedTexels = nullptr;
    bool m_copiedAlpha = false;
    llvm::Value* m_lastTexels = nullptr;
    bool m_lastAlpha = false;
    bool m_run;
    // Batches shaded at a time (2: the run form on AVX-512) and the batch
    // in hand while narrowed.
    uint32_t m_halves = 1, m_half = 0;
    llvm::Type *m_f32, *m_i32, *m_i8, *m_ptr;
    llvm::FixedVectorType *m_vf, *m_vi;  // of the vectors being made (8 lanes while narrowed to one batch)
    llvm::FixedVectorType *m_vf8, *m_vi8, *m_vfWide, *m_viWide;
    llvm::Function* m_fn = nullptr;
    llvm::BasicBlock* m_entry = nullptr;
    llvm::Value *m_consts = nullptr, *m_input = nullptr, *m_output = nullptr, *m_sampler = nullptr, *m_views = nullptr;
    llvm::Value* m_target = nullptr;
    llvm::AllocaInst *m_active = nullptr, *m_killed = nullptr, *m_loop = nullptr;
    llvm::AllocaInst* m_address[4] = {};
    // The run form: the vertices' attributes and the inputs' offsets in
    // them, the count of lanes written, the batch's index, fields and weights.
    llvm::Value *m_vertex[3] = {}, *m_inputOffset = nullptr;
    llvm::AllocaInst *m_lanesWritten = nullptr, *m_batchIndex = nullptr;
    llvm::Value *m_rasterBatch[2] = {}, *m_batchX[2] = {}, *m_batchY[2] = {}, *m_batchCovered[2] = {}, *m_batchQuads[2] = {};
    llvm::Value* m_weight[3] = {};
    llvm::Value* m_batchIndexValue = nullptr;  // the run form: the pass's first batch's index
    llvm::Value *m_aheadStep = nullptr, *m_aheadRows = nullptr;  // PrefetchTexelRowsAhead's batch's place less the pass's
    llvm::Value* m_face = nullptr;  // the run form's vFace, once read
    DepthLanes m_earlyDepth[2]{};  // the run form's depth test before the shader, when made (per batch)
    llvm::Value* m_inside[2] = {};  // with it, the batch's lanes inside the target (bits)
    llvm::AllocaInst *m_coordSlot = nullptr, *m_resultSlot = nullptr;
    Level m_levels[kMaxSamplers];  // of inline fetches, loaded on first use
    Vec4 m_singleTexel[kMaxSamplers] = {};  // of one-texel textures, decoded on first use
    // Temporaries whose value so far comes only from inputs and constants
    // by moves, sums and products (as a post effect offsets its texture
    // coordinates): a fetch at such a coordinate likely reads a texel per
    // pixel, and tries plain loads before the gather. Registers start as 0.
    uint64_t m_fromInputs = ~uint64_t{0};
    bool m_coordFromInputs = false;  // of the fetch being emitted
    std::unordered_map<uint16_t, std::vector<uint32_t>> m_tempReaders;  // temporary: the instructions reading it
    std::unordered_map<uint32_t, Reg> m_regs;
    std::unordered_set<uint32_t> m_written;  // registers (keyed as m_regs) some instruction writes
    std::vector<Frame> m_frames;
};

// The process's JIT: made on first use, kept to the end of the process.
struct JitEngine {
    std::unique_ptr<llvm::orc::LLJIT> jit;
    std::unique_ptr<llvm::TargetMachine> machine;
    std::string identity;  // what the code depends on besides the program (FeShaderJitIdentity)
    SoftIsa isa = SoftIsa::kSse2;  // the vector level the code is made for
    uint64_t dylibs = 0;   // JITDylibs made, for their names
};

// Every function has a JITDylib of its own under one fixed name, so that
// code compiled in another process (kept on disk) links the same way and
// a program compiled twice never defines a name twice.
constexpr const char* kFunctionName = "fe_shader";

// What FeShaderJitRelease takes back: the function's JITDylib.
struct JitHandle {
    llvm::orc::LLJIT* jit;
    llvm::orc::JITDylib* dylib;
};

// With FE_SOFT_JIT_PERF_MAP=1 each linked function is named, with its
// address and size, in /tmp/perf-<process>.map, where profilers look up
// code they found no file for.
bool PerfMapOn() {
    static const bool on = [] {
        const char* v = std::getenv("FE_SOFT_JIT_PERF_MAP");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}
// The size of the function's code in object: its text, which holds
// nothing else.
uint64_t FunctionSize(const llvm::MemoryBuffer& object) {
    auto file = llvm::object::ObjectFile::createObjectFile(object.getMemBufferRef());
    if (!file) {
        llvm::consumeError(file.takeError());
        return 0;
    }
    uint64_t size = 0;
    for (const llvm::object::SectionRef& section : (*file)->sections())
        if (section.isText()) size += section.getSize();
    return size;
}
void NoteForProfiler(uint64_t address, uint64_t size, const std::string& label) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (FILE* map = std::fopen(("/tmp/perf-" + std::to_string(getpid()) + ".map").c_str(), "a")) {
        std::fprintf(map, "%llx %llx %s\n", static_cast<unsigned long long>(address), static_cast<unsigned long long>(size),
                     label.c_str());
        std::fclose(map);
    }
}

// Links an object file made by CompileModule (here or, kept on disk, in
// another process of the same build) into a JITDylib of its own; the
// function's address, or null. label names it for profilers.
void* LinkObject(JitEngine& engine, std::unique_ptr<llvm::MemoryBuffer> object, void** handle, const std::string& label) {
    llvm::orc::LLJIT& jit = *engine.jit;
    const uint64_t size = PerfMapOn() ? FunctionSize(*object) : 0;
    llvm::orc::JITDylib& dylib = jit.getExecutionSession().createBareJITDylib("fe_shader_" + std::to_string(engine.dylibs++));
    dylib.addToLinkOrder(jit.getMainJITDylib());
    auto drop = [&] {
        if (llvm::Error e = jit.getExecutionSession().removeJITDylib(dylib)) llvm::consumeError(std::move(e));
    };
    if (llvm::Error e = jit.addObjectFile(dylib, std::move(object))) {
        llvm::consumeError(std::move(e));
        drop();
        return nullptr;
    }
    auto address = jit.lookup(dylib, kFunctionName);
    if (!address) {
        llvm::consumeError(address.takeError());
        drop();
        return nullptr;
    }
    *handle = new JitHandle{&jit, &dylib};
    if (PerfMapOn()) NoteForProfiler(address->getValue(), size, label);
    return address->toPtr<void*>();
}

// Whether a feature (as LLVM names it) is within vector level isa: SSE2
// has x86-64's baseline, AVX2 x86-64-v3's set (what every processor with
// AVX2 has: AVX2, FMA, F16C, BMI1 and 2, LZCNT, MOVBE, XSAVE, and
// x86-64-v2's SSE3 to SSE4.2, POPCNT, CRC32, CMPXCHG16B and LAHF/SAHF),
// AVX-512 whatever the host has.
bool FeatureWithin(const std::string& name, SoftIsa isa) {
    static const char* const kBaseline[] = {"64bit", "cmov", "cx8", "fxsr", "mmx", "nopl", "sse", "sse2", "x87"};
    static const char* const kV3[] = {"avx",   "avx2", "bmi",    "bmi2",   "crc32",  "cx16",  "f16c", "fma",  "lzcnt",
                                      "movbe", "popcnt", "sahf", "sse3", "sse4.1", "sse4.2", "ssse3", "xsave"};
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), name) != std::end(list); };
    switch (isa) {
        case SoftIsa::kAvx512: return true;
        case SoftIsa::kAvx2: return in(kBaseline) || in(kV3);
        case SoftIsa::kSse2: break;
    }
    return in(kBaseline);
}

// The host's features with those outside isa turned off: each one the host
// lists (on or off), which also clears what the processor's name brings,
// and the roots of those past the level. The name stays, for the tuning.
llvm::SubtargetFeatures CapFeatures(const llvm::SubtargetFeatures& host, SoftIsa isa) {
    llvm::SubtargetFeatures capped;
    for (const std::string& feature : host.getFeatures()) {
        if (feature.size() < 2) continue;
        const std::string name = feature.substr(1);
        capped.AddFeature(name, feature[0] == '+' && FeatureWithin(name, isa));
    }
    if (isa != SoftIsa::kAvx512) capped.AddFeature("avx512f", false);
    if (isa == SoftIsa::kSse2) capped.AddFeature("sse3", false);
    return capped;
}

// True when the target machine has no feature the host lists outside isa.
bool MachineWithin(const llvm::TargetMachine& machine, const llvm::SubtargetFeatures& host, SoftIsa isa) {
    const llvm::MCSubtargetInfo* subtarget = machine.getMCSubtargetInfo();
    for (const std::string& feature : host.getFeatures()) {
        if (feature.size() < 2) continue;
        const std::string name = feature.substr(1);
        if (!FeatureWithin(name, isa) && subtarget->checkFeatures("+" + name)) return false;
    }
    return true;
}

JitEngine* MakeJitEngine(SoftIsa isa) {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    auto builder = llvm::orc::JITTargetMachineBuilder::detectHost();
    if (!builder) {
        llvm::consumeError(builder.takeError());
        return nullptr;
    }
    const llvm::SubtargetFeatures host = builder->getFeatures();
    builder->getFeatures() = CapFeatures(host, isa);
    // Float results follow single-precision rules: nothing fused.
    builder->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
    builder->setCodeGenOptLevel(kJitCodeGenLevel);
    auto machine = builder->createTargetMachine();
    if (!machine) {
        llvm::consumeError(machine.takeError());
        return nullptr;
    }
    if (!MachineWithin(**machine, host, isa)) return nullptr;
    auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(*builder).create();
    if (!jit) {
        llvm::consumeError(jit.takeError());
        return nullptr;
    }
    // exp2f, log2f and powf come from the process.
    auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess((*jit)->getDataLayout().getGlobalPrefix());
    if (!process) {
        llvm::consumeError(process.takeError());
        return nullptr;
    }
    (*jit)->getMainJITDylib().addGenerator(std::move(*process));
    // The sampler's thunk, which the functions call by name.
    llvm::orc::SymbolMap thunk;
    thunk[(*jit)->mangleAndIntern("FeJitSampleThunk")] = llvm::JITEvaluatedSymbol(
        llvm::pointerToJITTargetAddress(&FeJitSampleThunk), llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable);
    if (llvm::Error e = (*jit)->getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(thunk)))) {
        llvm::consumeError(std::move(e));
        return nullptr;
    }
    auto* engine = new JitEngine;
    engine->isa = isa;
    engine->jit = std::move(*jit);
    engine->machine = std::move(*machine);
    return engine;
}

// One form of program's function (the run of batches when runForm is set,
// for a pixel shader with the merge folded in); null when refused.
using JitObjectOut = void (*)(void* context, const void* bytes, size_t size);

void* CompileModule(JitEngine& engine, const ShaderProgram& program, const JitTexture* textures, const JitMerge* merge,
                    bool runForm, uint64_t serial, void** handle, JitObjectOut objectOut, void* objectContext) {
    if (runForm && !(program.pixel && merge && merge->folded)) return nullptr;
    auto context = std::make_unique<llvm::LLVMContext>();
    const std::string name = kFunctionName;
    auto module = std::make_unique<llvm::Module>(name, *context);
    module->setDataLayout(engine.jit->getDataLayout());
    module->setTargetTriple(engine.jit->getTargetTriple().str());
    const llvm::MCSubtargetInfo* subtarget = engine.machine->getMCSubtargetInfo();
    const bool hasFma = subtarget->checkFeatures("+fma"), hasAvx2 = subtarget->checkFeatures("+avx2");
    const bool hasMaskedStores = subtarget->checkFeatures("+avx512f,+avx512vl");
    // Two batches at a time where 16-lane vectors are whole registers.
    // Texel fetches gather where the machine's gathers are plain
    // instructions LLVM uses (AVX-512, or AVX2 with gathers it deems fast);
    // elsewhere it would load each lane behind a test of its mask, and a
    // load of every lane, with no test, is faster.
    const bool nativeGather = subtarget->checkFeatures("+avx512f") || (hasAvx2 && subtarget->checkFeatures("+fast-gather"));
    // Two batches at a time: whole registers on AVX-512, for programs that
    // shade enough; two halves on AVX2, for every program (the halves are
    // independent work the processor overlaps, which pays even for the
    // shortest programs).
    const bool wide = runForm && merge->wide && hasAvx2 && (ShadesEnoughForTwoBatches(program) || !hasMaskedStores);
    JitEmitter emitter(*context, *module, program, textures, merge, hasFma, hasAvx2, hasMaskedStores, !nativeGather, runForm, wide);
    if (!emitter.Emit(name)) return nullptr;

    llvm::LoopAnalysisManager lam;
    llvm::FunctionAnalysisManager fam;
    llvm::CGSCCAnalysisManager cgam;
    llvm::ModuleAnalysisManager mam;
    llvm::PassBuilder passes(engine.machine.get());
    passes.registerModuleAnalyses(mam);
    passes.registerCGSCCAnalyses(cgam);
    passes.registerFunctionAnalyses(fam);
    passes.registerLoopAnalyses(lam);
    passes.crossRegisterProxies(lam, fam, cgam, mam);
    if (kJitQuick) {
        llvm::FunctionPassManager fpm;
        fpm.addPass(llvm::SROAPass());
        llvm::ModulePassManager mpm;
        mpm.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(fpm)));
        mpm.run(*module, mam);
    } else {
        passes.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2).run(*module, mam);
    }

    // The object file is made here rather than by the JIT's compile layer,
    // so that it can be kept.
    llvm::SmallVector<char, 0> bytes;
    llvm::raw_svector_ostream stream(bytes);
    llvm::legacy::PassManager codegen;
    if (engine.machine->addPassesToEmitFile(codegen, stream, nullptr, llvm::CGFT_ObjectFile)) return nullptr;
    codegen.run(*module);
    if (objectOut) objectOut(objectContext, bytes.data(), bytes.size());
    uint32_t fetches = 0;
    for (const ShaderInstruction& in : program.code) fetches += in.opcode == kOpTex || in.opcode == kOpTexLdl;
    const std::string label = std::string(program.pixel ? "ps" : "vs") + std::to_string(program.code.size()) + "_tex" +
                              std::to_string(fetches) + (runForm ? wide ? "_run2_" : "_run_" : "_batch_") + std::to_string(serial);
    return LinkObject(engine, std::make_unique<llvm::SmallVectorMemoryBuffer>(std::move(bytes), name, false), handle, label);
}


}  // namespace

extern "C" {

// The process's engine, making code of vector level isa (a SoftIsa) at
// most; null when the host cannot be compiled for.
__attribute__((visibility("default"))) void* FeShaderJitCreate(int isa) {
    if (isa < static_cast<int>(SoftIsa::kSse2) || isa > static_cast<int>(SoftIsa::kAvx512)) return nullptr;
    return MakeJitEngine(static_cast<SoftIsa>(isa));
}

// program's function for the fetches and merge given, batch by batch
// (JitFunction) or, runForm set, as a run of batches (JitRunFunction);
// null when refused. *handle is what FeShaderJitRelease takes back. When
// objectOut is given it receives the function's object file, which
// FeShaderJitLoad links again (in this process or another of the same
// build and machine).
__attribute__((visibility("default"))) void* FeShaderJitCompile(void* engine, const ShaderProgram* program,
                                                                const JitTexture* textures, const JitMerge* merge,
                                                                int runForm, uint64_t serial, void** handle,
                                                                JitObjectOut objectOut, void* objectContext) {
    return CompileModule(*static_cast<JitEngine*>(engine), *program, textures, merge, runForm != 0, serial, handle,
                         objectOut, objectContext);
}

// Links an object file FeShaderJitCompile gave; the function, or null.
// The caller has checked the bytes are such a file.
__attribute__((visibility("default"))) void* FeShaderJitLoad(void* engine, const void* bytes, size_t size, void** handle) {
    auto buffer = llvm::MemoryBuffer::getMemBufferCopy(llvm::StringRef(static_cast<const char*>(bytes), size), kFunctionName);
    return LinkObject(*static_cast<JitEngine*>(engine), std::move(buffer), handle, "fe_shader_from_disk");
}

// What compiled code depends on besides the program and its
// specialisation: the compiler's version, the target and its features.
__attribute__((visibility("default"))) const char* FeShaderJitIdentity(void* engine) {
    JitEngine& e = *static_cast<JitEngine*>(engine);
    if (e.identity.empty()) {
        e.identity = std::string("llvm ") + LLVM_VERSION_STRING + ";" + SoftIsaName(e.isa) + ";" +
                     e.machine->getTargetTriple().str() + ";" +
                     e.machine->getTargetCPU().str() + ";" + e.machine->getTargetFeatureString().str() + ";" +
                     std::to_string(static_cast<int>(kJitCodeGenLevel)) + (kJitQuick ? ";quick" : "");
    }
    return e.identity.c_str();
}

// Frees a function's code.
__attribute__((visibility("default"))) void FeShaderJitRelease(void* handle) {
    auto* h = static_cast<JitHandle*>(handle);
    if (llvm::Error e = h->jit->getExecutionSession().removeJITDylib(*h->dylib)) llvm::consumeError(std::move(e));
    delete h;
}

}  // extern "C"

}  // namespace platform::gpu::soft
