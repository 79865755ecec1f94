// Glyph runs, measuring and glyph quads.
#include <cstring>

#include "core/mem/fMemory.h"
#include "core/str/fString.h"
#include "core/str/fWString.h"
#include "render/f3d/f3dTexture.h"
#include "render/font/frFont.h"
#include "render/font/frFontData.h"

// Named apart: the library's sources may be compiled as one.
namespace frfont_text {
namespace {

// The run scratch: one array shared by every run.
frFontGlyph** g_scratch = nullptr;
// Counts the pointer slots in g_scratch, and is 0 while none are allocated. Every run points its
// glyphs at this one array, so building another run overwrites the glyph list of each earlier run.
uint32_t      g_scratchCapacity = 0;

// Grows to the length rounded up to a multiple of 256 slots, so 300 gives 512, and never shrinks.
// A length of 0, or one already covered, returns true at once. The byte size is checked in 64
// bits, so the 32-bit allocation size cannot wrap.
bool EnsureScratch(uint32_t length) {
    if (length <= g_scratchCapacity) return true;
    const uint64_t capacity = (uint64_t(length) + 255) / 256 * 256;
    if (capacity * sizeof(frFontGlyph*) > 0xFFFFFFF0u) return false;
    // The old contents are not kept.
    MemFree(g_scratch);
    // Zeroed before allocating, so a failed allocation leaves a null array with capacity 0 and the
    // next call allocates again.
    g_scratchCapacity = 0;
    g_scratch = static_cast<frFontGlyph**>(MemAlloc(uint32_t(capacity * sizeof(frFontGlyph*))));
    if (!g_scratch) return false;
    g_scratchCapacity = uint32_t(capacity);
    return true;
}

// Gives text units per unit of cache fraction: 1 without a header, else (b - c) times the cache
// side times a times size. For example, b - c = 0.25, side 256, a = 1 and size 2 give 128.
float Scale(const frFontData* data, float size) {
    const frFontHeader* h = data->header.Get();
    if (!h) return 1.0f;
    return (h->b - h->c) * float(frFont::GetCacheSide()) * h->a * size;
}

void ClearRun(frFontRun* run) {
    if (!run) return;
    run->count = run->count2 = run->vertexCount = 0;
    run->width = 0.0f;
}

// The font's data, or the code of why there is none.
int32_t DataOf(frFontHeader* font, frFontData** out) {
    // A null font leaves *out untouched. A font whose data slot is empty sets *out to null and
    // reports not loaded.
    if (!font) return kfrFontNoFont;
    *out = font->data.Get();
    return *out ? kfrFontOk : kfrFontNotLoaded;
}

// One vertex written at index i of the streams.
struct VertexWriter {
    const frFontStreams& s;
    uint32_t             colour;
    bool                 interleaved;

