// SpriteEffect: the application's one batch of screen-aligned sprites,
// drawn in the GUI pass: the queued 2D trail strips (TrailStripBatch), in
// queue order, through the sprite effect with the current player's 2D
// camera mapping its visible area onto the clip range. A missing or refused
// effect file leaves it drawing nothing.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "gui/display/ScreenRect.h"

class f3dDevice;
class f3dSurface;
class f3dVertexStreamFormat;
class f3dxEffect;
class f3dxEffectPool;
class TrailStrip;
struct f3dxParameter;

class SpriteEffect {
public:
    static constexpr const char* kEffectPath = "effects\\binaries\\win32\\bv2_sprite.fxb";

    // Makes the vertex declaration (position R32G32f, colour B8G8R8A8un,
    // texcoord R32G32f: 20 bytes) and loads the effect file, finding
    // "c_spriteViewMatrix" and "t_base".
    SpriteEffect(f3dDevice* device, f3dxEffectPool* pool, f3dSurface* target);
    ~SpriteEffect();
    SpriteEffect(const SpriteEffect&) = delete;
    SpriteEffect& operator=(const SpriteEffect&) = delete;

    // Nothing while the queue is empty or without a current player camera;
    // otherwise every strip with vertices, vertex count / 3 triangles in
    // every pass of the effect.
    void DrawAll();
    // The matrix that maps the area's corners onto -1 and 1.
    static Matrix44 ViewMatrixForArea(const ScreenRect& area);

    bool HasEffect() const { return m_effect != nullptr; }

private:
    void DrawStrip(const TrailStrip& strip);

    f3dDevice*             m_device;
    [[maybe_unused]] f3dSurface* m_target;  // held as given; drawing goes to the bound target
    f3dxEffectPool*        m_pool;
    f3dxEffect*            m_effect = nullptr;
    f3dVertexStreamFormat* m_declaration = nullptr;
    const f3dxParameter*   m_viewMatrixParam = nullptr;
    const f3dxParameter*   m_baseParam = nullptr;
};
