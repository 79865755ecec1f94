/*
 * Returns the login name of the real user id from the user database, or that id in decimal when no
 * usable name is found, so the result is never empty.
 */
#include "platform/gaming/LocalUser.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace plat {

std::string LocalUserName() {
    const uid_t uid = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no size.
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0])
        return found->pw_name;
    return std::to_string(static_cast<unsigned long>(uid));
}

}  // namespace plat
