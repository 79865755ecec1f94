/*
 * Turns GUI submissions into quad commands in a draw list that the renderer owns. Each Submit call
 * gathers corners, UVs, a device texture handle and corner colours, either writing them straight
 * into a command (SubmitQuad) or passing a Quad to Record. Both paths take their command through
 * TakeQuadCommand, which flushes a full list first, and both give the command back by decrementing
 * the counts when its bounds are not numbers. DrawBegin copies the view, projection and transform
 * into the list. When the list allocation fails, every submission and flush does nothing.
 */
#include "gui/render/GUIRenderer.h"

#include <new>

#include "core/mem/fMemory.h"
#include "gui/display/GuiLayout.h"
#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIDrawList.h"
#include "gui/render/GUIQuad.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/res/Texture.h"

// What a recording needs: corners in GUI order, the UVs, the texture and
// the corner colours.
struct GUIRenderer::Quad {
    Vector4   corners[kGUICornerCount];
    float     u0, v0, u1, v1;
    uint32_t  texture;
    f3dColour colours[kGUICornerCount];
    bool      keepEmpty;  // free corners are never taken back
};

GUIRenderer::GUIRenderer(f3dDevice* device, f3dxEffectPool* pool, GUIFontSet* fonts,
                         const TextureHeader* defaultTexture, const TextureHeader* secondTexture)
    : m_device(device), m_fonts(fonts), m_defaultTexture(defaultTexture), m_secondTexture(secondTexture) {
    // The list is built in place in 16-byte aligned memory; if the allocation fails m_list stays
    // null and the renderer records nothing.
    void* block = MemAllocAligned(16, sizeof(GUIDrawList), 0);
    if (block) m_list = new (block) GUIDrawList(device, pool, defaultTexture);
}

GUIRenderer::~GUIRenderer() {
    if (!m_list) return;
    // Placement new was used, so the destructor is run by hand before the block is freed.
    m_list->~GUIDrawList();
    MemFree(m_list);
}

void GUIRenderer::DrawBegin() {
    m_drawing = 1;
    // The frames are read even without a list, so their getters stay valid.
    GetGuiCellFrame(&m_cellFrame);
    GetGuiScreenFrame(&m_screenFrame);
    if (!m_list) return;
    GetGuiViewProjection(&m_list->view, &m_list->projection);
    // The transform is copied only here, so a SetTransform after DrawBegin takes effect at the
    // next DrawBegin.
    m_list->transform = m_transform;
}

void GUIRenderer::DrawEnd() { m_drawing = 0; }

void GUIRenderer::SetFont(const void* fontData) {
    m_font = fontData;
    if (m_list) m_list->customFont = fontData;
}

void GUIRenderer::Flush() {
    if (m_list) m_list->Flush();
}

uint32_t GUIRenderer::DeviceTexture(const GUIQuad* quad) const {
    // Falls back to the default texture when there is no quad or the quad has no texture, and
    // gives handle 0 when neither texture exists.
    const TextureHeader* t = quad && quad->texture ? quad->texture : m_defaultTexture;
    return t ? t->texture : 0;
}

namespace {

// A quad command taken from the list, with its four corners (at *corners),
// the list flushed first when either store is full.
inline GUICommand& TakeQuadCommand(GUIDrawList& list, Vector4** corners) {
    // Flushes when every command is taken or fewer than four corners are left; Flush empties the
    // stores, so the take below always has room.
    if (list.commandCount == GUIDrawList::kMaxCommands || list.cornerCount + 4 > GUIDrawList::kMaxCorners)
        list.Flush();
    GUICommand& c = list.commands[list.commandCount++];
    *corners = list.corners + list.cornerCount;
    c.kind = kGUICommandQuad;
    // The corner index is read before the count advances, so it names this command's first corner.
    c.quad.corners = list.cornerCount;
    c.quad.flag = 0;
    list.cornerCount += 4;
    return c;
}

}  // namespace

