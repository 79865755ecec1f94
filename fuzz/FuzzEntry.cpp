// The libFuzzer program of every harness. Each harness is reached through a
// link named fuzz_<harness> to this one program (the build makes them), so
// the engine is linked once for all harnesses; the program picks its harness
// by the name it was started under, or by FE_FUZZ_HARNESS when set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzHarness.h"

namespace {

FuzzHarnessFunction gHarness = nullptr;

const char* HarnessNameOf(const char* program) {
    const char* env = std::getenv("FE_FUZZ_HARNESS");
    if (env != nullptr && *env != '\0') return env;
    const char* base = std::strrchr(program, '/');
    base = base != nullptr ? base + 1 : program;
    return std::strncmp(base, "fuzz_", 5) == 0 ? base + 5 : base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* name = *argc > 0 ? HarnessNameOf((*argv)[0]) : "";
    for (size_t i = 0; i < kFuzzHarnessCount; ++i)
        if (std::strcmp(kFuzzHarnesses[i].name, name) == 0) gHarness = kFuzzHarnesses[i].function;
    if (gHarness == nullptr) {
        std::fprintf(stderr, "fuzz: no harness named \"%s\"; start the program as fuzz_<harness> or set "
                     "FE_FUZZ_HARNESS. Harnesses:", name);
        for (size_t i = 0; i < kFuzzHarnessCount; ++i) std::fprintf(stderr, " %s", kFuzzHarnesses[i].name);
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return gHarness(data, size); }
