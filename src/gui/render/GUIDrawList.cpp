#include "gui/render/GUIDrawList.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "render/res/Texture.h"

namespace {

constexpr float kGUIDepth = 0.5f;

struct Bounds {
    float minX, minY, maxX, maxY;
};

// Strict overlap: rectangles that only share an edge do not overlap.
bool Overlaps(const Bounds& b, const GUICommand& c) {
    return b.maxX > c.minX && b.minX < c.maxX && b.maxY > c.minY && b.minY < c.maxY;
}

// The batching key: texture and flag.
struct Key {
    uint32_t texture;
    uint32_t flag;
    bool operator==(const Key&) const = default;
};

void PutVertex(GUIVertex* v, float x, float y, f3dColour colour, float u, float tv) {
    v->x = x;
    v->y = y;
    v->z = kGUIDepth;
    v->colour = colour;
    v->u = u;
    v->v = tv;
}

// Six indices of the two triangles of a quad whose first vertex is base.
void PutQuadIndices(uint16_t* i, uint32_t base) {
    const uint16_t b = static_cast<uint16_t>(base);
    i[0] = b;
    i[1] = static_cast<uint16_t>(b + 1);
    i[2] = static_cast<uint16_t>(b + 2);
    i[3] = static_cast<uint16_t>(b + 2);
    i[4] = static_cast<uint16_t>(b + 1);
    i[5] = static_cast<uint16_t>(b + 3);
}

// The four vertices of a quad command.
void WriteGUIQuadVertices(const GUIQuadCommand& q, const Vector4* allCorners, GUIVertex* v) {
    const Vector4* c = allCorners + q.corners;
    PutVertex(v + 0, c[kGUITopLeft].x, c[kGUITopLeft].y, q.colours[kGUITopLeft], q.u0, 1.0f - q.v0);
    PutVertex(v + 1, c[kGUITopRight].x, c[kGUITopRight].y, q.colours[kGUITopRight], q.u1, 1.0f - q.v0);
    PutVertex(v + 2, c[kGUIBottomLeft].x, c[kGUIBottomLeft].y, q.colours[kGUIBottomLeft], q.u0, 1.0f - q.v1);
    PutVertex(v + 3, c[kGUIBottomRight].x, c[kGUIBottomRight].y, q.colours[kGUIBottomRight], q.u1, 1.0f - q.v1);
}

// The vertices of run authored-glyph quads in one colour.
void WriteGUIGlyphVertices(const GUIGlyphQuad* q, uint32_t run, f3dColour colour, GUIVertex* out) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zc = _mm_castsi128_ps(_mm_set_epi32(int32_t(colour.value), int32_t(std::bit_cast<uint32_t>(kGUIDepth)),
                                                     int32_t(colour.value), int32_t(std::bit_cast<uint32_t>(kGUIDepth))));
    float* v = &out->x;
    // The four vertices of a quad are six rows of four floats:
    //   x0 y0 z c | u0 t x1 y0 | z c u1 t | x0 y1 z c | u0 b x1 y1 | z c u1 b
    // with t = 1 - v0, b = 1 - v1.
    for (uint32_t k = 0; k < run; ++k, ++q, v += 24) {
        const __m128 mn = q->min.Load(), mx = q->max.Load();
        const __m128 uv = _mm_load_ps(&q->u0);
        const __m128 s = _mm_shuffle_ps(uv, _mm_sub_ps(one, uv), _MM_SHUFFLE(3, 1, 2, 0));  // u0 u1 t b
        const __m128 m = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 1, 2, 0));                      // u0 t u1 b
        const __m128 p = _mm_unpacklo_ps(mx, mn);                                            // x1 x0 y1 y0
        _mm_storeu_ps(v + 0, _mm_movelh_ps(mn, zc));
        _mm_storeu_ps(v + 4, _mm_shuffle_ps(m, p, _MM_SHUFFLE(3, 0, 1, 0)));
        _mm_storeu_ps(v + 8, _mm_shuffle_ps(zc, s, _MM_SHUFFLE(2, 1, 1, 0)));
        _mm_storeu_ps(v + 12, _mm_shuffle_ps(p, zc, _MM_SHUFFLE(1, 0, 2, 1)));
        _mm_storeu_ps(v + 16, _mm_shuffle_ps(m, mx, _MM_SHUFFLE(1, 0, 3, 0)));
        _mm_storeu_ps(v + 20, _mm_shuffle_ps(zc, s, _MM_SHUFFLE(3, 1, 1, 0)));
    }
}

