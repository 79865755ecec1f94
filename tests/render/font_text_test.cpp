// Glyph runs, measuring and glyph quads of the font module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/str/fString.h"
#include "core/str/fWString.h"
#include "render/font/frFont.h"
#include "render/font/frFontData.h"
#include "support/FontModuleFixture.h"

using namespace font_test;

namespace {

// Four glyphs 'a'..'d' of different sizes, offsets and advances.
FontSpec TextFont() {
    std::vector<GlyphSpec> glyphs;
    const int sizes[4][2] = {{5, 9}, {7, 4}, {3, 12}, {10, 6}};
    // Glyph i takes the size pair sizes[i] and pattern argument i + 1, so glyph indices 0..3 line
    // up with 'a'..'d', as the measure test expects.
    for (uint32_t i = 0; i < 4; ++i) glyphs.push_back(PatternGlyph(uint8_t(sizes[i][0]), uint8_t(sizes[i][1]), i + 1));
    FontSpec f = SimpleFont(glyphs);
    f.direct[0xE9] = 2;  // a byte above 0x7F
    f.direct['z'] = 40;  // an index beyond the glyph table
    return f;
}

// One vertex as the interleaved stream holds it.
struct Vertex {
    // Fields sit at byte 0 (position), 12 (colour) and 16 (texcoord), matching the three pointers
    // and the stride of 24 that Interleaved sets up.
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(Vertex) == 24);

class FontText : public FontModuleFixture {
protected:
    // Bails out after a fatal failure in the base setup, so the font is never added to a broken
    // fixture; m_data is read through the header, which owns it.
    void SetUp() override {
        FontModuleFixture::SetUp();
        if (HasFatalFailure()) return;
        m_font = AddFont(BuildFont(TextFont()), 2.0f, 0.75f, 0.25f);
        m_data = m_font->data.Get();
    }
    // Points each stream at the first vertex's own field with a 24-byte stride, so every stream
    // steps one whole Vertex. v must not be empty because &v[0] is taken. firstIndex is the value
    // written for the first index, as QuadsAndIndices shows.
    frFontStreams Interleaved(std::vector<Vertex>& v, std::vector<uint16_t>* indices = nullptr, uint16_t first = 0) {
        frFontStreams s;
        s.position = &v[0].x;
        s.colour = &v[0].colour;
        s.texcoord = &v[0].u;
        s.stride = 24;
        s.indices = indices ? indices->data() : nullptr;
        s.firstIndex = first;
        return s;
    }
    // Reads a, b and c back from the header instead of repeating the numbers passed to AddFont.
    // The tests multiply glyph extents by this factor.
    float Scale(float size) const { return (m_font->b - m_font->c) * 1216.0f * m_font->a * size; }

    frFontHeader* m_font = nullptr;
    frFontData* m_data = nullptr;
};

}  // namespace

TEST_F(FontText, EmptyStringsAndResultCodes) {
    frFontRun run;
    // Non-zero values are set first so the checks below show that measuring an empty string resets
    // them.
    run.count = 7;
    run.width = 3.0f;
    const fString empty;
    EXPECT_EQ(frFont::MeasureTextNarrow(m_font, 1.0f, &empty, &run), kfrFontOk);
    EXPECT_EQ(run.count, 0u);
    EXPECT_EQ(run.vertexCount, 0u);
    EXPECT_EQ(run.width, 0.0f);
    // Buffers are filled with 9s and 77s so the checks can show that drawing an empty string
    // writes nothing.
    std::vector<Vertex> v(4, Vertex{9, 9, 9, 9, 9, 9});
    std::vector<uint16_t> idx(4, 77);
    const float pen[2] = {1, 2};
    EXPECT_EQ(frFont::DrawTextNarrow(m_font, 1.0f, 1.0f, &empty, Interleaved(v, &idx), pen, 0, nullptr), kfrFontOk);
    EXPECT_EQ(v[0].x, 9.0f);
    EXPECT_EQ(idx[0], 77);

    // The final false gives a font that is not loaded, which yields kfrFontNotLoaded.
    frFontHeader* unloaded = AddFont(BuildFont(TextFont()), 1, 1, 0, false);
    const fString text("ab");
    const fWString wide = fWString::FromWide(u"ab");
    struct Row {
        frFontHeader* font;
        const fString* narrow;
        int32_t measure, draw;
    } rows[] = {{nullptr, &text, kfrFontNoFont, kfrFontNoFont},
                {unloaded, &text, kfrFontNotLoaded, kfrFontNotLoaded},
                {m_font, nullptr, kfrFontNoMeasureRun, kfrFontNoDrawRun}};
    // Each row pairs a bad input (no font, an unloaded font or no string) with the codes that
    // measuring and drawing must return, for both narrow and wide text.
    for (const Row& r : rows) {
        // count is reset to 5 each time to show that even a failing measure clears it.
        run.count = 5;
        EXPECT_EQ(frFont::MeasureTextNarrow(r.font, 1.0f, r.narrow, &run), r.measure);
        EXPECT_EQ(run.count, 0u);
        EXPECT_EQ(frFont::MeasureText(r.font, 1.0f, r.narrow ? &wide : nullptr, &run), r.measure);
        EXPECT_EQ(frFont::DrawTextNarrow(r.font, 1.0f, 1.0f, r.narrow, Interleaved(v), pen, 0, nullptr), r.draw);
        EXPECT_EQ(frFont::DrawText(r.font, 1.0f, 1.0f, r.narrow ? &wide : nullptr, Interleaved(v), pen, 0, nullptr),
                  r.draw);
    }
}

