// GUIDrawList: the GUI's recorded commands (textured quads and glyph
// lists) with their corner, glyph-quad and glyph-vertex stores, all in one
// allocation with the vertex batch. Flush draws the commands in as few
// batches as possible without changing how overlapping elements of
// different textures cover each other.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"
#include "gui/render/GUIVertexBatch.h"
#include "render/f3d/f3dColour.h"

struct TextureHeader;

// One glyph of an authored font: its rectangle (x0, y0) and (x1, y1) and
// its UVs, v counted from the bottom of the texture.
struct alignas(16) GUIGlyphQuad {
    Vector4 min;
    Vector4 max;
    float   u0, v0, u1, v1;
};

enum GUICommandKind : uint32_t {
    kGUICommandDrawn = 0,
    kGUICommandQuad = 1,
    kGUICommandGlyphs = 6,
};

// Corner order of a quad command: top-left, top-right, bottom-left, bottom-right.
enum GUICorner : uint32_t { kGUITopLeft = 0, kGUITopRight, kGUIBottomLeft, kGUIBottomRight, kGUICornerCount };

struct GUIQuadCommand {
    uint32_t  texture;  // device texture (object-table handle)
    float     u0, v0, u1, v1;
    f3dColour colours[kGUICornerCount];
    uint32_t  corners;  // index of the first of its four corners
    uint8_t   flag;     // always 0
};

struct GUIGlyphCommand {
    uint32_t             texture;  // device texture
    f3dColour            colour;
    const GUIGlyphQuad*  quads;    // authored-font glyphs, or null
    uint32_t             quadCount;
    uint32_t             flag;     // always 0
    const GUIVertex*     vertices; // prebuilt glyph vertices (six a glyph), or null
    uint32_t             vertexCount;
    const TextureHeader* textureData;  // the batching key
};

struct GUICommand {
    float    minX, minY, maxX, maxY;
    uint32_t kind;
    union {
        GUIQuadCommand  quad;
        GUIGlyphCommand glyphs;
    };
};

class GUIDrawList {
public:
    static constexpr uint32_t kMaxCommands = 256;
    static constexpr uint32_t kMaxCorners = 4096;
    static constexpr uint32_t kMaxGlyphQuads = 1024;
    static constexpr uint32_t kMaxBatch = 256;
    static constexpr uint32_t kMaxBlockers = 16;
    static constexpr uint32_t kMaxGlyphVertices = 6144;
    static constexpr uint32_t kGlyphVertices = 6;

    GUIDrawList(f3dDevice* device, f3dxEffectPool* pool, const TextureHeader* defaultTexture);
    GUIDrawList(const GUIDrawList&) = delete;
    GUIDrawList& operator=(const GUIDrawList&) = delete;

    // Draws every command not yet drawn and empties the stores.
    void Flush();
    // Appends the vertices and indices of a glyph command to the batch,
    // submitting it when full.
    void AppendGlyphs(const GUICommand& command, GUIVertexBatch& batch);
    // Appends the four vertices and six indices of a quad command.
    void AppendQuad(const GUICommand& command, GUIVertexBatch& batch);

    // The next free command, or null when all 256 are taken.
    GUICommand* TakeCommand() { return commandCount < kMaxCommands ? &commands[commandCount++] : nullptr; }

    GUICommand    commands[kMaxCommands];
    Vector4       corners[kMaxCorners];
    GUIGlyphQuad  glyphQuads[kMaxGlyphQuads];
    uint32_t      batchList[kMaxBatch];
    uint32_t      commandCount = 0;
    uint32_t      cornerCount = 0;
    uint32_t      glyphQuadCount = 0;
    const TextureHeader* defaultTexture;
    GUIVertexBatch batch;
    Matrix44      view = Matrix44::Identity();
    Matrix44      transform = Matrix44::Identity();
    Matrix44      projection = Matrix44::Identity();
    uint8_t       zero = 0;
    const void*   customFont = nullptr;
    GUIVertex     glyphVertices[kMaxGlyphVertices];
    uint32_t      glyphVertexCount = 0;

private:
    void ClearCounts();
    uint32_t DeviceTexture(const TextureHeader* texture) const;
};
