// The mip chain of a pipeline node on the software backend: each level is
// drawn from the level above with the pipeline effect's filters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/f3d/f3dTexture.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/support/SoftRenderFixture.h"

namespace {

constexpr uint32_t kSize = 64;

// Binds its targets and writes pseudo-random texels into its colour.
class PatternNode : public fFragmentNode {
public:
    explicit PatternNode(fFragmentPipeline* p) : fFragmentNode(p) {
        Init();
        SetTargetFormat(kSize, kSize, f3dFormat_B8G8R8A8un_In8, 0);
    }
    void Execute() override {
        // BindNodeTargets returns the colour surface. If it is null or cannot be locked, Execute
        // returns before counting a run, so the test's runs == 1 check catches a target that never
        // bound.
        f3dSurface* target = pipeline->BindNodeTargets(this, nullptr);
        platform::gpu::LockedRect r;
        if (!target || !target->Lock(&r, false)) return;
        uint32_t seed = 97;
        // Cleared so that a second Execute records only its own texels and does not append to the
        // first run's texels.
        written.clear();
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                // Each texel advances the seed, so level 0 is the same on every run, and `written`
                // holds an exact copy to compare against.
                seed = seed * 1664525u + 1013904223u;
                // Rows are addressed through r.pitch, which may be wider than 4 * kSize. Each seed
                // is copied in native byte order, and Level reads it back the same way.
                std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch + 4 * x, &seed, 4);
                written.push_back(seed);
            }
        target->Unlock();
        ++runs;
    }
    int runs = 0;
    std::vector<uint32_t> written;
};

class SamplingNode : public fFragmentNode {
public:
    explicit SamplingNode(fFragmentPipeline* p) : fFragmentNode(p) {
        Init();
        // Three input slots cover slot 2, which Run links the source into.
        inputs.Resize(3);
        SetTargetFormat(kSize, kSize, f3dFormat_B8G8R8A8un_In8, 0);
    }
    // Only binds its targets; the node exists to be the root that takes the source through input
    // 2.
    void Execute() override { pipeline->BindNodeTargets(this, nullptr); }
};

class FragmentMips : public SoftRenderFixture {
protected:
    void SetUp() override {
        SoftRenderFixture::SetUp();
        // Each fatal-failure check stops SetUp before later steps use a device or pool that was
        // never made.
        if (HasFatalFailure()) return;
        CreateDevice(kSize, kSize);
        if (HasFatalFailure()) return;
        m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, nullptr, nullptr);
        // The layer must come with exactly one pipeline, and that pipeline's effect supplies the
        // mip filters.
        ASSERT_EQ(m_layer->pipelines.Count(), 1u);
        m_pipe = m_layer->pipelines.Data()[0];
        ASSERT_NE(m_pipe->effect, nullptr);
    }
    void TearDown() override {
        // The nodes were built on m_pipe, which the layer owns, so they are released before the
        // layer.
        m_source.reset();
        m_reader.reset();
        if (m_pool) m_pool->currentEffect = nullptr;
        m_layer.reset();
        SoftRenderFixture::TearDown();
    }

    // Level texels, 0xAARRGGBB, row by row.
    std::vector<uint32_t> Level(f3dTexture* t, uint32_t level) {
        std::vector<uint32_t> out;
        int32_t pitch = 0;
        const auto* bits = static_cast<const uint8_t*>(t->Lock(0, level, &pitch, true));
        EXPECT_NE(bits, nullptr);
        if (!bits) return out;
        // Each level halves both sides; level 3 of a 64-texel side is 8 x 8. Rows are copied w * 4
        // bytes at a time, skipping any padding beyond that in pitch.
        const uint32_t w = kSize >> level, h = kSize >> level;
        out.resize(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[y * w], bits + y * pitch, w * 4);
        t->Unlock(0, level);
        return out;
    }

    // Builds a -> b (a sampled, with build-mips), runs a frame and answers a.
    PatternNode* Run(bool maximum) {
        m_source = std::make_unique<PatternNode>(m_pipe);
        m_reader = std::make_unique<SamplingNode>(m_pipe);
        // With buildMips set, the mipTechnique flag picks the filter: false is the box average and
        // true is the per-channel maximum, as the two tests check.
        m_source->buildMips = 1;
        m_source->mipTechnique = maximum;
        // Source output 1 feeds reader input 2. The reader is the root, and Update followed by
        // RunToMarker runs one frame.
        m_pipe->Link(m_source.get(), 1, m_reader.get(), 2);
        m_pipe->SetRoot(m_reader.get());
        m_pipe->Update();
        m_pipe->RunToMarker();
        return m_source.get();
    }

    std::unique_ptr<fFragmentRenderLayer> m_layer;
    fFragmentPipeline* m_pipe = nullptr;
    std::unique_ptr<PatternNode> m_source;
    std::unique_ptr<SamplingNode> m_reader;
};

