// The window layer's small platform services: settings values, the
// processor's SIMD level, and opening an address or file on the desktop.
#include "core/win/fWin32Utils.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <cpuid.h>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kSettingsKey = "software\\corvane\\OMBR4-ID-System";

// Starts xdg-open with the argument as its one argument, detached (the
// intermediate child exits at once, so nothing is left to reap).
void DesktopLauncher(const char* argument) {
    if (!platform::HasInteractiveDesktop()) return;
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        if (fork() == 0) {
            char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(argument), nullptr};
            execvp("xdg-open", argv);
        }
        _exit(0);
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

ShellLauncher g_launcher = nullptr;

}  // namespace

bool RegistryReadDword(const char* valueName, uint32_t* outValue) {
    return platform::registry::ReadDword(kSettingsKey, valueName, outValue);
}

int32_t RegistryWriteDword(const char* valueName, uint32_t value) {
    return platform::registry::WriteDword(kSettingsKey, valueName, value);
}

int32_t GetCpuSimdLevel() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    if (ecx & bit_SSE3) return 3;
    if (edx & bit_SSE2) return 2;
    if (edx & bit_SSE) return 1;
    return 0;
}

bool IsShellStartArgumentAllowed(const char* argument) {
    if (!argument || !*argument || argument[0] == '-') return false;
    for (const char* p = argument; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
    if (strncasecmp(argument, "http://", 7) == 0) return argument[7] != '\0';
    if (strncasecmp(argument, "https://", 8) == 0) return argument[8] != '\0';
    struct stat st;
    return stat(argument, &st) == 0 && S_ISREG(st.st_mode);
}

void ShellStartCommand(const char* argument) {
    if (!IsShellStartArgumentAllowed(argument)) return;
    (g_launcher ? g_launcher : DesktopLauncher)(argument);
}

ShellLauncher SetShellLauncher(ShellLauncher launcher) {
    ShellLauncher old = g_launcher;
    g_launcher = launcher;
    return old;
}