    // The interleaved path writes one 24-byte record: position, colour, then u and v. Otherwise
    // the position, and each colour or texcoord stream that is present, is written at i times the
    // shared stride.
    void Put(uint32_t i, const float p[3], float u, float v) const {
        if (interleaved) {
            uint8_t* at = reinterpret_cast<uint8_t*>(s.position) + size_t(i) * 24;
            const float uv[2] = {u, v};
            std::memcpy(at, p, 12);
            std::memcpy(at + 12, &colour, 4);
            std::memcpy(at + 16, uv, 8);
            return;
        }
        const size_t offset = size_t(i) * s.stride;
        std::memcpy(reinterpret_cast<uint8_t*>(s.position) + offset, p, 12);
        if (s.colour) std::memcpy(reinterpret_cast<uint8_t*>(s.colour) + offset, &colour, 4);
        if (s.texcoord) {
            const float uv[2] = {u, v};
            std::memcpy(reinterpret_cast<uint8_t*>(s.texcoord) + offset, uv, 8);
        }
    }
};

bool IsInterleaved(const frFontStreams& s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.position);
    return s.stride == 24 && s.colour && s.texcoord && reinterpret_cast<const uint8_t*>(s.colour) == p + 12 &&
           reinterpret_cast<const uint8_t*>(s.texcoord) == p + 16;
}

// Writes one index per vertex, counting up from firstIndex, since no vertex is shared: firstIndex
// 100 and two glyphs give 100 to 111.
void WriteIndices(const frFontStreams& s, uint32_t count) {
    if (!s.indices) return;
    for (uint32_t i = 0; i < 6 * count; ++i) s.indices[i] = uint16_t(s.firstIndex + i);
}

// The run to draw: the given one, or one built now.
int32_t PrepareDraw(frFontHeader* font, float size, const fString* narrow, const fWString* wide, frFontRun** run,
                    frFontRun* local, frFontData** data) {
    // A run passed in is used as it stands and is not rebuilt for this font. Otherwise the run is
    // built with variant 0 into the caller's local, and *run is pointed at it.
    const int32_t code = DataOf(font, data);
    if (code != kfrFontOk) return code;
    if (*run) return kfrFontOk;
    *run = local;
    return frFont::BuildGlyphRun(*data, 0, narrow, wide, local, size) ? kfrFontOk : kfrFontNoDrawRun;
}

// The run of a narrow or a wide text, measured into out (cleared first).
int32_t Measure(frFontHeader* font, float size, const fString* narrow, const fWString* wide, frFontRun* out) {
    ClearRun(out);
    frFontData* data = nullptr;
    const int32_t code = DataOf(font, &data);
    if (code != kfrFontOk) return code;
    return frFont::BuildGlyphRun(data, 0, narrow, wide, out, size) ? kfrFontOk : kfrFontNoMeasureRun;
}

// Six vertices a glyph: corners 0, 1, 2, 2, 4, 0 of the quad at c[0..4].
void PutQuad(const VertexWriter& w, uint32_t first, const float c[5][3], const frFontGlyph& g) {
    // Draws triangles 0-1-2 and 2-4-0. s0 goes on the corner 0 and 4 side and s1 on the other; t1
    // goes on corners 0 and 1, and t0 on corners 2 and 4.
    w.Put(first + 0, c[0], g.s0, g.t1);
    w.Put(first + 1, c[1], g.s1, g.t1);
    w.Put(first + 2, c[2], g.s1, g.t0);
    w.Put(first + 3, c[2], g.s1, g.t0);
    w.Put(first + 4, c[4], g.s0, g.t0);
    w.Put(first + 5, c[0], g.s0, g.t1);
}

}  // namespace
}  // namespace frfont_text

uint32_t frFont::GetScratchCapacity() { return frfont_text::g_scratchCapacity; }

void frFont::ReleaseScratch() {
    MemFree(frfont_text::g_scratch);
    frfont_text::g_scratch = nullptr;
    frfont_text::g_scratchCapacity = 0;
}

// Narrow text wins when both are given; its characters are read as unsigned bytes, and wide ones
// as 16 bits. Codes without a glyph are skipped, so count can be below the text length. Width sums
// (s1 - s0 + advance) times the scale, which matches the pen travel of a plain draw at xScale 1.
bool frFont::BuildGlyphRun(frFontData* data, uint32_t variant, const fString* narrow, const fWString* wide,
                           frFontRun* out, float size) {
    if (!out) return false;
    frfont_text::ClearRun(out);
    if ((!narrow && !wide) || !data) return false;
    const uint32_t length = narrow ? narrow->Length() : wide->Length();
    if (!frfont_text::EnsureScratch(length)) return false;
    const float scale = frfont_text::Scale(data, size);
    const char* text = narrow ? narrow->CStr() : nullptr;
    const fWChar* wideText = narrow ? nullptr : wide->CStr();
    uint32_t n = 0;
    float width = 0.0f;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t code = text ? uint8_t(text[i]) : uint32_t(uint16_t(wideText[i]));
        frFontGlyph* g = data->GlyphOf(code, variant);
        if (!g) continue;
        frfont_text::g_scratch[n++] = g;
        width += (g->s1 - g->s0 + g->advance) * scale;
    }
    out->count = out->count2 = n;
    out->vertexCount = 6 * n;
    out->fonts = nullptr;
    out->glyphs = frfont_text::g_scratch;
    out->allCached = true;
    out->width = width;
    return true;
}

int32_t frFont::MeasureText(frFontHeader* font, float size, const fWString* text, frFontRun* out) {
    return frfont_text::Measure(font, size, nullptr, text, out);
}

int32_t frFont::MeasureTextNarrow(frFontHeader* font, float size, const fString* text, frFontRun* out) {
    return frfont_text::Measure(font, size, text, nullptr, out);
}

