// Module start-up counted by the application code: one counter per module,
// shared by every caller in the application. The first start-up runs the
// module's initialiser and the matching last shutdown its shutdown; a
// shutdown whose start-up never ran drives the counter below zero and runs
// nothing (and a later start-up then only counts back up).
#pragma once
#include <cstdint>

struct fModuleRef {
    int32_t count = 0;
    bool    initialising = false;  // set while the initialiser runs
};

template <typename Init>
void ModuleStartup(fModuleRef& ref, Init init) {
    ++ref.count;
    ref.initialising = true;
    if (ref.count == 1) init();
    ref.initialising = false;
}

template <typename Shutdown>
void ModuleShutdown(fModuleRef& ref, Shutdown shutdown) {
    if (--ref.count == 0) shutdown();
}
