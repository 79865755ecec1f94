// Random UUIDs from getrandom(2).
#include "platform/sys/Uuid.h"

#include <errno.h>
#include <sys/random.h>
#include <cstring>

namespace plat {

bool CreateUuid(uint8_t out[16]) {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof(bytes)) {
        // getrandom may return fewer bytes than asked for, or fail with EINTR on a signal, so the
        // loop reads until all 16 bytes are filled.
        ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Any other error fails without leaving a partial id in out.
            std::memset(out, 0, 16);
            return false;
        }
        got += (size_t)n;
    }
    bytes[7] = (uint8_t)((bytes[7] & 0x0F) | 0x40);  // version 4: random
    bytes[8] = (uint8_t)((bytes[8] & 0x3F) | 0x80);  // variant 10xx
    std::memcpy(out, bytes, 16);
    return true;
}

}  // namespace plat
