// config.xml: the input is the file, read from the scratch folder as the
// start-up reads it from the working folder. Whatever it holds, the
// settings stay in their limits; the document is freed and the threaded
// mode it may switch is put back.
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "FuzzHarness.h"
#include "core/config/fConfig.h"
#include "core/file/fFileSystem.h"
#include "core/xml/XmlDocument.h"

namespace {

// The file system resolves "config.xml" against the folder current when it
// starts: it starts once, in the scratch folder, and the process goes back.
const std::string& ConfigFolder() {
    static std::string dir;
    if (!dir.empty()) return dir;
    fuzz::QuietReports();
    dir = fuzz::ScratchDir() + "/config";
    mkdir(dir.c_str(), 0700);
    const int back = open(".", O_RDONLY | O_DIRECTORY);
    if (back < 0 || chdir(dir.c_str()) != 0) fuzz::Fail("cannot enter the scratch folder");
    const bool started = fuzz::StartFileSystem();
    if (fchdir(back) != 0) fuzz::Fail("cannot leave the scratch folder");
    close(back);
    if (!started) fuzz::Fail("the file system did not start");
    return dir;
}

}  // namespace

FE_FUZZ_HARNESS(configxml) {
    if (!fuzz::WriteFile(ConfigFolder() + "/config.xml", data, size)) fuzz::Fail("cannot write the input");
    XmlDocument* document = nullptr;
    XmlElement* root = nullptr;
    fDisplaySettings settings;
    ReadConfigFile(&document, &root, &settings);
    if ((document == nullptr) != (root == nullptr)) fuzz::Fail("a document without a root, or the reverse");
    delete document;
    if (settings.width < kConfigMinWidth || settings.width > kConfigMaxWidth ||
        settings.height < kConfigMinHeight || settings.height > kConfigMaxHeight ||
        settings.monitor > kConfigMaxMonitor || settings.title.Length() > kConfigMaxTitleBytes)
        fuzz::Fail("a setting outside its limits");
    SetThreadedMode(false, false);
    return 0;
}
