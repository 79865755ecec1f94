// The start-up folder of the settings harnesses: the file system started
// and the application's folders pointing at a folder in the scratch
// folder, once per process. Returns that folder's POSIX path.
#pragma once
#include <string>

namespace fuzz {

const std::string& StartupFolder();

}  // namespace fuzz
