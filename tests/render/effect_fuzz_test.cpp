// Mutated f3dx files and archives (writer fixtures, fixed seed): loading
// never crashes, and every refused file is reported.
#include <cstring>
#include <random>
#include <vector>

#include "render/f3dx/f3dxEffectArchive.h"
#include "effect/RichEffect.h"
#include "render/support/EffectFixture.h"

namespace {

using ew::kRichPixelShader;
using ew::kRichVertexShader;
using ew::RichEffect;

// Mutations assume a file of at least 112 bytes: the header case writes at offsets 12 to 111 and
// the other cases divide or index by the size.
void Mutate(std::vector<uint8_t>* bytes, std::mt19937* rng) {
    const size_t n = bytes->size();
    switch ((*rng)() % 4) {
    case 0:  // a few random bytes
        // One to four bytes anywhere in the file are replaced by random values.
        for (uint32_t i = 0, k = 1 + (*rng)() % 4; i < k; ++i) (*bytes)[(*rng)() % n] = static_cast<uint8_t>((*rng)());
        break;
    case 1:  // one header byte
        (*bytes)[12 + (*rng)() % 100] = static_cast<uint8_t>((*rng)());
        break;
    case 2: {  // a 16-bit word set to an extreme
        const uint16_t extremes[] = {0, 1, 3, 0x7FFF, 0xFFFC, 0xFFFF};
        // The offset is always even, so the extreme value replaces one whole 16-bit word rather
        // than straddling two.
        std::memcpy(&(*bytes)[((*rng)() % (n / 2)) * 2], &extremes[(*rng)() % 6], 2);
        break;
    }
    default:  // cut short
        // The new size is always below the original, so this case always removes at least one
        // byte.
        bytes->resize((*rng)() % n);
        break;
    }
}

using EffectFuzzTest = EffectFixture;

TEST_F(EffectFuzzTest, MutatedFilesLoadOrAreReported) {
    // RichEffect(false) gives a file with many sections; it is built once and copied for each
    // mutation.
    const std::vector<uint8_t> file = Build(RichEffect(false));
    f3dxEffect* whole = Load(file);
    ASSERT_NE(whole, nullptr);
    whole->Release();
    // A fixed seed keeps the 3000 mutations the same from run to run, so a failure names an
    // iteration that can be reproduced.
    std::mt19937 rng(26);
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> bytes = file;
        Mutate(&bytes, &rng);
        const int before = m_reports.count;
        f3dxEffect* e = Load(bytes);
        if (!e) {
            ++refused;
            EXPECT_GT(m_reports.count, before) << "iteration " << i;
            continue;
        }
        // What loads must be usable: commit, clone, write every value parameter, release.
        m_pool->currentEffect = e;
        // The loop runs from 0 to techniqueCount inclusive, so one commit uses a technique value
        // past the last index.
        for (uint32_t t = 0; t <= e->GetDefinition()->techniqueCount; ++t) {
            m_pool->currentTechnique = t;
            e->Commit(0);
        }
        f3dxEffect* clone = f3dxEffect::Clone(e);
        const f3dxEffectDefinition* def = e->GetDefinition();
        for (uint32_t p = 0; p < def->GetParameterCount(); ++p) {
            const f3dxParameter* h = def->GetParameter(p);
            const float m[16] = {};
            // Object arrays, whose element descriptor follows at h[1], are cleared; every
            // non-object parameter, leaf or not, receives a 64-byte zero matrix.
            if (h->IsArray() && h->GetMemberCount() && h[1].IsObjectLeaf()) e->SetObjects(h, nullptr, 0);
            else if (!h->IsObjectLeaf()) e->SetMatrix(h, m);
        }
        if (clone) clone->Release();
        e->Release();
    }
    // At least 300 refusals in 3000 shows the mutations reach the loader's checks instead of
    // mostly landing in ignored bytes.
    EXPECT_GT(refused, 300);
    // Shaders and blend state that commits may have bound are cleared from the device before the
    // fixture tears it down.
    m_device->SetVertexShader(nullptr);
    m_device->SetPixelShader(nullptr);
    m_device->SetBlendState(nullptr);
}

struct Drop : f3dxEffectArchiveSink {
    // The sink only releases what it receives, so archive entries can be loaded without collecting
    // them.
    void Add(const char*, f3dxEffect* effect) override {
        if (effect) effect->Release();
    }
};

TEST_F(EffectFuzzTest, MutatedArchivesLoadOrAreReported) {
    ew::Result archive = ew::BuildArchive({{kRichVertexShader, 2, false, {}, 0}, {kRichPixelShader, 1, false, {}, 0}},
                                          {{"a", Build(RichEffect(true))}, {"b", {}}, {"c", Build(RichEffect(true))}});
    ASSERT_TRUE(archive.ok);
    std::mt19937 rng(2626);
    for (int i = 0; i < 1500; ++i) {
        std::vector<uint8_t> bytes = archive.bytes;
        Mutate(&bytes, &rng);
        const int before = m_reports.count;
        f3dxEffectArchive a;
        Drop sink;
        // Either step may refuse; whichever fails must have raised a report, while success is not
        // required.
        if (!a.SetBytes(bytes.data(), static_cast<uint32_t>(bytes.size())) || !a.LoadEntries(m_pool, &sink)) {
            EXPECT_GT(m_reports.count, before) << "iteration " << i;
        }
    }
}

}  // namespace
