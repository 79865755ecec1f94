#include "gui/text/GUIText.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/str/fWString.h"
#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIDrawList.h"
#include "gui/render/GUIIconTables.h"
#include "gui/render/GUIQuad.h"
#include "gui/render/GUIRenderer.h"
#include "gui/render/GUITextStyle.h"
#include "gui/system/GUIFontSet.h"
#include "gui/system/GUIIcons.h"
#include "gui/text/FontAuthoredView.h"
#include "gui/text/LocalisedText.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/font/frFont.h"
#include "render/res/Texture.h"

namespace GUIText {
namespace {

constexpr fWChar kNewline = 10;
constexpr fWChar kSpace = 32;
constexpr fWChar kHyphen = 45;
constexpr float kIconGap = 0.1f;       // x sy, between an icon and its neighbour
constexpr float kCustomScale = 0.8f;   // the custom font's size, x sx (measuring) or x sy (drawing)
constexpr float kOverflowSlack = 0.0001f;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr uint32_t kNoCharacterLimit = 0xFFFFFFFFu;

frFontHeader* Mutable(const frFontHeader* font) { return const_cast<frFontHeader*>(font); }

bool SameName(const fWChar* a, uint32_t length, const char* name) {
    uint32_t k = 0;
    for (; k < length && name[k]; ++k) {
        fWChar c = a[k];
        if (c >= 'A' && c <= 'Z') c = fWChar(c - 'A' + 'a');
        if (c != fWChar(uint8_t(name[k]))) return false;
    }
    return k == length && !name[k];
}

// Width of an icon in a line: sy x its aspect, or its width when it has no height.
float IconLayoutWidth(uint32_t icon, float sy) {
    const GUIQuad& q = GUIIconTable[icon];
    return q.height > 0 ? sy * (float(q.width) / float(q.height)) : float(q.width);
}

// Width of an icon as drawn: 0 when it has no height.
float IconDrawWidth(uint32_t icon, float sy) {
    const GUIQuad& q = GUIIconTable[icon];
    return q.height > 0 ? (float(q.width) / float(q.height)) * sy : 0.0f;
}

// The advance of one character in the custom font at 0.8 x sx.
float CustomAdvance(const frFontHeader* font, fWChar c, float sx) {
    const fWChar units[2] = {c, 0};
    const fWString one = fWString::FromBuffer(units, 2);
    frFontRun run;
    frFont::MeasureText(Mutable(font), kCustomScale * sx, &one, &run);
    return run.width;
}

uint32_t Length(const fWChar* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

// What the layout found at one unit of a text it lays out for drawing, so
// the draw walk repeats no lookup, pair test or markup parse: a glyph (the
// byte offset of its record in the glyph table) or none, an icon or a
// marker (the units the markup spans), and the gap the layout put before
// it. A unit's note is written by every layout walk that reaches it; the
// last one is the walk that starts the unit's segment, which is how the
// draw walk starts it too. A note is one word: the kind in bits 30-31, the gap in bits 28-29, and
// below them the glyph record's byte offset in the glyph table (under
// 0xFFFF records of 32 bytes, so below 2^21), or for an icon its index in
// bits 16-23 and the markup's length (a name of the icon table or a marker
// name, so short) in bits 0-15.
using UnitNote = uint32_t;
constexpr uint32_t kNoteGlyph = 0u << 30, kNoteNoGlyph = 1u << 30, kNoteIcon = 2u << 30, kNoteMarker = 3u << 30;
constexpr uint32_t kGapNone = 0u << 28, kGapPair = 1u << 28, kGapIcon = 2u << 28;
constexpr uint32_t kNoteKindMask = 3u << 30, kNoteGapMask = 3u << 28;
// The notes of the units base[0..capacity); units past them get none.
struct UnitNotes {
    const fWChar* base;
    UnitNote*     notes;
    uint32_t      capacity;
    uintptr_t     glyphs;  // the glyph table record offsets count from
};
// The notes Draw's layout writes (main thread only, as the layout itself).
constexpr uint32_t kNotedUnits = kStringBuffer;
UnitNote gUnitNotes[kNotedUnits];

// The layout of a text: segments grouped into lines; end is where the
// next segment's walk starts.
struct Segment {
    const fWChar* start;
    const fWChar* end;
    uint32_t      count;
    float         width;
    f3dColour     colour;
};
struct Line {
    uint32_t firstSegment;
    uint32_t segmentCount;
    float    width;
};
struct Layout {
    Segment  segments[kMaxSegments];
    Line     lines[kMaxLines];
    uint32_t segmentCount = 0;
    uint32_t lineCount = 0;
};

struct LayoutParams {
    const FontAuthoredView* font;
    Vector4                 size;
    float                   maxWidth;
    bool                    breakAnywhere;
    const frFontHeader*     custom;
    f3dColour               colour;
    f3dColour               highlight;
};

const fWChar* NextLineNoted(const fWChar* text, const FontAuthoredView& font, const Vector4& size, float maxWidth,
                            Piece* piece, bool breakAnywhere, const UnitNotes* notes);

// Step by step as Draw lays a text out; without a layout (measuring) there
// is no line or segment limit. Returns the widest line. With notes
// (drawing with the authored font) every unit walked gets its note.
template <bool kNotes>
float LayOut(const fWChar* text, const LayoutParams& p, Layout* out, uint32_t* lineCount, const UnitNotes* notes) {
    const fWChar* at = text;
    bool highlighting = false;
    float used = 0.0f, widest = 0.0f;
    uint32_t lines = 0, lineStart = 0, segments = 0;
    for (;;) {
        if (out && lines == kMaxLines) break;
        if (out && segments == kMaxSegments) break;  // the line in progress is dropped
        Piece piece;
        const float room = p.maxWidth > 0.0f ? p.maxWidth - used : 0.0f;
        const fWChar* next;
        if constexpr (kNotes) next = NextLineNoted(at, *p.font, p.size, room, &piece, p.breakAnywhere, notes);
        else next = NextLine(at, *p.font, p.size, room, &piece, p.breakAnywhere, p.custom);
        if (next == at && *at != 0) break;  // no progress: the line in progress is dropped
        if (out)
            out->segments[segments] =
                Segment{at, next, piece.count, piece.width, highlighting ? p.highlight : p.colour};
        ++segments;
        used += piece.width;
        if (piece.marker == kHighlightOn && p.colour.value != kOpaqueBlack) highlighting = true;
        if (piece.marker == kHighlightOff) highlighting = false;
        const bool end = *next == 0;
        if (piece.lineEnded || (p.maxWidth > 0.0f && used >= p.maxWidth) || end) {
            if (out) out->lines[lines] = Line{lineStart, segments - lineStart, used};
            if (used > widest) widest = used;
            ++lines;
            lineStart = segments;
            used = 0.0f;
        }
        if (end) break;
        at = next;
    }
    if (out) {
        out->segmentCount = lineStart;
        out->lineCount = lines;
    }
    *lineCount = lines;
    return widest;
}

// The size of a font-set entry, with the override when it applies.
Vector4 EntrySize(const GUIFontSet* fonts, uint32_t entry, const Vector4* override, bool overrideAllowed) {
    if (override && overrideAllowed) return *override;
    return fonts ? fonts->GetSize(entry) : Vector4();
}

FontAuthoredView ViewOf(const GUIFontSet* fonts, uint32_t entry) {
    if (!fonts) return FontAuthoredView();
    const GUIFontSet::Entry& e = fonts->GetEntry(entry);
    return FontAuthoredView(e.font, e.fontSize);
}

Vector4 MeasureWith(const FontAuthoredView& font, const fWChar* text, const Vector4& size, float maxWidth,
                    bool breakAnywhere, const frFontHeader* custom) {
    if (!text || !*text) return Vector4(0.0f, size.y, 0.0f, 0.0f);
    const LayoutParams p{&font, size, maxWidth, breakAnywhere, custom, f3dColour{0}, f3dColour{0}};
    uint32_t lines = 0;
    const float widest = LayOut<false>(text, p, nullptr, &lines, nullptr);
    return Vector4(widest, float(lines) * size.y, 0.0f, 0.0f);
}

// The markup at a position; most positions hold none and are decided here.
inline Markup MarkupAt(const fWChar* at) { return at[0] == '[' && at[1] == '[' ? ReadMarkup(at) : Markup(); }

// Visits the first count visible items of text, up to its end: an inline
// icon as visit(at, icon), a character as visit(at, -1), at its place;
// markers are passed over.
template <class Visit>
inline void WalkVisible(const fWChar* text, uint32_t count, Visit&& visit) {
    const fWChar* at = text;
    for (uint32_t n = 0; n < count && *at;) {
        const Markup m = MarkupAt(at);
        if (m.marker != kNoMarker) {
            at += m.length;
            continue;
        }
        visit(at, m.icon);
        at += m.icon >= 0 ? m.length : 1;
        ++n;
    }
}

// The last character of a segment is a hyphen.
bool EndsWithHyphen(const Segment& s) {
    fWChar last = 0;
    WalkVisible(s.start, s.count, [&](const fWChar* at, int icon) { last = icon >= 0 ? 0 : *at; });
    return last == kHyphen;
}

// A glyph command's fixed fields: the segment's pen and extent, the font
// texture, the colour.
struct GlyphCommandArgs {
    const Vector4&       pen;
    const Vector4&       extent;
    const TextureHeader* texture;
    f3dColour            colour;
};

// Sets the store's count to used and records the command of quads
// first..used with the segment's bounds; without a free command the list
// is flushed (the quads are dropped).
void RecordGlyphCommand(GUIDrawList* list, uint32_t first, uint32_t used, const GlyphCommandArgs& a) {
    list->glyphQuadCount = used;
    const uint32_t quads = used - first;
    if (!quads) return;
    GUICommand* c = list->TakeCommand();
    if (!c) {
        list->Flush();
        return;
    }
    c->minX = a.pen.x;
    c->minY = a.pen.y;
    c->maxX = a.pen.x + a.extent.x;
    c->maxY = a.pen.y + a.extent.y;
    c->kind = kGUICommandGlyphs;
    c->glyphs = GUIGlyphCommand{};
    c->glyphs.texture = a.texture ? a.texture->texture : 0;
    c->glyphs.colour = a.colour;
    c->glyphs.quads = list->glyphQuads + first;
    c->glyphs.quadCount = quads;
    c->glyphs.flag = 0;
    c->glyphs.textureData = a.texture;
}

void DrawGlyphsWith(GUIRenderer* renderer, const fWChar* text, uint32_t count, f3dColour colour, const Vector4& pen,
                    const Vector4& extent, const FontAuthoredView& font, const Vector4& size,
                    const UnitNote* notes);

uint32_t DeviceTextureOf(GUIRenderer* renderer, f3dTexture* texture) {
    f3dDevice* device = renderer->GetDevice();
    return texture && device ? device->GetObjectTable().GetHandle(texture, kf3dObjectTexture) : 0;
}

}  // namespace

Markup ReadMarkup(const fWChar* text) {
    Markup m;
    if (!text || text[0] != '[' || text[1] != '[') return m;
    uint32_t end = 2;
    while (text[end] && !(text[end] == ']' && text[end + 1] == ']')) ++end;
    if (!text[end]) return m;
    const fWChar* name = text + 2;
    const uint32_t length = end - 2;
    if (SameName(name, length, "highlight")) m.marker = kHighlightOn;
    else if (SameName(name, length, "/highlight")) m.marker = kHighlightOff;
    else m.icon = FindGUIIcon(name, length);
    if (m.marker != kNoMarker || m.icon >= 0) m.length = end + 2;
    return m;
}

namespace {

// What the line walk does with each unit's glyph: how it finds it and what
// it notes of it. Measuring finds glyphs in the custom font when there is
// one (no pair gaps then), else in the authored font, and notes nothing.
struct MeasureGlyphs {
    const frFontHeader* custom;

