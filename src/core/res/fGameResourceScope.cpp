/*
 * Keeps one global hook; the game's resource scope is whatever that hook answers when asked.
 */
#include "core/res/fGameResourceScope.h"

namespace {
fGameResourceScopeHook g_hook = nullptr;
}

fGameResourceScopeHook SetGameResourceScopeHook(fGameResourceScopeHook hook) {
    fGameResourceScopeHook previous = g_hook;
    g_hook = hook;
    return previous;
}

fResScopeSet* GetGameResourceScope() { return g_hook ? g_hook() : nullptr; }
