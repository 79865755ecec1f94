// GUI text over hand-built authored fonts: line breaking, measuring, the
// drawn glyph and icon commands (alignment, typewriter count, highlight,
// paging, shrinking, accents, pairing gaps), the checked font view, and
// damaged font blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/str/fWString.h"
#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIRenderer.h"
#include "gui/system/GUIIcons.h"
#include "gui/text/GUIText.h"
#include "render/res/Texture.h"
#include "gui/support/AuthoredFontFixture.h"

namespace {

using guitest::FontDef;
using guitest::GlyphDef;
using guitest::PlacedFont;

const Vector4 kUnit(1.0f, 1.0f, 0.0f, 0.0f);

// A zero-terminated UTF-16 copy of an ASCII text.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class TextLayoutTest : public guitest::TextFixture {
protected:
    void SetUp() override {
        TextFixture::SetUp();
        if (HasFatalFailure()) return;
        UseFont(m_plain);
    }
    GUIText::Piece Next(const std::string& text, float maxWidth, bool breakAnywhere, uint32_t* consumed) {
        const std::u16string t = W(text);
        GUIText::Piece piece;
        const fWChar* next = GUIText::NextLine(t.c_str(), m_plain.View(), kUnit, maxWidth, &piece, breakAnywhere, nullptr);
        *consumed = uint32_t(next - t.c_str());
        return piece;
    }
    int32_t Draw(const std::string& text, GUIText::DrawArgs args) {
        const std::u16string t = W(text);
        if (!args.sizeOverride) args.sizeOverride = &kUnit;
        return GUIText::Draw(m_renderer, t.c_str(), args);
    }
    // The glyph quads of the recorded glyph commands, in order.
    std::vector<GUIGlyphQuad> Quads() {
        std::vector<GUIGlyphQuad> out;
        for (const GUICommand* c : Commands(kGUICommandGlyphs))
            for (uint32_t k = 0; k < c->glyphs.quadCount; ++k) out.push_back(c->glyphs.quads[k]);
        return out;
    }

    PlacedFont m_plain{guitest::BuildFontBlock(guitest::PlainFont())};
};

TEST_F(TextLayoutTest, LineBreaking) {
    struct Row {
        const char* text;
        float       maxWidth;
        bool        breakAnywhere;
        uint32_t    count;
        float       width;
        uint32_t    consumed;
        bool        ended;
    } rows[] = {
        // Two of three words fit: the third starts the next line, the space
        // before it is in neither line's width.
        {"aa bb cc", 5.5f, false, 5, 5.0f, 6, true},
        // An unbreakable word runs past the width, or is cut before the
        // first character that does not fit.
        {"abcdefgh", 3.0f, false, 8, 8.0f, 8, true},
        {"abcdefgh", 3.0f, true, 3, 3.0f, 3, true},
        // A hyphenated word breaks after the hyphen, which stays.
        {"ab-cd", 4.0f, false, 3, 3.0f, 3, true},
        // No limit; a newline ends the line after it.
        {"abc def", 0.0f, false, 7, 7.0f, 7, true},
        {"ab\ncd", 0.0f, false, 2, 2.0f, 3, true},
        // A highlight marker ends the piece without ending the line.
        {"ab[[HighLight]]cd", 0.0f, false, 2, 2.0f, 15, false},
        // Characters the font lacks take no width; an unknown marker is text.
        {"a~b", 0.0f, false, 3, 2.0f, 3, true},
        {"[[nosuch]]", 0.0f, false, 10, 6.0f, 10, true},
    };
    for (const Row& r : rows) {
        uint32_t consumed = 0;
        const GUIText::Piece p = Next(r.text, r.maxWidth, r.breakAnywhere, &consumed);
        EXPECT_EQ(p.count, r.count) << r.text;
        EXPECT_FLOAT_EQ(p.width, r.width) << r.text;
        EXPECT_EQ(consumed, r.consumed) << r.text;
        EXPECT_EQ(p.lineEnded, r.ended) << r.text;
    }
}

