// The program-wide colours of the 2D drawing code: the GUI colour table
// that scripts address by colour index, and the highlight colour of
// [[highlight]] text. Both are set up before main runs; the GUI system
// overwrites entries 1, 2 and 38 and the highlight colour when it starts.
#pragma once
#include <cstdint>

#include "render/f3d/f3dColour.h"

constexpr uint32_t kGUIColourCount = 42;
constexpr int32_t kGUIColourWhite = 34;  // the default white of the GUI quads

extern f3dColour GUIColourTable[kGUIColourCount];
extern f3dColour GUIHighlightColour;

// The table entry of an index; an index outside the table yields white.
f3dColour GetGUIColour(int32_t index);
