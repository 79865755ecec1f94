/*
 * Shared helpers for the fuzz harnesses: silencing engine reports, a per-process scratch folder,
 * starting the file system, writing input files and failing a check. The setup functions keep a
 * static flag or the scratch path, so repeated calls do nothing and each exit hook is registered
 * once. The scratch path is shared state between ScratchDir and the exit hook that removes it.
 */
#include "FuzzHarness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"

namespace fuzz {

namespace {

struct QuietListener : fReportListener {
    void OnReport(fReportRecord& record) override { record.result = kReportResultContinue; }
};

void DropOutput(const char*) {}

// Empty until ScratchDir makes the folder, so RemoveScratch deletes nothing if no folder was ever
// made.
std::string g_scratch;

void RemoveScratch() {
    std::error_code ec;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

}  // namespace

void QuietReports() {
    static bool done = false;
    if (done) return;
    done = true;
    SetDebugOutputHandler(DropOutput);
    // The default channel is made by the first report.
    ReportMessage(kReportTrace, nullptr, "fuzz harness start", "fuzz", 0, __FILE__, __LINE__, "QuietReports");
    static QuietListener listener;
    listener.Attach(GetDefaultReportChannel());
}

const std::string& ScratchDir() {
    if (g_scratch.empty()) {
        // Harnesses write their input as a file for every run: in memory
        // (/dev/shm) that costs a fraction of a disk's time.
        const char* base = std::getenv("TMPDIR");
        // An unset or relative TMPDIR falls back: TMPDIR="tmp" gives /dev/shm when that is
        // writable and searchable, else /tmp.
        if (!base || base[0] != '/') base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/fe_fuzz_XXXXXX";
        if (!mkdtemp(pattern.data())) Fail("cannot make a scratch folder");
        g_scratch = pattern;
        std::atexit(RemoveScratch);
    }
    return g_scratch;
}

bool StartFileSystem() {
    static bool registered = false;
    if (!fFileSystem::Init()) return false;
    if (!registered) {
        registered = true;
        std::atexit([] { fFileSystem::Shutdown(); });
    }
    return true;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // A zero size skips fwrite, so data may then be null and the file is left empty.
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    return std::fclose(f) == 0 && ok;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz harness check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