TEST_F(TextLayoutTest, IconsPairGapsAndMeasuring) {
    GUIIconTable[0].width = 64;  // "cross": twice as wide as high
    GUIIconTable[0].height = 32;
    uint32_t consumed = 0;
    // The icon counts one character, sy * aspect wide, with a gap of
    // sy * 0.1 after the glyph before it and before the glyph after it.
    GUIText::Piece p = Next("a[[CROSS]]b", 0.0f, false, &consumed);
    EXPECT_EQ(p.count, 3u);
    EXPECT_FLOAT_EQ(p.width, 1.0f + 0.1f + 2.0f + 0.1f + 1.0f);
    EXPECT_EQ(consumed, 11u);

    // The pair gap applies only where the right bits of one glyph meet the
    // left bits of the next.
    FontDef f;
    f.pairGap = 0.5f;
    GlyphDef gp, gq, gr;
    gp.code = 'p', gp.right = 1;
    gq.code = 'q', gq.left = 1;
    gr.code = 'r', gr.left = 2;
    f.glyphs = {gp, gq, gr};
    PlacedFont font(guitest::BuildFontBlock(f));
    UseFont(font);
    const std::u16string pq = u"pq", pr = u"pr";
    EXPECT_FLOAT_EQ(GUIText::Measure(&m_fonts, pq.c_str(), 0, 0.0f, &kUnit, false, nullptr).x, 2.5f);
    EXPECT_FLOAT_EQ(GUIText::Measure(&m_fonts, pr.c_str(), 0, 0.0f, &kUnit, false, nullptr).x, 2.0f);

    // Measuring: the widest line, lines x sy; an empty text is (0, sy).
    UseFont(m_plain);
    const Vector4 size(0.5f, 2.0f, 0.0f, 0.0f);
    const std::u16string two = u"abc\nabcde", empty = u"", marker = u"ab[[highlight]]";
    Vector4 m = GUIText::Measure(&m_fonts, two.c_str(), 0, 0.0f, &size, false, nullptr);
    EXPECT_FLOAT_EQ(m.x, 2.5f);
    EXPECT_FLOAT_EQ(m.y, 4.0f);
    m = GUIText::Measure(&m_fonts, empty.c_str(), 0, 0.0f, &size, false, nullptr);
    EXPECT_EQ(m.x, 0.0f);
    EXPECT_EQ(m.y, 2.0f);
    m = GUIText::Measure(&m_fonts, marker.c_str(), 0, 0.0f, &size, false, nullptr);
    EXPECT_FLOAT_EQ(m.y, 2.0f);
    // Without an override entry 1 is 23/512 high.
    m = GUIText::Measure(&m_fonts, two.c_str(), 1, 0.0f, nullptr, false, nullptr);
    EXPECT_FLOAT_EQ(m.y, 2 * 23.0f / 512.0f);
}

TEST_F(TextLayoutTest, TypewriterHighlightAndIcons) {
    GUIText::DrawArgs args;
    args.p0 = Vector4(0, 0, 0, 0);
    args.p1 = Vector4(100, 10, 0, 0);
    args.maxCharacters = 5;
    EXPECT_EQ(Draw("abc def", args), 1);
    std::vector<GUIGlyphQuad> q = Quads();
    ASSERT_EQ(q.size(), 5u);  // a, b, c, the space, d
    EXPECT_FLOAT_EQ(q[4].min.x, 4.0f);
    EXPECT_FLOAT_EQ(q[4].max.y, 10.0f);  // the first line's top edge on y1
    List().commandCount = List().glyphQuadCount = 0;

    // Opaque black ignores [[highlight]]; another colour switches, keeping
    // its own alpha.
    args.maxCharacters = 0xFFFFFFFFu;
    args.highlight = f3dColour{0xFFC7A071u};
    args.colour = f3dColour{0xFF000000u};
    Draw("a[[highlight]]b[[/highlight]]c", args);
    std::vector<const GUICommand*> c = Commands(kGUICommandGlyphs);
    ASSERT_EQ(c.size(), 3u);
    for (const GUICommand* g : c) EXPECT_EQ(g->glyphs.colour.value, 0xFF000000u);
    List().commandCount = List().glyphQuadCount = 0;
    args.colour = f3dColour{0x80102030u};
    Draw("a[[highlight]]b[[/highlight]]c", args);
    c = Commands(kGUICommandGlyphs);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0]->glyphs.colour.value, 0x80102030u);
    EXPECT_EQ(c[1]->glyphs.colour.value, 0x80C7A071u);
    EXPECT_EQ(c[2]->glyphs.colour.value, 0x80102030u);
    List().commandCount = List().glyphQuadCount = List().cornerCount = 0;

    // [[cross]] counts one character and is an icon quad recorded after the
    // segment's glyph command, white with the text's alpha.
    TextureHeader crossTexture{};
    crossTexture.width = crossTexture.height = 32;
    crossTexture.texture = 77;
    GUIIconTable[0] = GUIQuad::FromTexture(&crossTexture);
    args.maxCharacters = 2;
    Draw("a[[cross]]b", args);
    ASSERT_EQ(List().commandCount, 2u);
    EXPECT_EQ(List().commands[0].kind, kGUICommandGlyphs);
    EXPECT_EQ(List().commands[0].glyphs.quadCount, 1u);
    const GUICommand& icon = List().commands[1];
    ASSERT_EQ(icon.kind, kGUICommandQuad);
    EXPECT_EQ(icon.quad.texture, 77u);
    EXPECT_EQ(icon.quad.colours[0].value, 0x80FFFFFFu);
    EXPECT_FLOAT_EQ(icon.minX, 1.1f);
    EXPECT_FLOAT_EQ(icon.maxX, 2.1f);
    EXPECT_FLOAT_EQ(icon.minY, 9.0f);
    EXPECT_FLOAT_EQ(icon.maxY, 10.0f);
    // A count of 0 draws nothing.
    List().commandCount = List().glyphQuadCount = List().cornerCount = 0;
    args.maxCharacters = 0;
    Draw("abc", args);
    EXPECT_EQ(List().commandCount, 0u);
}

