// A file device over a test folder that cannot create or write files, as
// over a read-only folder (which the superuser could still write).
#pragma once
#include <cerrno>
#include <cstdint>

#include "core/file/fPosixFileDevice.h"

class NoNewFilesDevice : public fPosixFileDevice {
public:
    using fPosixFileDevice::fPosixFileDevice;
    fFileHandle Open(const char* path, uint32_t* flags, uint64_t* baseOffset, void* decoders, void* file,
                     fFileDevice** deviceOut) override {
        if (flags && (*flags & kFileFlagWrite)) {
            errno = EROFS;
            return 0;
        }
        return fPosixFileDevice::Open(path, flags, baseOffset, decoders, file, deviceOut);
    }
};
