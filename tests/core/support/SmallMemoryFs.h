// A small memory file system for tests of full disks.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A 64 KiB memory file system mounted at a folder (made when missing) for
// the object's life. Mounting needs the right to: elsewhere mounted is
// false, and the test skips.
struct SmallMemoryFs {
    std::string at;
    bool mounted = false;

    explicit SmallMemoryFs(std::string folder) : at(std::move(folder)) {
        std::filesystem::create_directories(at);
        mounted = mount("fe-test", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallMemoryFs() {
        if (mounted) umount2(at.c_str(), MNT_DETACH);
    }
    SmallMemoryFs(const SmallMemoryFs&) = delete;
    SmallMemoryFs& operator=(const SmallMemoryFs&) = delete;

    // Fills it with a file named "filler", leaving pagesFree 4 KiB pages.
    bool Fill(int pagesFree) const {
        const int fd = open((at + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::vector<char> page(4096, 'x');
        off_t size = 0;
        while (write(fd, page.data(), page.size()) == (ssize_t)page.size()) size += 4096;
        const bool ok = ftruncate(fd, size - pagesFree * 4096) == 0;
        close(fd);
        return ok;
    }
};

}  // namespace testsupport
