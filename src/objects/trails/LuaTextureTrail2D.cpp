#include "objects/trails/LuaTextureTrail2D.h"

#include <cmath>
#include <cstring>

#include "core/mem/fMemory.h"
#include "gui/render/TrailStrip.h"
#include "gui/render/TrailStripBatch.h"
#include "luabind/NameRegistry.h"

namespace {
// Names private to the trail (unity builds join this file with others).
namespace t2d {

struct TrailPoint {
    float x, y;
};

TrailPoint operator+(TrailPoint a, TrailPoint b) { return {a.x + b.x, a.y + b.y}; }
TrailPoint operator-(TrailPoint a, TrailPoint b) { return {a.x - b.x, a.y - b.y}; }
TrailPoint operator*(float s, TrailPoint a) { return {s * a.x, s * a.y}; }
float Dot(TrailPoint a, TrailPoint b) { return a.x * b.x + a.y * b.y; }
TrailPoint PointOf(const TrailNode2D& n) { return {n.x, n.y}; }
Vector4 ToVector(TrailPoint p) { return Vector4(p.x, p.y, 0.0f, 0.0f); }

// v / |v|; a component that comes out not-a-number takes that of (0, 1).
TrailPoint SafeNormalise(TrailPoint v) {
    const float length = std::sqrt(Dot(v, v));
    TrailPoint n{v.x / length, v.y / length};
    if (std::isnan(n.x)) n.x = 0.0f;
    if (std::isnan(n.y)) n.y = 1.0f;
    return n;
}

TrailNode2D* NewRing(uint32_t n) {
    auto* ring = static_cast<TrailNode2D*>(MemAlloc(n * sizeof(TrailNode2D)));
    if (ring) std::memset(static_cast<void*>(ring), 0, n * sizeof(TrailNode2D));
    return ring;
}

// Swaps the edge points when E1 and E1' lie on opposite sides of the line
// through E2' and E2 (the two sides of the quad cross).
void Untwist(TrailPoint& e1, TrailPoint& e2, TrailPoint prev1, TrailPoint prev2) {
    const TrailPoint d = e2 - prev2;
    const TrailPoint n{d.y, -d.x};
    const float s1 = Dot(e1 - e2, n), s2 = Dot(prev1 - e2, n);
    if ((s1 < 0.0f && s2 > 0.0f) || (s1 > 0.0f && s2 < 0.0f)) {
        const TrailPoint t = e1;
        e1 = e2;
        e2 = t;
    }
}

constexpr float kFoldEpsilon = 1e-5f;

}  // namespace t2d
}  // namespace

LuaTextureTrail2D::LuaTextureTrail2D(uint32_t handle_, int32_t type_, bool mirrored_, bool delayCreationMessage)
    : LuaGameObject(handle_, kTextureTrail2D, type_, mirrored_, delayCreationMessage) {
    listNode.object = this;
    nodes = t2d::NewRing(capacity);
    if (!nodes) capacity = 0;  // the first node grows the ring
}

LuaTextureTrail2D::~LuaTextureTrail2D() {
    if (strip) TrailStripBatch::DestroyStrip(strip);
    strip = nullptr;
    MemFree(nodes);
    nodes = nullptr;
}

bool LuaTextureTrail2D::GrowRing() {
    const uint32_t grown = capacity + kRingGrowth;
    TrailNode2D* ring = t2d::NewRing(grown);
    if (!ring) return false;
    // The nodes from head on come first, then the wrapped ones before head,
    // so the ring ends at the array's end with the newest node at the head.
    if (count) {
        std::memcpy(static_cast<void*>(ring + grown - head), nodes, head * sizeof(TrailNode2D));
        std::memcpy(static_cast<void*>(ring + grown - count), nodes + head, (count - head) * sizeof(TrailNode2D));
    }
    MemFree(nodes);
    nodes = ring;
    capacity = (uint8_t)grown;
    head = (uint8_t)(capacity - count);
    return true;
}

