// The settings files' folder.
#include "services/settings/WorkingFolder.h"

#include "services/settings/AppPaths.h"

namespace {
fString g_folder;  // the start-up folder's text, ending in '\' unless empty
bool g_built = false;
}  // namespace

void WorkingFolder::Build() {
    AppPaths* paths = AppPaths::Get();
    // Without AppPaths nothing is marked built, so every later MakePath call runs Build again and,
    // while g_folder stays empty, returns the name alone.
    if (!paths) return;
    g_folder = paths->GetStartupFolder();
    paths->SetWorkingFolder(fString::ConcatCString(g_folder, "\\"));
    g_built = true;
}

bool WorkingFolder::IsBuilt() { return g_built; }

fWString WorkingFolder::MakePath(const char* name) {
    if (!g_built) Build();
    if (g_folder.IsEmpty()) return fWString(name);
    // The separator is added between the folder text and the name on each call: a folder text
    // "C:\game" and the name "a.ini" give "C:\game\a.ini", then widened.
    fString path = fString::ConcatCString(g_folder, "\\");
    path.AppendCStr(name);
    return fWString(path);
}

void WorkingFolder::Reset() {
    g_folder = fString();
    g_built = false;
}
