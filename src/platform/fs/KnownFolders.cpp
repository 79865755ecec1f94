/*
 * Builds the save-root path from environment variables or the user database, and accepts only
 * absolute paths at each step.
 */
#include "platform/fs/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace plat {

std::string SavedGamesFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    std::string base;
    if (home && home[0] == '/') {
        base = home;
    } else {
        // getpwuid_r keeps the lookup safe on the save thread.
        char buffer[4096];
        passwd pw;
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            base = found->pw_dir;
    }
    if (base.empty()) return base;
    // One trailing slash is dropped unless the path is just "/", so a HOME of "/home/u/" gives
    // "/home/u/.local/share".
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/.local/share";
}

std::string SaveRootFolder() {
    std::string folder = SavedGamesFolder();
    if (folder.empty()) return folder;
    // XDG_DATA_HOME is returned as it is given, so it may or may not end in a slash.
    if (folder.back() != '/') folder += '/';
    return folder + "Corvane Developments";
}

}  // namespace plat