void GUIRenderer::Record(const Quad& q) {
    if (!m_list) return;
    GUIDrawList& list = *m_list;
    Vector4* corners;
    GUICommand& c = TakeQuadCommand(list, &corners);
    // Bounds start at corner 0; the loop sees it again without changing them.
    c.minX = c.maxX = q.corners[0].x;
    c.minY = c.maxY = q.corners[0].y;
    bool number = true;
    for (uint32_t k = 0; k < kGUICornerCount; ++k) {
        const float x = q.corners[k].x, y = q.corners[k].y;
        corners[k] = Vector4(x, y, 0.0f, 0.0f);
        // x == x is false only for a NaN, so this stays true only while every coordinate is a
        // number.
        number = number && x == x && y == y;
        if (x < c.minX) c.minX = x;
        if (x > c.maxX) c.maxX = x;
        if (y < c.minY) c.minY = y;
        if (y > c.maxY) c.maxY = y;
    }
    c.quad.texture = q.texture;
    c.quad.u0 = q.u0;
    c.quad.v0 = q.v0;
    c.quad.u1 = q.u1;
    c.quad.v1 = q.v1;
    // Colours are copied in corner order: top-left, top-right, bottom-left, bottom-right.
    for (uint32_t k = 0; k < kGUICornerCount; ++k) c.quad.colours[k] = q.colours[k];
    // A rectangle with a coordinate that is not a number has no bounds:
    // the command is taken back. A zero-area one stays.
    if (!q.keepEmpty && (!number || !(c.minX <= c.maxX) || !(c.minY <= c.maxY))) {
        // This command and its four corners were the last ones taken, so decrementing both counts
        // frees exactly them.
        --list.commandCount;
        list.cornerCount -= 4;
    }
}

namespace {

void RectCorners(Vector4 out[4], const Vector4& p0, const Vector4& p1) {
    // p0 is the bottom-left and p1 the top-right with y upwards; p0 (0, 0) and p1 (10, 5) give
    // top-left (0, 5), top-right (10, 5), bottom-left (0, 0) and bottom-right (10, 0).
    out[kGUITopLeft] = Vector4(p0.x, p1.y, 0.0f, 0.0f);
    out[kGUITopRight] = Vector4(p1.x, p1.y, 0.0f, 0.0f);
    out[kGUIBottomLeft] = Vector4(p0.x, p0.y, 0.0f, 0.0f);
    out[kGUIBottomRight] = Vector4(p1.x, p0.y, 0.0f, 0.0f);
}

}  // namespace

// Record of a rectangle in one colour, written straight into the list
// (inline icons and panels submit many): the corners as RectCorners gives
// them, the bounds as Record's walk over them finds them.
void GUIRenderer::SubmitQuad(const Vector4& p0, const Vector4& p1, f3dColour colour, const GUIQuad* quad) {
    if (!m_list) return;
    GUIDrawList& list = *m_list;
    Vector4* corners;
    GUICommand& c = TakeQuadCommand(list, &corners);
    const float x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
    corners[kGUITopLeft] = Vector4(x0, y1, 0.0f, 0.0f);
    corners[kGUITopRight] = Vector4(x1, y1, 0.0f, 0.0f);
    corners[kGUIBottomLeft] = Vector4(x0, y0, 0.0f, 0.0f);
    corners[kGUIBottomRight] = Vector4(x1, y0, 0.0f, 0.0f);
    // The walk starts at the top-left corner and takes a later corner
    // only when strictly beyond.
    c.minX = x1 < x0 ? x1 : x0;
    c.maxX = x1 > x0 ? x1 : x0;
    c.minY = y0 < y1 ? y0 : y1;
    c.maxY = y0 > y1 ? y0 : y1;
    c.quad.texture = DeviceTexture(quad);
    // Without a quad all four UVs are 0, unlike the other Submit calls, which use (0, 0)-(1, 1).
    c.quad.u0 = quad ? quad->uv0.x : 0.0f;
    c.quad.v0 = quad ? quad->uv0.y : 0.0f;
    c.quad.u1 = quad ? quad->uv1.x : 0.0f;
    c.quad.v1 = quad ? quad->uv1.y : 0.0f;
    for (f3dColour& k : c.quad.colours) k = colour;
    // A rectangle with a coordinate that is not a number is taken back.
    if (x0 != x0 || y0 != y0 || x1 != x1 || y1 != y1 || !(c.minX <= c.maxX) || !(c.minY <= c.maxY)) {
        --list.commandCount;
        list.cornerCount -= 4;
    }
}