TEST_F(TextLayoutTest, AlignmentPagingAndShrinking) {
    GUIText::DrawArgs args;
    args.p0 = Vector4(10, 10, 0, 0);
    args.p1 = Vector4(30, 100, 0, 0);
    // Vertical alignment 2, three lines: the first top edge at y0 + 3 sy,
    // the last bottom edge on y0; right alignment puts each line's end on x1.
    args.vAlign = 2;
    args.hAlign = 2;
    EXPECT_EQ(Draw("a\nbb\nc", args), 3);
    std::vector<const GUICommand*> c = Commands(kGUICommandGlyphs);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_FLOAT_EQ(c[0]->maxY, 13.0f);
    EXPECT_FLOAT_EQ(c[2]->minY, 10.0f);
    EXPECT_FLOAT_EQ(c[1]->minX, 28.0f);
    EXPECT_FLOAT_EQ(c[1]->maxX, 30.0f);
    List().commandCount = List().glyphQuadCount = 0;
    // Centred: (B - H + 0.25 sy) / 2 below y1, and x centred.
    args.vAlign = 1;
    args.hAlign = 1;
    Draw("ab", args);
    c = Commands(kGUICommandGlyphs);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_FLOAT_EQ(c[0]->maxY, 100.0f - (90.0f - 1.0f + 0.25f) / 2.0f);
    EXPECT_FLOAT_EQ(c[0]->minX, 19.0f);
    List().commandCount = List().glyphQuadCount = 0;

    // Paging: only the lines the box holds; the offset of the next page
    // comes back; an offset past the end or a box lower than sy draws nothing.
    args = GUIText::DrawArgs();
    args.p0 = Vector4(0, 0, 0, 0);
    args.p1 = Vector4(50, 2.5f, 0, 0);
    uint32_t offset = 0;
    args.pageOffset = &offset;
    EXPECT_EQ(Draw("ab\ncd\nef\ngh", args), 2);
    EXPECT_EQ(offset, 6u);
    EXPECT_EQ(Commands(kGUICommandGlyphs).size(), 2u);
    EXPECT_EQ(Draw("ab\ncd\nef\ngh", args), 2);
    EXPECT_EQ(offset, 11u);
    List().commandCount = List().glyphQuadCount = 0;
    offset = 12;
    EXPECT_EQ(Draw("ab\ncd\nef\ngh", args), 0);
    offset = 0;
    args.p1.y = 0.5f;
    EXPECT_EQ(Draw("ab", args), 0);
    EXPECT_EQ(List().commandCount, 0u);

    // Shrinking to fit never takes sx below 0.018.
    args = GUIText::DrawArgs();
    args.p0 = Vector4(0, 0, 0, 0);
    args.p1 = Vector4(0.01f, 10, 0, 0);
    args.shrinkToFit = true;
    Draw("aaaaaaaaaa", args);
    std::vector<GUIGlyphQuad> q = Quads();
    ASSERT_EQ(q.size(), 10u);
    EXPECT_FLOAT_EQ(q[0].max.x - q[0].min.x, GUIText::kMinShrunkWidth);
    List().commandCount = List().glyphQuadCount = 0;
    args.p1.x = 5.0f;  // half the text's width: half the size
    Draw("aaaaaaaaaa", args);
    q = Quads();
    ASSERT_EQ(q.size(), 10u);
    EXPECT_FLOAT_EQ(q[9].max.x, 5.0f);
    EXPECT_FLOAT_EQ(q[9].max.y - q[9].min.y, 0.5f);
}

