// Water bodies: boxes of water of which the front face (with a wavy top
// edge) and the rippling top surface are drawn. One phase, advanced every
// frame, drives the waves of every body of the table; a table-wide cursed
// switch turns them blue. The table of a world holds at most 16 live
// bodies, the live ones first; the current table is the one the
// application's scene rendering draws.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "lualib/world/WorldBodyNode.h"

class f3dDevice;
class f3dVertexStreamFormat;
class fRenderView;

class WaterBodyNode : public WorldBodyNode {
public:
    using WorldBodyNode::WorldBodyNode;
};

struct WaterBodyVertex {
    float x, y, z;
    uint32_t normal;  // each of x, y, z, w as c x 127 + 127 in the red, green, blue, alpha places
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(WaterBodyVertex) == 28, "the water stream format is 28 bytes");

struct WaterBodyRecord {
    uint8_t changed = 0;
    uint8_t built = 0;
    WaterBodyNode* tile = nullptr;  // top surface, "WaterTile"
    WaterBodyNode* body = nullptr;  // front face, "WaterBody"
    Vector4 first;   // left, bottom, front
    Vector4 second;  // right, top, back
    int32_t id = -1;
    uint8_t waves = 0;
    uint32_t bodyIndexCount = 0;
    uint32_t tileIndexCount = 0;

    // Stores the corners and the flag and marks the record changed, unless
    // x, y and z of both corners and the flag are all as stored.
    void SetCorners(const Vector4& a, const Vector4& b, bool wavesOn);
    // Buffers released when built, both nodes deleted, counts 0, id -1.
    void Release();
    // Columns (2 units wide) and rows (4 units deep); false when either is
    // below 1 or the top surface's vertices would not fit 16-bit indices.
    bool GetTileCounts(int32_t* nx, int32_t* nz) const;
    // Makes sure of the buffers after a change, then refills both faces.
    bool Rebuild(float phase, bool cursed, f3dDevice* device, f3dVertexStreamFormat* format);
    void BuildBodyVertices(WaterBodyVertex* out, int32_t nx, float phase, bool cursed) const;
    void BuildTileVertices(WaterBodyVertex* out, int32_t nx, int32_t nz, float phase, bool cursed) const;
    static void WriteBodyIndices(uint16_t* out, int32_t nx);
    static void WriteTileIndices(uint16_t* out, int32_t nx, int32_t nz);
    float FrontWave(float x, float phase) const;
    float RowWave(float z, float phase) const;
};

class WaterBodies {
public:
    static constexpr uint32_t kCapacity = 16;

    // Becomes the current table and takes the shared stream format.
    explicit WaterBodies(f3dDevice* device);
    // Releases the bodies still live, drops the format and stops being the
    // current table.
    ~WaterBodies();
    WaterBodies(const WaterBodies&) = delete;
    WaterBodies& operator=(const WaterBodies&) = delete;

    // The new body's id (waves on); -1 when 16 bodies live. The flag is not
    // used.
    int32_t Add(const Vector4& first, const Vector4& second, bool flag);
    // An id naming no live body does nothing.
    void Modify(int32_t id, const Vector4& first, const Vector4& second, bool waves);
    void Remove(int32_t id);
    void SetCursed(bool cursed) { cursed_ = cursed ? 1 : 0; }
    // phase += dt / 3, one turn taken off above 2 pi.
    void AdvancePhase(float dt);
    // Each live body at least 0.05 high whose box is not wholly outside the
    // view is rebuilt and its body node, then tile node queued.
    void Render(fRenderView* view);

    uint32_t GetCount() const { return count_; }
    const WaterBodyRecord& GetRecord(uint32_t i) const { return records_[i]; }
    float GetPhase() const { return phase_; }
    void SetPhase(float phase) { phase_ = phase; }
    bool IsCursed() const { return cursed_ != 0; }
    f3dVertexStreamFormat* GetStreamFormat() const { return format_; }

    static WaterBodies* GetCurrent();

private:
    WaterBodyRecord* FindLive(int32_t id);

    f3dDevice* device_;
    f3dVertexStreamFormat* format_ = nullptr;
    WaterBodyRecord records_[kCapacity];
    uint32_t nextId_ = 0;
    uint32_t count_ = 0;
    float phase_ = 0.0f;
    uint8_t cursed_ = 0;
};
