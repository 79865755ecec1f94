// The per-frame fitting of a scene node's shadow views to its camera:
// directional cascades packed in a tile atlas, spot lights packed in a
// 1024 x 1024 atlas by a distance level, and overhead views fitted to a
// box around the camera.
#include <algorithm>
#include <cmath>

#include "core/math/Matrix34.h"
#include "core/math/fFastMath.h"
#include "core/math/fGeometry.h"
#include "render/f3d/f3dTexture.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"

namespace {

// Side of the spot atlas in texels. A spot tile's offset and size h are fractions of this side, so
// h = 0.25 is a 256-texel tile.
constexpr float kSpotAtlasSize = 1024.0f;
// Spot tiles narrower than this get no shadow. Halving from 512 texels reaches 8 after six steps;
// a seventh step would give 4 texels, so that tile is skipped.
constexpr float kMinSpotTileTexels = 8.0f;
// Texels each cascade tile keeps free around its slice. The fitted width r is extent * s / (s -
// 22), so with s = 1024 and an extent of 100, r is about 102.2.
constexpr float kCascadeMarginTexels = 22.0f;

struct LightBasis {
    Vector4 p, q, d;
};

Vector4 NormaliseOr(const Vector4& v, const Vector4& fallback) {
    const float length = Length3(v);
    // A zero, NaN or infinite length returns the fallback instead of dividing by it. Any other
    // result has w = 0.
    if (!(length > 0.0f) || !std::isfinite(length)) return fallback;
    Vector4 n = v * (1.0f / length);
    n.w = 0.0f;
    return n;
}

// d the light direction, p a perpendicular taken across d's largest
// component, q = d x p.
LightBasis MakeLightBasis(const Vector4& direction) {
    // A direction that cannot be normalised becomes +z. The perpendicular is built from the
    // largest component, so for a unit d it is never zero: d = (1, 0, 0) gives p = (0, 0, 1) and q
    // = (0, -1, 0).
    const Vector4 zAxis(0.0f, 0.0f, 1.0f, 0.0f);
    LightBasis b;
    b.d = NormaliseOr(direction, zAxis);
    const Vector4& d = b.d;
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    Vector4 p;
    if (ay <= ax && az <= ax) p = Vector4(-d.z, 0.0f, d.x);
    else if (ay > ax && az <= ay) p = Vector4(d.y, -d.x, 0.0f);
    else p = Vector4(0.0f, d.z, -d.y);
    b.p = NormaliseOr(NormaliseOr(p, zAxis), zAxis);
    b.q = Cross3(b.d, b.p);
    b.q.w = 0.0f;
    return b;
}

// Scale and per-cascade offsets of a layout, with the atlas's half-texel
// shift; false for a layout without cascades.
bool CascadeLayout(int32_t layout, float s, float scale[2], float offsets[4][2]) {
    // Layouts 0 to 2 put layout + 1 tiles side by side, and layout 3 puts four tiles in a 2 x 2
    // grid. Scale maps clip space onto one tile, and each offset is that tile's centre plus half
    // an atlas texel. Layout 1 spans 2s texels, so half a texel is 0.25 / s; layout 2 spans 3s
    // texels, giving 1 / (6s).
    for (int c = 0; c < 4; ++c) offsets[c][0] = offsets[c][1] = 0.0f;
    scale[0] = scale[1] = 0.0f;
    switch (layout) {
    case 0:
        scale[0] = scale[1] = 0.5f;
        offsets[0][0] = offsets[0][1] = 0.5f + 0.5f / s;
        return true;
    case 1:
        scale[0] = 0.25f;
        scale[1] = 0.5f;
        for (int c = 0; c < 2; ++c) {
            offsets[c][0] = 0.25f + 0.5f * float(c) + 0.25f / s;
            offsets[c][1] = 0.5f + 0.5f / s;
        }
        return true;
    case 2:
        scale[0] = 1.0f / 6.0f;
        scale[1] = 0.5f;
        for (int c = 0; c < 3; ++c) {
            offsets[c][0] = (1.0f + 2.0f * float(c)) / 6.0f + 1.0f / (6.0f * s);
            offsets[c][1] = 0.5f + 0.5f / s;
        }
        return true;
    case 3:
        scale[0] = scale[1] = 0.25f;
        for (int c = 0; c < 4; ++c) {
            // Cascade c sits in column c & 1 and row c >> 1. For example, c = 2 has centre x 0.25
            // and centre y 0.75 before the half-texel term is added.
            offsets[c][0] = 0.25f + 0.5f * float(c & 1) + 0.25f / s;
            offsets[c][1] = 0.25f + 0.5f * float(c >> 1) + 0.25f / s;
        }
        return true;
    default: return false;
    }
}

// A zero texel size also makes the far-radius pass keep the near radius, both for this cascade and
// for the cascade before it.
void EmptyCascade(fFragmentDirectionalShadowRecord& record, int c) {
    record.texelSizes[c] = 0.0f;
    record.uRows[c] = Vector4();
    record.vRows[c] = Vector4();
    record.depthRows[c] = Vector4(1.0f, 0.0f, 0.0f, -9999.0f);
}

// Column c of m as a vector. Under the row-vector convention TileMatrix uses, dotting it with (x,
// y, z, 1) gives output coordinate c.
Vector4 Column(const Matrix44& m, int c) { return Vector4(m.row[0][c], m.row[1][c], m.row[2][c], m.row[3][c]); }

// A camera with these rows, placed and projected orthographically.
void SetOrthographic(f3dxCamera& camera, const Vector4& right, const Vector4& up, const Vector4& forward,
                     const Vector4& position, float nearDistance, float farDistance, float viewScale) {
    camera.orientation[0] = right;
    camera.orientation[1] = up;
    camera.orientation[2] = forward;
    camera.position = position;
    camera.position.w = 1.0f;
    camera.nearDistance = nearDistance;
    camera.farDistance = farDistance;
    camera.nearBias = 0.0f;
    camera.projectionMode = kProjectionOrthographic;
    camera.aspectRatio = 1.0f;
    camera.orthoScale = viewScale;
    camera.orthoDivisor = 1.0f;
    camera.shiftX = camera.shiftY = 0.0f;
    // Everything is marked dirty, so the two updates rebuild the view-projection and then the
    // frustum from the new values.
    camera.dirty = kCameraDirtyAll;
    camera.UpdateViewProjection();
    camera.UpdateFrustum();
}

// A shadow-map node's view takes the shadow camera, a culling volume and
// its two reference positions.
void HandToView(fFragmentSceneNode* node, const f3dxCamera& camera, const f3dxFrustum& volume,
                const Vector4& first, const Vector4& second) {
    // A missing node, or a node without a view, is left unchanged. Otherwise the camera goes into
    // both of the view's camera slots.
    fFragmentView* view = node ? node->view : nullptr;
    if (!view) return;
    view->camera->Assign(camera);
    view->secondCamera.Assign(camera);
    view->cullVolume.Assign(volume);
    view->referencePositions[0] = first;
    view->referencePositions[1] = second;
}

// Transforms clip space into a tile, using row vectors. It scales x by sx and y by -sy, so clip +y
// lands at the lower texture coordinate, then moves the result by (ox, oy). With sx = 0.5 and ox =
// 0.5, clip x from -1 to 1 maps to 0 to 1.
Matrix44 TileMatrix(float sx, float sy, float ox, float oy) {
    Matrix44 t;
    t.row[0] = Vector4(sx, 0.0f, 0.0f, 0.0f);
    t.row[1] = Vector4(0.0f, -sy, 0.0f, 0.0f);
    t.row[2] = Vector4(0.0f, 0.0f, 1.0f, 0.0f);
    t.row[3] = Vector4(ox, oy, 0.0f, 1.0f);
    return t;
}

}  // namespace

