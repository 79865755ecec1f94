// Writing a tool's output file whole or not at all: every byte written and
// the file closed without error, else a regular file that was started is
// removed (a device such as /dev/full is left alone) and the reason given.
#pragma once
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace toolio {

inline bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int cause = 0;
    if (size != 0 && std::fwrite(data, 1, size, f) != size) cause = errno;
    if (std::fflush(f) != 0 && cause == 0) cause = errno;
    if (std::fclose(f) != 0 && cause == 0) cause = errno;
    if (cause == 0) return true;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
    error = "cannot write " + path + ": " + std::strerror(cause);
    return false;
}

}  // namespace toolio
