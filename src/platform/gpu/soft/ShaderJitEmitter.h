// The shader compiler's emitter: the class that builds one program's
// function in LLVM's IR, with its shared state and small helpers. Its
// members are defined by concern:
//   ShaderJitFunction.cpp      the function's frame, the run form's loop and inputs
//   ShaderJitInstructions.cpp  registers, operands, instructions, per-lane flow control
//   ShaderJitTexelAddress.cpp  texture coordinates to texel addresses
//   ShaderJitTexelFetch.cpp    texel fetches, decoding and filtering
//   ShaderJitDepthMerge.cpp    depth, stencil and alpha tests, blending, the target's write
// and made into a function by ShaderJitLlvm.cpp. All are the compiler
// module's alone (see there).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "platform/gpu/Device.h"
#include "platform/gpu/shader/ShaderTokens.h"
#include "platform/gpu/soft/Rasterizer.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "platform/gpu/soft/TextureSampler.h"

namespace platform::gpu::soft::jit {

using namespace platform::gpu::shader;

constexpr uint64_t kComponentBytes = sizeof(float) * kLanes;
constexpr uint64_t kRegisterBytes = sizeof(LaneVec);
constexpr uint32_t kMaxLoopIterations = 255;
// A batch's lanes in pixel-row order: lanes 0, 1, 4, 5 are the first row's
// four pixels, lanes 2, 3, 6, 7 the second's. The order is its own
// inverse, so the same shuffle also puts rows back into lane order.
constexpr int kRowOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};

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
//
// Hidden: the emitter is the module's own, its members kept out of the
// names the module exports.
class __attribute__((visibility("hidden"))) JitEmitter {
public:
    // hasFma, hasAvx2 and hasMaskedStores say what the target machine has:
    // fused multiply-add (exact byte decodes without a division), AVX2's
    // lane permute (texel rows spread over the lanes) and AVX-512's masked
    // stores (and 16-lane permutes). laneLoads: texel fetches load lane by
    // lane instead of gathering. run: build the run form; wide (with run,
    // on AVX2 or above): the run form shades two batches at a time, 16
    // lanes, the first batch's eight lanes below the second's.
    JitEmitter(llvm::LLVMContext& context, llvm::Module& module, const ShaderProgram& program, const JitTexture* textures,
               const JitMerge* merge, bool hasFma, bool hasAvx2, bool hasMaskedStores, bool laneLoads, bool run, bool wide);

    bool Emit(const std::string& name);

private:
    // The emitter's types and small helpers, shared by its files.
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

    static bool HasRegister(uint8_t file) { return file == kFileTemp || file == kFileInput || file == kFileOutput; }

    llvm::Value* Splat(llvm::Value* v) { return m_b.CreateVectorSplat(Lanes(), v); }
    llvm::Value* SplatF(float v) { return llvm::ConstantFP::get(m_vf, v); }

    llvm::Value* Unary(llvm::Intrinsic::ID id, llvm::Value* v) { return m_b.CreateUnaryIntrinsic(id, v); }

    static Vec4 All(llvm::Value* v) { return {v, v, v, v}; }

    void StartBlock(llvm::BasicBlock* block) {
        block->insertInto(m_fn);
        m_b.SetInsertPoint(block);
    }
    llvm::BasicBlock* NewBlock(const char* name) { return llvm::BasicBlock::Create(m_c, name); }

    // A sampler's level as its inline fetches read it, loaded once where
    // what a run's batches share goes (the views stay as they are for the
    // whole call, while stores to the target could alias them for the
    // optimiser, which would then load them again at every fetch).
    struct Level {
        llvm::Value *bits = nullptr, *pitch = nullptr, *w = nullptr, *h = nullptr, *wf = nullptr, *hf = nullptr;
        llvm::Value *width = nullptr, *height = nullptr, *pitchScalar = nullptr;
    };

    // What PlanTexelRows finds of a bilinear fetch's texel rows.
    struct TexelRows {
        llvm::Value *offA, *offB, *spanA, *spanB, *allRows, *allSpans;
    };

    // A batch's depth test (DepthCompare).
    struct DepthLanes {
        llvm::Value *zq, *stored, *words, *row0, *row1, *pass;
    };

    // A batch's stencil test (Stencil).
    struct StencilLanes {
        llvm::Value *pass, *next;
    };

    // A depth write the merge makes with its colour write, to the same
    // lanes: the words (lane order) and the two rows they go to.
    struct DepthWrite {
        llvm::Value *next = nullptr, *row0 = nullptr, *row1 = nullptr;
    };

    // Defined in ShaderJitFunction.cpp (with the constructor and Emit): the
    // run form's inputs and prefetches.
    void PrefetchAhead(llvm::Value* index);
    llvm::Value* Interpolated(uint16_t slot, int k);
    llvm::Value* PixelPosition(int k);
    llvm::Value* FaceSign();

    // ShaderJitInstructions.cpp: registers, operands, lane masks, instructions
    // and flow control.
    Reg& Register(uint8_t file, uint16_t index);
    llvm::Value* LaneMask(llvm::Value* bits);
    llvm::Value* MaskBits(llvm::Value* lanes);
    llvm::Value* LoadConst(llvm::Type* type, llvm::Value* at);
    llvm::Value* ConstFloatPtr(uint32_t row, uint32_t component);
    Vec4 Fetch(const SourceOperand& s, uint32_t rowOffset);
    void Write(const DestOperand& d, const Vec4& value);
    bool ReadOnlyInPart(uint16_t index) const;
    void StartPart(const std::vector<ShaderInstruction>& code);
    void EndPart(const Frame& f);
    static bool IsFlow(uint16_t op);
    void NoteTempReaders(const std::vector<ShaderInstruction>& code);
    llvm::Value* Dot(const Vec4& a, const Vec4& b, int n);
    llvm::Value* LoadIntConst(uint16_t index, uint32_t component);
    bool Instruction(const std::vector<ShaderInstruction>& code, uint32_t pc);

