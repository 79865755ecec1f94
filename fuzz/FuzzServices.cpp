/*
 * Prepares, once per process, the file system and the application folders rooted in a scratch
 * start-up folder.
 */
#include "FuzzServices.h"

#include <sys/stat.h>

#include "FuzzHarness.h"
#include "core/file/fFileSystem.h"
#include "services/settings/AppPaths.h"

namespace fuzz {

const std::string& StartupFolder() {
    static std::string folder;
    // A non-empty folder means setup already ran, so later calls return at once.
    if (!folder.empty()) return folder;
    QuietReports();
    if (!StartFileSystem()) Fail("the file system did not start");
    folder = ScratchDir() + "/startup";
    mkdir(folder.c_str(), 0700);
    if (!AppPaths::Create(fString(folder.c_str()))) Fail("no application folders");
    return folder;
}

}  // namespace fuzz