// Every channel of every texel of level L within 1/255 of the filter of
// the 2 x 2 texels of level L - 1 under it.
void ExpectFiltered(const std::vector<uint32_t>& above, const std::vector<uint32_t>& level, uint32_t width,
                    bool maximum) {
    int wrong = 0;
    for (uint32_t y = 0; y < width; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int shift = 0; shift < 32; shift += 8) {
                float want = 0.0f;
                for (uint32_t k = 0; k < 4; ++k) {
                    // The level above is 2 * width texels wide, and k picks row k / 2 and column k
                    // % 2 of the 2 x 2 block. For width 32, x = 1 and y = 1, k = 3 reads above[3 *
                    // 64 + 3].
                    const uint32_t t = above[(2 * y + k / 2) * 2 * width + 2 * x + k % 2];
                    const float c = float(t >> shift & 0xFF);
                    // The maximum can start at 0 because channels are never negative. The average
                    // adds a quarter of each texel.
                    want = maximum ? (c > want ? c : want) : want + c / 4.0f;
                }
                const float got = float(level[y * width + x] >> shift & 0xFF);
                // A tolerance of 1 allows for rounding. Every miss is counted, but only the first
                // three are reported.
                if ((got - want > 1.0f || want - got > 1.0f) && ++wrong <= 3)
                    ADD_FAILURE() << "texel " << x << "," << y << " shift " << shift << ": " << got << " want "
                                  << want;
            }
    EXPECT_EQ(wrong, 0);
}

TEST_F(FragmentMips, EachLevelIsTheBoxAverageOfTheLevelAbove) {
    PatternNode* a = Run(false);
    ASSERT_EQ(a->runs, 1);
    ASSERT_NE(a->colourTexture, nullptr);
    ASSERT_EQ(a->colourTexture->GetLevelCount(), 5u);
    // Level 0 is what the node drew.
    std::vector<uint32_t> above = Level(a->colourTexture, 0);
    // Level 0 must match the drawn texels bit for bit, so building the mips leaves the top level
    // unchanged.
    EXPECT_EQ(above, a->written);
    for (uint32_t level = 1; level < 5; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const std::vector<uint32_t> texels = Level(a->colourTexture, level);
        ASSERT_EQ(texels.size(), size_t(kSize >> level) * (kSize >> level));
        ExpectFiltered(above, texels, kSize >> level, false);
        // Each level is checked against the actual level above it rather than level 0, so rounding
        // does not build up across levels.
        above = texels;
    }
}

TEST_F(FragmentMips, TheMaximumFilterTakesTheLargestTexel) {
    PatternNode* a = Run(true);
    ASSERT_NE(a->colourTexture, nullptr);
    std::vector<uint32_t> above = Level(a->colourTexture, 0);
    // The level count is taken from the texture here rather than fixed at 5.
    for (uint32_t level = 1; level < a->colourTexture->GetLevelCount(); ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const std::vector<uint32_t> texels = Level(a->colourTexture, level);
        ExpectFiltered(above, texels, kSize >> level, true);
        above = texels;
    }
}

}  // namespace
