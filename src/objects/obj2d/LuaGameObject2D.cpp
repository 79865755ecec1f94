#include "objects/obj2d/LuaGameObject2D.h"

#include <cmath>
#include <new>

#include "core/mem/fMemory.h"
#include "gui/res/Sprite.h"

uint32_t WaypointList2D::Count() const {
    uint32_t n = 0;
    for (const WaypointNode2D* p = head; p->next; p = p->next) ++n;
    return n;
}

void WaypointList2D::Append(const Vector4& p) {
    void* block = MemAllocAligned(16, sizeof(Vector4), 0);
    auto* node = static_cast<WaypointNode2D*>(MemAlloc(sizeof(WaypointNode2D)));
    if (!block || !node) {
        MemFree(block);
        MemFree(node);
        return;
    }
    node = new (node) WaypointNode2D;
    node->point = new (block) Vector4(p);
    // Before the sentinel.
    node->next = &sentinel;
    node->prev = sentinel.prev;
    if (sentinel.prev)
        sentinel.prev->next = node;
    else
        head = node;
    sentinel.prev = node;
}

void WaypointList2D::DropFirst() {
    if (IsEmpty()) return;
    WaypointNode2D* node = head;
    head = node->next;
    head->prev = nullptr;
    MemFree(node->point);
    MemFree(node);
}

void WaypointList2D::Clear() {
    while (!IsEmpty()) DropFirst();
}

LuaGameObject2D::LuaGameObject2D(uint32_t handle_, int32_t type_, bool mirrored_, bool delayCreationMessage)
    : LuaGameObject(handle_, kGameObject2D, type_, mirrored_, delayCreationMessage), participant(this) {
    listNode.object = this;
}

LuaGameObject2D::~LuaGameObject2D() = default;

void LuaGameObject2D::ClearCollisionLinks(LuaGameObjectManager* manager) {
    waypoints.Clear();
    participant.Unregister(manager);
}

void LuaGameObject2D::GetBoundingCircle(Vector4* centre, float* radius) const {
    if (!frame) {
        *centre = position;
        *radius = 0.0f;
        return;
    }
    const ScreenRect r = frame->GetLocalRect();
    const float w = (r.max.x - r.min.x) * scale.x;
    const float h = (r.max.y - r.min.y) * scale.y;
    *radius = 0.5f * std::sqrt(w * w + h * h);
    float ox = (r.min.x + r.max.x) * 0.5f * scale.x;
    float oy = (r.min.y + r.max.y) * 0.5f * scale.y;
    if (flags2D & kFlipH) ox = -ox;
    if (flags2D & kFlipV) oy = -oy;
    if (gfxAngle != 0.0f && sprite && sprite->ShapesTurn()) {
        const float c = std::cos(gfxAngle);
        const float s = std::sin(gfxAngle);
        const float tx = ox * c - oy * s;
        oy = ox * s + oy * c;
        ox = tx;
    }
    *centre = Vector4(position.x + ox, position.y + oy, position.z, position.w);
}
