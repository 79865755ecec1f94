// Kit path to system path: separators, drive roots and the case fallback.
#include "platform/fs/PosixFs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <cstring>

namespace plat {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c; }

bool EqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

bool NameExists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Finds the entry of dir whose name equals name[0..len) without regard to
// ASCII case. Of several such entries the byte-wise smallest wins, so the
// choice does not depend on the directory's order.
bool FindNoCase(const std::string& dir, const char* name, size_t len, std::string& found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        if (strlen(e->d_name) != len || !EqualNoCase(e->d_name, name, len)) continue;
        if (!any || strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

// Rewrites path component by component: a component that exists as written
// stays; otherwise a case-insensitive match replaces it; the first component
// with no match at all ends the walk, leaving the rest as written (so a file
// about to be created keeps its own name inside its fixed-up folder).
void MatchCase(std::string& path) {
    size_t i = 0;
    while (i < path.size() && path[i] == '/') ++i;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        size_t len = j - i;
        bool dots = (len == 1 && path[i] == '.') || (len == 2 && path[i] == '.' && path[i + 1] == '.');
        if (!dots && !NameExists(path.substr(0, j))) {
            std::string found;
            if (!FindNoCase(path.substr(0, i), path.c_str() + i, len, found)) return;
            path.replace(i, len, found);
            j = i + found.size();
        }
        i = j;
        while (i < path.size() && path[i] == '/') ++i;
    }
}

}  // namespace

std::string NativePath(const char* path) {
    if (!path) return std::string();
    // "X:\..." and "X:/...": the drive stands for the POSIX root.
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        path += 2;
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (!p.empty() && !NameExists(p)) MatchCase(p);
    return p;
}

}  // namespace plat