    bool  Custom() const { return custom != nullptr; }
    float CustomWidth(fWChar c, float sx) const { return CustomAdvance(custom, c, sx); }
    bool  Find(const FontAuthoredView& font, fWChar c, FontAuthoredGlyph* glyph) const { return font.Find(c, glyph); }
    void  NoteGlyph(const fWChar*, uint32_t) const {}
    void  NoteNoGlyph(const fWChar*) const {}
    void  NoteIcon(const fWChar*, uint32_t) const {}
    void  NoteMarker(const fWChar*, uint32_t) const {}
};

// Drawing with the authored font notes every unit the walk reaches (see
// UnitNote): text[k] has notesHere[k] while k < notedHere.
struct NotedGlyphs {
    NotedGlyphs(const fWChar* text, const UnitNotes* notes) : base(text), glyphTable(notes->glyphs) {
        const uintptr_t skipped = uintptr_t(text - notes->base);
        notesHere = notes->notes + skipped;
        notedHere = skipped < notes->capacity ? notes->capacity - skipped : 0;
    }
    const fWChar* base;
    UnitNote*     notesHere;
    uintptr_t     notedHere;
    uintptr_t     glyphTable;
    uintptr_t     record = 0;  // the last glyph found

    static constexpr bool Custom() { return false; }
    static float          CustomWidth(fWChar, float) { return 0.0f; }
    // As font.Find, keeping the record's address.
    bool Find(const FontAuthoredView& font, fWChar c, FontAuthoredGlyph* glyph) {
        record = font.FindRecord(c);
        if (!record) return false;
        std::memcpy(glyph, reinterpret_cast<const void*>(record), sizeof *glyph);
        return true;
    }
    void NoteGlyph(const fWChar* at, uint32_t gap) { Note(at, kNoteGlyph | gap | uint32_t(record - glyphTable)); }
    void NoteNoGlyph(const fWChar* at) { Note(at, kNoteNoGlyph); }
    void NoteIcon(const fWChar* at, uint32_t note) { Note(at, kNoteIcon | note); }
    void NoteMarker(const fWChar* at, uint32_t length) { Note(at, kNoteMarker | length); }
    // Notes the unit at a position (none past the noted units).
    void Note(const fWChar* at, UnitNote value) {
        const uintptr_t k = uintptr_t(at - base);
        if (k < notedHere) notesHere[k] = value;
    }
};

// The line walk behind NextLine and NextLineNoted; Glyphs finds and notes
// each unit's glyph (MeasureGlyphs, NotedGlyphs).
template <class Glyphs>
[[gnu::always_inline]] inline const fWChar* WalkLine(const fWChar* text, const FontAuthoredView& font,
                                                     const Vector4& size, float maxWidth, Piece* piece,
                                                     bool breakAnywhere, Glyphs& glyphs) {
    const float sx = size.x, sy = size.y;
    uint32_t committed = 0, pending = 0;
    float committedWidth = 0.0f, pendingWidth = 0.0f;
    const fWChar* lastBreak = nullptr;
    bool hasPrevious = false;  // a glyph precedes (authored font)
    FontAuthoredGlyph previous{};
    bool previousWasIcon = false;
    *piece = Piece();
    const auto commit = [&] {
        committed += pending;
        committedWidth += pendingWidth;
        pending = 0;
        pendingWidth = 0.0f;
    };
    const auto finish = [&](const fWChar* at, bool ended) {
        piece->count = committed;
        piece->width = committedWidth;
        piece->lineEnded = ended;
        return at;
    };
    // True when this width makes the piece overflow; *result is where it ends.
    const auto overflows = [&](const fWChar* at, float width, const fWChar** result) {
        if (!(maxWidth > 0.0f)) return false;
        if (!(committedWidth + pendingWidth + width - kOverflowSlack > maxWidth)) return false;
        if (lastBreak) {
            *result = finish(lastBreak, true);
            return true;
        }
        if (breakAnywhere) {
            commit();
            *result = finish(at, true);
            return true;
        }
        return false;  // an unbreakable word runs past the width
    };
    const fWChar* at = text;
    for (;;) {
        const fWChar c = *at;
        const Markup markup = MarkupAt(at);
        if (markup.icon >= 0) {
            float width = IconLayoutWidth(uint32_t(markup.icon), sy);
            glyphs.NoteIcon(at, ((hasPrevious || previousWasIcon) ? kGapIcon : kGapNone) |
                                    uint32_t(markup.icon) << 16 | markup.length);
            if (hasPrevious || previousWasIcon) width += sy * kIconGap;
            const fWChar* result = nullptr;
            if (overflows(at, width, &result)) return result;
            ++pending;
            pendingWidth += width;
            hasPrevious = false;
            previousWasIcon = true;
            at += markup.length;
            continue;
        }
        if (markup.marker != kNoMarker) {
            glyphs.NoteMarker(at, markup.length);
            commit();
            piece->marker = markup.marker;
            return finish(at + markup.length, false);
        }
        if (c == 0) {
            commit();
            return finish(at, true);
        }
        if (c == kNewline) {
            commit();
            return finish(at + 1, true);
        }
        if (c == kSpace) {
            commit();
            lastBreak = at + 1;
        }
        float width = 0.0f;
        if (glyphs.Custom()) {
            width = glyphs.CustomWidth(c, sx);
        } else {
            FontAuthoredGlyph glyph;
            if (glyphs.Find(font, c, &glyph)) {
                width = glyph.advance * sx;
                uint32_t gap = kGapNone;
                if (hasPrevious && (previous.rightBits & glyph.leftBits) != 0) {
                    width += font.GetPairGap() * sx;
                    gap = kGapPair;
                } else if (previousWasIcon) {
                    width += sy * kIconGap;
                    gap = kGapIcon;
                }
                glyphs.NoteGlyph(at, gap);
                previous = glyph;
                hasPrevious = true;
            } else {
                glyphs.NoteNoGlyph(at);
                hasPrevious = false;
            }
        }
        const fWChar* result = nullptr;
        if (overflows(at, width, &result)) return result;
        ++pending;
        pendingWidth += width;
        previousWasIcon = false;
        ++at;
        if (c == kHyphen) {
            commit();
            lastBreak = at;
        }
    }
}

}  // namespace

const fWChar* NextLine(const fWChar* text, const FontAuthoredView& font, const Vector4& size, float maxWidth,
                       Piece* piece, bool breakAnywhere, const frFontHeader* customFont) {
    MeasureGlyphs glyphs{customFont};
    return WalkLine(text, font, size, maxWidth, piece, breakAnywhere, glyphs);
}

namespace {

// NextLine for drawing with the authored font, noting every unit it
// reaches. Out of line and opaque to the caller's optimisation, as NextLine
// is, so measuring and drawing lay text out at the same cost.
#if defined(__clang__)
#define GUI_TEXT_OPAQUE [[gnu::noinline]]
#else
#define GUI_TEXT_OPAQUE [[gnu::noipa]]
#endif
GUI_TEXT_OPAQUE const fWChar* NextLineNoted(const fWChar* text, const FontAuthoredView& font, const Vector4& size,
                                            float maxWidth, Piece* piece, bool breakAnywhere, const UnitNotes* notes) {
    NotedGlyphs glyphs(text, notes);
    return WalkLine(text, font, size, maxWidth, piece, breakAnywhere, glyphs);
}
#undef GUI_TEXT_OPAQUE

}  // namespace

Vector4 Measure(const GUIFontSet* fonts, const fWChar* text, uint32_t entry, float maxWidth,
                const Vector4* sizeOverride, bool breakAnywhere, const frFontHeader* customFont) {
    const bool allowed = fonts && !fonts->GetEntry(entry).pixels;
    const Vector4 size = EntrySize(fonts, entry, sizeOverride, allowed);
    return MeasureWith(ViewOf(fonts, entry), text, size, maxWidth, breakAnywhere, customFont);
}

Vector4 MeasureSymbol(const char* symbol, bool standardFont, float maxWidth, const Vector4* sizeOverride,
                      TextParameters* parameters) {
    fWString text;
    GetText(text, symbol, parameters);
    GUIRenderer* renderer = GUIRenderer::GetSystemRenderer();
    const frFontHeader* custom = renderer ? static_cast<const frFontHeader*>(renderer->GetFont()) : nullptr;
    return Measure(renderer ? renderer->GetFontSet() : nullptr, text.CStr(), standardFont ? 0 : 1, maxWidth,
                   sizeOverride, custom != nullptr, custom);
}

int32_t Draw(GUIRenderer* renderer, const fWChar* text, const DrawArgs& args) {
    if (!renderer || !text) return 0;
    const GUIFontSet* fonts = renderer->GetFontSet();
    const frFontHeader* custom = static_cast<const frFontHeader*>(renderer->GetFont());
    // 1. The highlight takes the colour's alpha; a custom font breaks anywhere.
    const f3dColour highlight{(args.highlight.value & 0x00FFFFFFu) | (args.colour.value & 0xFF000000u)};
    const bool breakAnywhere = args.breakAnywhere || custom;
    // 2. Size, shrunk to fit the box when asked.
    const bool overridable = fonts && fonts->GetEntry(args.entry).overridable;
    Vector4 size = EntrySize(fonts, args.entry, args.sizeOverride, overridable);
    const FontAuthoredView font = ViewOf(fonts, args.entry);
    // 3. Paging.
    // The length matters only to paging (drawing walks to the terminator).
    const uint32_t length = args.pageOffset ? Length(text) : 0;
    const uint32_t skip = args.pageOffset ? *args.pageOffset : 0;
    if (skip > length) return 0;
    const fWChar* start = text + skip;
    if (!*start) return 0;
    if (args.shrinkToFit && fonts && !fonts->GetEntry(args.entry).pixels) {
        const float measured = MeasureWith(font, start, size, args.maxWidth, breakAnywhere, nullptr).x;
        const float boxWidth = args.p1.x - args.p0.x;
        if (boxWidth < measured && measured > 0.0f) {
            const float f = boxWidth / measured;
            size = Vector4(size.x * f, size.y * f, size.z * f, size.w * f);
            if (size.x < kMinShrunkWidth && size.x > 0.0f) {
                const float g = kMinShrunkWidth / size.x;
                size = Vector4(kMinShrunkWidth, size.y * g, size.z * g, size.w * g);
            }
        }
    }
    const float sy = size.y;
    // 4. Segments and lines.
    static Layout layout;  // main thread only
    const LayoutParams params{&font, size, args.maxWidth, breakAnywhere, custom, args.colour, highlight};
    uint32_t lineCount = 0;
    // The authored font's walk keeps its notes for drawing.
    const UnitNotes notes{start, gUnitNotes, kNotedUnits, font.GetTables().glyphs};
    if (custom) LayOut<false>(start, params, &layout, &lineCount, nullptr);
    else LayOut<true>(start, params, &layout, &lineCount, &notes);
    // 5. A page holds the lines its box holds.
    uint32_t drawn = lineCount;
    if (args.pageOffset) {
        const float boxHeight = args.p1.y - args.p0.y;
        if (boxHeight < sy) return 0;
        const float fit = std::floor(boxHeight / sy);
        if (float(drawn) > fit) drawn = uint32_t(fit);
    }
    // 6. The first line's top edge.
    const float H = float(drawn) * sy, B = args.p1.y - args.p0.y;
    float top = args.p1.y;
    switch (args.vAlign) {
    case 1: top = args.p1.y - (B - H + 0.25f * sy) / 2.0f; break;
    case 2: top = args.p0.y + H; break;
    case 3: top = args.p1.y - (B - H) / 2.0f; break;
    default: break;
    }
    // 7-9. Lines, cut by the typewriter count.
    uint32_t remaining = args.maxCharacters;
    for (uint32_t l = 0; l < drawn && remaining > 0; ++l, top -= sy) {
        const Line& line = layout.lines[l];
        uint32_t segmentCount = line.segmentCount;
        uint32_t lineChars = 0;
        // No count can reach the largest limit: the walk is left out.
        for (uint32_t s = 0; args.maxCharacters != kNoCharacterLimit && s < line.segmentCount; ++s) {
            const Segment& seg = layout.segments[line.firstSegment + s];
            lineChars += seg.count;
            if (seg.count && !breakAnywhere && !EndsWithHyphen(seg)) ++lineChars;
        }
        uint32_t cutAt = 0xFFFFFFFFu, cutCount = 0;
        if (remaining < lineChars) {
            for (uint32_t s = 0; s < line.segmentCount; ++s) {
                const Segment& seg = layout.segments[line.firstSegment + s];
                if (seg.count > remaining) {
                    cutAt = s;
                    cutCount = remaining;
                    segmentCount = s + 1;
                    break;
                }
                remaining -= seg.count;
            }
            remaining = 0;
        } else {
            remaining -= lineChars;
        }
        const float W = line.width;
        if (!(W > 0.0f)) continue;
        float x = args.p0.x;
        if (args.hAlign == 1) x = args.p0.x + ((args.p1.x - args.p0.x) - W) / 2.0f;
        else if (args.hAlign == 2) x = args.p1.x - W;
        Vector4 pen(x, top - sy, 0.0f, 0.0f);
        for (uint32_t s = 0; s < segmentCount; ++s) {
            const Segment& seg = layout.segments[line.firstSegment + s];
            const uint32_t count = s == cutAt ? cutCount : seg.count;
            if (count && (seg.colour.value >> 24) != 0) {
                if (custom) {
                    Vector4 runPen = pen;
                    DrawCustomSegment(renderer, seg.start, count, seg.colour, &runPen, sy, custom);
                } else {
                    // A segment whose units all have notes is drawn from them.
                    const bool noted = uintptr_t(seg.end - start) <= kNotedUnits;
                    DrawGlyphsWith(renderer, seg.start, count, seg.colour, pen, Vector4(seg.width, sy, 0, 0), font,
                                   size, noted ? gUnitNotes + (seg.start - start) : nullptr);
                }
            }
            pen.x += seg.width;
        }
    }
    // 10. Where the next page starts.
    if (args.pageOffset)
        *args.pageOffset = drawn < lineCount
                               ? uint32_t(layout.segments[layout.lines[drawn].firstSegment].start - text)
                               : length;
    return int32_t(drawn);
}

int32_t DrawString(GUIRenderer* renderer, const fWString& text, const DrawArgs& args) {
    static fWChar buffer[kStringBuffer];  // main thread only
    const uint32_t n = text.Length() < kStringBuffer - 1 ? text.Length() : kStringBuffer - 1;
    if (n) std::memcpy(buffer, text.CStr(), n * sizeof(fWChar));
    buffer[n] = 0;
    return Draw(renderer, buffer, args);
}

int32_t DrawSymbol(const GUITextStyle* style, const char* symbol, bool standardFont, int32_t colourIndex,
                   const Vector4& p0, const Vector4& p1, int32_t hAlign, int32_t vAlign, float maxWidth, float alpha,
                   const Vector4* sizeOverride, TextParameters* parameters, uint32_t maxCharacters,
                   uint32_t* pageOffset) {
    GUIRenderer* renderer = GUIRenderer::GetSystemRenderer();
    if (!renderer) return 0;
    DrawArgs args;
    if (style) {
        args.colour = style->ResolveColour(colourIndex, alpha);
    } else {
        const uint32_t a = f3dColour::FromRGBA(0.0f, 0.0f, 0.0f, alpha).value & 0xFF000000u;
        args.colour = f3dColour{(GetGUIColour(colourIndex).value & 0x00FFFFFFu) | a};
    }
    args.entry = standardFont ? 0 : 1;
    args.p0 = p0;
    args.p1 = p1;
    args.hAlign = hAlign;
    args.vAlign = vAlign;
    args.maxWidth = maxWidth;
    args.sizeOverride = sizeOverride;
    args.highlight = GUIHighlightColour;
    args.maxCharacters = maxCharacters;
    args.pageOffset = pageOffset;
    // A literal text is widened into a buffer kept for it (main thread
    // only); other texts are looked up.
    static fWChar literal[kStringBuffer];
    if (!parameters && GetLiteralText(symbol, literal, kStringBuffer)) return Draw(renderer, literal, args);
    fWString text;
    GetText(text, symbol, parameters);
    return Draw(renderer, text.CStr(), args);
}

void DrawAuthoredGlyphs(GUIRenderer* renderer, const fWChar* text, uint32_t count, f3dColour colour,
                        const Vector4& pen, const Vector4& extent, const FontAuthoredView& font,
                        const Vector4& size) {
    DrawGlyphsWith(renderer, text, count, colour, pen, extent, font, size, nullptr);
}

namespace {

// DrawAuthoredGlyphs; with notes (those of text[0], text[1], ... as the
// layout left them) the walk takes glyphs, icons and gaps from them.
void DrawGlyphsWith(GUIRenderer* renderer, const fWChar* text, uint32_t count, f3dColour colour, const Vector4& pen,
                    const Vector4& extent, const FontAuthoredView& font, const Vector4& size,
                    const UnitNote* notes) {
    GUIDrawList* list = renderer ? renderer->GetDrawListOrNull() : nullptr;
    if (!list || !text) return;
    using View = FontAuthoredView;
    const float sx = size.x, sy = size.y;
    const float pairGap = font.GetPairGap();
    const TextureHeader* texture = font.GetTexture();
    // 1. The quads the segment needs (at most two a character: counted
    // only when that many would not fit).
    if (list->glyphQuadCount + 2 * uint64_t(count) > GUIDrawList::kMaxGlyphQuads) {
        uint32_t needed = 0;
        WalkVisible(text, count, [&](const fWChar* at, int icon) {
            if (icon >= 0) return;
            const uintptr_t g = font.FindRecord(*at);
            if (g) needed += font.AccentRecord(View::RecordByte(g, View::kRecordAccent)) ? 2 : 1;
        });
        if (list->glyphQuadCount + needed > GUIDrawList::kMaxGlyphQuads) list->Flush();
    }
    if (list->commandCount == GUIDrawList::kMaxCommands) list->Flush();
    // One glyph command of the quads first..used, with the segment's
    // bounds. The walk keeps the quad count in used.
    uint32_t first = list->glyphQuadCount;
    uint32_t used = first;
    const GlyphCommandArgs commandArgs{pen, extent, texture, colour};
    GUIGlyphQuad* const quadStore = list->glyphQuads;
    // A quad from a record's UVs (u0 = g0, v0 = g3, u1 = g2, v1 = g1); a
    // full store is recorded and flushed first.
    const auto put = [&](uintptr_t g, float x0, float y0, float x1, float y1) {
        if (used == GUIDrawList::kMaxGlyphQuads) [[unlikely]] {
            RecordGlyphCommand(list, first, used, commandArgs);
            list->Flush();
            first = used = 0;
        }
        GUIGlyphQuad* q = &quadStore[used++];
        _mm_store_ps(&q->min.x, _mm_setr_ps(x0, y0, 0.0f, 0.0f));
        _mm_store_ps(&q->max.x, _mm_setr_ps(x1, y1, 0.0f, 0.0f));
        const __m128 uv = _mm_loadu_ps(reinterpret_cast<const float*>(g));
        _mm_store_ps(&q->u0, _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 2, 3, 0)));
    };
    static_assert(offsetof(FontAuthoredGlyph, g0) == 0 && offsetof(FontAuthoredGlyph, g3) == 12 &&
                      offsetof(GUIGlyphQuad, v1) == offsetof(GUIGlyphQuad, u0) + 12,
                  "UVs are moved as one vector");
    // Lookups through the tables, the view's own lookup for the rest.
    const View::Tables tables = font.GetTables();
    const auto lookup = [&](fWChar c) -> uintptr_t {
        const uint32_t k = uint32_t(c) - tables.first;  // wraps below the first character
        if (k < tables.mapCount) {
            uint16_t index;
            std::memcpy(&index, reinterpret_cast<const void*>(tables.map + 2 * uintptr_t(k)), sizeof index);
            if (index < tables.glyphLimit) return tables.glyphs + uintptr_t(index) * sizeof(FontAuthoredGlyph);
        }
        return font.FindRecord(c);
    };
    // 2-4. Glyphs and accents, with the walk's widths and gaps; the icons'
    // places are kept for step 6. Glyph fields are read from the block as
    // they are needed.
    struct IconPlace {
        uint32_t icon;
        float    x;
    };
    constexpr uint32_t kKeptIcons = 16;
    IconPlace icons[kKeptIcons];
    uint32_t iconCount = 0;
    float x = pen.x;
    const float penY = pen.y;
    bool hasPrevious = false, previousWasIcon = false;
    uint8_t previousRightBits = 0;  // 0 without a previous glyph
    // A glyph and its accent at x; x moves past the glyph.
    const auto glyphAt = [&](uintptr_t g) __attribute__((always_inline)) {
        const float advance = View::RecordFloat(g, View::kRecordAdvance);
        const float top = View::RecordFloat(g, View::kRecordTop);
        const float bottom = View::RecordFloat(g, View::kRecordBottom);
        put(g, x, penY + bottom * sy, x + advance * sx, penY + top * sy);
        const uint8_t accent = View::RecordByte(g, View::kRecordAccent);
        const uintptr_t a = font.AccentRecord(accent);
        if (a) {
            const float aAdvance = View::RecordFloat(a, View::kRecordAdvance);
            const float aTop = View::RecordFloat(a, View::kRecordTop);
            const float aBottom = View::RecordFloat(a, View::kRecordBottom);
            const float ax = x + (advance - aAdvance) * sx / 2.0f;
            float accentBottom, accentTop;
            if (!View::RecordAccentBelow(a)) {
                accentBottom = penY + (aBottom + top) * sy;
                accentTop = accentBottom + aTop * sy;
            } else {
                accentTop = penY + (bottom - aBottom) * sy;
                accentBottom = accentTop - aTop * sy;
            }
            put(a, ax, accentBottom, ax + aAdvance * sx, accentTop);
        }
        x += advance * sx;
    };
    if (notes) {
        // The pen x is kept as (x, 0, 0, 0); a glyph's record gives
        // (advance, top, bottom) and the quad is
        // (x, pen y + bottom sy) - (x + advance sx, pen y + top sy), each
        // lane the same single-precision product and sum as above.
        const __m128 zero = _mm_setzero_ps();
        const __m128 scale = _mm_setr_ps(sx, sy, sy, 0.0f);
        const __m128 penYs = _mm_setr_ps(0.0f, penY, penY, 0.0f);
        const __m128 keep3 = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        const __m128 pairGapX = _mm_set_ss(pairGap * sx), iconGapX = _mm_set_ss(sy * kIconGap);
        __m128 xv = _mm_set_ss(x);
        const uintptr_t glyphs = tables.glyphs;
        const uint32_t accentCount = font.GetAccentCount();
        uint32_t k = 0;
        for (uint32_t n = 0; n < count;) {
            const UnitNote note = notes[k];
            const uint32_t kind = note & kNoteKindMask;
            if (kind == kNoteGlyph) [[likely]] {
                if (note >= kGapPair) {  // a gap before the glyph
                    if ((note & kNoteGapMask) == kGapPair) xv = _mm_add_ss(xv, pairGapX);
                    else if ((note & kNoteGapMask) == kGapIcon) xv = _mm_add_ss(xv, iconGapX);
                }
                const uintptr_t g = glyphs + (note & ~(kNoteKindMask | kNoteGapMask));
                if (accentCount && font.AccentRecord(View::RecordByte(g, View::kRecordAccent))) [[unlikely]] {
                    x = _mm_cvtss_f32(xv);
                    glyphAt(g);
                    xv = _mm_set_ss(x);
                } else {
                    const __m128 record =
                        _mm_and_ps(_mm_loadu_ps(reinterpret_cast<const float*>(g + View::kRecordAdvance)), keep3);
                    // (x + advance sx, pen y + top sy, pen y + bottom sy, 0)
                    const __m128 far = _mm_add_ps(_mm_mul_ps(record, scale), _mm_or_ps(xv, penYs));
                    if (used == GUIDrawList::kMaxGlyphQuads) [[unlikely]] {
                        RecordGlyphCommand(list, first, used, commandArgs);
                        list->Flush();
                        first = used = 0;
                    }
                    GUIGlyphQuad* q = &quadStore[used++];
                    _mm_store_ps(&q->min.x, _mm_unpacklo_ps(xv, _mm_movehl_ps(zero, far)));
                    _mm_store_ps(&q->max.x, _mm_movelh_ps(far, zero));
                    const __m128 uv = _mm_loadu_ps(reinterpret_cast<const float*>(g));
                    _mm_store_ps(&q->u0, _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 2, 3, 0)));
                    xv = _mm_move_ss(zero, far);
                }
                ++k;
            } else if (kind == kNoteNoGlyph) {
                ++k;
            } else if (kind == kNoteIcon) {
                if ((note & kNoteGapMask) == kGapIcon) xv = _mm_add_ss(xv, iconGapX);
                x = _mm_cvtss_f32(xv);
                const uint32_t icon = (note >> 16) & 0xFF;
                if (iconCount < kKeptIcons) icons[iconCount] = IconPlace{icon, x};
                ++iconCount;
                x += IconDrawWidth(icon, sy);
                xv = _mm_set_ss(x);
                k += note & 0xFFFF;
            } else {
                k += note & 0xFFFF;  // a marker
                continue;
            }
            ++n;
        }
        x = _mm_cvtss_f32(xv);
    } else {
        // Without notes the walk looks characters and markup up itself.
        const fWChar* at = text;
        for (uint32_t n = 0; n < count && *at;) {
            const fWChar c = *at;
            if (c == '[' && at[1] == '[') {
                const Markup m = ReadMarkup(at);
                if (m.marker != kNoMarker) {
                    at += m.length;
                    continue;
                }
                if (m.icon >= 0) {
                    if (hasPrevious || previousWasIcon) x += sy * kIconGap;
                    if (iconCount < kKeptIcons) icons[iconCount] = IconPlace{uint32_t(m.icon), x};
                    ++iconCount;
                    x += IconDrawWidth(uint32_t(m.icon), sy);
                    hasPrevious = false;
                    previousRightBits = 0;
                    previousWasIcon = true;
                    at += m.length;
                    ++n;
                    continue;
                }
            }
            const uintptr_t g = lookup(c);
            if (g) {
                if ((previousRightBits & View::RecordByte(g, View::kRecordLeftBits)) != 0) x += pairGap * sx;
                else if (previousWasIcon) x += sy * kIconGap;
                glyphAt(g);
                previousRightBits = View::RecordByte(g, View::kRecordRightBits);
                hasPrevious = true;
            } else {
                hasPrevious = false;
                previousRightBits = 0;
            }
            previousWasIcon = false;
            ++at;
            ++n;
        }
    }
    // 5. The glyph command.
    RecordGlyphCommand(list, first, used, commandArgs);
    // 6. The icons, at the places the walk found (walked again for a
    // segment of more icons than were kept).
    if (iconCount <= kKeptIcons) {
        for (uint32_t k = 0; k < iconCount; ++k) {
            Vector4 iconPen(icons[k].x, pen.y, 0.0f, 0.0f);
            DrawIcon(renderer, icons[k].icon, colour, &iconPen, sy);
        }
        return;
    }
    x = pen.x;
    hasPrevious = previousWasIcon = false;
    WalkVisible(text, count, [&](const fWChar* at, int icon) {
        if (icon >= 0) {
            if (hasPrevious || previousWasIcon) x += sy * kIconGap;
            Vector4 iconPen(x, pen.y, 0.0f, 0.0f);
            DrawIcon(renderer, uint32_t(icon), colour, &iconPen, sy);
            x = iconPen.x;
            hasPrevious = false;
            previousWasIcon = true;
            return;
        }
        const uintptr_t g = font.FindRecord(*at);
        if (g) {
            if (hasPrevious && (previousRightBits & View::RecordByte(g, View::kRecordLeftBits)) != 0)
                x += pairGap * sx;
            else if (previousWasIcon)
                x += sy * kIconGap;
            x += View::RecordFloat(g, View::kRecordAdvance) * sx;
            previousRightBits = View::RecordByte(g, View::kRecordRightBits);
            hasPrevious = true;
        } else {
            hasPrevious = false;
        }
        previousWasIcon = false;
    });
}

}  // namespace

