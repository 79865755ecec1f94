/*
 * Free functions with no shared state; the ray and angle queries widen coordinates to double
 * before subtracting and squaring, and narrow only their results back to float.
 */
#include "core/math/fGeometry.h"
#include <cmath>

bool RaySphereIntersect(const Ray& ray, const Sphere& sphere, float* distance, Vector4* normal) {
    const double cx = (double)sphere.centre.x - ray.origin.x;
    const double cy = (double)sphere.centre.y - ray.origin.y;
    const double cz = (double)sphere.centre.z - ray.origin.z;
    const double dx = ray.direction.x, dy = ray.direction.y, dz = ray.direction.z;
    // Projection of the centre offset onto the unit direction: how far along the ray the point
    // nearest the centre lies.
    const double t = cx * dx + cy * dy + cz * dz;
    const double px = cx - t * dx, py = cy - t * dy, pz = cz - t * dz;
    const double d2 = px * px + py * py + pz * pz;
    const double r = sphere.radius;
    const double r2 = r * r;
    // d2 is the squared distance from the centre to the ray's line; a line that only touches the
    // sphere counts as a miss.
    if (d2 >= r2) return false;
    const double h = std::sqrt(r2 - d2);
    // h is half the chord; t < -h puts the exit point t + h behind the origin, e.g. t = -5, h = 3
    // exits at -2.
    if (t < -h) return false;
    double hit = t - h;
    if (hit < 0.0) hit = 0.0;
    if (hit > (double)ray.length) return false;
    if (distance) *distance = (float)hit;
    if (normal) {
        if (hit == 0.0) {
            *normal = -ray.direction;
        } else {
            Vector4 point = ray.origin + ray.direction * (float)hit;
            *normal = (point - sphere.centre) * (float)(1.0 / r);
        }
        normal->w = 0.0f;
    }
    return true;
}

Vector4 ClosestPointOnSegment(const Vector4& a, const Vector4& b, const Vector4& p) {
    const Vector4 ab = b - a;
    const float t = Dot3(p - a, ab);
    // t is the parameter along ab, unscaled; a == b gives t = 0 and returns a here, so len2 is
    // never zero at the division.
    if (t <= 0.0f) return a;
    const float len2 = Dot3(ab, ab);
    if (t >= len2) return b;
    return a + ab * (t / len2);
}

bool Rect2ContainsPoint(const Rect2& rect, const Vector4& p) {
    return rect.minX <= p.x && p.x <= rect.maxX && rect.minY <= p.y && p.y <= rect.maxY;
}

Vector4 Rect2ClampPoint(const Rect2& rect, const Vector4& p) {
    Vector4 r = p;
    r.x = r.x < rect.minX ? rect.minX : (r.x > rect.maxX ? rect.maxX : r.x);
    r.y = r.y < rect.minY ? rect.minY : (r.y > rect.maxY ? rect.maxY : r.y);
    return r;
}

float SignedAngle2D(const Vector4& a, const Vector4& b) {
    const double ax = a.x, ay = a.y, bx = b.x, by = b.y;
    double c = (ax * bx + ay * by) / (std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by));
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    double angle = std::acos(c);
    // Sign of the 2D cross product: a = (1, 0), b = (0, -1) gives -1, so the result is -pi/2.
    if (ax * by - ay * bx < 0.0) angle = -angle;
    return (float)angle;
}
