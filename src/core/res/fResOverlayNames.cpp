/*
 * Builds the file names of an overlay: its main file, its numbered part files, its debug file, and
 * the auxiliary files that belong to one directory, name and variant. Each function is a pure
 * string transform of its arguments. DebugFileName uses KindDirectory, which uses WithSeparator.
 * MakeAuxFileName falls back to Fnv1 and HashChars when the plain name would be longer than the
 * limit.
 */
#include "core/res/fResOverlayNames.h"
#include <cstdio>
#include <cstring>
#include "core/file/fPath.h"

namespace fResNames {

namespace {
bool IsSep(char c) { return c == '\\' || c == '/'; }
}  // namespace

// Only the second character is checked for the drive colon, so "x:" followed by anything counts as
// absolute. An empty string or null counts as relative.
bool IsAbsoluteBase(const char* path) {
    if (!path || !path[0]) return false;
    if (path[1] == ':') return true;
    return IsSep(path[0]);
}

fString ResolveBase(const fString& root, const fString& path) {
    if (IsAbsoluteBase(path.CStr())) return path;
    return root + path;
}

fString MainFileName(const fString& base) { return fString::ConcatCString(base, ".ovl"); }

// Example: base "data\a.ovl" with n=3 finds ".ovl" at 6 and gives "data\a03.ovs". With n=0 the
// number stays empty, giving "data\a.ovs". A base "x" with n=12 has no ".ovl" and gives "x12.ovs".
fString PartFileName(const fString& base, uint32_t n) {
    char number[16] = "";
    if (n != 0) snprintf(number, sizeof number, "%02u", n);
    const int32_t at = base.Find(".ovl");
    fString out;
    if (at < 0) {
        out = base;
        out += number;
        out += ".ovs";
        return out;
    }
    out = base.SubstringCopy(0, (uint32_t)at);
    out += number;
    out += ".ovs";
    // Skips the four characters of ".ovl" and keeps whatever followed it.
    out += base.CStr() + at + 4;
    return out;
}

fString WithSeparator(const fString& dir) {
    if (dir.IsEmpty() || IsSep(dir[dir.Length() - 1])) return dir;
    return fString::ConcatCString(dir, "\\");
}

// Example: root "r" and kindDir "debug" give "r\debug\". An empty kindDir gives just "r\".
fString KindDirectory(const fString& root, const fString& kindDir) {
    const fString base = WithSeparator(root);
    const fString own = WithSeparator(kindDir);
    if (!own.IsEmpty() && fPath::Equal(base, own)) return base;
    fString out = base;
    out += own;
    return out;
}

fString DebugFileName(const fString& root, const fString& debugDir, const fString& path) {
    fString out;
    // A drive path such as "d:\x" is used as given. Any other path is placed under the root and
    // debug directory.
    if (!(path.Length() >= 2 && path[1] == ':')) out = KindDirectory(root, debugDir);
    out += path;
    out += ".ovl.debug";
    return out;
}

uint64_t Fnv1(const char* text) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (; *text; ++text) {
        h *= 0x100000001B3ull;
        // The char is sign-extended first, so a byte 0xE9 is xored as 0xFFFFFFFFFFFFFFE9 and
        // changes all the high bits.
        h ^= (uint64_t)(int64_t)(int8_t)*text;
    }
    return h;
}

void HashChars(uint64_t hash, char out[14]) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    // Thirteen groups of five bits reach past 64 bits: after twelve shifts only 4 bits remain, so
    // the last character is always one of the first 16 letters.
    for (int i = 0; i < 13; ++i) {
        out[i] = kAlphabet[hash & 31];
        hash >>= 5;
    }
    out[13] = 0;
}

fString MakeAuxFileName(const fString& d, const fString& n, const fString& v, uint32_t m, bool shorten) {
    fString r;
    if (!shorten) {
        r = d;
        r += "_";
        r += n;
        r += "_";
        r += v;
        r += ".aux";
        return r.ToLower();
    }
    int32_t cut = -1;
    // Finds the last separator, so only the final path component is hashed. The folder part is
    // added back unchanged at the end.
    for (uint32_t i = 0; i < d.Length(); ++i)
        if (IsSep(d[i])) cut = (int32_t)i;
    const fString folder = cut < 0 ? fString() : d.SubstringCopy(0, (uint32_t)cut);
    fString f = cut < 0 ? d : d.SubstringCopy((uint32_t)cut + 1, 0xFFFFFFFFu);
    f += "_";
    f += n;
    r = f;
    r += "_";
    r += v;
    r += ".aux";
    if (r.Length() > m) {
        char chars[14];
        HashChars(Fnv1(f.ToLower().CStr()), chars);
        fString variant = v;
        // A shortened name is 13 hash characters + "_" + ".aux", that is 18 characters plus the
        // variant. With m=30 and a 20-character variant, 38 > 30, so only the last 12 characters
        // are kept: 13+1+12+4 = 30. When m is 18 or less, the variant becomes empty.
        if (18 + v.Length() > m) {
            const uint32_t keep = m > 18 ? m - 18 : 0;
            variant = v.SubstringCopy(v.Length() - keep, keep);
        }
        r = chars;
        r += "_";
        r += variant;
        r += ".aux";
    }
    if (!folder.IsEmpty()) r = fPath::Combine(folder, r, fPath::kCombineLenient);
    return r.ToLower();
}

}  // namespace fResNames