void DrawIcon(GUIRenderer* renderer, uint32_t icon, f3dColour colour, Vector4* pen, float sy) {
    if (!renderer || !pen || icon >= kGUIIconCount) return;
    const GUIQuad& q = GUIIconTable[icon];
    const float width = IconDrawWidth(icon, sy);
    // A quad of zero width or height is not recorded.
    if (q.texture && width != 0.0f && sy != 0.0f) {
        const f3dColour white{0x00FFFFFFu | (colour.value & 0xFF000000u)};
        renderer->SubmitQuad(Vector4(pen->x, pen->y, 0.0f, 0.0f), Vector4(pen->x + width, pen->y + sy, 0.0f, 0.0f),
                             white, &q);
    }
    pen->x += width;
}

void DrawCustomSegment(GUIRenderer* renderer, const fWChar* text, uint32_t count, f3dColour colour, Vector4* pen,
                       float sy, const frFontHeader* font) {
    if (!renderer || !text || !pen) return;
    fWChar run[kMaxRun + 1];
    uint32_t length = 0;
    WalkVisible(text, count, [&](const fWChar* at, int icon) {
        if (icon >= 0) {
            DrawCustomRun(renderer, run, length, colour, pen, sy, font);
            length = 0;
            DrawIcon(renderer, uint32_t(icon), colour, pen, sy);
            return;
        }
        // A full run is drawn and a new one continues.
        if (length == kMaxRun) {
            DrawCustomRun(renderer, run, length, colour, pen, sy, font);
            length = 0;
        }
        run[length++] = *at;
    });
    DrawCustomRun(renderer, run, length, colour, pen, sy, font);
}

