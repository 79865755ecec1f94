/*
 * Turns Box2D's debug draw calls into records. PhyDebugDraw strips the alpha from each call's
 * colour and hands the call to the collector, which appends polygons, circles and segments to
 * arrays that double when full. Replay later feeds the records in order to the renderer methods a
 * derived class supplies. Reset empties the arrays while keeping their memory; without it, records
 * from successive draws pile up. The world draws into the collector only after SetDebugDrawOn has
 * given it the draw object.
 */
#include "objects/physics/PhyDebugDraw.h"

#include <box2d/b2_world.h>

namespace {

PhyDebugColour DebugDrawRgb(const b2Color& c) { return {c.r, c.g, c.b}; }

// Doubles a full array, moving the records over (plain records: a moved
// polygon record hands its vertex array over with the copy).
template <class Record>
void DebugDrawGrow(Record*& records, uint32_t& capacity, uint32_t count) {
    // Growth happens only when the array is full. With capacity 16, the 17th add (count 16) moves
    // the records into a 32-slot array.
    if (count < capacity) return;
    Record* grown = new Record[capacity * 2]();
    // Records are copied by plain assignment, so each polygon's vertex pointer moves to the new
    // array, and the old array is freed without freeing any vertices. Slots past count start
    // zeroed, with null vertex arrays.
    for (uint32_t i = 0; i < count; ++i) grown[i] = records[i];
    delete[] records;
    records = grown;
    capacity *= 2;
}

}  // namespace

// Only shapes are drawn: with e_shapeBit alone, the world skips joints, bounding boxes,
// broad-phase pairs and centre-of-mass transforms.
PhyDebugDraw::PhyDebugDraw(PhyDebugDrawCollecting* c) : collector(c) { SetFlags(e_shapeBit); }

void PhyDebugDraw::DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) {
    collector->CollectPolygon(vertices, count, DebugDrawRgb(colour));
}

void PhyDebugDraw::DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) {
    collector->CollectSolidPolygon(vertices, count, DebugDrawRgb(colour));
}

void PhyDebugDraw::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) {
    collector->CollectCircle(centre, radius, DebugDrawRgb(colour));
}

void PhyDebugDraw::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) {
    collector->CollectSolidCircle(centre, radius, DebugDrawRgb(colour));
    collector->CollectSegment(centre, centre + radius * axis, DebugDrawRgb(colour));
}

void PhyDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    collector->CollectSegment(p1, p2, DebugDrawRgb(colour));
}

void PhyDebugDraw::DrawTransform(const b2Transform& xf) {
    collector->CollectSegment(xf.p, xf.p + 1.0f * xf.q.GetXAxis(), {1.0f, 0.0f, 0.0f});
    collector->CollectSegment(xf.p, xf.p + 1.0f * xf.q.GetYAxis(), {0.0f, 1.0f, 0.0f});
}

PhyDebugDrawCollector::PhyDebugDrawCollector()
    : draw(nullptr), polygons(new PolygonRecord[kInitialCapacity]()), circles(new CircleRecord[kInitialCapacity]()),
      segments(new SegmentRecord[kInitialCapacity]()), polygonCapacity(kInitialCapacity), polygonCount(0),
      circleCapacity(kInitialCapacity), circleCount(0), segmentCapacity(kInitialCapacity), segmentCount(0) {
    // The draw object points back at this collector and is deleted by the destructor.
    draw = new PhyDebugDraw(this);
}

PhyDebugDrawCollector::~PhyDebugDrawCollector() {
    delete draw;
    // Every record up to the capacity may hold a vertex array from before a
    // Reset; unused ones hold null.
    for (uint32_t i = 0; i < polygonCapacity; ++i) delete[] polygons[i].vertices;
    delete[] polygons;
    delete[] circles;
    delete[] segments;
}

