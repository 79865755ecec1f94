/*
 * Storage for the three icon tables, every entry starting as a default GUIQuad.
 */
#include "gui/render/GUIIconTables.h"

GUIQuad GUIIconTable[kGUIIconCount];
GUIQuad GUIIconSources[kGUIIconSourceCount];
GUIQuad GUIIconHighlightSources[kGUIIconSourceCount];
