/*
 * Draws the queued 2D trail strips through one sprite effect, in the current player's 2D camera
 * space. The constructor builds the vertex declaration, loads the effect and looks up its two
 * parameters; if the effect or its parameters are missing, it holds no effect. DrawAll sets the
 * view matrix once inside one pool update, then DrawStrip copies each strip's vertices into stream
 * 0, binds the strip's texture and draws once per technique.
 */
#include "game/app/SpriteEffect.h"

#include <cstring>

#include "core/cont/fArray.h"
#include "game/app/AppEffectFile.h"
#include "gui/camera/Camera2D.h"
#include "gui/render/TrailStrip.h"
#include "gui/render/TrailStripBatch.h"
#include "gui/subgame/SubgameView.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectPool.h"

namespace {

// The current player's visible 2D area; false without a subgame view or
// a camera, or for an area of no width or height.
bool SpriteVisibleArea(ScreenRect* area) {
    const SubgameView* view = SubgameView::Get();
    if (!view) return false;
    const int32_t player = view->GetCurrentPlayerIndex();
    const Camera2D* camera = Camera2D::Get(player);
    if (!camera) return false;
    const int32_t count = view->GetPlayerCount();
    // A negative player count is passed as 0.
    camera->GetVisibleArea(area, view->GetSplitMode(), count > 0 ? uint32_t(count) : 0u, uint32_t(player), false);
    // An empty area is refused here, which keeps ViewMatrixForArea from dividing by zero.
    return area->max.x != area->min.x && area->max.y != area->min.y;
}

}  // namespace

SpriteEffect::SpriteEffect(f3dDevice* device, f3dxEffectPool* pool, f3dSurface* target)
    : m_device(device), m_target(target), m_pool(pool) {
    // Without a device, the declaration and effect stay null, and DrawAll then returns at once.
    if (!m_device) return;
    const f3dVertexElementDesc elements[3] = {{f3dFormat_R32G32f_In32, "position", 0},
                                              {f3dFormat_B8G8R8A8un_In32, "colour", 0},
                                              {f3dFormat_R32G32f_In32, "texcoord", 0}};
    // The declaration is kept even when the effect fails to load; the destructor releases it in
    // either case.
    m_declaration = m_device->GetStreamFormats().Create(elements, 3, 0, -1);
    m_effect = LoadAppEffectFile(m_pool, kEffectPath);
    if (!m_effect) return;
    m_viewMatrixParam = m_effect->FindParameter(nullptr, "c_spriteViewMatrix", true);
    m_baseParam = m_effect->FindParameter(nullptr, "t_base", true);
    // Without both parameters in their shapes the draws would go through
    // absent handles: the effect is dropped and nothing is drawn.
    if (!IsMatrixParameter(m_viewMatrixParam) || !IsObjectArrayParameter(m_baseParam)) {
        m_effect->Release();
        m_effect = nullptr;
    }
}

SpriteEffect::~SpriteEffect() {
    if (m_effect) m_effect->Release();
    if (m_declaration) m_declaration->Release();
}

// Area (0,0)-(640,480) gives cx 320 and hx 320. The translation row adds -1, so x = 0 maps to -1
// and x = 640 maps to 2 - 1 = 1; y works the same way with 240.
Matrix44 SpriteEffect::ViewMatrixForArea(const ScreenRect& area) {
    const float cx = (area.min.x + area.max.x) * 0.5f, cy = (area.min.y + area.max.y) * 0.5f;
    const float hx = (area.max.x - area.min.x) * 0.5f, hy = (area.max.y - area.min.y) * 0.5f;
    Matrix44 m = Matrix44::Identity();
    m.row[0] = Vector4(1.0f / hx, 0.0f, 0.0f, 0.0f);
    m.row[1] = Vector4(0.0f, 1.0f / hy, 0.0f, 0.0f);
    m.row[3] = Vector4(-cx / hx, -cy / hy, 0.0f, 1.0f);
    return m;
}

void SpriteEffect::DrawAll() {
    fArray<TrailStrip*>& strips = TrailStripBatch::GetStrips();
    // An empty queue returns before the camera is looked up.
    if (strips.IsEmpty() || !m_effect || !m_declaration) return;
    ScreenRect area;
    if (!SpriteVisibleArea(&area)) return;
    const Matrix44 view = ViewMatrixForArea(area);
    // Every strip is drawn inside one pool update, under the view matrix set once just below.
    m_pool->BeginUpdate();
    m_effect->SetMatrix(m_viewMatrixParam, &view.row[0].x);
    for (TrailStrip* strip : strips)
        if (strip) DrawStrip(*strip);
    m_pool->EndUpdate();
}

void SpriteEffect::DrawStrip(const TrailStrip& strip) {
    const uint32_t count = strip.vertices.Count();
    // A strip needs at least one whole triangle. Any one or two vertices left over after count / 3
    // are copied but never drawn.
    if (count < 3) return;
    void* space = m_device->LockStreamVertices(0, m_declaration, count);
    if (!space) return;
    // The vertices are copied byte for byte, so TrailVertex2D must keep the declaration's
    // position, colour and texcoord layout.
    std::memcpy(space, strip.vertices.Data(), count * sizeof(TrailVertex2D));
    m_device->UnlockStream(0);
    m_effect->SetObjects(m_baseParam, &strip.texture, 1);
    const uint32_t techniques = m_effect->GetDefinition()->techniqueCount;
    for (uint32_t t = 0; t < techniques; ++t) {
        // The pool is pointed at this effect and technique before Commit. A Commit that fails
        // skips only that technique's draw.
        m_pool->currentEffect = m_effect;
        m_pool->currentTechnique = t;
        if (m_effect->Commit()) m_device->Draw(kf3dPrimitiveTriangleList, count / 3, 0);
    }
}