void LuaTextureTrail2D::AddNode(const Vector4& position) {
    const t2d::TrailPoint p{position.x, position.y};
    // Distance mode ignores a point too close to the newest node.
    if (!timelike && count > 0) {
        const t2d::TrailPoint d = p - t2d::PointOf(nodes[head]);
        if (t2d::Dot(d, d) < 0.001f) return;
    }
    if (count == kMaxNodes) {
        count = kMaxNodes - 1;
        ++firstActive;
    } else if (count == capacity && !GrowRing()) {
        return;
    }
    t2d::TrailPoint q = count == 0 ? t2d::TrailPoint{1e9f, 1e9f} : t2d::PointOf(nodes[head]);
    bool merge = false;
    if (count > 2) {
        const t2d::TrailPoint s = t2d::PointOf(nodes[head == capacity - 1 ? 0 : head + 1]);
        const t2d::TrailPoint a = p - q, b = q - s;
        if (t2d::Dot(a, a) > 0.0f && t2d::Dot(b, b) > 0.0f && t2d::Dot(t2d::SafeNormalise(a), t2d::SafeNormalise(b)) < -0.8f) {
            // Turning back along the last segment: the newest node moves.
            q = s;
            merge = true;
        }
    }
    if (!merge) {
        head = head == 0 ? (uint8_t)(capacity - 1) : (uint8_t)(head - 1);
        ++count;
        ++nodesAdded;
    }
    TrailNode2D& n = nodes[head];
    n.x = p.x;
    n.y = p.y;
    const t2d::TrailPoint d = p - q;
    n.length = std::sqrt(t2d::Dot(d, d));
    n.measure = timelike ? 0.0f : n.length;
    if (timelike) return;
    // Distance mode: keep the nodes up to the one at which the summed
    // measure reaches the tail length, and one more.
    float sum = 0.0f;
    for (uint32_t k = 0; k < count; ++k) {
        sum += Node(k).measure;
        if (!(sum < tailLength)) {
            const uint32_t kept = k + 2 < count ? k + 2 : count;
            firstActive = (uint16_t)(firstActive + (count - kept));
            count = (uint8_t)kept;
            return;
        }
    }
}

void LuaTextureTrail2D::Advance(float dt, float unpausedDt) {
    const float step = advanceWhenPaused ? unpausedDt : dt;
    if (!timelike) return;
    for (uint32_t k = 0; k < count; ++k) {
        TrailNode2D& n = nodes[RingIndex(k)];
        n.measure += step;
        if (!(n.measure < duration)) {
            firstActive = (uint16_t)(firstActive + (count - (k + 1)));
            count = (uint8_t)(k + 1);
            return;
        }
    }
}

