// effectwrite: builds an f3dx effect file from a text description, or an
// effect archive from built files.
//   effectwrite [--after DESCRIPTION]... DESCRIPTION OUTPUT
//     (--after: an effect the engine loads before this one into the same
//     pool; a global both declare must have one size and shape)
//   effectwrite --archive OUTPUT [--shader pixel|vertex FILE]... NAME=FILE...
//     (an entry NAME= has no effect)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/WriteWholeFile.h"
#include "effect/EffectWriter.h"

namespace {

// Opens in binary mode so the bytes arrive unchanged, and reads the whole file through its buffer.
// It returns false only when the file cannot be opened, and `out` is left untouched then.
bool ReadAll(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

// A failed write prints the writer's error under the tool's prefix and returns false, which `main`
// turns into exit status 1.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (toolio::WriteWholeFile(path, bytes.data(), bytes.size(), error)) return true;
    std::fprintf(stderr, "effectwrite: %s\n", error.c_str());
    return false;
}

// Returns 2, so a malformed command line is told apart from read, parse and build failures, which
// all exit with 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: effectwrite [--after DESCRIPTION]... DESCRIPTION OUTPUT\n"
                 "       effectwrite --archive OUTPUT [--shader pixel|vertex FILE]... NAME=FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace effectwriter;
    // Archive mode: `argv[2]` is the output, and every argument from index 3 is either a `--shader
    // KIND FILE` triple or a `NAME=FILE` entry, kept in command-line order.
    if (argc >= 3 && std::string(argv[1]) == "--archive") {
        std::vector<Shader> shaders;
        std::vector<ArchiveEntry> entries;
        for (int i = 3; i < argc; ++i) {
            const std::string a = argv[i];
            // `--shader` counts only when two more arguments follow. Otherwise it has no `=` and
            // ends in the usage message.
            if (a == "--shader" && i + 2 < argc) {
                Shader s;
                // Any kind other than `vertex` (a typo included) becomes a pixel shader.
                s.kind = std::string(argv[i + 1]) == "vertex" ? 2 : 1;
                if (!ReadAll(argv[i + 2], &s.text)) return std::fprintf(stderr, "cannot read %s\n", argv[i + 2]), 1;
                s.source = argv[i + 2];
                std::string refused;
                // Each shared shader goes through the device's decoder before the archive is
                // built, so a refused shader stops the tool with a message naming its file.
                if (!CheckShaderDecodes(s, &refused)) return std::fprintf(stderr, "effectwrite: %s\n", refused.c_str()), 1;
                shaders.push_back(std::move(s));
                // Skips the kind and the file just consumed.
                i += 2;
                continue;
            }
            const size_t eq = a.find('=');
            if (eq == std::string::npos) return Usage();
            ArchiveEntry e;
            e.name = a.substr(0, eq);
            std::string bytes;
            // For `NAME=` with nothing after the `=`, no file is read and `bytes` stays empty,
            // which makes an entry without an effect.
            if (eq + 1 < a.size() && !ReadAll(a.substr(eq + 1), &bytes))
                return std::fprintf(stderr, "cannot read %s\n", a.c_str() + eq + 1), 1;
            e.file.assign(bytes.begin(), bytes.end());
            entries.push_back(std::move(e));
        }
        Result r = BuildArchive(shaders, entries);
        if (!r.ok) return std::fprintf(stderr, "effectwrite: %s\n", r.error.c_str()), 1;
        return WriteAll(argv[2], r.bytes) ? 0 : 1;
    }
    // `--after` pairs must come before the description. From each earlier description only the
    // top-level parameters in the global table are kept.
    std::vector<Param> earlierGlobals;
    int at = 1;
    for (; at + 1 < argc && std::string(argv[at]) == "--after"; at += 2) {
        std::string text, error;
        if (!ReadAll(argv[at + 1], &text)) return std::fprintf(stderr, "cannot read %s\n", argv[at + 1]), 1;
        Description earlier;
        if (!ParseDescription(text, &earlier, &error))
            return std::fprintf(stderr, "%s: %s\n", argv[at + 1], error.c_str()), 1;
        for (Param& p : earlier.params)
            if (p.table == kGlobal) earlierGlobals.push_back(std::move(p));
    }
    // Exactly DESCRIPTION and OUTPUT must remain. For example, `effectwrite --after a b` gives
    // argc 4, the loop leaves `at` = 3, and 4 - 3 = 1 leads to the usage message.
    if (argc - at != 2) return Usage();
    const char* description = argv[at];
    const char* output = argv[at + 1];
    std::string text, error;
    if (!ReadAll(description, &text)) return std::fprintf(stderr, "cannot read %s\n", description), 1;
    Description d;
    if (!ParseDescription(text, &d, &error)) return std::fprintf(stderr, "%s: %s\n", description, error.c_str()), 1;
    // The earlier globals matter only when `engineChecks` is on, which the text description turns
    // on.
    d.earlierGlobals = std::move(earlierGlobals);
    Result r = BuildEffect(d);
    if (!r.ok) return std::fprintf(stderr, "effectwrite: %s\n", r.error.c_str()), 1;
    return WriteAll(output, r.bytes) ? 0 : 1;
}
