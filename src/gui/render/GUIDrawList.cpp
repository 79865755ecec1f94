#include "gui/render/GUIDrawList.h"

#include <algorithm>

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
    for (uint32_t k = 0; g.quads && k < g.quadCount; ++k) {
        if (!b.HasRoom(4, 6)) b.Submit();
        const GUIGlyphQuad& q = g.quads[k];
        const uint32_t base = b.GetVertexCount();
        GUIVertex* v = b.GetVertices() + base;
        PutVertex(v + 0, q.min.x, q.min.y, g.colour, q.u0, 1.0f - q.v0);
        PutVertex(v + 1, q.max.x, q.min.y, g.colour, q.u1, 1.0f - q.v0);
        PutVertex(v + 2, q.min.x, q.max.y, g.colour, q.u0, 1.0f - q.v1);
        PutVertex(v + 3, q.max.x, q.max.y, g.colour, q.u1, 1.0f - q.v1);
        PutQuadIndices(b.GetIndices() + b.GetIndexCount(), base);
        b.Commit(4, 6);
    }
    // Prebuilt vertices go in whole; a list longer than the batch goes in
    // pieces of whole glyphs.
    constexpr uint32_t kPiece = GUIVertexBatch::kMaxVertices / kGlyphVertices * kGlyphVertices;
    const GUIVertex* source = g.vertices;
    uint32_t left = source ? g.vertexCount : 0;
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
