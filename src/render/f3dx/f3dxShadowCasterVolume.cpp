// The caster culling volume of a camera slice for a directional light.
#include <cmath>
#include <initializer_list>
#include <utility>

#include "render/f3dx/f3dxCamera.h"

namespace {

// Capacities of out: plane and corner writes stop at these counts, so out's storage must hold 12
// planes and 18 corners.
constexpr uint32_t kMaxPlanes = 12;
constexpr uint32_t kMaxPoints = 18;
// The six frustum faces plus the cut face.
constexpr uint32_t kMaxFaces = 7;
constexpr uint32_t kMaxFaceVertices = 12;
constexpr uint32_t kMaxVertices = 8 + 12;  // the corners, then one crossing per edge
// A face counts as lit only when its normal's dot product with the light direction exceeds this,
// so faces edge-on to the light are unlit.
constexpr float kLitEpsilon = 1e-6f;

// The frustum's faces (in plane order: near, left, right, top, bottom, far)
// as corner loops, and its twelve edges.
const uint8_t kFaceCorners[6][4] = {{0, 1, 3, 2}, {0, 2, 6, 4}, {1, 5, 7, 3},
                                    {2, 3, 7, 6}, {0, 4, 5, 1}, {4, 6, 7, 5}};
// Edge e's crossing is stored at vertex 8 + e, so the two faces that share an edge use the same
// vertex index for it.
const uint8_t kEdges[12][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {4, 5}, {6, 7},
                               {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// The vertex loop holds indices into the builder's vertex array: 0-7 are corners and 8-19 are edge
// crossings.
struct Face {
    Vector4 plane;
    uint8_t vertices[kMaxFaceVertices];
    uint32_t count;
    bool lit;
};

// Looks up an edge in either order. Every pair passed in is consecutive in a face loop, and each
// such pair is in kEdges.
uint32_t EdgeIndex(uint32_t a, uint32_t b) {
    for (uint32_t e = 0; e < 12; ++e)
        if ((kEdges[e][0] == a && kEdges[e][1] == b) || (kEdges[e][0] == b && kEdges[e][1] == a)) return e;
    return 0;
}

// Signed distance in the (n, d) convention: positive on the side the normal faces.
float Distance(const Vector4& plane, const Vector4& p) { return Dot3(plane, p) - plane.w; }

}  // namespace

void f3dxCamera::BuildShadowCasterVolume(f3dxFrustum& out, const f3dxCamera& light, const Vector4& clipPlane,
                                         bool clip) {
    // The corners and planes copied below must be current.
    if (dirty & kCameraDirtyFrustum) UpdateFrustum();

    Vector4 vertices[kMaxVertices];
    bool used[kMaxVertices] = {};
    for (uint32_t i = 0; i < 8; ++i) vertices[i] = frustumCorners[i];

    Face faces[kMaxFaces];
    uint32_t faceCount = 0;
    // Without clip, every distance stays 0: all corners are kept and no crossings are made. With
    // clip, corners on the positive side of clipPlane are dropped.
    float distance[8] = {};
    if (clip)
        for (uint32_t i = 0; i < 8; ++i) distance[i] = Distance(clipPlane, vertices[i]);

    for (uint32_t f = 0; f < 6; ++f) {
        Face& face = faces[faceCount];
        face.plane = frustumPlanes[f];
        face.count = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t a = kFaceCorners[f][k];
            const uint32_t b = kFaceCorners[f][(k + 1) & 3];
            const float da = distance[a];
            const float db = distance[b];
            // Walks each face loop, keeping a when it lies on or behind the plane. A crossing is
            // inserted only when a and b are strictly on opposite sides. Example: da = -1 and db =
            // 3 put the crossing at t = -1 / (-1 - 3) = 0.25 from a.
            if (da <= 0.0f) face.vertices[face.count++] = uint8_t(a);
            if ((da < 0.0f && db > 0.0f) || (da > 0.0f && db < 0.0f)) {
                const uint32_t crossing = 8 + EdgeIndex(a, b);
                Vector4 p = vertices[a] + (vertices[b] - vertices[a]) * (da / (da - db));
                p.w = 1.0f;
                vertices[crossing] = p;
                face.vertices[face.count++] = uint8_t(crossing);
            }
        }
        // A face left with fewer than three vertices is dropped; faces[faceCount] is reused by the
        // next face.
        if (face.count >= 3) ++faceCount;
    }

    // The cut face: the crossings (and corners lying on the plane) in order
    // around their middle.
    if (clip) {
        Face& face = faces[faceCount];
        face.plane = clipPlane;
        face.count = 0;
        bool onCut[kMaxVertices] = {};
        for (uint32_t f = 0; f < faceCount; ++f)
            for (uint32_t k = 0; k < faces[f].count; ++k) {
                const uint32_t v = faces[f].vertices[k];
                // The cut face collects every crossing plus any corner lying exactly on the plane.
                if (v >= 8 || distance[v] == 0.0f) onCut[v] = true;
            }
        Vector4 middle;
        for (uint32_t v = 0; v < kMaxVertices; ++v)
            if (onCut[v] && face.count < kMaxFaceVertices) {
                face.vertices[face.count++] = uint8_t(v);
                middle = middle + vertices[v];
            }
        if (face.count >= 3) {
            middle = middle * (1.0f / float(face.count));
            // Any two axes across the plane's normal order the loop.
            const Vector4 n = Normalise3(clipPlane);
            // The helper axis is chosen not nearly parallel to n, so the cross product does not
            // vanish.
            Vector4 u = Cross3(n, std::fabs(n.x) < 0.9f ? Vector4(1, 0, 0) : Vector4(0, 1, 0));
            u = Normalise3(u);
            const Vector4 w = Cross3(n, u);
            float angle[kMaxFaceVertices];
            for (uint32_t k = 0; k < face.count; ++k) {
                const Vector4 d = vertices[face.vertices[k]] - middle;
                // The angle of each vertex around the middle in the (u, w) basis. The insertion
                // sort that follows orders the loop by ascending angle.
                angle[k] = std::atan2(Dot3(d, w), Dot3(d, u));
            }
            for (uint32_t i = 1; i < face.count; ++i)
                for (uint32_t j = i; j > 0 && angle[j - 1] > angle[j]; --j) {
                    std::swap(angle[j - 1], angle[j]);
                    std::swap(face.vertices[j - 1], face.vertices[j]);
                }
            ++faceCount;
        }
    }

    // Orientation row 2 serves as the light direction; w is zeroed so it behaves as a direction.
    Vector4 lightDirection = Normalise3(light.orientation[2]);
    lightDirection.w = 0.0f;
    const Vector4& lightPosition = light.position;

    // The middle of the kept volume orients the silhouette planes outwards.
    Vector4 centre;
    uint32_t vertexCount = 0;
    for (uint32_t f = 0; f < faceCount; ++f)
        for (uint32_t k = 0; k < faces[f].count; ++k) used[faces[f].vertices[k]] = true;
    for (uint32_t v = 0; v < kMaxVertices; ++v)
        if (used[v]) {
            centre = centre + vertices[v];
            ++vertexCount;
        }
    // The mean of every vertex that some kept face uses; it stays zero when no face survives.
    if (vertexCount) centre = centre * (1.0f / float(vertexCount));

    uint32_t planeCount = 0;
    uint32_t pointCount = 0;
    bool pointAdded[kMaxVertices] = {};
    for (uint32_t f = 0; f < faceCount; ++f) {
        // Faces whose outward normal points along the light direction are kept as planes of the
        // volume unchanged.
        faces[f].lit = Dot3(faces[f].plane, lightDirection) > kLitEpsilon;
        if (faces[f].lit && planeCount < kMaxPlanes) out.planes[planeCount++] = faces[f].plane;
    }

    // Every edge of the faces, with the faces on its two sides.
    struct Edge {
        uint8_t a, b;
        int8_t faces[2];
    };
    Edge edges[kMaxFaces * kMaxFaceVertices];
    uint32_t edgeCount = 0;
    // Each loop edge is recorded once, with the face that first listed it. The second face to list
    // it fills faces[1]; an edge seen only once keeps -1.
    for (uint32_t f = 0; f < faceCount; ++f)
        for (uint32_t k = 0; k < faces[f].count; ++k) {
            const uint8_t a = faces[f].vertices[k];
            const uint8_t b = faces[f].vertices[(k + 1) % faces[f].count];
            uint32_t e = 0;
            auto same = [&](const Edge& x) { return (x.a == a && x.b == b) || (x.a == b && x.b == a); };
            while (e < edgeCount && !same(edges[e])) ++e;
            if (e == edgeCount) edges[edgeCount++] = Edge{a, b, {int8_t(f), -1}};
            else if (edges[e].faces[1] < 0) edges[e].faces[1] = int8_t(f);
        }

    for (uint32_t e = 0; e < edgeCount; ++e) {
        const Edge& edge = edges[e];
        // Silhouette edges lie between a lit and an unlit face. Edges with only one face are
        // skipped.
        if (edge.faces[1] < 0 || faces[edge.faces[0]].lit == faces[edge.faces[1]].lit) continue;
        const Vector4& a = vertices[edge.a];
        const Vector4& b = vertices[edge.b];
        // The plane contains the edge and is parallel to the light direction. It is flipped when
        // the centre lies on its positive side, so it faces outward like the frustum planes.
        Vector4 n = Normalise3(Cross3(b - a, lightDirection));
        n.w = Dot3(n, a);
        if (Distance(n, centre) > 0.0f) n = -n;
        if (planeCount < kMaxPlanes) out.planes[planeCount++] = n;
        for (uint8_t v : {edge.a, edge.b}) {
            if (pointAdded[v] || pointCount >= kMaxPoints) continue;
            pointAdded[v] = true;
            const Vector4& p = vertices[v];
            // Projects the endpoint along the light direction onto the plane through the light
            // position perpendicular to it, so the corners reach back to the light.
            Vector4 moved = p - lightDirection * Dot3(p - lightPosition, lightDirection);
            moved.w = 1.0f;
            out.corners[pointCount++] = moved;
        }
    }

    // Lit faces' own vertices are added as they are. This is tracked separately from pointAdded,
    // so a silhouette vertex may appear both projected and unprojected.
    bool cornerKept[kMaxVertices] = {};
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (!faces[f].lit) continue;
        for (uint32_t k = 0; k < faces[f].count; ++k) {
            const uint8_t v = faces[f].vertices[k];
            if (cornerKept[v] || pointCount >= kMaxPoints) continue;
            cornerKept[v] = true;
            out.corners[pointCount++] = vertices[v];
        }
    }

    out.planeCount = uint16_t(planeCount);
    out.cornerCount = uint16_t(pointCount);
    // The apex is the light direction, flagged so that transforms do not translate it. The bounds
    // then cover the corners just written.
    out.apex = lightDirection;
    out.flags = kFrustumApexIsDirection;
    out.UpdateBounds();
}