// The width is the sum of (s1 - s0 + extra advance) x scale, the scale
// (B - C) x 1216 x A x size; characters without a glyph add nothing.
TEST_F(FontText, MeasureSkipsMissingGlyphsAndScales) {
    const frFontGlyph* g = m_data->glyphs.Get();
    const float size = 0.5f, s = Scale(size);
    frFontRun run;
    // '?' and the space have no glyph, and 'z' maps to index 40, past the four glyphs, so all
    // three are skipped; 0xE9 maps to glyph 2.
    const fString text("ab?\xE9z d");
    ASSERT_EQ(frFont::MeasureTextNarrow(m_font, size, &text, &run), kfrFontOk);
    ASSERT_EQ(run.count, 4u);  // a, b, the byte 0xE9 (glyph 2), d
    EXPECT_EQ(run.count2, 4u);
    // 4 glyphs times 6 vertices each gives 24.
    EXPECT_EQ(run.vertexCount, 24u);
    EXPECT_TRUE(run.allCached);
    EXPECT_EQ(run.fonts, nullptr);
    const frFontGlyph* want[4] = {&g[0], &g[1], &g[2], &g[3]};
    float width = 0.0f;
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.glyphs[i], want[i]) << i;
        // Each glyph adds its width in the atlas plus its extra advance, both scaled; the skipped
        // characters add nothing.
        width += (want[i]->s1 - want[i]->s0 + want[i]->advance) * s;
    }
    EXPECT_FLOAT_EQ(run.width, width);
    // U+00E9 resolves like the narrow byte 0xE9, so the two widths must match exactly, not just
    // within a float tolerance.
    const fWString wide = fWString::FromWide(u"ab?\u00E9z d");
    frFontRun wideRun;
    ASSERT_EQ(frFont::MeasureText(m_font, size, &wide, &wideRun), kfrFontOk);
    EXPECT_EQ(wideRun.count, 4u);
    EXPECT_EQ(wideRun.width, run.width);
}

// A direct table shorter than 256 entries gives the codes beyond it no glyph.
TEST_F(FontText, ShortDirectTable) {
    // Passing 'b' ends the direct table before 'b', so 'a' finds glyph 0 while 'b' and 0xFF find
    // none, even though a second glyph exists.
    FontSpec spec = SimpleFont({PatternGlyph(4, 4, 1), PatternGlyph(4, 4, 2)}, 'b');
    frFontHeader* h = AddFont(BuildFont(spec));
    frFontData* d = h->data.Get();
    EXPECT_EQ(d->FindGlyph('a', 0), 0u);
    EXPECT_EQ(d->FindGlyph('b', 0), kfrFontNoGlyph);
    EXPECT_EQ(d->FindGlyph(0xFF, 0), kfrFontNoGlyph);
}

// Codes above 255 come from the extended table and then from the lookup
// cache, which stops growing at 128 entries.
TEST_F(FontText, ExtendedTableAndLookupCache) {
    FontSpec spec = SimpleFont({PatternGlyph(4, 4, 1), PatternGlyph(5, 5, 2)});
    // 200 codes from 0x4E00 upward map alternately to glyph 0 and glyph 1.
    for (uint16_t i = 0; i < 200; ++i) spec.extended.push_back({uint16_t(0x4E00 + i), uint16_t(i % 2)});
    frFontHeader* h = AddFont(BuildFont(spec));
    frFontData* d = h->data.Get();
    EXPECT_EQ(d->lookupCount, 0);
    EXPECT_EQ(d->FindGlyph(0x4E05, 0), 1u);
    EXPECT_EQ(d->lookupCount, 1);
    // The cache holds the position in the extended table, here 5, not the glyph number.
    EXPECT_EQ(d->lookup[0], 5u);
    EXPECT_EQ(d->FindGlyph(0x4E05, 0), 1u);  // from the cache: it does not grow
    EXPECT_EQ(d->lookupCount, 1);
    EXPECT_EQ(d->FindGlyph(0x4E05, 1), kfrFontNoGlyph);  // other variants are empty
    // Traced: 0x4E05 holds slot 0, 0x4E00..0x4E04 take slots 1..5, 0x4E05 is skipped as already
    // cached, and 0x4E06 onward fill slots 6..127 with their own positions. Codes 0x4E80 and above
    // still resolve but are not cached.
    for (uint16_t i = 0; i < 200; ++i) EXPECT_EQ(d->FindGlyph(0x4E00 + i, 0), i % 2u) << i;
    EXPECT_EQ(d->lookupCount, 128);
    EXPECT_EQ(d->lookup[1], 0u);  // in order of first use
    EXPECT_EQ(d->lookup[127], 127u);
    EXPECT_EQ(d->FindGlyph(0x4E00 + 199, 0), 1u);
    // A code absent from the extended table finds no glyph and adds no cache entry.
    EXPECT_EQ(d->FindGlyph(0x5000, 0), kfrFontNoGlyph);
    EXPECT_EQ(d->lookupCount, 128);
}

