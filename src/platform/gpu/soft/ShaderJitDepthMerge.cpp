// The merge folded into a compiled pixel shader (JitEmitter,
// ShaderJitEmitter.h): the depth and stencil tests (also before the
// shader, in the run form), the alpha test, blending and the write of the
// target's and depth surface's pixels.
#include "platform/gpu/soft/ShaderJitEmitter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <llvm/IR/IntrinsicsX86.h>

namespace platform::gpu::soft::jit {

// The blend factor for channel k (alpha is 3), as BlendFactor gives it.
llvm::Value* JitEmitter::BlendFactorOf(uint32_t factor, const Vec4& s, const Vec4& d, const Vec4& constant, int k) {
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

llvm::Value* JitEmitter::BlendOperation(uint32_t op, llvm::Value* s, llvm::Value* sf, llvm::Value* d, llvm::Value* df) {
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
llvm::Value* JitEmitter::CompareLanes(uint32_t func, llvm::Value* a, llvm::Value* b, bool floats, bool small) {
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
llvm::Value* JitEmitter::ClampUnit(llvm::Value* v) {
    v = m_b.CreateSelect(m_b.CreateFCmpOGT(v, SplatF(1.0f)), SplatF(1.0f), v);
    return m_b.CreateSelect(m_b.CreateFCmpOLT(v, SplatF(0.0f)), SplatF(0.0f), v);
}

// A depth (any float) clamped as the merge clamps it and then as 24
// bits: ToUnorm24(ClampUnit(v)). With the x86 minimum and maximum,
// which give their second operand for NaN: NaN and below 0 to 0, then
// v * 16777215 + 0.5 capped at 16777215 and truncated, the same for
// every float (checked for all of them): below 1 the sum stays below
// 16777215 (floats from 2^23 up are whole), from 1 up it is capped.
llvm::Value* JitEmitter::ClampedUnorm24(llvm::Value* v) {
    if (!m_hasAvx2 || Lanes() != kLanes) return ToUnorm24(ClampUnit(v));
    const float max = 16777215.0f;
    v = m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx_max_ps_256, {}, {v, SplatF(0.0f)});
    v = m_b.CreateFAdd(m_b.CreateFMul(v, SplatF(max)), SplatF(0.5f));
    v = m_b.CreateIntrinsic(llvm::Intrinsic::x86_avx_min_ps_256, {}, {v, SplatF(max)});
    return m_b.CreateFPToSI(v, m_vi);
}

// A depth in [0, 1] (or NaN) as 24 bits, as the pixel conversions round it.
llvm::Value* JitEmitter::ToUnorm24(llvm::Value* v) {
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
llvm::Value* JitEmitter::InsideBits(llvm::Value* x, llvm::Value* y, llvm::Value* width, llvm::Value* height) {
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
llvm::Value* JitEmitter::RowLanes(llvm::Value* bits, uint32_t row) {
    std::vector<llvm::Constant*> bit;
    for (uint32_t p = 0; p < 4; ++p) bit.push_back(m_b.getInt32(1u << kRowOrder[row * 4 + p]));
    llvm::Value* v = m_b.CreateAnd(m_b.CreateVectorSplat(4, bits), llvm::ConstantVector::get(bit));
    return m_b.CreateICmpNE(v, llvm::Constant::getNullValue(v->getType()));
}

// A batch's two pixel rows of four (row4) at row0 and row1, in lane
// order: plain loads where whole holds, otherwise masked loads of the
// lanes set in bits (zero in the others).
llvm::Value* JitEmitter::ReadBatchRows(llvm::FixedVectorType* row4, llvm::Value* row0, llvm::Value* row1,
                                       llvm::Align align, llvm::Value* whole, llvm::Value* bits) {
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
llvm::BasicBlock* JitEmitter::EarlyDepthTest(llvm::BasicBlock* body, llvm::BasicBlock* loop, llvm::Value* index) {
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
template <typename Field>
JitEmitter::DepthLanes JitEmitter::DepthCompare(const JitMerge& merge, Field& field, llvm::Value* x, llvm::Value* y,
                                                llvm::Value* lanes) {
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
bool JitEmitter::StencilFailsKeep(const JitMerge& merge) {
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
template <typename Field>
JitEmitter::StencilLanes JitEmitter::Stencil(const JitMerge& merge, Field& field, llvm::Value* words,
                                             llvm::Value* depthPass) {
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
void JitEmitter::StoreDepthRows(llvm::Value* next, llvm::Value* write, llvm::Value* row0, llvm::Value* row1) {
    llvm::Value* nextRows = m_b.CreateShuffleVector(next, kRowOrder);
    llvm::Value* writeRows = m_b.CreateShuffleVector(write, kRowOrder);
    m_b.CreateMaskedStore(m_b.CreateShuffleVector(nextRows, {0, 1, 2, 3}), row0, llvm::Align(4),
                          m_b.CreateShuffleVector(writeRows, {0, 1, 2, 3}));
    m_b.CreateMaskedStore(m_b.CreateShuffleVector(nextRows, {4, 5, 6, 7}), row1, llvm::Align(4),
                          m_b.CreateShuffleVector(writeRows, {4, 5, 6, 7}));
}

// The alpha and depth tests of the merge for the lanes (bits, lane
// order) that are covered, not killed and inside the target: the lanes
// that pass (bits). The lanes that fail are added to the killed ones,
// as the pixel stage counts pixels: those that pass the tests. With a
// stencil the words are written here; depth alone is left in *depth,
// for the lanes that pass (where the depth is unchanged, that writes a
// word over itself).
template <typename Field>
llvm::Value* JitEmitter::Tests(const JitMerge& merge, Field& field, llvm::Value* x, llvm::Value* y, llvm::Value* kept,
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
void JitEmitter::Merge(const JitMerge& merge) {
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

}  // namespace platform::gpu::soft::jit