void LuaTextureTrail2D::Render() {
    if (strip) strip->Clear();
    if (!texture.IsLoaded() || count < 2) return;
    if (!strip) strip = TrailStripBatch::CreateStrip(texture);
    if (!strip) return;

    const float h = width * 0.5f;
    float total = 0.0f;
    for (uint32_t k = 0; k < count; ++k) total += Node(k).length;
    float r = 1.0f;
    if (tailLength > 0.0f) {
        r = total / tailLength;
        if (!(r < 1.0f)) r = 1.0f;
    }

    float c = 0.0f;
    t2d::TrailPoint prev1{}, prev2{};
    float prevU = 0.0f;
    for (uint32_t k = 0; k < count; ++k) {
        const TrailNode2D& node = Node(k);
        const TrailNode2D& newer = Node(k == 0 ? 0 : k - 1);
        const TrailNode2D& older = Node(k == count - 1u ? k : k + 1);
        const t2d::TrailPoint p = t2d::PointOf(node);
        // The offset: the direction from the older to the newer neighbour
        // turned by +90 degrees, half the width long.
        t2d::TrailPoint offset{older.y - newer.y, newer.x - older.x};
        if (offset.x != 0.0f || offset.y != 0.0f) offset = h * t2d::SafeNormalise(offset);
        t2d::TrailPoint e1 = p - offset, e2 = p + offset;

        // Texture coordinate along the ribbon; no duration gives m = 0.
        float m = 0.0f;
        if (timelike) {
            if (duration > 0.0f) m = node.measure / duration;
        } else {
            c += newer.measure;
            if (duration > 0.0f) m = c / duration;
        }
        const float u = m + (1.0f - m) * (1.0f - r);

        if (k == 0) {
            prev1 = e1;
            prev2 = e2;
            prevU = u;
            continue;
        }
        if (k == 1) {
            // The newest node's edge points take node 1's offset.
            const t2d::TrailPoint mid = 0.5f * (prev1 + prev2);
            prev1 = mid - offset;
            prev2 = mid + offset;
        }
        if (k == count - 1u) {
            // The oldest node keeps the previous node's offset.
            const t2d::TrailPoint mid = 0.5f * (prev1 + prev2);
            const t2d::TrailPoint q = prev1 - mid;
            e1 = p - q;
            e2 = p + q;
        }
        t2d::Untwist(e1, e2, prev1, prev2);
        t2d::Untwist(e2, e1, prev2, prev1);

        // Fold test: an edge that moves against the segment stays put.
        bool quad = true;
        const t2d::TrailPoint s = p - t2d::PointOf(newer);
        if (!(t2d::Dot(s, s) > t2d::kFoldEpsilon)) {
            e1 = prev1;
            e2 = prev2;
            quad = false;
        } else {
            const t2d::TrailPoint dir = t2d::SafeNormalise(s);
            const t2d::TrailPoint d1 = e1 - prev1, d2 = e2 - prev2;
            const bool clamp1 = t2d::Dot(d1, d1) > t2d::kFoldEpsilon && t2d::Dot(t2d::SafeNormalise(d1), dir) < 0.0f;
            const bool clamp2 = t2d::Dot(d2, d2) > t2d::kFoldEpsilon && t2d::Dot(t2d::SafeNormalise(d2), dir) < 0.0f;
            if (clamp1) e1 = prev1;
            if (clamp2) e2 = prev2;
            quad = !(clamp1 && clamp2);
        }
        if (quad) strip->AddQuad(t2d::ToVector(e2), t2d::ToVector(prev2), t2d::ToVector(e1), t2d::ToVector(prev1), kColour, u, 0.0f, prevU, 1.0f);
        prev1 = e1;
        prev2 = e2;
        prevU = u;
    }
}

void LuaTextureTrail2D::SetTextureId(uint32_t id) {
    if (id == textureId) return;
    textureId = id;
    NameRegistry* registry = NameRegistry::GetCurrent();
    const fResHandle* entry = registry ? registry->GetEntry((int32_t)id) : nullptr;
    if (entry)
        texture = *entry;
    else
        texture = fResHandle();
    if (strip) {
        TrailStripBatch::DestroyStrip(strip);
        strip = nullptr;
    }
}

Vector4 LuaTextureTrail2D::GetNodePos(uint32_t g) const {
    if (g < firstActive || g >= (uint32_t)firstActive + count) return Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    const TrailNode2D& n = nodes[(head + count - g + capacity + firstActive - 1u) % capacity];
    return Vector4(n.x, n.y, 0.0f, 0.0f);
}

void LuaTextureTrail2D::SetNodePos(uint32_t g, const Vector4& position) {
    if (g < firstActive || g >= (uint32_t)firstActive + count) return;
    TrailNode2D& n = nodes[(head + count - g + capacity + firstActive - 1u) % capacity];
    n.x = position.x;
    n.y = position.y;
}

void LuaTextureTrail2D::Reset() {
    count = 0;
    head = 0;
    if (strip) strip->Clear();
}

void LuaTextureTrail2D::SetTimelike(bool on) {
    if ((timelike != 0) == on) return;
    timelike = on ? 1 : 0;
    count = 0;
}
