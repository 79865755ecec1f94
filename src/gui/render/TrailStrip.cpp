/*
 * Builds one trail's triangle list of 2D vertices and holds a device-texture reference, taken from
 * a loaded texture resource, for the strip's lifetime.
 */
#include "gui/render/TrailStrip.h"

#include "core/res/fResHandle.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/res/Texture.h"

TrailStrip::TrailStrip(const fResHandle& handle) {
    if (!handle.IsLoaded()) return;
    const auto* header = static_cast<const TextureHeader*>(handle.GetData());
    f3dDevice* device = Texture::GetDevice();
    // Without a device texture or a device, m_table stays null and the destructor releases
    // nothing.
    if (!header->texture || !device) return;
    m_table = &device->GetObjectTable();
    m_table->AddRef(header->texture);
    texture = header->texture;
}

TrailStrip::~TrailStrip() {
    if (m_table && texture) m_table->Release(texture);
    texture = 0;
}

void TrailStrip::AddQuad(const Vector4& p1, const Vector4& p2, const Vector4& p3, const Vector4& p4,
                         uint32_t colour, float u0, float v0, float u1, float v1) {
    // When the six vertices cannot be appended, the quad is dropped.
    TrailVertex2D* out = vertices.AppendZeroed(6);
    if (!out) return;
    const auto put = [&](TrailVertex2D& v, const Vector4& p, float u, float tv) {
        v.x = p.x;
        v.y = p.y;
        v.colour = colour;
        v.u = u;
        v.v = tv;
    };
    // Triangles p1-p4-p3 and p1-p2-p4 share the diagonal p1-p4.
    put(out[0], p1, u0, v0);
    put(out[1], p4, u1, v1);
    put(out[2], p3, u0, v1);
    put(out[3], p1, u0, v0);
    put(out[4], p2, u1, v0);
    put(out[5], p4, u1, v1);
}

void TrailStrip::Clear() {
    vertices.SetMinCapacity(0);
    vertices.Clear();
}