// The indices of run quads whose first vertex is base: base + 0 1 2 2 1 3
// each. Four quads (24 indices) go as three 16-byte rows; the rest are
// kept in running 64- and 32-bit counters.
void WriteGUIQuadIndices(uint32_t run, uint16_t* i, uint32_t base) {
    if (run >= 4) {
        const __m128i step = _mm_set1_epi16(16);
        const __m128i b = _mm_set1_epi16(static_cast<int16_t>(base));
        __m128i r0 = _mm_add_epi16(b, _mm_setr_epi16(0, 1, 2, 2, 1, 3, 4, 5));
        __m128i r1 = _mm_add_epi16(b, _mm_setr_epi16(6, 6, 5, 7, 8, 9, 10, 10));
        __m128i r2 = _mm_add_epi16(b, _mm_setr_epi16(9, 11, 12, 13, 14, 14, 13, 15));
        for (; run >= 4; run -= 4, base += 16, i += 24) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(i), r0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(i + 8), r1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(i + 16), r2);
            r0 = _mm_add_epi16(r0, step);
            r1 = _mm_add_epi16(r1, step);
            r2 = _mm_add_epi16(r2, step);
        }
    }
    uint64_t lowIndices = uint64_t(base) * 0x0001000100010001ull + 0x0002000200010000ull;
    uint32_t highIndices = base * 0x00010001u + 0x00030001u;
    for (uint32_t k = 0; k < run; ++k, i += 6) {
        std::memcpy(i, &lowIndices, 8);
        std::memcpy(i + 4, &highIndices, 4);
        lowIndices += 0x0004000400040004ull;
        highIndices += 0x00040004u;
    }
}

// Prebuilt glyph vertices at the GUI depth.
void WriteGUIPrebuiltVertices(const GUIVertex* source, uint32_t n, GUIVertex* v) {
    for (uint32_t k = 0; k < n; ++k) {
        v[k] = source[k];
        v[k].z = kGUIDepth;
    }
}

// Indices base + 0..n-1.
void WriteGUIPrebuiltIndices(uint32_t n, uint16_t* i, uint32_t base) {
    for (uint32_t k = 0; k < n; ++k) i[k] = static_cast<uint16_t>(base + k);
}

constexpr uint32_t kGUIPrebuiltPiece = GUIVertexBatch::kMaxVertices / GUIDrawList::kGlyphVertices *
                                       GUIDrawList::kGlyphVertices;

// Where a walk of a batch's listed commands stands: the listed command and
// how much of it went into earlier submits.
struct GUIFlushCursor {
    uint32_t item = 0;
    uint32_t quadsDone = 0;
    uint32_t verticesDone = 0;
};