void DrawCustomRun(GUIRenderer* renderer, const fWChar* run, uint32_t length, f3dColour colour, Vector4* pen,
                   float sy, const frFontHeader* font) {
    GUIDrawList* list = renderer ? renderer->GetDrawListOrNull() : nullptr;
    if (!list || !length || !font) return;
    const fWString text = fWString::FromBuffer(run, length);
    frFontRun measured;
    if (frFont::MeasureText(Mutable(font), kCustomScale * sy, &text, &measured) != kfrFontOk) return;
    const uint32_t n = measured.vertexCount;
    if (n > GUIDrawList::kMaxGlyphVertices) return;
    if (list->commandCount == GUIDrawList::kMaxCommands || list->glyphVertexCount + n > GUIDrawList::kMaxGlyphVertices)
        list->Flush();
    GUIVertex* v = list->glyphVertices + list->glyphVertexCount;
    frFontStreams streams;
    streams.position = &v->x;
    streams.colour = &v->colour.value;
    streams.texcoord = &v->u;
    streams.stride = sizeof(GUIVertex);
    const float origin[2] = {pen->x, pen->y + sy};
    if (n && frFont::DrawText(Mutable(font), kCustomScale * sy, 1.0f, &text, streams, origin, colour.value,
                              &measured) != kfrFontOk)
        return;
    list->glyphVertexCount += n;
    GUICommand* c = list->TakeCommand();
    if (c) {
        c->minX = pen->x;
        c->minY = pen->y;
        c->maxX = pen->x + measured.width;
        c->maxY = pen->y + sy;
        c->kind = kGUICommandGlyphs;
        c->glyphs = GUIGlyphCommand{};
        c->glyphs.texture = DeviceTextureOf(renderer, frFont::GetCacheTexture());
        c->glyphs.colour = colour;
        c->glyphs.vertices = v;
        c->glyphs.vertexCount = n;
    }
    pen->x += measured.width;
}

}  // namespace GUIText
