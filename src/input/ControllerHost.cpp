/*
 * Keeps the installed host pointer and answers with a static default host while it is null.
 */
#include "input/ControllerHost.h"

namespace {
ControllerHost g_defaultHost;
ControllerHost* g_host = nullptr;
}  // namespace

ControllerHost& ControllerHost::Get() { return g_host ? *g_host : g_defaultHost; }

void ControllerHost::Install(ControllerHost* host) { g_host = host; }
