#include "game/subgame/SubgameServices.h"

namespace {
SubgameServices g_nullServices;
SubgameServices* g_services = nullptr;
}  // namespace

SubgameServices& SubgameServices::Get() { return g_services ? *g_services : g_nullServices; }

void SubgameServices::Install(SubgameServices* services) { g_services = services; }
