// A benchmark's scratch folder: made under the system's temporary folder
// ($TMPDIR, else /tmp), never in the working folder, and removed with the
// files in it when the object goes. A program that ends without running its
// destructors (an abort, a crash, a quit signal) removes every scratch
// folder still open from a signal handler first, so no run leaves one
// behind. Files lie directly in the folder.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace benchsupport {

class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
        if (pattern.size() >= kPathBytes || !mkdtemp(pattern.data())) return;
        m_path = pattern;
        Register(m_path.c_str());
    }
    ~ScratchFolder() {
        if (m_path.empty()) return;
        Unregister(m_path.c_str());
        RemoveFolder(m_path.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool IsOk() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    static constexpr size_t kPathBytes = 512;
    static constexpr int kSlots = 8;
    struct Slots {
        char path[kSlots][kPathBytes];
    };
    static Slots& Open() {
        static Slots slots{};
        return slots;
    }

    static void RemoveFolder(const char* path) {
        if (DIR* d = opendir(path)) {
            char file[kPathBytes * 2];
            while (dirent* e = readdir(d)) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
                size_t n = strlen(path);
                if (n + 1 + strlen(e->d_name) >= sizeof file) continue;
                memcpy(file, path, n);
                file[n] = '/';
                strcpy(file + n + 1, e->d_name);
                unlink(file);
            }
            closedir(d);
        }
        rmdir(path);
    }
    static void OnFatalSignal(int sig) {
        for (char* p : Open().path)
            if (p[0]) RemoveFolder(p);
        signal(sig, SIG_DFL);
        raise(sig);
    }
    static void Register(const char* path) {
        static bool handlers = [] {
            for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGTERM}) signal(sig, OnFatalSignal);
            return true;
        }();
        (void)handlers;
        for (char* p : Open().path)
            if (!p[0]) {
                strncpy(p, path, kPathBytes - 1);
                return;
            }
    }
    static void Unregister(const char* path) {
        for (char* p : Open().path)
            if (strcmp(p, path) == 0) p[0] = 0;
    }

    std::string m_path;
};

}  // namespace benchsupport