fFragmentOverheadViewRecord::~fFragmentOverheadViewRecord() {
    if (texture) texture->Release();
}

void fFragmentSceneNode::SetupDirectionalShadows(float nearDistance, float farDistance, f3dxCamera& viewCamera,
                                                 f3dxCamera& fit) {
    f3dxCamera slice;
    f3dxCamera receiver;
    f3dxCamera caster;
    Vector4 volumePlanes[12];
    Vector4 volumeCorners[18];
    // The caster volume's planes and corners live in these stack arrays. BuildShadowCasterVolume
    // refills them for each cascade.
    f3dxFrustum volume{};
    volume.planes = volumePlanes;
    volume.corners = volumeCorners;
    const Vector4 viewReference = view ? view->referencePositions[0] : Vector4();

    for (const fFragmentDirectionalShadowEntry& entry : directionalShadows) {
        fFragmentDirectionalShadowRecord* record = entry.light;
        if (!record) continue;
        const float s = float(entry.tileSize);
        float scale[2];
        float offsets[4][2];
        // A tile of 22 texels or less has no room inside its margin.
        const bool valid = entry.tileSize > int32_t(kCascadeMarginTexels) &&
                           CascadeLayout(entry.layout, s, scale, offsets);
        // n is the number of cascades to fit. It is 0 when the tile is 22 texels or less or the
        // layout is unknown; cascades from n to 3 are cleared after the loop.
        const int n = valid ? entry.layout + 1 : 0;
        const LightBasis basis = MakeLightBasis(record->direction);
        float sliceNear = nearDistance;
        for (int c = 0; c < n; ++c) {
            fFragmentSceneNode* node = entry.cascades[c];
            // Each slice runs from the previous cascade's far end, capped at farDistance. With
            // near 0.1, the default splits and far 100, cascade 2 covers 50 to 100 and cascade 3
            // is empty.
            const float sliceFar = std::min(record->splitDistances[c], farDistance);
            const float extent = sliceFar > sliceNear ? fit.GetSliceExtent(sliceNear, sliceFar).x : 0.0f;
            const float r = extent * s / (s - kCascadeMarginTexels);
            if (!(r > 0.0f) || !std::isfinite(r)) {
                // An empty slice (as after a split clamped to far): nothing
                // to fit and nothing for its node to draw this frame.
                EmptyCascade(*record, c);
                if (node) node->shadowIdle = 1;
                // max keeps sliceNear from moving back when a split lies below the current near
                // end.
                sliceNear = std::max(sliceNear, sliceFar);
                continue;
            }
            // The slice keeps the view camera's pose and projection but only this cascade's depth
            // range, so its eight frustum corners bound the slice.
            slice.Assign(viewCamera);
            slice.nearDistance = sliceNear;
            slice.farDistance = sliceFar;
            slice.dirty |= kCameraDirtyFrustum | kCameraDirtyProjection | kCameraDirtyViewProjection;
            slice.UpdateFrustum();

            const float texel = r / s;
            // Position-snapping step of 8 texels. With r = 102.2 and s = 1024, a texel is about
            // 0.0998 world units and the step about 0.8.
            const float unit = 8.0f * texel;
            record->texelSizes[c] = texel;

            // Bounds of the slice corners in light coordinates (along p, q and d), starting from
            // the largest finite float.
            Vector4 lo(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
            Vector4 hi(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
            for (int k = 0; k < 8; ++k) {
                const Vector4& corner = slice.frustumCorners[k];
                const float v[3] = {Dot3(corner, basis.p), Dot3(corner, basis.q), Dot3(corner, basis.d)};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], v[a]);
                    hi[a] = std::max(hi[a], v[a]);
                }
            }
            const Vector4 middle = (lo + hi) * 0.5f;

            for (int which = 0; which < 2; ++which) {
                f3dxCamera& camera = which ? caster : receiver;
                const float offset = which ? shadowDistance : 0.0f;
                // Receiver and caster share the box centre and width; the caster stands
                // shadowDistance further back. With pullBack 20 and no offset, d = 21.01. The
                // camera sits d + r / 2 behind the box centre, with its near plane at 1 and its
                // far plane about r / 2 plus farExtension past the centre.
                const float d = 1.0f + record->pullBack[c] + offset + 0.01f;
                float light[3] = {middle.x, middle.y, middle.z - (d + r * 0.5f)};
                // Snapping every light coordinate down to a multiple of unit makes the camera move
                // only in whole 8-texel steps.
                if (snapShadowsToTexels)
                    for (float& v : light) v = std::floor(v / unit) * unit;
                // Converts the snapped light coordinates back to world space.
                const Vector4 position = basis.p * light[0] + basis.q * light[1] + basis.d * light[2];
                SetOrthographic(camera, basis.p, basis.q, basis.d, position, 1.0f,
                                d + r + record->farExtension[c] + 0.01f, 2.0f / r);
            }

            // World to this cascade's atlas tile: the receiver's view-projection, followed by the
            // tile's scale, flip and offset.
            const Matrix44 atlas = Matrix44Multiply(
                receiver.viewProjection, TileMatrix(scale[0], scale[1], offsets[c][0], offsets[c][1]));
            record->uRows[c] = Column(atlas, 0);
            record->vRows[c] = Column(atlas, 1);
            record->depthRows[c] = Column(atlas, 2);

            // Fills volume from the slice and the caster camera, passing clipPlane and whether the
            // record's clip flag is set.
            slice.BuildShadowCasterVolume(volume, caster, record->clipPlane, record->clip != 0);
            if (node) {
                node->shadowIdle = 0;
                // The node gets the receiver camera, the caster volume for culling, and the view
                // reference and caster position.
                HandToView(node, receiver, volume, viewReference, caster.position);
            }
            sliceNear = sliceFar;
        }
        for (int c = n; c < 4; ++c) EmptyCascade(*record, c);
        // The next cascade's near radius in this cascade's texels keeps the
        // filter's world width continuous across the boundary.
        for (int c = 0; c < 4; ++c) {
            // For example, nearRadii[1] = 2 with texel sizes 0.1 and 0.3 gives farRadii[0] = 2 *
            // 0.3 / 0.1 = 6. The last fitted cascade keeps its own near radius.
            const bool next = c + 1 < n && record->texelSizes[c] > 0.0f && record->texelSizes[c + 1] > 0.0f;
            record->farRadii[c] = next ? record->nearRadii[c + 1] * record->texelSizes[c + 1] / record->texelSizes[c]
                                       : record->nearRadii[c];
        }
    }
}

