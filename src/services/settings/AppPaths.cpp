// The application's folders.
#include "services/settings/AppPaths.h"

#include <stdlib.h>
#include <unistd.h>
#include <new>

#include "services/settings/WorkingFolder.h"

namespace {
// The one object shared by Get, Create and Destroy; null before creation and after Destroy.
AppPaths* g_appPaths = nullptr;
}

fString GetCurrentFolder() {
    // getcwd with a null buffer allocates one of the needed size, so no
    // length limit applies.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return fString();
    fString folder(cwd);
    free(cwd);
    return folder;
}

AppPaths* AppPaths::Get() {
    // If getcwd fails, an object is still made, with an empty start-up folder.
    if (!g_appPaths) Create(GetCurrentFolder());
    return g_appPaths;
}

AppPaths* AppPaths::Create(const fString& startupFolder) {
    if (g_appPaths) return g_appPaths;
    AppPaths* paths = new (std::nothrow) AppPaths();
    if (!paths) return nullptr;
    paths->m_startupFolder = startupFolder;
    const uint32_t n = startupFolder.Length();
    // Appends only to non-empty text, so an empty folder stays empty; "C:\Game" becomes
    // "C:\Game\".
    if (n != 0 && startupFolder[n - 1] != '\\') paths->m_startupFolder.AppendChar('\\');
    g_appPaths = paths;
    WorkingFolder::Build();
    return paths;
}

void AppPaths::Destroy() {
    delete g_appPaths;
    g_appPaths = nullptr;
    WorkingFolder::Reset();
}
