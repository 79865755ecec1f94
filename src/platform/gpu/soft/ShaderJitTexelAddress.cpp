// The compiled shader's texel addressing (JitEmitter, ShaderJitEmitter.h):
// coordinates to whole texel coordinates wrapped or clamped, offsets and
// indices of texels, a sampler's level, the tests that let a bilinear
// fetch read texel rows with plain loads, and the prefetch of the texel
// rows a run reads ahead.
#include "platform/gpu/soft/ShaderJitEmitter.h"

#include <cstddef>
#include <cstdint>

namespace platform::gpu::soft::jit {

// The texels that a texel-per-pixel fetch (the point rows way, at
// byte offsets off from bits) reads for the batch a few places ahead in
// the run: each of its pixel rows' first texels, found from this pass's
// first batch's by the batches' places, asked for so that their first
// reads do not wait for memory. Wrong guesses only cost the prefetch.
void JitEmitter::PrefetchTexelRowsAhead(llvm::Value* bits, llvm::Value* off, llvm::Value* pitch) {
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

// Texel coordinates under wrap (power-of-two sizes or not) or clamp.
llvm::Value* JitEmitter::Address(uint8_t mode, bool powerOfTwo, llvm::Value* i, llvm::Value* size) {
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
llvm::Value* JitEmitter::WordIndex(const JitTexture& t, llvm::Value* pitch, llvm::Value* x, llvm::Value* y,
                                   llvm::Type** step) {
    *step = t.wordPitch ? m_i32 : m_i8;
    if (t.wordPitch) return m_b.CreateAdd(m_b.CreateMul(y, m_b.CreateLShr(pitch, 2)), x);
    return m_b.CreateAdd(m_b.CreateMul(y, pitch), m_b.CreateShl(x, 2));
}

// A texel coordinate as a whole number: lanes loaded one by one read
// at every lane's address, so each lane's value is one definite number
// (then wrapped or clamped into the texture), whatever its coordinate.
llvm::Value* JitEmitter::TexelInt(llvm::Value* v) {
    llvm::Value* i = m_b.CreateFPToSI(v, m_vi);
    return m_laneLoads ? m_b.CreateFreeze(i) : i;
}

// A sampler's Level, loaded on first use.
const JitEmitter::Level& JitEmitter::SamplerLevel(uint32_t sampler) {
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
JitEmitter::TexelRows JitEmitter::PlanTexelRows(const Level& level, llvm::Value* pitch, llvm::Value* xa,
                                                llvm::Value* ya, llvm::Value* yb, llvm::Value* adjacent,
                                                llvm::Value* lanes, uint32_t shift) {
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

// Each lane's byte offset from its pixel row's first lane's where the
// row reads texels of the given size side by side.
llvm::Value* JitEmitter::PixelRowOffsets(uint32_t bytes) {
    std::vector<llvm::Constant*> laneBytes;
    for (uint32_t l = 0; l < Lanes(); ++l) laneBytes.push_back(m_b.getInt32(((l >> 2 & 1) * 2 + (l & 1)) * bytes));
    return llvm::ConstantVector::get(laneBytes);
}

// bits plus lane's byte offset in off (never negative, so widened
// without a sign extension).
llvm::Value* JitEmitter::LaneAddress(llvm::Value* bits, llvm::Value* off, uint32_t lane) {
    return m_b.CreateGEP(m_i8, bits, m_b.CreateZExt(m_b.CreateExtractElement(off, uint64_t{lane}), m_b.getInt64Ty()));
}

}  // namespace platform::gpu::soft::jit