TEST_F(TextLayoutTest, AccentsAndLongLines) {
    FontDef f = guitest::PlainFont();
    // 'a' (advance 1, top 1, bottom 0) with an accent above, 'b' with one below.
    f.glyphs[2].accent = 0;
    f.glyphs[3].accent = 1;
    GlyphDef above, below;
    above.advance = 0.5f, above.top = 0.25f, above.bottom = 0.125f;
    below.advance = 0.5f, below.top = 0.25f, below.bottom = 0.125f, below.placement = 1;
    f.accents = {above, below};
    PlacedFont font(guitest::BuildFontBlock(f));
    UseFont(font);
    GUIText::DrawArgs args;
    args.p0 = Vector4(0, 0, 0, 0);
    args.p1 = Vector4(50, 1, 0, 0);
    Draw("ab", args);
    std::vector<GUIGlyphQuad> q = Quads();
    ASSERT_EQ(q.size(), 4u);
    // Above: x = pen + (1 - 0.5) / 2, bottom = pen y + (0.125 + 1), top + 0.25.
    EXPECT_FLOAT_EQ(q[1].min.x, 0.25f);
    EXPECT_FLOAT_EQ(q[1].max.x, 0.75f);
    EXPECT_FLOAT_EQ(q[1].min.y, 1.125f);
    EXPECT_FLOAT_EQ(q[1].max.y, 1.375f);
    // Below: top = pen y + (0 - 0.125), bottom = top - 0.25.
    EXPECT_FLOAT_EQ(q[3].min.x, 1.25f);
    EXPECT_FLOAT_EQ(q[3].max.y, -0.125f);
    EXPECT_FLOAT_EQ(q[3].min.y, -0.375f);
    // Glyph UVs: (g0, g3) bottom-left, (g2, g1) top-right.
    EXPECT_EQ(q[0].u0, 0.0f);
    EXPECT_EQ(q[0].v0, 0.0f);
    EXPECT_EQ(q[0].u1, 1.0f);
    EXPECT_EQ(q[0].v1, 1.0f);
    List().commandCount = List().glyphQuadCount = 0;

    // A line needing more than the glyph-quad store is drawn as several
    // glyph commands, each with the segment's bounds.
    UseFont(m_plain);
    Draw(std::string(1500, 'a'), args);
    ASSERT_EQ(List().commandCount, 1u);
    EXPECT_EQ(List().glyphQuadCount, 1500u - GUIDrawList::kMaxGlyphQuads);
    EXPECT_EQ(List().commands[0].glyphs.quadCount, 1500u - GUIDrawList::kMaxGlyphQuads);
    EXPECT_FLOAT_EQ(List().commands[0].minX, 0.0f);
    EXPECT_FLOAT_EQ(List().commands[0].maxX, 1500.0f);
    List().commandCount = List().glyphQuadCount = 0;

    // DrawString keeps the first 4095 units: 200 a line gives 21 lines.
    const std::u16string many(5000, u'a');
    args.p1 = Vector4(200, 100, 0, 0);
    args.maxWidth = 200.0f;
    args.breakAnywhere = true;
    args.sizeOverride = &kUnit;
    EXPECT_EQ(GUIText::DrawString(m_renderer, fWString::FromBuffer(many.c_str(), 5001), args), 21);

    // DrawSymbol of a literal too long for its buffer draws all of it, as
    // Draw does: 500 words of ten units, 20 to a line of 200.
    std::string words;
    for (int k = 0; k < 500; ++k) words += "aaaaaaaaa ";
    args.breakAnywhere = false;
    args.entry = 0;
    const int32_t lines = Draw(words, args);
    EXPECT_EQ(lines, 25);
    GUIRenderer::SetSystemRenderer(m_renderer);
    EXPECT_EQ(GUIText::DrawSymbol(nullptr, ("`" + words).c_str(), true, 8, args.p0, args.p1, 0, 0, 200.0f, 1.0f,
                                  &kUnit, nullptr, 0xFFFFFFFFu, nullptr),
              lines);
    GUIRenderer::SetSystemRenderer(nullptr);
}

