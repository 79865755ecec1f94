// Compiled shader entries of the software device's disk cache: the input is
// the entry file that the cache holds for one key (the file the cache's own
// writer made for it, replaced by the input). Reading it finds the entry
// only when it is whole and its checksum holds; a found entry gives object
// code no larger than the file.
#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "FuzzHarness.h"
#include "platform/gpu/soft/ShaderJitDiskCache.h"

namespace soft = platform::gpu::soft;

// The key the seeds' entries are written for.
static const char kFuzzShaderCacheKey[] = "fuzz shader key: ps_3_0 mov oC0, c0; build fuzz";

FE_FUZZ_HARNESS(shadercache) {
    fuzz::QuietReports();
    static const std::string folder = fuzz::ScratchDir() + "/shadercache";
    static const std::string entry = [] {
        const char object[] = "object";
        if (!soft::WriteJitDiskEntry(folder, kFuzzShaderCacheKey, object, sizeof object, 1 << 20))
            fuzz::Fail("the cache's writer failed");
        std::string name;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* e = readdir(dir))
                if (e->d_name[0] != '.') name = e->d_name;
            closedir(dir);
        }
        if (name.empty()) fuzz::Fail("the cache's writer left no entry");
        return folder + "/" + name;
    }();
    if (!fuzz::WriteFile(entry, data, size)) fuzz::Fail("cannot write the input");
    chmod(entry.c_str(), 0600);
    std::string object;
    const soft::JitDiskRead read = soft::ReadJitDiskEntry(folder, kFuzzShaderCacheKey, &object);
    if (read == soft::JitDiskRead::kFound && object.size() > size) fuzz::Fail("an entry gave more than its file holds");
    return 0;
}
