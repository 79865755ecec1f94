// Debug drawing of the physics world: PhyDebugDraw takes the library's draw
// calls while the world steps and forwards them to a collector, which keeps
// polygons, circles and segments in growable arrays to replay them later,
// at drawing time, into its renderer interface.
#pragma once
#include <cstdint>

#include <box2d/b2_draw.h>

class b2World;

struct PhyDebugColour {
    float r, g, b;
};

class PhyDebugDrawCollecting {
public:
    virtual void CollectPolygon(const b2Vec2* vertices, int32_t count, const PhyDebugColour& colour) = 0;
    virtual void CollectSolidPolygon(const b2Vec2* vertices, int32_t count, const PhyDebugColour& colour) = 0;
    virtual void CollectCircle(const b2Vec2& centre, float radius, const PhyDebugColour& colour) = 0;
    virtual void CollectSolidCircle(const b2Vec2& centre, float radius, const PhyDebugColour& colour) = 0;
    virtual void CollectSegment(const b2Vec2& p1, const b2Vec2& p2, const PhyDebugColour& colour) = 0;
    virtual ~PhyDebugDrawCollecting() = default;
};

// What Replay draws into; a class deriving from the collector supplies it.
class PhyDebugDrawRenderer {
public:
    virtual void DrawPolygon(const b2Vec2* vertices, int32_t count, const PhyDebugColour& colour) = 0;
    virtual void DrawSolidPolygon(const b2Vec2* vertices, int32_t count, const PhyDebugColour& colour) = 0;
    virtual void DrawCircle(const b2Vec2& centre, float radius, const PhyDebugColour& colour) = 0;
    virtual void DrawSolidCircle(const b2Vec2& centre, float radius, const PhyDebugColour& colour) = 0;
    virtual void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const PhyDebugColour& colour) = 0;

protected:
    ~PhyDebugDrawRenderer() = default;
};

// The library's draw interface, forwarding to a collector (colours lose
// their alpha). A solid circle also gives a segment along its axis; a
// transform gives a red and a green segment of length 1 along its axes.
// The library's point call collects nothing.
class PhyDebugDraw : public b2Draw {
public:
    explicit PhyDebugDraw(PhyDebugDrawCollecting* collector);
    ~PhyDebugDraw() override = default;
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}

private:
    PhyDebugDrawCollecting* collector;
};

class PhyDebugDrawCollector : public PhyDebugDrawCollecting, public PhyDebugDrawRenderer {
public:
    static constexpr uint32_t kInitialCapacity = 16;

    struct PolygonRecord {
        uint32_t solid;
        uint32_t vertexCount;
        float* vertices;  // owned, 2 x vertexCount floats
        float red, green, blue;
    };
    struct CircleRecord {
        uint32_t solid;
        float centreX, centreY;
        float radius;
        float red, green, blue;
    };
    struct SegmentRecord {
        float x1, y1, x2, y2;
        float red, green, blue;
    };

    PhyDebugDrawCollector();
    ~PhyDebugDrawCollector() override;
    PhyDebugDrawCollector(const PhyDebugDrawCollector&) = delete;
    PhyDebugDrawCollector& operator=(const PhyDebugDrawCollector&) = delete;

    void CollectPolygon(const b2Vec2* vertices, int32_t count, const PhyDebugColour& colour) override;
    void CollectSolidPolygon(const b2Vec2* vertices, int32_t count, const PhyDebugColour& colour) override;
    void CollectCircle(const b2Vec2& centre, float radius, const PhyDebugColour& colour) override;
    void CollectSolidCircle(const b2Vec2& centre, float radius, const PhyDebugColour& colour) override;
    void CollectSegment(const b2Vec2& p1, const b2Vec2& p2, const PhyDebugColour& colour) override;

    // Hands the world this collector's draw object when on, none when off.
    void SetDebugDrawOn(b2World* world, bool on);
    // Polygons, then circles, then segments, each in order.
    void Replay();
    // Empties the arrays, keeping their memory (and the polygons' vertex
    // arrays) for reuse.
    void Reset();

    PhyDebugDraw* GetDraw() const { return draw; }
    const PolygonRecord* Polygons() const { return polygons; }
    const CircleRecord* Circles() const { return circles; }
    const SegmentRecord* Segments() const { return segments; }
    uint32_t PolygonCapacity() const { return polygonCapacity; }
    uint32_t PolygonCount() const { return polygonCount; }
    uint32_t CircleCapacity() const { return circleCapacity; }
    uint32_t CircleCount() const { return circleCount; }
    uint32_t SegmentCapacity() const { return segmentCapacity; }
    uint32_t SegmentCount() const { return segmentCount; }

private:
    void AddPolygon(uint32_t solid, const b2Vec2* vertices, int32_t count, const PhyDebugColour& colour);
    void AddCircle(uint32_t solid, const b2Vec2& centre, float radius, const PhyDebugColour& colour);

    PhyDebugDraw* draw;
    PolygonRecord* polygons;
    CircleRecord* circles;
    SegmentRecord* segments;
    uint32_t polygonCapacity, polygonCount;
    uint32_t circleCapacity, circleCount;
    uint32_t segmentCapacity, segmentCount;
};
