// The 62 inline icons by name, and where each takes its picture from: a
// texture region "Controls_Button_<button>", a whole texture of a fixed
// size, or a texel rectangle of a texture. The sources are loaded into
// GUIIconSources (PrepareIconSources) and copied into GUIIconTable
// (FillIcons); both tables are program-wide.
#pragma once
#include <cstdint>

#include "core/str/fTextUtil.h"

// The icon's name; null outside 0..61.
const char* GetGUIIconName(uint32_t icon);
// The icon of a name given as length UTF-16 units, letter case ignored;
// -1 when no icon has that name.
int32_t FindGUIIcon(const fWChar* name, uint32_t length);
int32_t FindGUIIcon(const char* name);

// Loads every icon source from the game resource scope: a region that is
// not loaded leaves its source as it was; a texture that is not loaded
// gives a source without texture of the listed size.
void PrepareGUIIconSources();
// The sources keep handles on what their textures came from: when that
// unloads, the sources and icons taken from it lose their texture and draw
// untextured. Releasing the handles leaves the tables as they are.
void ReleaseGUIIconWatches();
// Copies each icon's source (UVs, texture, size) into the icon table; icons
// without a source are left as they are.
void FillGUIIcons();
