// The GUI's frames, viewport and matrices for the cell of the GUI split
// selection, computed from the display information (or its defaults when
// there is none). The GUI renderer loads the view and projection at the
// start of every GUI pass.
#pragma once
#include "core/math/Matrix44.h"
#include "gui/display/ScreenRect.h"

// The GUI frame with its x range scaled by rows / columns of the cell.
ScreenRect* GetGuiCellFrame(ScreenRect* out);
// The cell's frame spanning y 0 to 1, grown by the overscan margins on the
// sides that touch the edge of the screen.
ScreenRect* GetGuiScreenFrame(ScreenRect* out);
// The cell's rectangle in back-buffer pixels; row 0 starts at pixel row 0.
ScreenRect* GetViewportPixelRect(ScreenRect* out);
// Either pointer may be null.
void GetGuiViewProjection(Matrix44* view, Matrix44* projection);
