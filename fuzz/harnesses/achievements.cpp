// The local gaming client's "achievements.txt": the input is the file. What
// it reads are keepable names without repeats; a file read whole is stored
// back and reads again as the same names, one that was not is left as it was.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "platform/gaming/local/LocalGamingClient.h"

namespace {
std::vector<std::string> Names(plat::LocalGamingClient& client) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < client.GetNumAchievements(); ++i) names.push_back(client.GetAchievementName(i));
    return names;
}
}  // namespace

FE_FUZZ_HARNESS(achievements) {
    fuzz::QuietReports();
    const std::string folder = fuzz::ScratchDir() + "/achievements";
    const std::string path = folder + "/" + plat::LocalGamingClient::kFileName;
    static const bool made = mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
    if (!made || !fuzz::WriteFile(path, data, size)) fuzz::Fail("cannot write the input");
    plat::LocalGamingClient client(folder);
    client.RequestCurrentStats();
    const std::vector<std::string> names = Names(client);
    for (const std::string& name : names)
        for (unsigned char c : name)
            if (c < 0x20) fuzz::Fail("a name holds a control byte");
    bool whole = true;
    plat::LocalGamingClient::ParseLines(std::string(reinterpret_cast<const char*>(data), size), &whole);
    client.StoreStats();
    plat::LocalGamingClient again(folder);
    again.RequestCurrentStats();
    if (Names(again) != names) fuzz::Fail("the stored file reads back differently");
    if (!whole) {
        std::string now;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) fuzz::Fail("the kept file is gone");
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) now.append(chunk, n);
        std::fclose(f);
        if (now != std::string(reinterpret_cast<const char*>(data), size)) fuzz::Fail("a file not read whole was replaced");
    }
    client.RunCallbacks();
    again.RunCallbacks();
    return 0;
}
