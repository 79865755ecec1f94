// The shape of a fuzz harness and what harnesses share. A harness is one
// function, FuzzHarness_<name>, that feeds one input to a loader, checks
// that everything the input made was freed and the global state it touched
// is back as it was, and returns 0. A fault it finds ends the process
// (a sanitizer report or FuzzFail), which is what libFuzzer and the replay
// program look for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#define FE_FUZZ_HARNESS(name) int FuzzHarness_##name(const uint8_t* data, size_t size)

using FuzzHarnessFunction = int (*)(const uint8_t* data, size_t size);

struct FuzzHarnessEntry {
    const char*         name;
    FuzzHarnessFunction function;
};

// Every harness, in the replay program (generated from the harness list).
extern const FuzzHarnessEntry kFuzzHarnesses[];
extern const size_t kFuzzHarnessCount;

namespace fuzz {

// Once per process: reports are answered "continue" and go nowhere, so a
// refused input neither stops the run nor floods its output.
void QuietReports();

// A scratch folder for loaders that read files, made on first use and
// removed with its content when the process ends (under TMPDIR, else
// /dev/shm when writable, else /tmp). Absolute POSIX path.
const std::string& ScratchDir();

// Starts the file system (one more reference); the first start also stops
// it when the process ends, before memory is torn down, so its I/O threads
// do not outlive the heaps they use. False when it did not start.
bool StartFileSystem();

// Writes the bytes as the whole file; false when that failed.
bool WriteFile(const std::string& path, const void* data, size_t size);

// Ends the process with the message: a harness's own check failed.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzz
