// Volume bodies: solid-looking boxes of level scenery of which the front
// face (at the least depth) and the top face are drawn, each a textured,
// vertex-coloured mesh rebuilt every drawn frame. The table of a world holds
// at most 16 live bodies, the live ones first; the current table is the one
// the application's scene rendering draws.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "lualib/world/WorldBodyNode.h"

class f3dDevice;
class f3dVertexStreamFormat;
class fRenderView;

class VolumeBodyNode : public WorldBodyNode {
public:
    using WorldBodyNode::WorldBodyNode;
};

// 1: texture rows end on a whole tile at the bottom edge; others: at the top.
enum VolumeBodyTilingStyle : int32_t { kVolumeBodyTilingBottom = 1 };

struct VolumeBodyVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(VolumeBodyVertex) == 36, "the volume body stream format is 36 bytes");

struct VolumeBody {
    static constexpr uint32_t kWhite = 0xFFFFFFFFu;
    // Tile counts a body is drawn with; others make no buffers.
    static constexpr int32_t kMaxTiles = 16384;

    int32_t id = -1;
    float tileSize = 4.0f;
    Vector4 first;   // left, bottom, front
    Vector4 second;  // right, top, back
    uint8_t built = 0;
    uint32_t colourA = kWhite, colourB = kWhite, colourC = kWhite;  // front: top, band bottom, bottom
    uint32_t colourD = kWhite, colourE = kWhite;                    // top: front, back
    float bandDepth = 0.0f;
    int32_t tilingStyle = kVolumeBodyTilingBottom;
    VolumeBodyNode* front = nullptr;
    VolumeBodyNode* top = nullptr;
    uint32_t frontIndexCount = 0, frontVertexCount = 0;
    uint32_t topIndexCount = 0, topVertexCount = 0;

    // Stores a corner whose x, y or z differ (all four components).
    void SetCorners(const Vector4& a, const Vector4& b);
    void SetFrontColours(uint32_t a, uint32_t b, uint32_t c, float band);
    void SetTopColours(uint32_t d, uint32_t e);
    // The front and top nodes in the scene's geometry layer, registered with
    // the scene when there is one. The second name is not used.
    void CreateNodes(const char* frontMaterial, const char* unused, const char* topMaterial);
    // Buffers released when built, both nodes deleted, id -1.
    void Release();
    // Depth tiles of the top face, or 0 when the body cannot be drawn (depth
    // not positive, tile size not positive, or more than kMaxTiles tiles).
    int32_t TileCount() const;
    // New buffers for both faces, filled; false when none could be made.
    bool Rebuild(f3dDevice* device, f3dVertexStreamFormat* format);
    void BuildFrontVertices(VolumeBodyVertex* out) const;
    void BuildTopVertices(VolumeBodyVertex* out, int32_t tiles) const;
    static void WriteFrontIndices(uint16_t* out);
    static void WriteTopIndices(uint16_t* out, int32_t tiles);
};

class VolumeBodies {
public:
    static constexpr uint32_t kCapacity = 16;

    // Becomes the current table and takes the shared stream format.
    explicit VolumeBodies(f3dDevice* device);
    // Releases the bodies still live, drops the format and stops being the
    // current table.
    ~VolumeBodies();
    VolumeBodies(const VolumeBodies&) = delete;
    VolumeBodies& operator=(const VolumeBodies&) = delete;

    // The new body's id; -1 when 16 bodies live.
    int32_t Add(const Vector4& first, const Vector4& second, const char* frontMaterial, const char* unused,
                const char* topMaterial);
    // Releases the body and moves the last live record into its place; an
    // id naming no live body does nothing.
    void Remove(int32_t id);
    // The live body of the id, else the shared inert record (id -1), which
    // setters may write without visible effect.
    VolumeBody& Find(int32_t id);
    void SetTileSize(int32_t id, float size);
    void SetTilingStyle(int32_t id, int32_t style);
    // Each live body at least 0.05 high whose box is not wholly outside the
    // view is rebuilt and its front, then top node queued.
    void Render(fRenderView* view);

    uint32_t GetCount() const { return count_; }
    const VolumeBody& GetRecord(uint32_t i) const { return records_[i]; }
    f3dVertexStreamFormat* GetStreamFormat() const { return format_; }

    static VolumeBodies* GetCurrent();

private:
    f3dDevice* device_;
    f3dVertexStreamFormat* format_ = nullptr;
    VolumeBody records_[kCapacity];
    uint32_t nextId_ = 0;
    uint32_t count_ = 0;
};