void fFragmentSceneNode::SetupSpotShadows(f3dxCamera& viewCamera) {
    const uint32_t count = spotShadows.Count();
    const Vector4 eye = viewCamera.position;
    fShortArray<uint32_t> order;
    // If the index array cannot be sized, nothing is fitted this frame.
    if (!order.Resize(count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        fFragmentSpotShadowEntry& entry = spotShadows[i];
        order[i] = i;
        const fFragmentSpotShadowRecord* light = entry.light;
        if (!light) {
            // Lights left null sort after every real level, and their slot is always past the
            // smallest tile.
            entry.level = 0xffff;
            continue;
        }
        const Vector4 farPoint = light->position + light->direction * light->range;
        const Vector4 closest = ClosestPointOnSegment(light->position, farPoint, eye);
        // x is the eye's distance from the light's axis segment, measured in units of the cone's
        // radius at full range, minus 1. So x <= 0 means the eye is within that radius.
        const float x = Length3(eye - closest) / (FastSin(light->coneAngle * 0.5f) * light->range) - 1.0f;
        // Level is floor(log2(2x + 1)). x = 1.5 gives log2 4 = 2; x = 0.4 gives log2 1.8, which is
        // level 0.
        const float level = std::trunc(FastLog2(std::max(0.0f, x) * 2.0f + 1.0f));
        // Not positive (or not a number) is level 0; far beyond any tile is capped.
        entry.level = level > 0.0f ? uint16_t(std::min(level, 1000.0f)) : 0;
    }
    // Sorts by level, with ties broken by index, so lower levels get the larger tiles and equal
    // levels always pack in the same order.
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return spotShadows[a].level != spotShadows[b].level ? spotShadows[a].level < spotShadows[b].level : a < b;
    });

    f3dxCamera camera;
    uint32_t slot = 0;
    for (uint32_t k = 0; k < count; ++k) {
        fFragmentSpotShadowEntry& entry = spotShadows[order[k]];
        fFragmentSpotShadowRecord* light = entry.light;
        fFragmentSceneNode* node = entry.node;
        // Each level owns three slots of one tile size. A light takes the next slot at or after 3
        // * level, so extra lights of a level spill into smaller tiles. Slot 4 is steps 1, place
        // 1.
        slot = std::max(slot, 3u * entry.level);
        const uint32_t steps = slot / 3;
        const uint32_t place = slot % 3;
        ++slot;
        float h = 0.5f;
        float ox = 0.0f, oy = 0.0f;
        // Each step moves to the corner (h, h) past the current origin and halves h. Slot 4 gives
        // origin (0.5, 0.5) and h = 0.25.
        for (uint32_t i = 0; i < steps && h * kSpotAtlasSize >= kMinSpotTileTexels; ++i) {
            ox += h;
            oy += h;
            h *= 0.5f;
        }
        if (!light || h * kSpotAtlasSize < kMinSpotTileTexels) {
            // Too small a tile to draw: no shadow this frame.
            if (light) light->shadowTexture = nullptr;
            if (node) node->shadowIdle = 1;
            continue;
        }
        // Place 1 is moved by h in y and place 2 by h in x. Slot 4 therefore ends at (0.5, 0.75),
        // a 256-texel tile.
        if (place == 1) oy += h;
        if (place == 2) ox += h;

        const LightBasis basis = MakeLightBasis(light->direction);
        Matrix34 axes;
        // The camera looks along the light direction, with p as its x axis.
        axes.SetFromAxisZX(light->direction, basis.p);
        camera.orientation[0] = axes.row[0];
        camera.orientation[1] = axes.row[1];
        camera.orientation[2] = axes.row[2];
        for (Vector4& row : camera.orientation) row.w = 0.0f;
        camera.position = light->position;
        camera.position.w = 1.0f;
        camera.projectionMode = kProjectionPerspective;
        camera.customDepth = 0;
        camera.aspectRatio = 1.0f;
        // The cone is widened by 1 / (1 - 2 / texels). A 256-texel tile gives 1 / 0.9921875, about
        // 1.0079 times the cone angle.
        camera.fieldOfView = light->coneAngle / (1.0f - 2.0f / (h * kSpotAtlasSize));
        camera.nearDistance = light->range * 0.001f;
        camera.farDistance = light->range;
        camera.nearBias = 0.0f;
        camera.dirty = kCameraDirtyAll;
        camera.UpdateViewProjection();
        camera.UpdateFrustum();

        // Maps clip space onto the tile using its half-size and centre, with y flipped.
        light->tileMapping = Vector4(h * 0.5f, -h * 0.5f, ox + h * 0.5f, oy + h * 0.5f);
        for (int r = 0; r < 4; ++r) light->shadowMatrix[r] = camera.viewProjection.row[r];
        if (!node) continue;
        node->shadowIdle = 0;
        // The tile in atlas texels: x, y, width and height.
        node->rectangle[0] = uint32_t(int32_t(ox * kSpotAtlasSize));
        node->rectangle[1] = uint32_t(int32_t(oy * kSpotAtlasSize));
        node->rectangle[2] = uint32_t(int32_t(h * kSpotAtlasSize));
        node->rectangle[3] = uint32_t(int32_t(h * kSpotAtlasSize));
        // The first time a node gets a rectangle, the pipeline is marked dirty.
        if (!node->hasRectangle && pipeline) pipeline->dirty = 1;
        node->hasRectangle = 1;
        HandToView(node, camera, camera.frustum, camera.position, camera.position);
    }
}

