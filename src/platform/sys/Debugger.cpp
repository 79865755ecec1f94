/*
 * Reads the TracerPid field of /proc/self/status, where a non-zero pid means a tracer is attached;
 * an unreadable file or a missing field counts as not attached.
 */
#include "platform/sys/Debugger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {

bool IsDebuggerAttached() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}

}  // namespace plat
