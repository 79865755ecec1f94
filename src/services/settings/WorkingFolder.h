// The folder that settings files are read from and written to: the
// application's start-up folder.
#pragma once
#include "core/str/fString.h"

class WorkingFolder {
public:
    // Takes the start-up folder of AppPaths (made from the current folder
    // when it does not exist yet), stores it followed by '\' as the
    // application's working folder and marks the folder built.
    static void Build();
    static bool IsBuilt();
    // The folder's text, '\' and the name, widened. Builds the folder first
    // when needed. With no known folder the name alone, which the file
    // system resolves against its base folder.
    static fWString MakePath(const char* name);
    // Forgets the folder (AppPaths::Destroy calls it).
    static void Reset();
};
