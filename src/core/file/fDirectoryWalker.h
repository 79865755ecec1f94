// Walks a directory tree, calling Visit with the full path of every entry
// whose name matches the pattern. A directory is walked into only when its
// own name matches, the maximum depth has not been reached and Visit asked
// to continue. Visit returning false ends the whole walk.
#pragma once
#include <cstdint>
#include "core/str/fString.h"

class fDirectoryWalker {
public:
    // Depth 1 is the directory's own entries: a maximum depth of 1 (or 0)
    // stays there, 2 also lists the entries of matching subdirectories, and
    // so on. With starDotStar set, "*.*" in the pattern matches any name.
    fDirectoryWalker(const fString& directory, const fString& pattern, uint32_t maxDepth, bool starDotStar);
    virtual ~fDirectoryWalker();

    // Called for every matching entry (not "." or ".."); false stops the walk.
    virtual bool Visit(const fString& fullPath) = 0;

    void Walk();

protected:
    fString  m_directory;
    fString  m_pattern;
    uint32_t m_maxDepth;
    uint32_t m_depth = 0;
    bool     m_starDotStar;
    bool     m_continue = false;

private:
    void WalkDirectory(const fString& directory);
};
