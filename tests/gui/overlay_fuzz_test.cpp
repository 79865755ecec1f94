// Mutated Text and Sprite blocks, loaded through real overlays: every Text
// entry decodes no further than its block, and every Sprite block either
// loads with all of its arrays readable or is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/res/fResOverlayData.h"
#include "core/res/fResRef.h"
#include "gui/res/Sprite.h"
#include "gui/res/SpriteType.h"
#include "gui/text/LocalisedText.h"
#include "gui/text/TextEntry.h"
#include "support/GuiOverlayFixture.h"

namespace {

using guitest::BlockBytes;
using guitest::SpriteDesc;

// Three identical frames, each with three hotpoints and two shapes, three hotpoint names, and two
// animations of one and three segments; every round mutates copies of this one serialised block.
SpriteDesc Sheet() {
    SpriteDesc s;
    guitest::FrameDesc f;
    f.hotpoints = {{1, 2}, {3, 4}, {5, 6}};
    f.shapes = {{{1, 0, 0, 1, 1}}, {{2, -1, -1, 1, 1}}};
    s.frames.assign(3, f);
    s.hotpointNames = {"a", "bb", "ccc"};
    s.animations = {{"idle", {{0.5f, {{0, 0.25f}, {1, 0.25f}}}}, -1},
                    {"run", {{0.2f, {{2, 0.1f}, {1, 0.1f}}}, {0.2f, {{0, 0.2f}}}, {0.4f, {{1, 0.4f}}}}, -1}};
    return s;
}

// Reads everything the accessors can reach of a loaded sheet.
float Exercise(const Sprite* s) {
    float sum = 0.0f;
    // The inputs include out-of-range, huge, infinite and NaN angles and times, so a broken sheet
    // that still loads is read at its edges.
    const float angles[] = {0.0f, 1.0f, -2.5f, 7.0f, 1e9f, -1e9f, INFINITY, NAN};
    const float times[] = {0.0f, 0.1f, 0.45f, -3.0f, 1e6f, NAN};
    // The animation index runs from -1 up to the count itself, one past each end of the valid
    // range.
    for (int32_t a = -1; a <= (int32_t)s->GetAnimationCount(); ++a)
        for (float angle : angles)
            for (float time : times)
                if (const SpriteFrame* f = s->GetAnimationFrame(a, angle, time)) sum += f->width;
    // "zz" names no hotpoint, so this also exercises the miss path of the lookup.
    sum += (float)s->FindAnimation("run") + (float)s->FindHotpoint("ccc") + (float)s->FindHotpoint("zz");
    for (uint32_t i = 0; i < s->GetFrameCount(); ++i) {
        const SpriteFrame& f = s->frames.Get()[i];
        sum += f.GetLocalRect().max.x;
        for (uint32_t h = 0; h < s->GetHotpointCount(); ++h) sum += f.GetHotpointOffset((int32_t)h).y;
        for (uint32_t k = 0; k < f.shapeCount; ++k) sum += f.shapes.Get()[k].GetCentre().x;
    }
    return sum;
}

using OverlayFuzzTest = guitest::GuiOverlayTest;

TEST_F(OverlayFuzzTest, MutatedBlocksDecodeOrAreRefused) {
    // A fixed seed makes every run mutate the same bytes, so a failing round can be repeated.
    std::mt19937 rng(20261213u);
    const BlockBytes sheet = guitest::SpriteBlock(Sheet());
    int loadedSheets = 0, refusedSheets = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<guitest::SymbolBlock> symbols;
        for (int k = 0; k < 3; ++k) {
            BlockBytes b = sheet;
            // Between one and six bytes of each copy are overwritten with random values.
            const int flips = 1 + (int)(rng() % 6);
            for (int i = 0; i < flips; ++i) b.data[rng() % b.data.size()] = (uint8_t)rng();
            if (rng() % 4 == 0) b.refs.erase(b.refs.begin() + rng() % b.refs.size());  // a slot keeps its bytes
            // In one round in four the block loses up to half of its length from the end.
            if (rng() % 4 == 0) b.data.resize(b.data.size() - rng() % b.data.size() / 2);
            // References whose four-byte slot or target falls past the shortened end are dropped,
            // so every reference left points inside the data.
            std::vector<std::pair<uint32_t, uint32_t>> kept;
            for (const auto& r : b.refs)
                if (r.first + 4 <= b.data.size() && r.second < b.data.size()) kept.push_back(r);
            b.refs = kept;
            symbols.push_back({"sheet" + std::to_string(k), "sprite", b});
        }
        for (int k = 0; k < 3; ++k) {
            // The entry is built with one of its two flag settings, then cut or padded with 'z' to
            // between 1 byte and 4 bytes past its length, and about one byte in five is replaced.
            std::vector<uint8_t> entry = guitest::TextEntryBytes(u"some text", rng() % 2 == 0);
            entry.resize(1 + rng() % (entry.size() + 4), 'z');
            for (uint8_t& byte : entry)
                if (rng() % 5 == 0) byte = (uint8_t)rng();
            symbols.push_back(guitest::TextSymbol("text" + std::to_string(k), entry));
        }
        // All six symbols go into one overlay, named per round so each load is distinct.
        ASSERT_TRUE(Load(guitest::SymbolsOverlay(symbols), "fuzz" + std::to_string(round)));
        for (int k = 0; k < 3; ++k) {
            // A sheet the loader refuses is only counted; a sheet that loads must pass the
            // well-formedness check and survive every accessor.
            fResRef<Sprite> ref(("sheet" + std::to_string(k)).c_str(), overlay, true);
            if (!ref.IsLoaded()) {
                ++refusedSheets;
                continue;
            }
            ++loadedSheets;
            ASSERT_TRUE(SpriteType::IsWellFormed(ref.GetEntry()->owner, ref.Get()));
            Exercise(ref.Get());
        }
        for (int k = 0; k < 3; ++k) {
            const std::string name = "text" + std::to_string(k);
            fWString text;
            // Text blocks are expected to load whatever their bytes, so the bound checked is the
            // decoded length against the bytes from the entry to its block's end.
            GetTextByCName(text, name.c_str());
            fResRef<Text> ref(name.c_str(), overlay, true);
            ASSERT_TRUE(ref.IsLoaded());
            const uint32_t available = ref.GetEntry()->owner->BlockBytesFrom(ref.Get());
            EXPECT_LE(text.Length(), available);  // one unit per byte at most
        }
    }
    // The mutations leave some sheets whole and break others.
    EXPECT_GT(loadedSheets, 0);
    EXPECT_GT(refusedSheets, 0);
}

}  // namespace