// Takes the listed commands from at as AppendQuad and AppendGlyphs fill the
// batch, up to where the batch would be submitted (full) or the list ends:
// the same splits. Counts the vertices and indices in *vertexCount and
// *indexCount; writes the vertices at v with kVertices, the indices at i
// (from 0) with kIndices. Returns where the next submit starts.
template <bool kVertices, bool kIndices>
GUIFlushCursor WalkGUISubmit(const GUIDrawList& list, uint32_t listed, GUIFlushCursor at, GUIVertex* v,
                             uint16_t* i, uint32_t* vertexCount, uint32_t* indexCount) {
    constexpr uint32_t maxV = GUIVertexBatch::kMaxVertices, maxI = GUIVertexBatch::kMaxIndices;
    uint32_t bv = 0, bi = 0;
    const auto room = [&](uint32_t nv, uint32_t ni) { return bv + nv <= maxV && bi + ni <= maxI; };
    for (; at.item < listed; ++at.item, at.quadsDone = at.verticesDone = 0) {
        const GUICommand& c = list.commands[list.batchList[at.item]];
        if (c.kind == kGUICommandQuad) {
            if (!room(4, 6)) break;
            if constexpr (kVertices) WriteGUIQuadVertices(c.quad, list.corners, v + bv);
            if constexpr (kIndices) PutQuadIndices(i + bi, bv);
            bv += 4;
            bi += 6;
        } else if (c.kind == kGUICommandGlyphs) {
            const GUIGlyphCommand& g = c.glyphs;
            const uint32_t quads = g.quads ? g.quadCount : 0;
            while (at.quadsDone < quads && room(4, 6)) {
                const uint32_t run = std::min(quads - at.quadsDone, std::min((maxV - bv) / 4, (maxI - bi) / 6));
                if constexpr (kVertices) WriteGUIGlyphVertices(g.quads + at.quadsDone, run, g.colour, v + bv);
                if constexpr (kIndices) WriteGUIQuadIndices(run, i + bi, bv);
                bv += 4 * run;
                bi += 6 * run;
                at.quadsDone += run;
            }
            if (at.quadsDone < quads) break;
            const uint32_t prebuilt = g.vertices ? g.vertexCount : 0;
            // A list that does not fit goes after a submit; into an empty
            // batch, in pieces of whole glyphs.
            while (at.verticesDone < prebuilt) {
                const uint32_t left = prebuilt - at.verticesDone;
                if (!room(left, left) && bv > 0) break;
                const uint32_t n = room(left, left) ? left : kGUIPrebuiltPiece;
                if constexpr (kVertices) WriteGUIPrebuiltVertices(g.vertices + at.verticesDone, n, v + bv);
                if constexpr (kIndices) WriteGUIPrebuiltIndices(n, i + bi, bv);
                bv += n;
                bi += n;
                at.verticesDone += n;
            }
            if (at.verticesDone < prebuilt) break;
        }
    }
    *vertexCount = bv;
    *indexCount = bi;
    return at;
}

}  // namespace

GUIDrawList::GUIDrawList(f3dDevice* device, f3dxEffectPool* pool, const TextureHeader* defaultTexture_)
    : defaultTexture(defaultTexture_), batch(device, pool) {}

uint32_t GUIDrawList::DeviceTexture(const TextureHeader* texture) const {
    if (!texture) texture = defaultTexture;
    return texture ? texture->texture : 0;
}

void GUIDrawList::ClearCounts() {
    commandCount = cornerCount = glyphQuadCount = glyphVertexCount = 0;
}

void GUIDrawList::AppendQuad(const GUICommand& command, GUIVertexBatch& b) {
    if (!b.HasRoom(4, 6)) b.Submit();
    const uint32_t base = b.GetVertexCount();
    WriteGUIQuadVertices(command.quad, corners, b.GetVertices() + base);
    PutQuadIndices(b.GetIndices() + b.GetIndexCount(), base);
    b.Commit(4, 6);
}

void GUIDrawList::AppendGlyphs(const GUICommand& command, GUIVertexBatch& b) {
    const GUIGlyphCommand& g = command.glyphs;
    const GUIGlyphQuad* q = g.quads;
    uint32_t left = q ? g.quadCount : 0;
    // As many quads as the batch holds at a time.
    while (left > 0) {
        if (!b.HasRoom(4, 6)) b.Submit();
        const uint32_t base = b.GetVertexCount();
        const uint32_t byVertices = (GUIVertexBatch::kMaxVertices - base) / 4;
        const uint32_t byIndices = (GUIVertexBatch::kMaxIndices - b.GetIndexCount()) / 6;
        const uint32_t run = std::min(left, std::min(byVertices, byIndices));
        WriteGUIGlyphVertices(q, run, g.colour, b.GetVertices() + base);
        WriteGUIQuadIndices(run, b.GetIndices() + b.GetIndexCount(), base);
        b.Commit(4 * run, 6 * run);
        q += run;
        left -= run;
    }
    // Prebuilt vertices go in whole; a list longer than the batch goes in
    // pieces of whole glyphs.
    const GUIVertex* source = g.vertices;
    left = source ? g.vertexCount : 0;
    while (left > 0) {
        if (!b.HasRoom(left, left)) b.Submit();
        const uint32_t n = b.HasRoom(left, left) ? left : kGUIPrebuiltPiece;
        const uint32_t base = b.GetVertexCount();
        WriteGUIPrebuiltVertices(source, n, b.GetVertices() + base);
        WriteGUIPrebuiltIndices(n, b.GetIndices() + b.GetIndexCount(), base);
        b.Commit(n, n);
        source += n;
        left -= n;
    }
}

