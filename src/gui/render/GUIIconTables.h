// The inline-icon tables of the GUI: 62 named icons and two tables of 284
// source quads (normal and highlighted), default quads at program start
// until the GUI system fills them.
#pragma once
#include <cstdint>

#include "gui/render/GUIQuad.h"

constexpr uint32_t kGUIIconCount = 62;
constexpr uint32_t kGUIIconSourceCount = 284;

extern GUIQuad GUIIconTable[kGUIIconCount];
extern GUIQuad GUIIconSources[kGUIIconSourceCount];
extern GUIQuad GUIIconHighlightSources[kGUIIconSourceCount];
