// A view over one 20-byte collision shape of a sprite frame. The first
// word holds the shape byte, a zero byte and the 16-bit id, little-endian;
// the line test reads the first two bytes together, so a non-zero second
// byte hides a hitbox from line tests only.
#pragma once
#include <cstdint>

#include "gui/res/Sprite.h"

struct SpriteHitbox {
    enum : uint32_t { kRectangle = 1, kCircle = 2 };

    explicit SpriteHitbox(const SpriteShape& s) : shape(&s) {}

    uint32_t Shape() const { return shape->kind & 0xFFu; }
    uint32_t LineShape() const { return shape->kind & 0xFFFFu; }
    uint16_t Id() const { return static_cast<uint16_t>(shape->kind >> 16); }
    float X0() const { return shape->x0; }
    float Y0() const { return shape->y0; }
    float X1() const { return shape->x1; }
    float Y1() const { return shape->y1; }

    const SpriteShape* shape;
};

// A hitbox placed by an object's scales and flips, relative to the object's
// origin before the turn: the rectangle's x and y ranges (min below max) or
// the circle's centre and radius. The angle turns it about the origin.
struct PlacedHitbox2D {
    float minX, minY, maxX, maxY;  // rectangle, unturned
    float cx, cy;                  // centre, unturned
    float radius;                  // circle: (x1 - x0) / 2 x horizontal scale
};

inline PlacedHitbox2D PlaceHitbox2D(const SpriteHitbox& h, float sx, float sy, bool flipH, bool flipV) {
    float ax = h.X0() * sx, bx = h.X1() * sx;
    float ay = h.Y0() * sy, by = h.Y1() * sy;
    if (flipH) {
        ax = -ax;
        bx = -bx;
    }
    if (flipV) {
        ay = -ay;
        by = -by;
    }
    PlacedHitbox2D p;
    p.minX = ax < bx ? ax : bx;
    p.maxX = ax < bx ? bx : ax;
    p.minY = ay < by ? ay : by;
    p.maxY = ay < by ? by : ay;
    p.cx = (ax + bx) * 0.5f;
    p.cy = (ay + by) * 0.5f;
    p.radius = (h.X1() - h.X0()) * 0.5f * sx;
    return p;
}