// The scratch grows to the next multiple of 256 entries.
TEST_F(FontText, ScratchGrowsInSteps) {
    frFontRun run;
    const fString shortText(std::string(10, 'a').c_str());
    ASSERT_EQ(frFont::MeasureTextNarrow(m_font, 1.0f, &shortText, &run), kfrFontOk);
    // 10 characters round up to 256 entries.
    EXPECT_EQ(frFont::GetScratchCapacity(), 256u);
    const fString longText(std::string(300, 'b').c_str());
    frFontRun longRun;
    ASSERT_EQ(frFont::MeasureTextNarrow(m_font, 1.0f, &longText, &longRun), kfrFontOk);
    // 300 needs the next multiple, 512.
    EXPECT_EQ(frFont::GetScratchCapacity(), 512u);
    EXPECT_EQ(longRun.count, 300u);
    const fString exact(std::string(512, 'c').c_str());
    ASSERT_EQ(frFont::MeasureTextNarrow(m_font, 1.0f, &exact, &longRun), kfrFontOk);
    // 512 is already a multiple of 256, so the capacity stays.
    EXPECT_EQ(frFont::GetScratchCapacity(), 512u);
}

// Six vertices a glyph from the pen, its colour, and indices from the
// first index on; the interleaved and per-stream writes agree.
TEST_F(FontText, QuadsAndIndices) {
    const fString text("acb");
    // Only horizontal extents and advances take xScale; vertical ones use the plain scale.
    const float size = 0.25f, xScale = 1.5f, sy = Scale(size), sx = sy * xScale;
    const float pen[2] = {10.0f, 20.0f};
    const uint32_t colour = 0x80FF4020u;
    std::vector<Vertex> v(18);
    // Two extra sentinel slots show that writing stops after 18 indices.
    std::vector<uint16_t> idx(20, 0xABCD);
    frFontRun run;
    ASSERT_EQ(frFont::MeasureTextNarrow(m_font, size, &text, &run), kfrFontOk);
    ASSERT_EQ(frFont::DrawTextNarrow(m_font, size, xScale, &text, Interleaved(v, &idx, 100), pen, colour, &run),
              kfrFontOk);
    // Each vertex gets its own index, counting up from firstIndex; quads share none.
    for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(idx[i], 100 + i);
    EXPECT_EQ(idx[18], 0xABCD);

    float px = pen[0];
    for (uint32_t q = 0; q < 3; ++q) {
        const frFontGlyph& g = *run.glyphs[q];
        const float w = (g.s1 - g.s0) * sx, h = (g.t0 - g.t1) * sy;
        const float x0 = px + g.offsetX * sx, y0 = pen[1] - g.offsetY * sy;
        // Two triangles per glyph: (x0, y0), (x0 + w, y0), (x0 + w, y0 + h), then (x0 + w, y0 +
        // h), (x0, y0 + h), (x0, y0). Texcoord t1 goes with y0 and t0 with y0 + h.
        const float want[6][4] = {{x0, y0, g.s0, g.t1},         {x0 + w, y0, g.s1, g.t1},
                                  {x0 + w, y0 + h, g.s1, g.t0}, {x0 + w, y0 + h, g.s1, g.t0},
                                  {x0, y0 + h, g.s0, g.t0},     {x0, y0, g.s0, g.t1}};
        for (uint32_t k = 0; k < 6; ++k) {
            const Vertex& got = v[6 * q + k];
            SCOPED_TRACE(testing::Message() << "quad " << q << " vertex " << k);
            EXPECT_EQ(got.x, want[k][0]);
            EXPECT_EQ(got.y, want[k][1]);
            EXPECT_EQ(got.z, 0.0f);
            EXPECT_EQ(got.colour, colour);
            EXPECT_EQ(got.u, want[k][2]);
            EXPECT_EQ(got.v, want[k][3]);
        }
        // The pen moves by the scaled glyph width plus the scaled extra advance, the same
        // per-glyph amount that measuring sums.
        px = px + g.advance * sx + w;
    }

    // Per stream: the same streams taken apart (colour first, stride 24).
    std::vector<uint8_t> raw(18 * 24, 0);
    frFontStreams s;
    // Colour moves to byte 0 and position to byte 4, which shows the writer uses each stream
    // pointer and the stride on their own, not a fixed layout.
    s.colour = reinterpret_cast<uint32_t*>(&raw[0]);
    s.position = reinterpret_cast<float*>(&raw[4]);
    s.texcoord = reinterpret_cast<float*>(&raw[16]);
    s.stride = 24;
    // No run is passed, so the draw finds the glyphs itself, and the bytes must still equal the
    // first draw's.
    ASSERT_EQ(frFont::DrawTextNarrow(m_font, size, xScale, &text, s, pen, colour, nullptr), kfrFontOk);
    for (uint32_t i = 0; i < 18; ++i) {
        Vertex got;
        std::memcpy(&got.colour, &raw[i * 24], 4);
        std::memcpy(&got.x, &raw[i * 24 + 4], 12);
        std::memcpy(&got.u, &raw[i * 24 + 16], 8);
        EXPECT_EQ(std::memcmp(&got, &v[i], sizeof got), 0) << i;
    }
}

