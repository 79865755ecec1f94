#include "gui/render/GUIDrawList.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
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
    const GUIQuadCommand& q = command.quad;
    const Vector4* c = corners + q.corners;
    const uint32_t base = b.GetVertexCount();
    GUIVertex* v = b.GetVertices() + base;
    PutVertex(v + 0, c[kGUITopLeft].x, c[kGUITopLeft].y, q.colours[kGUITopLeft], q.u0, 1.0f - q.v0);
    PutVertex(v + 1, c[kGUITopRight].x, c[kGUITopRight].y, q.colours[kGUITopRight], q.u1, 1.0f - q.v0);
    PutVertex(v + 2, c[kGUIBottomLeft].x, c[kGUIBottomLeft].y, q.colours[kGUIBottomLeft], q.u0, 1.0f - q.v1);
    PutVertex(v + 3, c[kGUIBottomRight].x, c[kGUIBottomRight].y, q.colours[kGUIBottomRight], q.u1, 1.0f - q.v1);
    PutQuadIndices(b.GetIndices() + b.GetIndexCount(), base);
    b.Commit(4, 6);
}

void GUIDrawList::AppendGlyphs(const GUICommand& command, GUIVertexBatch& b) {
    const GUIGlyphCommand& g = command.glyphs;
    const GUIGlyphQuad* q = g.quads;
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zc = _mm_castsi128_ps(_mm_set_epi32(int32_t(g.colour.value), int32_t(std::bit_cast<uint32_t>(kGUIDepth)),
                                                     int32_t(g.colour.value), int32_t(std::bit_cast<uint32_t>(kGUIDepth))));
    uint32_t left = q ? g.quadCount : 0;
    // As many quads as the batch holds at a time, written from locals (the
    // batch's counts are updated once a run).
    while (left > 0) {
        if (!b.HasRoom(4, 6)) b.Submit();
        uint32_t base = b.GetVertexCount();
        const uint32_t byVertices = (GUIVertexBatch::kMaxVertices - base) / 4;
        const uint32_t byIndices = (GUIVertexBatch::kMaxIndices - b.GetIndexCount()) / 6;
        const uint32_t run = std::min(left, std::min(byVertices, byIndices));
        float* v = &b.GetVertices()[base].x;
        uint16_t* i = b.GetIndices() + b.GetIndexCount();
        // The four vertices of a quad are six rows of four floats:
        //   x0 y0 z c | u0 t x1 y0 | z c u1 t | x0 y1 z c | u0 b x1 y1 | z c u1 b
        // with t = 1 - v0, b = 1 - v1; its indices are base + 0 1 2 2 1 3.
        uint64_t lowIndices = uint64_t(base) * 0x0001000100010001ull + 0x0002000200010000ull;
        uint32_t highIndices = base * 0x00010001u + 0x00030001u;
        for (uint32_t k = 0; k < run; ++k, ++q, v += 24, i += 6) {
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
            std::memcpy(i, &lowIndices, 8);
            std::memcpy(i + 4, &highIndices, 4);
            lowIndices += 0x0004000400040004ull;
            highIndices += 0x00040004u;
        }
        b.Commit(4 * run, 6 * run);
        left -= run;
    }
    // Prebuilt vertices go in whole; a list longer than the batch goes in
    // pieces of whole glyphs.
    constexpr uint32_t kPiece = GUIVertexBatch::kMaxVertices / kGlyphVertices * kGlyphVertices;
    const GUIVertex* source = g.vertices;
    left = source ? g.vertexCount : 0;
    while (left > 0) {
        if (!b.HasRoom(left, left)) b.Submit();
        const uint32_t n = b.HasRoom(left, left) ? left : kPiece;
        const uint32_t base = b.GetVertexCount();
        GUIVertex* v = b.GetVertices() + base;
        uint16_t* i = b.GetIndices() + b.GetIndexCount();
        for (uint32_t k = 0; k < n; ++k) {
            v[k] = source[k];
            v[k].z = kGUIDepth;
            i[k] = static_cast<uint16_t>(base + k);
        }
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
        uint32_t next = commandCount;
        for (uint32_t j = s + 1; j < commandCount && listed < kMaxBatch; ++j) {
            const GUICommand& c = commands[j];
            if (c.kind == kGUICommandDrawn) continue;
            if (keyOf(c) == key) {
                bool blocked = false;
                for (uint32_t k = 0; k < blockerCount && !blocked; ++k) blocked = Overlaps(blockers[k], c);
                if (blocked) break;
                batchList[listed++] = j;
            } else {
                if (blockerCount == kMaxBlockers) break;
                blockers[blockerCount++] = Bounds{c.minX, c.minY, c.maxX, c.maxY};
                next = std::min(next, j);
            }
        }
        // A scan that ended early leaves every command after the first
        // blocker for the next batch; commands listed here are marked drawn.
        batch.SetTexture(key.texture ? key.texture : DeviceTexture(nullptr));
        batch.SetMatrices(view, projection);
        for (uint32_t k = 0; k < listed; ++k) {
            GUICommand& c = commands[batchList[k]];
            if (c.kind == kGUICommandQuad) AppendQuad(c, batch);
            else if (c.kind == kGUICommandGlyphs) AppendGlyphs(c, batch);
            c.kind = kGUICommandDrawn;
        }
        batch.Submit();
        batch.SetTexture(0);
        // The next start: the first blocker, else the first command not
        // drawn after the batch (a scan cut short by the list limit).
        if (next == commandCount)
            for (next = s + 1; next < commandCount && commands[next].kind == kGUICommandDrawn; ++next) {}
        s = next;
    }
    ClearCounts();
}
