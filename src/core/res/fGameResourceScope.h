// The game's main resource scope, reached through a hook: null until the
// game installs it (its overlay set creates the scope set at start-up).
// Every typed reference of the game is constructed with it.
#pragma once

class fResScopeSet;

using fGameResourceScopeHook = fResScopeSet* (*)();

// Installs the hook (null removes it); answers the previous one.
fGameResourceScopeHook SetGameResourceScopeHook(fGameResourceScopeHook hook);
// What the installed hook answers; null without one.
fResScopeSet* GetGameResourceScope();