void fFragmentSceneNode::SetupOverheadViews(f3dxCamera& viewCamera) {
    // Corners 4 to 7 of the view frustum are read below, so they are brought up to date first.
    viewCamera.UpdateFrustum();
    const Vector4 eye = viewCamera.position;
    f3dxCamera camera;
    for (const fFragmentOverheadViewEntry& entry : overheadViews) {
        fFragmentOverheadViewRecord* record = entry.light;
        // A divisor below 1 is skipped, because the texel size below divides radius by it.
        if (!record || entry.divisor < 1) continue;
        const float radius = record->radius;
        Vector4 lo = eye;
        Vector4 hi = eye;
        // The box holds the eye and the points radius away from it toward corners 4 to 7. It is
        // then cut down to the record's box.
        for (int k = 4; k < 8; ++k) {
            const Vector4 ray = NormaliseOr(viewCamera.frustumCorners[k] - eye, Vector4());
            const Vector4 point = eye + ray * radius;
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], point[a]);
                hi[a] = std::max(hi[a], point[a]);
            }
        }
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::max(lo[a], record->boxMin[a]);
            hi[a] = std::min(hi[a], record->boxMax[a]);
        }
        // The camera stands at the box's top and looks down -y, with +x right and +z up. Its far
        // plane reaches 1 past the box's height.
        const float top = record->boxMax.y;
        const float texel = radius / float(entry.divisor);
        Vector4 centre = (lo + hi) * 0.5f;
        // Snaps the centre to multiples of radius / divisor, so the view moves in whole steps of
        // that size; radius 64 with divisor 512 snaps to 0.125.
        for (int a = 0; a < 3; ++a) centre[a] = std::floor(centre[a] / texel) * texel;

        const float farDistance = 1.0f + (record->boxMax.y - record->boxMin.y);
        SetOrthographic(camera, Vector4(1.0f, 0.0f, 0.0f), Vector4(0.0f, 0.0f, 1.0f), Vector4(0.0f, -1.0f, 0.0f),
                        Vector4(centre.x, top, centre.z), farDistance * 0.001f, farDistance, 2.0f / radius);
        // World to texture coordinates 0 to 1 across the view, with y flipped and no half-texel
        // shift.
        record->viewMatrix = Matrix44Multiply(camera.viewProjection, TileMatrix(0.5f, 0.5f, 0.5f, 0.5f));
        HandToView(entry.node, camera, camera.frustum, camera.position, camera.position);
    }
}
