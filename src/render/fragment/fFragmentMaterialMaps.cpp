/*
 * Get returns the installed maps, or a static null instance whose lookups find nothing.
 */
#include "render/fragment/fFragmentMaterialMaps.h"

namespace {
fFragmentMaterialMaps g_nullMaps;
fFragmentMaterialMaps* g_maps = nullptr;
}  // namespace

fFragmentMaterialMaps& fFragmentMaterialMaps::Get() { return g_maps ? *g_maps : g_nullMaps; }
void fFragmentMaterialMaps::Install(fFragmentMaterialMaps* maps) { g_maps = maps; }
