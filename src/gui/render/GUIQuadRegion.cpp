// The texture-region form of GUIQuad, apart from the plain quad maths so
// that only its users bring in the resource lookups.
#include "gui/render/GUIQuad.h"
#include "gui/res/TextureRegionRecord.h"

bool GUIQuad::FromTextureRegion(GUIQuad& dest, const char* name) {
    TextureRegionRecord r;
    if (!ReadTextureRegion(name, &r)) return false;
    dest = FromTextureRect(r.x0, r.y0, r.x1, r.y1, r.texture.Get(), r.widthOverride, r.heightOverride);
    return true;
}
