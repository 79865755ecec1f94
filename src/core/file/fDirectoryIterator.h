// Iterates the entries of a directory whose names match a wildcard pattern
// (fPath::MatchWildcard). The iterator stands on the first matching entry
// after construction; Next moves to the following one; once the entries are
// used up it is closed and has no entry.
#pragma once
#include <cstdint>
#include "core/file/fFileSystem.h"
#include "core/str/fString.h"

class fDirectoryIterator {
public:
    // With starDotStar set, every "*.*" of the pattern becomes "*" (any name,
    // with or without a dot). Only an existing directory is enumerated.
    fDirectoryIterator(const fString& directory, const fString& pattern, bool starDotStar);
    ~fDirectoryIterator();
    fDirectoryIterator(const fDirectoryIterator&) = delete;
    fDirectoryIterator& operator=(const fDirectoryIterator&) = delete;

    bool HasEntry() const { return m_find != nullptr; }
    const fString& GetName() const { return m_find->name; }
    uint32_t GetType() const { return m_find->type; }
    bool IsDirectory() const { return m_find && m_find->type == kFileTypeDirectory; }
    // The directory in device form.
    const fString& GetDirectory() const { return m_directory; }

    bool Next();
    void Close();

private:
    bool SkipToMatch();

    fString          m_directory;
    fString          m_pattern;
    fFileSystemFind* m_find = nullptr;
};
