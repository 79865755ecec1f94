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

const char* ResultText(Result result) {
    switch (result) {
        case kOk: return "ok";
        case kNotReady: return "not ready";
        case kErrInvalidCall: return "invalid call";
        case kErrNotAvailable: return "not available";
        case kErrOutOfMemory: return "out of memory";
        case kErrDeviceLost: return "device lost";
        case kErrDeviceNotReset: return "device not reset";
        case kErrDriverInternal: return "driver internal error";
    }
    return "unknown result";
}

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
