// Pattern-filtered directory iteration over the file system's enumeration.
#include "core/file/fDirectoryIterator.h"

#include "core/file/fPath.h"

namespace {

// The pattern with every "*.*" replaced by "*".
fString CollapseStarDotStar(const fString& pattern) {
    if (pattern.Find("*.*") < 0) return pattern;
    fString out;
    const char* p = pattern.CStr();
    while (*p) {
        // p[1] and p[2] are read only after the character before them matched, so the check stops
        // at the terminator. For example, "a*.*.txt" becomes "a*.txt".
        if (p[0] == '*' && p[1] == '.' && p[2] == '*') {
            out.AppendChar('*');
            p += 3;
        } else {
            out.AppendChar(*p++);
        }
    }
    return out;
}

}  // namespace

fDirectoryIterator::fDirectoryIterator(const fString& directory, const fString& pattern, bool starDotStar)
    : m_pattern(starDotStar ? CollapseStarDotStar(pattern) : pattern) {
    fFileSystem* fs = fFileSystem::Get();
    if (!fs) return;
    m_directory = fs->GetResolvedPath(directory);
    fFileInfo info{};
    // The iterator is left with no entry (m_find stays null, HasEntry false) when the path
    // resolves to nothing, cannot be queried or is not a directory.
    if (m_directory.IsEmpty() || !fs->GetFileInfo(m_directory, &info) || info.type != kFileTypeDirectory) return;
    m_find = fs->FindFirst(m_directory);
    // The first entry may not match: Next skips to the first one that does, or closes the search.
    if (m_find && !fPath::MatchWildcard(m_pattern.CStr(), m_find->name.CStr())) Next();
}

fDirectoryIterator::~fDirectoryIterator() { Close(); }

bool fDirectoryIterator::Next() {
    if (!m_find) return false;
    fFileSystem* fs = fFileSystem::Get();
    for (;;) {
        // A missing file system or any result other than an entry ends the enumeration, and Close
        // releases the find handle.
        if (!fs || fs->FindNext(m_find) != kFindEntry) {
            Close();
            return false;
        }
        if (fPath::MatchWildcard(m_pattern.CStr(), m_find->name.CStr())) return true;
    }
}

void fDirectoryIterator::Close() {
    // The check lets the destructor call Close again after Next has already closed.
    if (!m_find) return;
    if (fFileSystem* fs = fFileSystem::Get()) fs->FindClose(m_find);
    m_find = nullptr;
}
