/*
 * Maps a split mode, player count and player index to a packed grid cell, and from that cell to
 * the player's screen extent. It also holds the GUI's split selection and the wide flag that turns
 * mode 7 into mode 6 or mode 5.
 */
#include "gui/display/SplitScreen.h"

#include <algorithm>

#include "gui/display/DisplayInfo.h"

namespace {

GuiSplitSelection g_guiSplit;
uint8_t g_wideSplit = 0;

}  // namespace

SplitScreenCell SplitScreenCell::Make(uint32_t row, uint32_t column, uint32_t rows, uint32_t columns) {
    SplitScreenCell cell;
    // One byte each, lowest first: row, column, rows, columns. Values above 255 lose their high
    // bits.
    cell.value = (row & 0xFFu) | ((column & 0xFFu) << 8) | ((rows & 0xFFu) << 16) | ((columns & 0xFFu) << 24);
    return cell;
}

SplitScreenCell GetSplitScreenCell(int32_t splitMode, uint32_t n, uint32_t i) {
    if (splitMode == 7) splitMode = g_wideSplit ? 6 : 5;
    const uint32_t upToTwo = std::min(n, 2u);
    const uint32_t odd = i & 1u;
    // Modes 3 and 5 put the last player (and player 2) on row 0, the others on row 1.
    const uint32_t lowerRow = (i != n - 1 && i != 2) ? 1u : 0u;
    switch (splitMode) {
        case 1: return SplitScreenCell::Make(n - i - 1, 0, n, 1);
        case 2: return SplitScreenCell::Make(0, i, 1, n);
        // Example with 3 players: players 0 and 1 share row 1, in columns 0 and 1 of 2, and player
        // 2 has row 0 alone in 1 column.
        case 3:
            return SplitScreenCell::Make(lowerRow, (odd && n != 2) ? 1u : 0u, upToTwo,
                                         (n == 4 || (n == 3 && i < 2)) ? 2u : 1u);
        // For 3 players, players 0 and 2 split column 0, taking rows 1 and 0 of 2, and player 1
        // has column 1 alone.
        case 4:
            return SplitScreenCell::Make(i + 2 < n ? 1u : 0u, odd, (n == 4 || (n == 3 && i != 1)) ? 2u : 1u,
                                         upToTwo);
        case 5: {
            const uint32_t column = i == 1 ? (n > 2 ? 1u : 0u) : i == 3 ? 1u : 0u;
            return SplitScreenCell::Make(lowerRow, column, upToTwo, (n + 1) / 2);
        }
        case 6: return SplitScreenCell::Make((i < 2 && n > 2) ? 1u : 0u, odd, (n + 1) / 2, upToTwo);
        default: return SplitScreenCell();
    }
}

ScreenRect* GetScreenExtent(ScreenRect* out, int32_t splitMode, uint32_t playerCount, uint32_t playerIndex) {
    const SplitScreenCell cell = GetSplitScreenCell(splitMode, playerCount, playerIndex);
    // The width is rows × aspect / columns and the height is 1; at 4:3 with 1 row and 2 columns, x
    // runs ±0.3333.
    const float w = static_cast<float>(cell.Rows()) * GetDisplayInfoOrDefaults().aspect /
                    static_cast<float>(cell.Columns());
    out->min = Vector4(-w / 2.0f, 0.0f, 0.0f, 0.0f);
    out->max = Vector4(w / 2.0f, 1.0f, 0.0f, 0.0f);
    return out;
}

const GuiSplitSelection& GetGuiSplitSelection() { return g_guiSplit; }

SplitScreenCell GetGuiSplitCell() {
    return GetSplitScreenCell(g_guiSplit.splitMode, g_guiSplit.playerCount, g_guiSplit.playerIndex);
}

bool GetWideSplitFlag() { return g_wideSplit != 0; }

void SetGuiSplitSelectionForTest(const GuiSplitSelection& selection) { g_guiSplit = selection; }
void SetWideSplitFlagForTest(bool wide) { g_wideSplit = wide ? 1 : 0; }
