// The compiled shader's function as a whole (JitEmitter, ShaderJitEmitter.h):
// its entry, the registers set up and written back, the run form's loop
// over a run of batches with the inputs it interpolates and the target
// rows it prefetches, and where the merge is made.
#include "platform/gpu/soft/ShaderJitEmitter.h"

#include <cstddef>
#include <cstdint>

#include <llvm/IR/Verifier.h>

namespace platform::gpu::soft::jit {

namespace {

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

}  // namespace

JitEmitter::JitEmitter(llvm::LLVMContext& context, llvm::Module& module, const ShaderProgram& program,
                       const JitTexture* textures, const JitMerge* merge, bool hasFma, bool hasAvx2, bool hasMaskedStores,
                       bool laneLoads, bool run, bool wide)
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

bool JitEmitter::Emit(const std::string& name) {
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

// The run form asks for the target's rows (and the depth surface's)
// of the batch a few places ahead, so that their first reads do not
// wait for memory; a prefetch reads nothing the function sees.
void JitEmitter::PrefetchAhead(llvm::Value* index) {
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

// Component k of input slot as the pixel stage interpolates it:
// w0 * a + w1 * b + w2 * c per lane, a, b and c the three vertices'
// values (read once per run).
llvm::Value* JitEmitter::Interpolated(uint16_t slot, int k) {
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
llvm::Value* JitEmitter::PixelPosition(int k) {
    std::vector<llvm::Constant*> offsets;
    for (uint32_t l = 0; l < Lanes(); ++l)
        offsets.push_back(m_entryB.getInt32(k == 0 ? (l >> 2 & 1) * 2 + (l & 1) : l >> 1 & 1));
    llvm::Value* halves[2];
    for (uint32_t h = 0; h < m_halves; ++h) halves[h] = m_entryB.CreateVectorSplat(kLanes, k == 0 ? m_batchX[h] : m_batchY[h]);
    llvm::Value* at = Join(m_entryB, halves);
    return m_entryB.CreateSIToFP(m_entryB.CreateAdd(at, llvm::ConstantVector::get(offsets)), m_vf);
}

// vFace in every lane and component: 1 for a front face, -1 otherwise.
llvm::Value* JitEmitter::FaceSign() {
    if (!m_face) {
        // A run's batches are of one primitive: one face.
        llvm::Value* front = m_entryB.CreateLoad(m_i8, BytePtr(m_entryB, m_rasterBatch[0], offsetof(RasterBatch, frontFace)));
        m_face = m_entryB.CreateSelect(m_entryB.CreateICmpNE(front, m_entryB.getInt8(0)), SplatF(1.0f), SplatF(-1.0f));
    }
    return m_face;
}

}  // namespace platform::gpu::soft::jit
