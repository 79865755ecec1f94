// The division of the screen between up to four players: the grid cell of
// one player's view for a split mode, and the camera-space extent of that
// cell. The GUI split selection is the (mode, count, index) the GUI frames
// are computed for; the game keeps it at the whole screen.
#pragma once
#include <cstdint>

#include "gui/display/ScreenRect.h"

// A packed grid cell: row in byte 0, column in byte 1, the grid's row count
// in byte 2 and its column count in byte 3.
struct SplitScreenCell {
    static constexpr uint32_t kWholeScreen = 0x01010000u;

    uint32_t value = kWholeScreen;

    uint32_t Row() const { return value & 0xFFu; }
    uint32_t Column() const { return (value >> 8) & 0xFFu; }
    uint32_t Rows() const { return (value >> 16) & 0xFFu; }
    uint32_t Columns() const { return value >> 24; }
    // Each part is taken modulo 256.
    static SplitScreenCell Make(uint32_t row, uint32_t column, uint32_t rows, uint32_t columns);
};

struct GuiSplitSelection {
    int32_t  splitMode = 0;
    uint32_t playerCount = 1;
    uint32_t playerIndex = 0;
};

// The cell of player playerIndex (0-based) of playerCount in the split mode
// (1 to 7; any other mode gives the whole screen).
SplitScreenCell GetSplitScreenCell(int32_t splitMode, uint32_t playerCount, uint32_t playerIndex);
// One unit high and as wide as the cell's own aspect ratio, centred on x = 0.
ScreenRect* GetScreenExtent(ScreenRect* out, int32_t splitMode, uint32_t playerCount, uint32_t playerIndex);

// The GUI split selection and the cell it gives; nothing in the game changes
// the selection (mode 0, one player, index 0).
const GuiSplitSelection& GetGuiSplitSelection();
SplitScreenCell GetGuiSplitCell();
// The wide-split flag picks mode 6 for mode 7 when set, else mode 5; nothing
// in the game sets it.
bool GetWideSplitFlag();

// For tests only.
void SetGuiSplitSelectionForTest(const GuiSplitSelection& selection);
void SetWideSplitFlagForTest(bool wide);
