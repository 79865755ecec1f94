// The choice of graphics backend. Adding a backend is one more folder and
// one more row below.
#include "platform/gpu/Device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/soft/SoftDevice.h"

namespace platform::gpu {

namespace {

struct Backend {
    const char* name;
    Driver* (*create)();
};

constexpr Backend kBackends[] = {
    {"record", &record::CreateRecordDriver},
    {"soft", &soft::CreateSoftDriver},
};
constexpr const char* kDefaultBackend = "soft";

}  // namespace

Driver* CreateDriver(const char* name) {
    if (!name || !*name) name = std::getenv("FE_GPU_DRIVER");
    if (!name || !*name) name = kDefaultBackend;
    for (const Backend& backend : kBackends)
        if (std::strcmp(backend.name, name) == 0) return backend.create();
    std::fprintf(stderr, "No graphics backend named \"%s\"; known:", name);
    for (const Backend& backend : kBackends) std::fprintf(stderr, " %s", backend.name);
    std::fputc('\n', stderr);
    return nullptr;
}

}  // namespace platform::gpu
