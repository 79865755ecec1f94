/*
 * Maps each platform result code to a short lowercase name for messages; a value outside the enum
 * falls through the switch to "unknown result".
 */
#include "platform/Result.h"

namespace platform {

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
        case kErrPointer: return "null pointer";
        case kErrInvalidArg: return "invalid argument";
        case kErrFail: return "failed";
        case kErrAbort: return "aborted";
    }
    return "unknown result";
}

}  // namespace platform
