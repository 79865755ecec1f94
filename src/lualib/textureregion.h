// The script value type "textureregion": regions are made from a texture
// name, a texel rectangle or a TextureRegion resource; missing textures
// give the GUI system's null texture. The class and its policy are
// declared with the binding layer (luabind/TextureRegionClass.h) so that
// lower libraries can take regions; the functions are defined here.
#pragma once

#include "gui/render/GUIQuad.h"
#include "luabind/TextureRegionClass.h"
