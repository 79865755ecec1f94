/*
 * Keeps per-user 32-bit settings values as small text files. GetKeyFilePath maps a backslash- or
 * slash-separated key to a .values file under the config folder. ReadDword scans that file's
 * name=value lines for the value's name, ignoring case. WriteDword rebuilds the whole text with
 * the value replaced or appended, then swaps it in through a temporary file and rename. Both go
 * through ForEachLine, so they split lines the same way.
 */
#include "platform/registry/Registry.h"
#include "platform/fs/PosixFs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {

namespace {

// ReadAll stops after the read that passes this limit, so the text can reach about 1 MiB plus one
// 4 KiB block.
constexpr size_t kMaxFileSize = 1 << 20;

bool ConfigHome(std::string* out) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only absolute paths are accepted; a relative or empty variable falls back to HOME, and then
    // fails.
    if (xdg && xdg[0] == '/') {
        *out = xdg;
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return false;
    *out = std::string(home) + "/.config";
    return true;
}

bool ValidName(const char* name) {
    // Names containing '=' or a line break would corrupt the name=value line format.
    if (!name) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '=' || *p == '\n' || *p == '\r') return false;
    return true;
}

// Makes every folder of the path up to its last '/'.
int MakeParents(const std::string& path) {
    // Starts at 1 so a leading '/' does not try to make the root; the part after the last '/' is
    // the file and is not created.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        // 0700: the folders are private to the user; folders that already exist are fine.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

bool ReadAll(const char* path, std::string* out) {
    // A missing or unreadable file returns false; WriteDword ignores that result and treats such a
    // file as empty.
    const int fd = plat::OpenRegularForRead(path);  // never waits on a FIFO
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->append(buf, n);
        if (out->size() > kMaxFileSize) break;
    }
    std::fclose(f);
    return true;
}

// Parses "dword:" followed by 1 to 8 hex digits.
bool ParseDword(const std::string& text, uint32_t* out) {
    // Length 7 to 14 is "dword:" plus 1 to 8 digits, so the value cannot overflow 32 bits.
    // Example: "dword:2A" gives 42.
    if (text.size() < 7 || text.size() > 14 || strncasecmp(text.c_str(), "dword:", 6) != 0) return false;
    uint32_t v = 0;
    for (size_t i = 6; i < text.size(); ++i) {
        char c = text[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v << 4 | d;
    }
    *out = v;
    return true;
}

// Calls fn(lineStart, lineEnd, isValue, name, valueText) for every line:
// lineEnd is past its '\n' (or the text's end); for a "name=value" line
// isValue is true with the name and the value (without a final '\r').
template <typename Fn>
void ForEachLine(const std::string& text, Fn fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Lines from files with CRLF endings compare the same as LF lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // For a last line with no '\n', next is the text's end, which ends the loop.
        const size_t next = end < text.size() ? end + 1 : end;
        // The first '=' splits: in "a=b=c" the name is "a" and the value "b=c".
        size_t eq = line.find('=');
        if (eq != std::string::npos) fn(pos, next, true, line.substr(0, eq), line.substr(eq + 1));
        else fn(pos, next, false, std::string(), std::string());
        pos = next;
    }
}

}  // namespace

bool GetKeyFilePath(const char* key, char* out, uint32_t outSize) {
    // outSize 0 could not even hold the terminating NUL.
    if (!key || !out || outSize == 0) return false;
    std::string base;
    if (!ConfigHome(&base)) return false;
    std::string rel;
    const char* p = key;
    bool first = true;
    while (*p) {
        const char* q = p;
        while (*q && *q != '\\' && *q != '/') ++q;
        std::string part(p, q - p);
        p = *q ? q + 1 : q;
        if (part.empty()) continue;
        // A leading "software" (any case) is dropped only as the first part. Example:
        // "Software\\Maker\\Product" becomes <config>/Maker/Product.values.
        if (first && strcasecmp(part.c_str(), "software") == 0) {
            first = false;
            continue;
        }
        first = false;
        // These would climb out of the config folder; empty parts from doubled separators are
        // skipped instead.
        if (part == "." || part == "..") return false;
        rel += "/" + part;
    }
    if (rel.empty()) return false;
    std::string path = base + rel + ".values";
    // The +1 counts the terminating NUL.
    if (path.size() + 1 > outSize) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

bool ReadDword(const char* key, const char* name, uint32_t* outValue) {
    char path[4096];
    if (!outValue || !ValidName(name) || !GetKeyFilePath(key, path, sizeof path)) return false;
    std::string text;
    if (!ReadAll(path, &text)) return false;
    bool found = false;
    uint32_t value = 0;
    ForEachLine(text, [&](size_t, size_t, bool isValue, const std::string& n, const std::string& v) {
        // The first line of that name that parses wins; a matching line that fails to parse leaves
        // found false, so later lines are still tried.
        if (isValue && !found && strcasecmp(n.c_str(), name) == 0) found = ParseDword(v, &value);
    });
    if (found) *outValue = value;
    return found;
}

int32_t WriteDword(const char* key, const char* name, uint32_t value) {
    char path[4096];
    if (!ValidName(name)) return EINVAL;
    // Invalid keys report ENOENT and invalid names EINVAL, so the two can be told apart.
    if (!GetKeyFilePath(key, path, sizeof path)) return ENOENT;
    if (int err = MakeParents(path)) return err;

    std::string text, result;
    // A missing file reads as empty text, so the first write creates the key.
    ReadAll(path, &text);
    char line[64];
    // %08x always writes 8 lowercase hex digits; e.g. 42 becomes "=dword:0000002a\n", which
    // ParseDword accepts.
    std::snprintf(line, sizeof line, "=dword:%08x\n", value);
    bool replaced = false;
    // The name's lines give way to one new line where the first stood; every
    // other line stays byte for byte, so the values it holds read as before.
    ForEachLine(text, [&](size_t start, size_t end, bool isValue, const std::string& n, const std::string&) {
        if (isValue && strcasecmp(n.c_str(), name) == 0) {
            // Every other line with the same name is dropped, so duplicates collapse into one.
            if (!replaced) result += std::string(name) + line;
            replaced = true;
        } else {
            result.append(text, start, end - start);
            // A last line without '\n' gets one, so a value appended after it starts on its own
            // line.
            if (text[end - 1] != '\n') result += '\n';
        }
    });
    if (!replaced) result += std::string(name) + line;

    // Write beside the file and rename, so a failure never leaves half a file.
    std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return errno;
    bool ok = std::fwrite(result.data(), 1, result.size(), f) == result.size();
    ok = (std::fflush(f) == 0) && ok;
    // errno may be 0 after a short write; EIO keeps the result nonzero.
    int err = ok ? 0 : (errno ? errno : EIO);
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    // rename replaces the old file in one step, so readers see either the old text or the new.
    if (!err && std::rename(tmp.c_str(), path) != 0) err = errno;
    if (err) unlink(tmp.c_str());
    return err;
}

}  // namespace platform::registry