void GUIRenderer::SubmitColouredQuad(const Vector4& p0, const Vector4& p1, const GUIQuad* quad,
                                     const f3dColour* topLeft, const f3dColour* topRight,
                                     const f3dColour* bottomLeft, const f3dColour* bottomRight) {
    // Value-initialising q clears keepEmpty, so a rectangle with a NaN coordinate is taken back.
    Quad q{};
    RectCorners(q.corners, p0, p1);
    q.u0 = quad ? quad->uv0.x : 0.0f;
    q.v0 = quad ? quad->uv0.y : 0.0f;
    q.u1 = quad ? quad->uv1.x : 1.0f;
    q.v1 = quad ? quad->uv1.y : 1.0f;
    q.texture = DeviceTexture(quad);
    const f3dColour white = GUIColourTable[kGUIColourWhite];
    if (!topLeft) {
        for (f3dColour& c : q.colours) c = white;
    } else if (!topRight && !bottomLeft && !bottomRight) {
        // Only the top-left colour given: all four corners use it.
        for (f3dColour& c : q.colours) c = *topLeft;
    } else {
        const f3dColour* given[kGUICornerCount] = {topLeft, topRight, bottomLeft, bottomRight};
        // Example: top-left and bottom-right given gives top-left, white, white, bottom-right.
        for (uint32_t k = 0; k < kGUICornerCount; ++k) q.colours[k] = given[k] ? *given[k] : white;
    }
    Record(q);
}

void GUIRenderer::SubmitCornerQuad(const Vector4 corners[4], const GUIQuad* quad, const f3dColour colours[4]) {
    Quad q{};
    for (uint32_t k = 0; k < kGUICornerCount; ++k) q.corners[k] = corners[k];
    q.u0 = quad ? quad->uv0.x : 0.0f;
    q.v0 = quad ? quad->uv0.y : 0.0f;
    q.u1 = quad ? quad->uv1.x : 1.0f;
    q.v1 = quad ? quad->uv1.y : 1.0f;
    q.texture = DeviceTexture(quad);
    for (uint32_t k = 0; k < kGUICornerCount; ++k) q.colours[k] = colours[k];
    // Free corners may cross or coincide, so this command is kept even when its bounds are not
    // numbers.
    q.keepEmpty = true;
    Record(q);
}

void GUIRenderer::SubmitCornerQuad(const Vector4 corners[4], const GUIQuad* quad, f3dColour colour) {
    // The single colour is spread to all four corners before the four-colour form records it.
    const f3dColour colours[kGUICornerCount] = {colour, colour, colour, colour};
    SubmitCornerQuad(corners, quad, colours);
}

void GUIRenderer::SubmitTextureQuad(const Vector4& p0, const Vector4& p1, f3dTexture* texture) {
    Quad q{};
    RectCorners(q.corners, p0, p1);
    // u0 and v0 are already 0 from value-initialisation, so the UVs cover (0, 0)-(1, 1).
    q.u1 = q.v1 = 1.0f;
    // A texture is turned into its object-table handle only when a device exists; otherwise the
    // default texture's handle is used.
    q.texture = texture && m_device ? m_device->GetObjectTable().GetHandle(texture, kf3dObjectTexture)
                                    : DeviceTexture(nullptr);
    for (f3dColour& c : q.colours) c = GUIColourTable[kGUIColourWhite];
    Record(q);
}
