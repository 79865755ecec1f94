// The platform's result codes, one vocabulary for every stand-in service:
// 0 success, positive informational answers, negative errors.
#pragma once
#include <cstdint>

namespace platform {

enum Result : int32_t {
    kOk = 0,
    kNotReady = 1,             // a query's answer is not ready yet
    kErrInvalidCall = -1,      // the call is not allowed now
    kErrNotAvailable = -2,     // the adapter cannot do it (format checks, query kinds, no adapter)
    kErrOutOfMemory = -3,
    kErrDeviceLost = -4,       // lost, and cannot be reset yet
    kErrDeviceNotReset = -5,   // lost, and can be reset now
    kErrDriverInternal = -6,   // the call failed inside the driver
    kErrPointer = -7,          // a required pointer is null
    kErrInvalidArg = -8,       // an argument is out of range or of the wrong kind
    kErrFail = -9,             // the operation failed
    kErrAbort = -10,           // nothing to answer within the time allowed (an empty event queue)
};
constexpr bool Succeeded(Result r) { return r >= 0; }

// A short name of a result ("ok", "invalid call", ...).
const char* ResultText(Result result);

}  // namespace platform
