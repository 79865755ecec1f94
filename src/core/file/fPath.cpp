// Path text functions: roots, canonical form, joins, splits and wildcards.
#include "core/file/fPath.h"

#include <cstring>
#include "core/file/fFileSystem.h"
#include "core/mem/fMemory.h"

namespace fPath {
namespace {

// Only ASCII A-Z fold; bytes at or above 0x80 are compared unchanged.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c; }

// Characters equal for path comparison: ASCII case folded, separators alike.
bool PathCharEq(char a, char b) {
    if (IsSeparator(a)) return IsSeparator(b);
    return Fold(a) == Fold(b);
}

// A work buffer of one path from the engine heap.
struct WorkBuffer {
    // The allocation may fail, leaving p null, and every user checks for that. Copying is deleted
    // so the block is freed exactly once.
    char* p = static_cast<char*>(MemAlloc(kMaxPathBuffer));
    ~WorkBuffer() { MemFree(p); }
    WorkBuffer() = default;
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
};

// Canonical form of t into out (kMaxPathBuffer bytes); the length, or 0 with
// out empty when the path climbs above its root (or, strictly, above its
// start) or grows past the longest path.
uint32_t CanonicaliseInto(const char* t, char* out, bool strict) {
    uint32_t o = 0;
    uint32_t rootLength = 0;
    if (!SplitUncRoot(t, &rootLength) && !SplitDriveRoot(t, &rootLength)) rootLength = 0;
    if (rootLength > kMaxPathLength) {
        out[0] = 0;
        return 0;
    }
    // Root separators become '\'. For example, "C:/a" copies "C:" here, and the next step adds
    // '\'.
    for (uint32_t i = 0; i < rootLength; ++i) out[o++] = IsSeparator(t[i]) ? '\\' : t[i];
    const char* rest = t + rootLength;
    if (IsSeparator(rest[0])) {
        // A leading "//" is kept as it is, while any other leading separator becomes one '\'.
        if (rest[0] == '/' && rest[1] == '/') {
            out[o++] = '/';
            out[o++] = '/';
            rest += 2;
        } else {
            out[o++] = '\\';
            rest += 1;
        }
    }
    // Output before rootEnd is never removed by "..".
    const uint32_t rootEnd = o;

    auto fail = [&]() -> uint32_t {
        out[0] = 0;
        return 0;
    };
    // Appends "..", and a separator when one followed it (lenient mode only).
    auto appendUp = [&](bool sepFollows) -> bool {
        if (o + 3 > kMaxPathLength) return false;
        out[o++] = '.';
        out[o++] = '.';
        if (sepFollows) out[o++] = '\\';
        return true;
    };

    while (*rest) {
        const char* s = rest;
        const char* e = s;
        while (*e && !IsSeparator(*e)) ++e;
        const bool sepFollows = *e != 0;
        rest = sepFollows ? e + 1 : e;
        const uint32_t len = (uint32_t)(e - s);

        if (len == 0 || (len == 1 && s[0] == '.')) continue;
        if (len == 2 && s[0] == '.' && s[1] == '.') {
            // ".." right at a non-empty root, or after a lone separator, fails. For example, "/.."
            // and "C:\.." give empty.
            if ((o == rootEnd && rootEnd > 0) || o == 1) return fail();
            if (o == 0) {
                // A ".." at the start of a relative path fails in strict mode. In lenient mode it
                // is kept, so "../a" becomes "..\a".
                if (strict || !appendUp(sepFollows)) return fail();
                continue;
            }
            // The output ends with the separator of its last segment.
            uint32_t end = o - 1;
            uint32_t start = end;
            while (start > rootEnd && out[start - 1] != '\\') --start;
            // The previous segment is itself "..", so nothing can be dropped. Lenient mode stacks
            // another one, so "../../a" becomes "..\..\a".
            if (end - start == 2 && out[start] == '.' && out[start + 1] == '.') {
                if (strict || !appendUp(sepFollows)) return fail();
                continue;
            }
            o = start;  // drop the segment and its separator
            continue;
        }
        // The check includes the separator; widening to 64 bits keeps the sum from wrapping.
        if ((uint64_t)o + len + (sepFollows ? 1 : 0) > kMaxPathLength) return fail();
        memcpy(out + o, s, len);
        o += len;
        if (sepFollows) out[o++] = '\\';
    }
    // A trailing separator is dropped unless it belongs to the root. For example, "/a/" becomes
    // "\a" while "/" stays "\".
    if (o > rootEnd && o >= 2 && out[o - 1] == '\\') --o;
    out[o] = 0;
    return o;
}

// Copies len bytes of text into a caller's buffer; a text that does not
// fit leaves the buffer empty. The length written.
uint32_t CopyOut(const char* text, uint32_t len, char* out, uint32_t outSize) {
    if (!out || outSize == 0) return 0;
    // The terminator needs a byte, so an outSize of 4 holds at most 3 characters.
    if (len >= outSize) {
        out[0] = 0;
        return 0;
    }
    memmove(out, text, len);
    out[len] = 0;
    return len;
}

// Plain join of base and path into out (kMaxPathBuffer bytes); false when
// the result would be longer than the longest path.
bool JoinInto(const char* base, const char* path, char* out, uint32_t* length) {
    size_t pl = strlen(path);
    // An absolute path ignores base entirely.
    if (IsAbsolute(path)) {
        if (pl > kMaxPathLength) return false;
        memcpy(out, path, pl + 1);
        *length = (uint32_t)pl;
        return true;
    }
    size_t bl = strlen(base);
    // A separator is inserted only between a non-empty base and a path, when the base does not
    // already end in one. For example, "/home/u" plus "x" gives "/home/u\x", with mixed separators
    // that canonicalising evens out.
    bool sep = bl > 0 && !IsSeparator(base[bl - 1]);
    size_t total = bl + (sep ? 1 : 0) + pl;
    if (total > kMaxPathLength) return false;
    memcpy(out, base, bl);
    if (sep) out[bl] = '\\';
    memcpy(out + bl + (sep ? 1 : 0), path, pl + 1);
    *length = (uint32_t)total;
    return true;
}

uint32_t CombineInto(const char* base, const char* path, char* out, uint32_t options) {
    uint32_t len = 0;
    if (!JoinInto(base ? base : "", path ? path : "", out, &len)) {
        out[0] = 0;
        return 0;
    }
    if (options & (kCombineStrict | kCombineLenient)) {
        WorkBuffer tmp;
        if (!tmp.p) {
            out[0] = 0;
            return 0;
        }
        // Strict runs before lenient. With both bits set, the lenient pass sees the strict result,
        // including an empty one after a failure.
        if (options & kCombineStrict) {
            memcpy(tmp.p, out, len + 1);
            len = CanonicaliseInto(tmp.p, out, true);
        }
        if (options & kCombineLenient) {
            memcpy(tmp.p, out, len + 1);
            len = CanonicaliseInto(tmp.p, out, false);
        }
    }
    return len;
}

fString CanonicaliseString(const fString& path, bool strict) {
    WorkBuffer out;
    if (!out.p) return fString();
    uint32_t n = CanonicaliseInto(path.CStr(), out.p, strict);
    return fString::FromBuffer(out.p, n);
}

// Index of the last separator within the first length bytes, or -1.
int32_t LastSeparator(const char* text, uint32_t length) {
    for (uint32_t i = length; i > 0; --i)
        if (IsSeparator(text[i - 1])) return (int32_t)(i - 1);
    return -1;
}

}  // namespace

// Only the first colon is tested. For example, "C:\x" is absolute, while "a:b:/c" is not, because
// its first colon is followed by 'b'.
bool IsAbsolute(const char* path) {
    if (!path || !path[0]) return false;
    if (IsSeparator(path[0])) return true;
    const char* colon = strchr(path, ':');
    return colon && IsSeparator(colon[1]);
}

bool SplitUncRoot(const char* path, uint32_t* rootLength) {
    // Only backslashes start a UNC path. The root stops at the second separator after the "\\"
    // prefix, or at the end: "\\srv\share\x" gives 11, which is "\\srv\share".
    if (!path || path[0] != '\\' || path[1] != '\\' || !path[2]) return false;
    uint32_t i = 2, seen = 0;
    for (; path[i]; ++i)
        if (IsSeparator(path[i]) && ++seen == 2) break;
    *rootLength = i;
    return true;
}

bool SplitDriveRoot(const char* path, uint32_t* rootLength) {
    if (!path) return false;
    // A leading separator is a root of length 0; callers add the separator themselves.
    if (IsSeparator(path[0])) {
        *rootLength = 0;
        return true;
    }
    if (strlen(path) < 3) return false;
    const char* colon = strchr(path, ':');
    if (!colon || !IsSeparator(colon[1])) return false;
    *rootLength = (uint32_t)(colon - path) + 1;
    return true;
}

uint32_t GetRootLength(const char* path) {
    uint32_t n = 0;
    if (!SplitUncRoot(path, &n) && !SplitDriveRoot(path, &n)) return 0;
    // The separator after the root is counted, and a second one for a leading "//". For example,
    // "/" gives 1, "C:\x" gives 3, "//x" gives 2 and "\\srv\share\x" gives 12.
    if (IsSeparator(path[n])) {
        ++n;
        if (n == 1 && path[0] == '/' && path[1] == '/') ++n;
    }
    return n;
}

fString Canonicalise(const fString& path) { return CanonicaliseString(path, false); }
fString CanonicaliseStrict(const fString& path) { return CanonicaliseString(path, true); }

// A null path counts as empty. A failed work allocation or a result too long for out leaves out
// empty.
uint32_t Canonicalise(const char* path, char* out, uint32_t outSize) {
    WorkBuffer tmp;
    if (!tmp.p) return CopyOut("", 0, out, outSize);
    uint32_t n = CanonicaliseInto(path ? path : "", tmp.p, false);
    return CopyOut(tmp.p, n, out, outSize);
}

uint32_t CanonicaliseStrict(const char* path, char* out, uint32_t outSize) {
    WorkBuffer tmp;
    if (!tmp.p) return CopyOut("", 0, out, outSize);
    uint32_t n = CanonicaliseInto(path ? path : "", tmp.p, true);
    return CopyOut(tmp.p, n, out, outSize);
}

uint32_t Combine(const char* base, const char* path, char* out, uint32_t outSize, uint32_t options) {
    WorkBuffer tmp;
    if (!tmp.p) return CopyOut("", 0, out, outSize);
    uint32_t n = CombineInto(base, path, tmp.p, options);
    return CopyOut(tmp.p, n, out, outSize);
}

fString Combine(const fString& base, const fString& path, uint32_t options) {
    WorkBuffer tmp;
    if (!tmp.p) return fString();
    uint32_t n = CombineInto(base.CStr(), path.CStr(), tmp.p, options);
    return fString::FromBuffer(tmp.p, n);
}

// The join is plain: the result is not canonicalised.
fString MakeAbsolute(const fString& path) {
    fFileSystem* fs = fFileSystem::Get();
    if (IsAbsolute(path.CStr()) || !fs) return path;
    return Combine(fs->GetBaseDirectory(), path, kCombinePlain);
}

fWString ToLongPath(const char* path) {
    if (!path) return fWString();
    size_t len = strlen(path);
    // Paths shorter than kMaxPathLength are returned unchanged.
    if (len < kMaxPathLength) return fWString(path);
    if (path[0] == '\\' || path[1] == '\\' || path[2] == '?' || path[3] == '\\') return fWString(path);
    // An absolute long path gets the "\\?\" prefix. A relative one is only joined onto the base
    // directory.
    if (IsAbsolute(path)) {
        fWString w("\\\\?\\");
        w.Append(fWString(path));
        return w;
    }
    return fWString(MakeAbsolute(fString(path)));
}

fWString ToLongPathFromString(const fString& path) { return ToLongPath(path.CStr()); }

fString GetFileName(const fString& path) {
    int32_t sep = LastSeparator(path.CStr(), path.Length());
    // A path ending in a separator gives an empty name.
    if (sep < 0) return path;
    return path.SubstringCopy((uint32_t)sep + 1, path.Length());
}

fString GetExtension(const fString& path) {
    const char* t = path.CStr();
    uint32_t len = path.Length();
    int32_t sep = LastSeparator(t, len);
    // The dot is searched only after the last separator and is included in the result. For
    // example, "d.x/f.tar.gz" gives ".gz" and "d.x/f" gives empty.
    for (uint32_t i = len; i > (uint32_t)(sep + 1); --i)
        if (t[i - 1] == '.') return path.SubstringCopy(i - 1, len);
    return fString();
}

bool SplitDirectory(const fString& path, fString& directory, fString& name) {
    if (path.IsEmpty()) return false;
    int32_t sep = LastSeparator(path.CStr(), path.Length());
    if (sep < 0) {
        directory = fString();
        name = path;
        return true;
    }
    // Both parts are read from path before directory is assigned. For example, "C:\a" splits into
    // "C:" and "a".
    fString d = path.SubstringCopy(0, (uint32_t)sep);
    name = path.SubstringCopy((uint32_t)sep + 1, path.Length());
    directory = d;
    return true;
}

bool SplitDrive(const fString& path, fString& drive, fString& rest) {
    const char* t = path.CStr();
    // UNC paths have no drive and fail. A leading separator gives an empty drive with the whole
    // path as rest. A relative path without a drive fails.
    if (t[0] == '\\' && t[1] == '\\') return false;
    if (IsSeparator(t[0])) {
        fString r = path;
        drive = fString();
        rest = r;
        return true;
    }
    uint32_t n = 0;
    if (!SplitDriveRoot(t, &n)) return false;
    fString d = path.SubstringCopy(0, n);
    rest = path.SubstringCopy(n, path.Length());
    drive = d;
    return true;
}

uint32_t GetDirectory(const char* path, char* out, uint32_t outSize) {
    if (!path) return CopyOut("", 0, out, outSize);
    int32_t sep = LastSeparator(path, (uint32_t)strlen(path));
    uint32_t n = sep < 0 ? 0 : (uint32_t)sep;
    while (n > 0 && IsSeparator(path[n - 1])) --n;
    return CopyOut(path, n, out, outSize);
}

uint32_t CommonPrefix(const char* a, const char* b, char* out, uint32_t outSize) {
    if (!a || !b) return CopyOut("", 0, out, outSize);
    uint32_t i = 0;
    while (a[i] && b[i] && PathCharEq(a[i], b[i])) ++i;
    // A match that stops mid-segment is cut back to the last separator. For example, "/data/abc"
    // with "/data/abd" gives 6, and "/dat" with "/data" gives 1. "/data" with "/data/x" keeps 5
    // because the other string continues with a separator.
    bool boundary = (!a[i] && !b[i]) || (!a[i] && IsSeparator(b[i])) || (!b[i] && IsSeparator(a[i]));
    if (!boundary)
        while (i > 0 && !IsSeparator(a[i - 1])) --i;
    // A prefix that does not fit out leaves it empty, though the length is still returned.
    if (out) CopyOut(a, i < outSize ? i : 0, out, outSize);
    return i;
}

bool MatchWildcard(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    // Greedy match with one backtrack point: the last '*' seen.
    const char* p = pattern;
    const char* n = name;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        // '*' is the only wildcard, and comparison uses PathCharEq. For example, "a*c" against
        // "abc" first tries '*' as empty, fails on 'b', then lets '*' take "b" and matches.
        if (*p == '*') {
            star = ++p;
            resume = n;
        } else if (*p && PathCharEq(*p, *n)) {
            ++p;
            ++n;
        } else if (star) {
            p = star;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

bool Equal(const fString& a, const fString& b) {
    // Equal-length strings are compared character by character under PathCharEq, so "A/b" equals
    // "a\B".
    if (a.Length() != b.Length()) return false;
    for (uint32_t i = 0; i < a.Length(); ++i)
        if (!PathCharEq(a[i], b[i])) return false;
    return true;
}

}  // namespace fPath
