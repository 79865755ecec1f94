#include "game/app/GameServices.h"

#include "gui/display/DisplayInfo.h"
#include "gui/text/LocalisedText.h"

namespace {

GameServices g_gameServices;

void ReadNarrow(const TextEntry* entry, uint32_t available, void* out) {
    fString::ReadPacked(entry, available, *static_cast<fString*>(out));
}

}  // namespace

void GameServices::Install() {
    GameFlowServices::Install(&g_gameServices);
    SubgameServices::Install(&g_gameServices);
}

void GameServices::Uninstall() {
    GameFlowServices::Install(nullptr);
    SubgameServices::Install(nullptr);
}

void GameServices::InitDisplayInfo(uint32_t, uint32_t) { DisplayInfo::Create(); }

void GameServices::DestroyDisplayInfo() { DisplayInfo::Destroy(); }

fString GameServices::ReadText(const char* name) {
    fString text;
    ReadTextEntry(name, &ReadNarrow, &text);
    return text;
}