// Oriented quads: corners 0, 1, 2, 2, 4, 0 in the plane of the right and
// up axes; with the screen axes they are the flat quads.
TEST_F(FontText, OrientedQuads) {
    const fString text("dab");
    const float size = 0.5f, xScale = 0.75f, sy = Scale(size), sx = sy * xScale;
    std::vector<Vertex> flat(18), oriented(18), perStream(18);
    const float pen[2] = {3.0f, -4.0f};
    ASSERT_EQ(frFont::DrawTextNarrow(m_font, size, xScale, &text, Interleaved(flat), pen, 7, nullptr), kfrFontOk);
    // Identity axes with the origin at the pen must reproduce the flat draw byte for byte.
    const float axes[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const float origin[4] = {3.0f, -4.0f, 0.0f, 1.0f};
    ASSERT_EQ(frFont::DrawTextOriented(m_font, size, xScale, &text, Interleaved(oriented), axes, origin, 7, nullptr),
              kfrFontOk);
    for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(std::memcmp(&flat[i], &oriented[i], 24), 0) << i;

    // Tilted axes: R = (0, 0, 1), U = (0.6, 0.8, 0).
    const float tilted[4][4] = {{0, 0, 1, 0}, {0.6f, 0.8f, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
    const float o[4] = {1.0f, 2.0f, 3.0f, 1.0f};
    ASSERT_EQ(frFont::DrawTextOriented(m_font, size, xScale, &text, Interleaved(oriented), tilted, o, 7, nullptr),
              kfrFontOk);
    float P[3] = {1.0f, 2.0f, 3.0f};
    const float* R = tilted[0];
    const float* U = tilted[1];
    const frFontGlyph* order[3] = {m_data->GlyphOf('d', 0), m_data->GlyphOf('a', 0), m_data->GlyphOf('b', 0)};
    for (uint32_t q = 0; q < 3; ++q) {
        const frFontGlyph& g = *order[q];
        const float w = (g.s1 - g.s0) * sx, h = (g.t0 - g.t1) * sy;
        float c[5][3];
        for (int k = 0; k < 3; ++k) {
            // Corner 0 moves along R by the x offset and against U by the y offset, as y0 does in
            // the flat draw.
            c[0][k] = P[k] + R[k] * (g.offsetX * sx) - U[k] * (g.offsetY * sy);
            c[1][k] = c[0][k] + R[k] * w;
            c[2][k] = c[1][k] + U[k] * h;
            // Corner 3 is not used, since vertex 3 repeats corner 2.
            c[4][k] = c[0][k] + U[k] * h;
        }
        const int corner[6] = {0, 1, 2, 2, 4, 0};
        for (int k = 0; k < 6; ++k) {
            const Vertex& got = oriented[6 * q + k];
            EXPECT_EQ(got.x, c[corner[k]][0]) << q << " " << k;
            EXPECT_EQ(got.y, c[corner[k]][1]) << q << " " << k;
            EXPECT_EQ(got.z, c[corner[k]][2]) << q << " " << k;
            // Orientation changes positions only; texcoords match the flat draw.
            EXPECT_EQ(got.u, flat[6 * q + k].u);
        }
        // The pen advances along R by the same amount the flat draw adds to x.
        for (int k = 0; k < 3; ++k) P[k] = P[k] + R[k] * (g.advance * sx + w);
    }
}
