// GUIRenderer: records the immediate-mode GUI between DrawBegin and
// DrawEnd as commands of its draw list; a full list flushes itself, and the
// owner flushes after its GUI passes. Rectangles are (x0, y0)-(x1, y1) in
// GUI units, y upwards; quad corners run top-left, top-right, bottom-left,
// bottom-right.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"
#include "gui/display/ScreenRect.h"
#include "render/f3d/f3dColour.h"

class f3dDevice;
class f3dTexture;
class f3dxEffectPool;
class GUIDrawList;
class GUIFontSet;
struct GUIQuad;
struct TextureHeader;

class GUIRenderer {
public:
    // Creates the draw list (one allocation, with the vertex batch and its
    // effect) and an identity transform.
    GUIRenderer(f3dDevice* device, f3dxEffectPool* pool, GUIFontSet* fonts, const TextureHeader* defaultTexture,
                const TextureHeader* secondTexture);
    ~GUIRenderer();
    GUIRenderer(const GUIRenderer&) = delete;
    GUIRenderer& operator=(const GUIRenderer&) = delete;

    // The frames and the view and projection of the GUI for this pass.
    void DrawBegin();
    // Clears the drawing flag; nothing is flushed.
    void DrawEnd();
    void SetFont(const void* fontData);
    void Flush();

    // A quad of one colour showing the quad's region (its texture, or the
    // default texture), or the default texture with all UVs 0 without one.
    void SubmitQuad(const Vector4& p0, const Vector4& p1, f3dColour colour, const GUIQuad* quad);
    // Corner colours: white without any, the top-left one for all four
    // when only it is given, else one a corner (white where missing).
    // Without a quad the UVs run (0, 0)-(1, 1) over the default texture.
    void SubmitColouredQuad(const Vector4& p0, const Vector4& p1, const GUIQuad* quad, const f3dColour* topLeft,
                            const f3dColour* topRight = nullptr, const f3dColour* bottomLeft = nullptr,
                            const f3dColour* bottomRight = nullptr);
    // Free corners (top-left, top-right, bottom-left, bottom-right) with one
    // colour or four.
    void SubmitCornerQuad(const Vector4 corners[4], const GUIQuad* quad, f3dColour colour);
    void SubmitCornerQuad(const Vector4 corners[4], const GUIQuad* quad, const f3dColour colours[4]);
    // A white quad showing the device texture (the default texture's when null).
    void SubmitTextureQuad(const Vector4& p0, const Vector4& p1, f3dTexture* texture);

    bool IsDrawing() const { return m_drawing != 0; }
    GUIDrawList& GetDrawList() { return *m_list; }
    // Null when the list could not be made.
    GUIDrawList* GetDrawListOrNull() { return m_list; }
    f3dDevice* GetDevice() const { return m_device; }
    // The object transform of the GUI, taken into the draw list at DrawBegin.
    void SetTransform(const Matrix44& transform) { m_transform = transform; }
    const Matrix44& GetTransform() const { return m_transform; }
    const ScreenRect& GetCellFrame() const { return m_cellFrame; }
    const ScreenRect& GetScreenFrame() const { return m_screenFrame; }
    const void* GetFont() const { return m_font; }
    GUIFontSet* GetFontSet() const { return m_fonts; }
    // Held as given; drawing never reads it.
    const TextureHeader* GetSecondTexture() const { return m_secondTexture; }

    // The renderer of the GUI system, which the text styles draw on (set by
    // the GUI system; null while there is none).
    static GUIRenderer* GetSystemRenderer() { return s_system; }
    static void SetSystemRenderer(GUIRenderer* renderer) { s_system = renderer; }

private:
    struct Quad;
    void Record(const Quad& q);
    uint32_t DeviceTexture(const GUIQuad* quad) const;

    f3dDevice*           m_device;
    GUIFontSet*          m_fonts;
    uint8_t              m_drawing = 0;
    GUIDrawList*         m_list = nullptr;
    ScreenRect           m_cellFrame;
    ScreenRect           m_screenFrame;
    const TextureHeader* m_defaultTexture;
    const TextureHeader* m_secondTexture;
    Matrix44             m_transform = Matrix44::Identity();
    const void*          m_font = nullptr;

    static inline GUIRenderer* s_system = nullptr;
};