void GUIDrawList::Flush() {
    uint32_t s = 0;
    while (s < commandCount) {
        const GUICommand& first = commands[s];
        const auto keyOf = [&](const GUICommand& c) {
            // Glyph commands of the custom font carry only their device texture.
            if (c.kind == kGUICommandGlyphs)
                return Key{c.glyphs.textureData || !c.glyphs.texture ? DeviceTexture(c.glyphs.textureData)
                                                                     : c.glyphs.texture,
                           c.glyphs.flag};
            return Key{c.quad.texture, c.quad.flag};
        };
        const Key key = keyOf(first);
        uint32_t listed = 0;
        batchList[listed++] = s;
        Bounds blockers[kMaxBlockers];
        uint32_t blockerCount = 0;
        // The box around the blockers: a command outside it overlaps none
        // of them (blockers without a numeric bound overlap nothing and
        // leave it as it is).
        Bounds around{INFINITY, INFINITY, -INFINITY, -INFINITY};
        uint32_t next = commandCount;
        for (uint32_t j = s + 1; j < commandCount && listed < kMaxBatch; ++j) {
            const GUICommand& c = commands[j];
            if (c.kind == kGUICommandDrawn) continue;
            if (keyOf(c) == key) {
                bool blocked = false;
                if (Overlaps(around, c))
                    for (uint32_t k = 0; k < blockerCount && !blocked; ++k) blocked = Overlaps(blockers[k], c);
                if (blocked) break;
                batchList[listed++] = j;
            } else {
                if (blockerCount == kMaxBlockers) break;
                blockers[blockerCount++] = Bounds{c.minX, c.minY, c.maxX, c.maxY};
                if (c.minX < around.minX) around.minX = c.minX;
                if (c.minY < around.minY) around.minY = c.minY;
                if (c.maxX > around.maxX) around.maxX = c.maxX;
                if (c.maxY > around.maxY) around.maxY = c.maxY;
                next = std::min(next, j);
            }
        }
        // A scan that ended early leaves every command after the first
        // blocker for the next batch; commands listed here are marked drawn.
        batch.SetTexture(key.texture ? key.texture : DeviceTexture(nullptr));
        batch.SetMatrices(view, projection);
        if (batch.GetVertexCount() == 0 && batch.GetIndexCount() == 0) {
            // Vertices and indices go straight into the device's rings: each
            // submit is counted first, so the rings are locked for exactly
            // what it holds.
            GUIFlushCursor at;
            while (at.item < listed) {
                uint32_t vertices = 0, indices = 0;
                const GUIFlushCursor end =
                    WalkGUISubmit<false, false>(*this, listed, at, nullptr, nullptr, &vertices, &indices);
                // Without a ring the commands are consumed and nothing is drawn.
                if (vertices && indices)
                    if (GUIVertex* v = batch.LockRing(vertices)) {
                        WalkGUISubmit<true, false>(*this, listed, at, v, nullptr, &vertices, &indices);
                        if (uint16_t* i = batch.LockIndexRing(indices)) {
                            WalkGUISubmit<false, true>(*this, listed, at, nullptr, i, &vertices, &indices);
                            batch.DrawRings(vertices, indices);
                        }
                    }
                at = end;
            }
        } else {
            // Vertices already staged by hand go first, in the same submit.
            for (uint32_t k = 0; k < listed; ++k) {
                GUICommand& c = commands[batchList[k]];
                if (c.kind == kGUICommandQuad) AppendQuad(c, batch);
                else if (c.kind == kGUICommandGlyphs) AppendGlyphs(c, batch);
            }
            batch.Submit();
        }
        for (uint32_t k = 0; k < listed; ++k) commands[batchList[k]].kind = kGUICommandDrawn;
        batch.SetTexture(0);
        // The next start: the first blocker, else the first command not
        // drawn after the batch (a scan cut short by the list limit).
        if (next == commandCount)
            for (next = s + 1; next < commandCount && commands[next].kind == kGUICommandDrawn; ++next) {}
        s = next;
    }
    ClearCounts();
}