// Draw lays a line out once and draws its glyphs from what the layout
// found: the glyph quads and icon quads it records equal those the segment
// walk of DrawAuthoredGlyphs gives for the same line, with pair gaps,
// icon gaps, accents, characters without a glyph and markup-like text;
// also for a line starting past the first 4096 units of the text.
TEST_F(TextLayoutTest, DrawnLinesMatchTheSegmentWalk) {
    FontDef f = guitest::PlainFont();
    f.pairGap = 0.25f;
    for (size_t k = 0; k < f.glyphs.size(); ++k) {
        f.glyphs[k].advance = 0.5f + 0.125f * float(k % 5);
        f.glyphs[k].bottom = 0.0625f * float(k % 3);
        f.glyphs[k].left = uint8_t(k % 3);
        f.glyphs[k].right = uint8_t((k + 1) % 4);
        f.glyphs[k].g[0] = 0.03125f * float(k);
    }
    f.glyphs[4].accent = 0;  // 'c': an accent above
    f.glyphs[5].accent = 1;  // 'd': one below
    GlyphDef above, below;
    above.advance = 0.5f, above.top = 0.25f, above.bottom = 0.125f;
    below.advance = 0.375f, below.top = 0.25f, below.bottom = 0.125f, below.placement = 1;
    f.accents = {above, below};
    PlacedFont font(guitest::BuildFontBlock(f));
    UseFont(font);
    TextureHeader iconTexture{};
    GUIIconTable[0].texture = &iconTexture;  // "cross", twice as wide as high
    GUIIconTable[0].width = 64;
    GUIIconTable[0].height = 32;
    const std::string lines[] = {"ab ba cab",  "a[[cross]]b", "[[cross]][[CROSS]]a-b", "cd dc ~ c~d",
                                 "[a [[b]] [[", "e-f g"};
    struct Drawn {
        std::vector<GUIGlyphQuad> quads;
        std::vector<float> icons;  // bounds of the quad commands
    };
    const auto take = [&] {
        Drawn d;
        d.quads = Quads();
        for (const GUICommand* c : Commands(kGUICommandQuad))
            d.icons.insert(d.icons.end(), {c->minX, c->minY, c->maxX, c->maxY});
        List().commandCount = List().glyphQuadCount = List().cornerCount = 0;
        return d;
    };
    for (const std::string& line : lines)
        for (const size_t skip : {size_t(0), size_t(4095)}) {
            // Units without a glyph before the line draw nothing.
            const std::string text = std::string(skip, '~') + (skip ? "\n" : "") + line;
            GUIText::DrawArgs args;
            args.p0 = Vector4(0.5f, 0, 0, 0);
            args.p1 = Vector4(60, 2, 0, 0);
            Draw(text, args);
            const Drawn drawn = take();
            uint32_t consumed = 0;
            const GUIText::Piece piece = Next(line, 0.0f, false, &consumed);
            const std::u16string w = W(line);
            GUIText::DrawAuthoredGlyphs(m_renderer, w.c_str(), piece.count, f3dColour{0xFFFFFFFFu},
                                        Vector4(0.5f, skip ? 0.0f : 1.0f, 0, 0), Vector4(piece.width, 1, 0, 0),
                                        font.View(), kUnit);
            const Drawn walked = take();
            ASSERT_EQ(drawn.quads.size(), walked.quads.size()) << line << " " << skip;
            EXPECT_FALSE(drawn.quads.empty()) << line;
            const size_t bytes = drawn.quads.size() * sizeof(GUIGlyphQuad);
            EXPECT_EQ(std::memcmp(drawn.quads.data(), walked.quads.data(), bytes), 0) << line << " " << skip;
            EXPECT_EQ(drawn.icons, walked.icons) << line << " " << skip;
        }
}