// Named apart: the library's sources may be compiled as one.
namespace frfont_text {
namespace {

int32_t DrawFlat(frFontHeader* font, float size, float xScale, const fString* narrow, const fWString* wide,
                 const frFontStreams& streams, const float pen[2], uint32_t colour, frFontRun* run) {
    frFontRun local;
    frFontData* data = nullptr;
    const int32_t code = PrepareDraw(font, size, narrow, wide, &run, &local, &data);
    if (code != kfrFontOk) return code;
    // With no position stream or pen, the run is still built and kfrFontOk is returned, but no
    // vertex is written.
    if (!streams.position || !pen) return kfrFontOk;
    const float sy = Scale(data, size), sx = sy * xScale;
    const VertexWriter w{streams, colour, IsInterleaved(streams)};
    float px = pen[0];
    const float py = pen[1];
    for (uint32_t i = 0; i < run->count; ++i) {
        const frFontGlyph& g = *run->glyphs[i];
        const float gw = (g.s1 - g.s0) * sx, gh = (g.t0 - g.t1) * sy;
        // Corner 0 is the pen plus offsetX and minus offsetY, both scaled. The quad's height is
        // (t0 - t1) scaled by sy.
        const float x0 = px + g.offsetX * sx, y0 = py - g.offsetY * sy, x1 = x0 + gw, y1 = y0 + gh;
        const float c[5][3] = {{x0, y0, 0.0f}, {x1, y0, 0.0f}, {x1, y1, 0.0f}, {x1, y1, 0.0f}, {x0, y1, 0.0f}};
        PutQuad(w, 6 * i, c, g);
        // The pen moves by the glyph's width plus its advance. With sx 100, s1 - s0 = 0.1 and
        // advance 0.02, a quad 10 wide moves the pen 12.
        px = px + g.advance * sx + gw;
    }
    WriteIndices(streams, run->count);
    return kfrFontOk;
}

}  // namespace
}  // namespace frfont_text

int32_t frFont::DrawText(frFontHeader* font, float size, float xScale, const fWString* text,
                         const frFontStreams& streams, const float pen[2], uint32_t colour, frFontRun* run) {
    return frfont_text::DrawFlat(font, size, xScale, nullptr, text, streams, pen, colour, run);
}

int32_t frFont::DrawTextNarrow(frFontHeader* font, float size, float xScale, const fString* text,
                               const frFontStreams& streams, const float pen[2], uint32_t colour, frFontRun* run) {
    return frfont_text::DrawFlat(font, size, xScale, text, nullptr, streams, pen, colour, run);
}

// Takes narrow text only. Row 0 of the orientation is the direction the pen travels, and row 1 is
// the quad's up axis. Only the first three components of the origin and of each row are read.
int32_t frFont::DrawTextOriented(frFontHeader* font, float size, float xScale, const fString* text,
                                 const frFontStreams& streams, const float orientation[4][4], const float origin[4],
                                 uint32_t colour, frFontRun* run) {
    frFontRun local;
    frFontData* data = nullptr;
    const int32_t code = frfont_text::PrepareDraw(font, size, text, nullptr, &run, &local, &data);
    if (code != kfrFontOk) return code;
    if (!streams.position || !orientation || !origin) return kfrFontOk;
    const float sy = frfont_text::Scale(data, size), sx = sy * xScale;
    const float* R = orientation[0];
    const float* U = orientation[1];
    const frfont_text::VertexWriter w{streams, colour, frfont_text::IsInterleaved(streams)};
    float P[3] = {origin[0], origin[1], origin[2]};
    for (uint32_t i = 0; i < run->count; ++i) {
        const frFontGlyph& g = *run->glyphs[i];
        const float gw = (g.s1 - g.s0) * sx, gh = (g.t0 - g.t1) * sy;
        const float ox = g.offsetX * sx, oy = g.offsetY * sy;
        float c[5][3];
        for (int k = 0; k < 3; ++k) {
            // Corner 0 is the pen moved along R by the x offset and against U by the y offset.
            // Corners 1, 2 and 4 add the width along R and the height along U.
            c[0][k] = P[k] + R[k] * ox - U[k] * oy;
            c[1][k] = c[0][k] + R[k] * gw;
            c[2][k] = c[1][k] + U[k] * gh;
            c[3][k] = c[2][k];
            c[4][k] = c[0][k] + U[k] * gh;
        }
        frfont_text::PutQuad(w, 6 * i, c, g);
        const float step = g.advance * sx + gw;
        for (int k = 0; k < 3; ++k) P[k] = P[k] + R[k] * step;
    }
    frfont_text::WriteIndices(streams, run->count);
    return kfrFontOk;
}
