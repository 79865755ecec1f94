/*
 * Sets up a view whose cull volume uses its own plane and corner arrays, with its own camera as
 * fallback.
 */
#include "render/fragment/fFragmentView.h"

fFragmentView::fFragmentView(fFragmentPipeline* owner, f3dxCamera* viewCamera, const char* text)
    : fRenderView(viewCamera), name(text ? text : ""), pipeline(owner) {
    if (!camera) camera = &ownCamera;
    cullVolume = f3dxFrustum{};
    cullVolume.planes = cullPlanes;
    cullVolume.corners = cullCorners;
}