TEST_F(TextLayoutTest, IconNamesAndTheFontView) {
    EXPECT_STREQ(GetGUIIconName(0), "cross");
    EXPECT_STREQ(GetGUIIconName(39), "pause");
    EXPECT_STREQ(GetGUIIconName(61), "key_space");
    EXPECT_EQ(GetGUIIconName(62), nullptr);
    EXPECT_EQ(FindGUIIcon("Key_Esc"), 60);
    EXPECT_EQ(FindGUIIcon("crossx"), -1);

    // The fallback index stands in for characters without a glyph.
    FontDef f = guitest::PlainFont();
    f.fallback = 'a' - f.first;
    PlacedFont font(guitest::BuildFontBlock(f));
    FontAuthoredGlyph g;
    EXPECT_TRUE(font.View().Find('~', &g));
    EXPECT_TRUE(font.View().Find(1000, &g));
    EXPECT_FALSE(m_plain.View().Find('~', &g));

    // Damaged blocks: a map or fallback index past the map, a glyph record
    // past the block, a table reference outside it, a header cut short.
    struct Damage {
        uint32_t offset;
        uint16_t value;
        uint32_t code;
        bool     found;
    } damages[] = {
        {26, 0xFFFF, 'a', false},                       // last 0xFFFF: the map would run past the block
        {36 + 2 * ('a' - 32), 60000, 'a', false},       // a glyph index past the block
        {22, 5000, '~', false},                         // fallback past the map
        {32, 0, 'a', false},                            // no glyph table
        {34, 0x7FFF, 'a', false},                       // glyph table far outside the block
        {20, 200, 'a', true},                           // accent count past the table: no accent
    };
    for (const Damage& d : damages) {
        PlacedFont damaged(guitest::BuildFontBlock(f));
        std::memcpy(damaged.Data() + d.offset, &d.value, 2);
        if (d.offset == 22) {  // keep the fallback's character missing
            const uint16_t none = 0xFFFF;
            std::memcpy(damaged.Data() + 36 + 2 * ('~' - 32), &none, 2);
        }
        FontAuthoredGlyph out;
        EXPECT_EQ(damaged.View().Find(d.code, &out), d.found) << d.offset;
        if (d.found) {
            out.accent = 0;  // the table the count claims lies past the block
            EXPECT_FALSE(damaged.View().FindAccent(out, &out));
        }
    }
    EXPECT_FALSE(FontAuthoredView(font.Data(), FontAuthoredView::kHeaderSize - 1).HasGlyphs());
    EXPECT_FALSE(FontAuthoredView(font.Data(), font.Size() - 1).Find('z', &g)) << "the last record is cut";
}

// Damaged copies of a font block with accents, measured and drawn: every
// read stays inside the block (the sanitizer build checks).
TEST_F(TextLayoutTest, MutatedFontBlocks) {
    FontDef f = guitest::PlainFont();
    f.fallback = 0;
    f.pairGap = 0.25f;
    f.glyphs[2].accent = 0;
    f.glyphs[3].accent = 1;
    f.glyphs[4].left = f.glyphs[4].right = 3;
    GlyphDef accent;
    f.accents = {accent, accent};
    PlacedFont font(guitest::BuildFontBlock(f));
    UseFont(font);
    const std::u16string text = u"abc de-f [[cross]] zz\nab [[highlight]]cc";
    std::mt19937 random(1234);
    GUIText::DrawArgs args;
    args.p0 = Vector4(0, 0, 0, 0);
    args.p1 = Vector4(8, 20, 0, 0);
    args.maxWidth = 8.0f;
    args.sizeOverride = &kUnit;
    for (int round = 0; round < 3000; ++round) {
        font.Restore();
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The texture slot names another resource and is left alone.
            const uint32_t at = 4 + random() % (font.Size() - 4);
            font.Data()[at] = uint8_t(random());
        }
        GUIText::Measure(&m_fonts, text.c_str(), 0, 8.0f, &kUnit, false, nullptr);
        GUIText::Draw(m_renderer, text.c_str(), args);
        List().commandCount = List().glyphQuadCount = List().cornerCount = 0;
    }
}

}  // namespace
