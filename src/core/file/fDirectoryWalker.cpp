// Recursive directory walk over fDirectoryIterator.
#include "core/file/fDirectoryWalker.h"

#include <cstring>

#include "core/file/fDirectoryIterator.h"
#include "core/file/fPath.h"

fDirectoryWalker::fDirectoryWalker(const fString& directory, const fString& pattern, uint32_t maxDepth,
                                   bool starDotStar)
    : m_directory(directory), m_pattern(pattern), m_maxDepth(maxDepth), m_starDotStar(starDotStar) {}

fDirectoryWalker::~fDirectoryWalker() {}

void fDirectoryWalker::Walk() {
    m_continue = true;
    WalkDirectory(m_directory);
}

void fDirectoryWalker::WalkDirectory(const fString& directory) {
    // The start directory's entries are at depth 1. With maxDepth 2, recursion happens from depth
    // 1 but not from depth 2.
    ++m_depth;
    fDirectoryIterator it(directory, m_pattern, m_starDotStar);
    while (m_continue && it.HasEntry()) {
        const fString& name = it.GetName();
        // Skipping "." and ".." keeps the walk from re-entering the same directory or climbing to
        // its parent.
        if (strcmp(name.CStr(), ".") != 0 && strcmp(name.CStr(), "..") != 0) {
            fString full = fPath::Combine(directory, name, fPath::kCombinePlain);
            m_continue = Visit(full);
            // A subdirectory is walked only after Visit returns true. It uses the same pattern, so
            // only its matching entries are visited.
            if (m_depth < m_maxDepth && m_continue && it.IsDirectory()) WalkDirectory(full);
        }
        it.Next();
    }
    --m_depth;
    it.Close();
}
