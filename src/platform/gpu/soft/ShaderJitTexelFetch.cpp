// The compiled shader's texel fetches (JitEmitter, ShaderJitEmitter.h): the
// sampler's call for what is not inlined, gathers and plain loads of
// texels, their decoding, one-texel textures, and bilinear filtering.
#include "platform/gpu/soft/ShaderJitEmitter.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <llvm/IR/IntrinsicsX86.h>

namespace platform::gpu::soft::jit {

JitEmitter::Vec4 JitEmitter::Sample(uint32_t sampler, Vec4 coord, SampleKind kind) {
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

// The values of type's elements at bits + index (in units of step) in
// the lanes set in lanes, passthru in the others. Where the machine's
// gathers are slow (m_laneLoads) every lane is loaded on its own, with
// no test of its mask: callers give addresses inside the texture in
// every lane, so no index is negative. The indices are taken out of
// their vector two at a time, as the halves of 64-bit pieces (a move of
// the low 32 bits and a shift), which costs less than taking out each
// 32-bit lane and widening it with its sign.
llvm::Value* JitEmitter::Gather(llvm::FixedVectorType* type, llvm::Type* step, llvm::Value* bits, llvm::Value* index,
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

// Four channels of the texels at addressed coordinates, decoded as
// the pixel conversions decode 8-bit channels (i / 255).
JitEmitter::Vec4 JitEmitter::Texels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch, llvm::Value* x,
                                    llvm::Value* y, llvm::Value* lanes) {
    return DecodeTexels(t, GatherTexels(t, bits, pitch, x, y, lanes));
}

// The texels at addressed coordinates, widened to 32 bits; 8- and
// 16-bit texels are read at their own width, so nothing past a
// texture's memory is.
llvm::Value* JitEmitter::GatherTexels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch, llvm::Value* x,
                                      llvm::Value* y, llvm::Value* lanes) {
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
llvm::Value* JitEmitter::SmallQuotient(llvm::Value* f, float divisor) {
    if (!m_hasFma) return m_b.CreateFDiv(f, SplatF(divisor));
    const float hi = 1.0f / divisor;
    const float lo = static_cast<float>(1.0 / static_cast<double>(divisor) - static_cast<double>(hi));
    return m_b.CreateIntrinsic(llvm::Intrinsic::fma, {m_vf}, {f, SplatF(hi), m_b.CreateFMul(f, SplatF(lo))});
}

// An 8-bit channel (0-255 in each lane) as i / 255, correctly rounded.
llvm::Value* JitEmitter::ByteToUnit(llvm::Value* c) { return SmallQuotient(m_b.CreateUIToFP(c, m_vf), 255.0f); }

// Keeps a point fetch's 32-bit colour texels, as they lie in memory,
// for a program that only copies them (m_texelCopy); gives them back.
llvm::Value* JitEmitter::NoteTexels(const JitTexture& t, llvm::Value* texels) {
    if (t.format == kJitTexelArgb8) m_lastTexels = texels, m_lastAlpha = t.alpha != 0;
    return texels;
}

JitEmitter::Vec4 JitEmitter::DecodeTexels(const JitTexture& t, llvm::Value* v) {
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
JitEmitter::Vec4 JitEmitter::SingleTexel(uint32_t sampler, const JitTexture& t, llvm::Value* bits, llvm::Value* x,
                                         llvm::Value* y) {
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

// The texels of a batch that PlanTexelRows found reading a texel per
// pixel (allRows): each texel row's left and right texels of a pixel row
// are plain 4-texel loads from its first lane's address (rows: t00, t10,
// t01, t11, packed as the gathers give them).
void JitEmitter::RowTexels(llvm::Value* bits, const TexelRows& plan, uint32_t shift, llvm::Value* rows[4]) {
    const bool narrow = shift == 1;
    for (int k = 0; k < 4; ++k) {
        llvm::Value* both = PixelRowLoads(bits, k >= 2 ? plan.offB : plan.offA, (k & 1) << shift, narrow);
        rows[k] = narrow ? m_b.CreateZExt(both, m_vi) : both;
    }
}

// Four 32-bit (narrow: 16-bit) texels from each pixel row's first
// lane's byte offset (off) plus skip, in lane order.
llvm::Value* JitEmitter::PixelRowLoads(llvm::Value* bits, llvm::Value* off, uint32_t skip, bool narrow) {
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
JitEmitter::Vec4 JitEmitter::JoinWays(const std::vector<std::pair<Vec4, llvm::BasicBlock*>>& ways) {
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
JitEmitter::Vec4 JitEmitter::Bilinear(const Vec4 texel[4], llvm::Value* ax, llvm::Value* ay) {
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
void JitEmitter::SpanTexels(const JitTexture& t, llvm::Value* bits, const TexelRows& plan, uint32_t shift,
                            Vec4 spans[4]) {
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

JitEmitter::Vec4 JitEmitter::InlineSample(uint32_t sampler, const JitTexture& t, const Vec4& coord) {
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
JitEmitter::Vec4 JitEmitter::BilinearTexels(const JitTexture& t, llvm::Value* bits, llvm::Value* pitch,
                                            const Level& level, llvm::Value* xa, llvm::Value* xb, llvm::Value* ya,
                                            llvm::Value* yb, llvm::Value* lanes, uint32_t shift, llvm::Value* ax,
                                            llvm::Value* ay) {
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

}  // namespace platform::gpu::soft::jit
