/*
 * Derives the GUI's frames, pixel viewport and matrices for the current GUI split cell, using the
 * display record or its defaults. The view and projection combine the cell frame with the screen
 * frame.
 */
#include "gui/display/GuiLayout.h"

#include "gui/display/DisplayInfo.h"
#include "gui/display/SplitScreen.h"

namespace {

constexpr float kGuiNear = 0.01f;
constexpr float kGuiFar = 1.0f;

}  // namespace

ScreenRect* GetGuiCellFrame(ScreenRect* out) {
    const SplitScreenCell cell = GetGuiSplitCell();
    GetDisplayInfoOrDefaults().GetGuiFrame(out);
    // Example: centred mode at 4:3 in a cell of 1 row and 2 columns scales x from ±0.6667 to
    // ±0.3333.
    const float scale = static_cast<float>(cell.Rows()) / static_cast<float>(cell.Columns());
    out->min.x *= scale;
    out->max.x *= scale;
    return out;
}

ScreenRect* GetGuiScreenFrame(ScreenRect* out) {
    const DisplayInfo& info = GetDisplayInfoOrDefaults();
    const SplitScreenCell cell = GetGuiSplitCell();
    ScreenRect frame, safe;
    info.GetGuiFrame(&frame);
    info.GetGuiSafeFrame(&safe);
    const float rows = static_cast<float>(cell.Rows());
    const float columns = static_cast<float>(cell.Columns());
    out->min = Vector4(rows * frame.min.x / columns, 0.0f, 0.0f, 0.0f);
    out->max = Vector4(rows * frame.max.x / columns, 1.0f, 0.0f, 0.0f);
    // The margins are the safe frame's overhang beyond the frame, scaled by rows. They are added
    // only on the cell's outer edges, so inner split edges stay flush.
    const float dx = rows * (safe.max.x - frame.max.x);
    const float dy = rows * (safe.max.y - frame.max.y);
    if (cell.Row() == cell.Rows() - 1) out->max.y += dy;
    if (cell.Row() == 0) out->min.y -= dy;
    if (cell.Column() == 0) out->min.x -= dx;
    if (cell.Column() == cell.Columns() - 1) out->max.x += dx;
    return out;
}

ScreenRect* GetViewportPixelRect(ScreenRect* out) {
    const DisplayInfo& info = GetDisplayInfoOrDefaults();
    const SplitScreenCell cell = GetGuiSplitCell();
    // The offset is 0 for the defaults. After a back-buffer read the pixel sizes are the truncated
    // float sizes, so the offset is at most half a pixel. Example: 640 × 480 in row 1 of 2 rows
    // gives min (0, 240) and max (640, 480).
    const float offX = (static_cast<float>(info.pixelWidth) - info.width) / 2.0f;
    const float offY = (static_cast<float>(info.pixelHeight) - info.height) / 2.0f;
    const float cellW = info.width / static_cast<float>(cell.Columns());
    const float cellH = info.height / static_cast<float>(cell.Rows());
    out->min = Vector4(offX + static_cast<float>(cell.Column()) * cellW,
                       offY + static_cast<float>(cell.Row()) * cellH, 0.0f, 0.0f);
    out->max = Vector4(out->min.x + cellW, out->min.y + cellH, 0.0f, 0.0f);
    return out;
}

void GetGuiViewProjection(Matrix44* view, Matrix44* projection) {
    ScreenRect screen, cell;
    GetGuiScreenFrame(&screen);
    GetGuiCellFrame(&cell);
    if (view) {
        *view = Matrix44::Identity();
        // The view shifts x by the cell's centre minus the screen's centre, and y by the cell's
        // minimum y minus the screen's centre.
        view->row[3].x = ((cell.min.x + cell.max.x) - (screen.min.x + screen.max.x)) / 2.0f;
        view->row[3].y = cell.min.y - (screen.min.y + screen.max.y) / 2.0f;
        view->row[3].z = 0.0f;
    }
    if (projection)
        DisplayInfo::BuildOrthoProjection(projection, screen.max.x - screen.min.x, screen.max.y - screen.min.y,
                                          kGuiNear, kGuiFar);
}
