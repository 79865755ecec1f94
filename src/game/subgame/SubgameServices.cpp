#include "game/subgame/SubgameServices.h"

namespace {
SubgameServices g_nullServices;
SubgameServices* g_services = nullptr;
const SubgameDeviceRecord g_defaultDevice;
}  // namespace

SubgameServices& SubgameServices::Get() { return g_services ? *g_services : g_nullServices; }

void SubgameServices::Install(SubgameServices* services) { g_services = services; }

const SubgameDeviceRecord* SubgameServices::GetPlayerDevice(uint32_t) { return &g_defaultDevice; }
