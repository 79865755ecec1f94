// The application's two folders. The first is the start-up folder: the
// process's current folder when the object was made, always ending in '\'
// (the language file lives there). The second is the working folder, set by
// WorkingFolder::Build, where the settings files live.
//
// The paths are strings of any length: a deep current folder is neither cut
// nor allowed to overflow anything.
#pragma once
#include "core/str/fString.h"

class AppPaths {
public:
    // The one object, made from the current folder on first use. Null only
    // when memory ran out.
    static AppPaths* Get();
    // Makes the object for the given start-up folder unless it exists
    // already ('\' appended when the text does not end in one), then builds
    // the working folder. Returns the object (the existing one when made
    // before), null when memory ran out.
    static AppPaths* Create(const fString& startupFolder);
    // Deletes the object and forgets the working folder.
    static void Destroy();

    // Ends in '\'; empty when the current folder could not be found, in
    // which case names are looked up relative to the file system's base.
    const fString& GetStartupFolder() const { return m_startupFolder; }
    const fString& GetWorkingFolder() const { return m_workingFolder; }
    void SetWorkingFolder(const fString& folder) { m_workingFolder = folder; }

private:
    AppPaths() = default;
    fString m_startupFolder;
    fString m_workingFolder;
};

// The process's current folder ("" when the system cannot tell).
fString GetCurrentFolder();