    // ShaderJitTexelAddress.cpp: texture coordinates to texel addresses, a
    // sampler's level.
    void PrefetchTexelRowsAhead(llvm::Value* bits, llvm::Value* off, llvm::Value* pitch);
    llvm::Value* Address(uint8_t mode, bool powerOfTwo, llvm::Value* i, llvm::Value* size);
    llvm::Value* WordIndex(const JitTexture& t, llvm::Value* pitch, llvm::Value* x, llvm::Value* y, llvm::Type** step);
    llvm::Value* TexelInt(llvm::Value* v);
    const Level& SamplerLevel(uint32_t sampler);
    TexelRows PlanTexelRows(const Level& level, llvm::Value* pitch, llvm::Value* xa, llvm::Value* ya, llvm::Value* yb,
                            llvm::Value* adjacent, llvm::Value* lanes, uint32_t shift);
    llvm::Value* PixelRowOffsets(uint32_t bytes);
    llvm::Value* LaneAddress(llvm::Value* bits, llvm::Value* off, uint32_t lane);

    // ShaderJitTexelFetch.cpp: the sampler's call, gathers and loads of texels,
    // decoding, filtering.
    Vec4 Sample(uint32_t sampler, Vec4 coord, SampleKind kind);
    llvm::Value* Gather(llvm::FixedVectorType* type, llvm::Type* step, llvm::Value* bits, llvm::Value* index,
                        llvm::Value* lanes, llvm::Value* passthru);
    Vec4 Texels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch, llvm::Value* x, llvm::Value* y, llvm::Value* lanes);
    llvm::Value* GatherTexels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch, llvm::Value* x, llvm::Value* y,
                              llvm::Value* lanes);
    llvm::Value* SmallQuotient(llvm::Value* f, float divisor);
    llvm::Value* ByteToUnit(llvm::Value* c);
    llvm::Value* NoteTexels(const JitTexture& t, llvm::Value* texels);
    Vec4 DecodeTexels(const JitTexture& t, llvm::Value* v);
    Vec4 SingleTexel(uint32_t sampler, const JitTexture& t, llvm::Value* bits, llvm::Value* x, llvm::Value* y);
    void RowTexels(llvm::Value* bits, const TexelRows& plan, uint32_t shift, llvm::Value* rows[4]);
    llvm::Value* PixelRowLoads(llvm::Value* bits, llvm::Value* off, uint32_t skip, bool narrow);
    Vec4 JoinWays(const std::vector<std::pair<Vec4, llvm::BasicBlock*>>& ways);
    Vec4 Bilinear(const Vec4 texel[4], llvm::Value* ax, llvm::Value* ay);
    void SpanTexels(const JitTexture& t, llvm::Value* bits, const TexelRows& plan, uint32_t shift, Vec4 spans[4]);
    Vec4 InlineSample(uint32_t sampler, const JitTexture& t, const Vec4& coord);
    Vec4 BilinearTexels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch, const Level& level, llvm::Value* xa,
                        llvm::Value* xb, llvm::Value* ya, llvm::Value* yb, llvm::Value* lanes, uint32_t shift,
                        llvm::Value* ax, llvm::Value* ay);

    // ShaderJitDepthMerge.cpp: the merge folded in: depth, stencil and alpha
    // tests, blending, the target's write.
    llvm::Value* BlendFactorOf(uint32_t factor, const Vec4& s, const Vec4& d, const Vec4& constant, int k);
    llvm::Value* BlendOperation(uint32_t op, llvm::Value* s, llvm::Value* sf, llvm::Value* d, llvm::Value* df);
    llvm::Value* CompareLanes(uint32_t func, llvm::Value* a, llvm::Value* b, bool floats, bool small = false);
    llvm::Value* ClampUnit(llvm::Value* v);
    llvm::Value* ClampedUnorm24(llvm::Value* v);
    llvm::Value* ToUnorm24(llvm::Value* v);
    llvm::Value* InsideBits(llvm::Value* x, llvm::Value* y, llvm::Value* width, llvm::Value* height);
    llvm::Value* RowLanes(llvm::Value* bits, uint32_t row);
    llvm::Value* ReadBatchRows(llvm::FixedVectorType* row4, llvm::Value* row0, llvm::Value* row1, llvm::Align align,
                               llvm::Value* whole, llvm::Value* bits);
    llvm::BasicBlock* EarlyDepthTest(llvm::BasicBlock* body, llvm::BasicBlock* loop, llvm::Value* index);
    template <typename Field>
    DepthLanes DepthCompare(const JitMerge& merge, Field& field, llvm::Value* x, llvm::Value* y, llvm::Value* lanes);
    static bool StencilFailsKeep(const JitMerge& merge);
    template <typename Field>
    StencilLanes Stencil(const JitMerge& merge, Field& field, llvm::Value* words, llvm::Value* depthPass);
    void StoreDepthRows(llvm::Value* next, llvm::Value* write, llvm::Value* row0, llvm::Value* row1);
    template <typename Field>
    llvm::Value* Tests(const JitMerge& merge, Field& field, llvm::Value* x, llvm::Value* y, llvm::Value* kept,
                       llvm::Value* lanes, DepthWrite* depth);
    void Merge(const JitMerge& merge);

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

}  // namespace platform::gpu::soft::jit