void PhyDebugDrawCollector::AddPolygon(uint32_t solid, const b2Vec2* vertices, int32_t count,
                                       const PhyDebugColour& colour) {
    // A null array or a negative count becomes an empty polygon, still recorded with its colour.
    if (!vertices || count < 0) count = 0;
    DebugDrawGrow(polygons, polygonCapacity, polygonCount);
    PolygonRecord& r = polygons[polygonCount++];
    // The slot may hold a vertex array left from before a Reset. It is freed and replaced with one
    // sized for this polygon, at 2 floats per vertex.
    delete[] r.vertices;
    r.vertices = new float[size_t(count) * 2];
    for (int32_t i = 0; i < count; ++i) {
        r.vertices[i * 2] = vertices[i].x;
        r.vertices[i * 2 + 1] = vertices[i].y;
    }
    r.solid = solid;
    r.vertexCount = uint32_t(count);
    r.red = colour.r;
    r.green = colour.g;
    r.blue = colour.b;
}

void PhyDebugDrawCollector::AddCircle(uint32_t solid, const b2Vec2& centre, float radius,
                                      const PhyDebugColour& colour) {
    DebugDrawGrow(circles, circleCapacity, circleCount);
    circles[circleCount++] = {solid, centre.x, centre.y, radius, colour.r, colour.g, colour.b};
}

void PhyDebugDrawCollector::CollectPolygon(const b2Vec2* vertices, int32_t count, const PhyDebugColour& colour) {
    AddPolygon(0, vertices, count, colour);
}

void PhyDebugDrawCollector::CollectSolidPolygon(const b2Vec2* vertices, int32_t count,
                                                const PhyDebugColour& colour) {
    AddPolygon(1, vertices, count, colour);
}

void PhyDebugDrawCollector::CollectCircle(const b2Vec2& centre, float radius, const PhyDebugColour& colour) {
    AddCircle(0, centre, radius, colour);
}

void PhyDebugDrawCollector::CollectSolidCircle(const b2Vec2& centre, float radius, const PhyDebugColour& colour) {
    AddCircle(1, centre, radius, colour);
}

void PhyDebugDrawCollector::CollectSegment(const b2Vec2& p1, const b2Vec2& p2, const PhyDebugColour& colour) {
    DebugDrawGrow(segments, segmentCapacity, segmentCount);
    segments[segmentCount++] = {p1.x, p1.y, p2.x, p2.y, colour.r, colour.g, colour.b};
}

void PhyDebugDrawCollector::SetDebugDrawOn(b2World* world, bool on) {
    if (world) world->SetDebugDraw(on ? draw : nullptr);
}

void PhyDebugDrawCollector::Replay() {
    // Vertex arrays are float pairs laid out as b2Vec2 is.
    static_assert(sizeof(b2Vec2) == 2 * sizeof(float), "vertex layout");
    for (uint32_t i = 0; i < polygonCount; ++i) {
        const PolygonRecord& r = polygons[i];
        const auto* v = reinterpret_cast<const b2Vec2*>(r.vertices);
        const PhyDebugColour c{r.red, r.green, r.blue};
        // These draw calls are the renderer's methods, supplied by the class deriving from the
        // collector, not the collection methods.
        if (r.solid)
            DrawSolidPolygon(v, int32_t(r.vertexCount), c);
        else
            DrawPolygon(v, int32_t(r.vertexCount), c);
    }
    for (uint32_t i = 0; i < circleCount; ++i) {
        const CircleRecord& r = circles[i];
        const PhyDebugColour c{r.red, r.green, r.blue};
        if (r.solid)
            DrawSolidCircle(b2Vec2(r.centreX, r.centreY), r.radius, c);
        else
            DrawCircle(b2Vec2(r.centreX, r.centreY), r.radius, c);
    }
    for (uint32_t i = 0; i < segmentCount; ++i) {
        const SegmentRecord& r = segments[i];
        DrawSegment(b2Vec2(r.x1, r.y1), b2Vec2(r.x2, r.y2), {r.red, r.green, r.blue});
    }
}

void PhyDebugDrawCollector::Reset() {
    // Only the counts are reset. Capacities stay at their largest size, and polygon slots keep
    // their vertex arrays until AddPolygon reuses the slot or the destructor frees them.
    polygonCount = 0;
    circleCount = 0;
    segmentCount = 0;
}
