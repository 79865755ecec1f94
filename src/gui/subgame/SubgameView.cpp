/*
 * Keeps the one installed SubgameView in a file-local pointer, which Get returns and Install
 * replaces without taking ownership. Through that view it resolves the running player's controller
 * record.
 */
#include "gui/subgame/SubgameView.h"

namespace {
SubgameView* g_view = nullptr;
}  // namespace

SubgameView* SubgameView::Get() { return g_view; }

void SubgameView::Install(SubgameView* view) { g_view = view; }

ControllerDeviceState* SubgameView::GetRunningPlayerRecord() {
    if (!g_view) return nullptr;
    const int32_t context = g_view->GetRunningContext();
    // Only contexts 1 to 4 name players, so the server (0) and machine-local contexts (5 to 8)
    // give null. The context number itself is passed as the player number.
    if (context < kFirstPlayerContext || context > kLastPlayerContext) return nullptr;
    return g_view->GetPlayerRecord(context);
}
