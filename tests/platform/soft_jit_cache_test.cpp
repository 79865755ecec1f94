#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/ShaderJitDiskCache.h"
#include "platform/gpu/soft/SoftIsa.h"
#include "platform/support/SoftFixture.h"

namespace {

using namespace platform::gpu;
using namespace platform::gpu::soft;

// The entries' layout, as a damaged or foreign file would be made.
constexpr size_t kHeaderBytes = 32;  // magic, key bytes, object bytes, checksum
uint64_t Fnv(const char* p, size_t n, uint64_t h = 14695981039346656037ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
    return h;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* d = readdir(dir))
            if (d->d_name[0] != '.') out.push_back(folder + "/" + d->d_name);
        closedir(dir);
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SoftJitCache : public soft_test::SoftFixture {
protected:
    void SetUp() override {
        SoftFixture::SetUp();
        if (!ShaderJitEnabled()) GTEST_SKIP() << "shaders are interpreted in this build";
        char pattern[] = "/tmp/fe_jit_cache_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_folder = m_root + "/shaders";
    }
    void TearDown() override {
        SetShaderJitDiskFolder(nullptr);
        DropCompiledShaders();
        if (!m_root.empty()) std::system(("chmod -R u+w '" + m_root + "' && rm -rf '" + m_root + "'").c_str());
        SoftFixture::TearDown();
    }

    // A textured, blended quad over a cleared target, drawn by two workers
    // with nothing compiled in the process beforehand.
    std::vector<uint32_t> Draw() {
        DropCompiledShaders();
        MakeDevice(33, 21, 2);
        Shaders("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1",
                "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0");
        Texture* texture = nullptr;
        EXPECT_EQ(m_device->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &texture), kOk);
        if (!texture) return {};
        LockedRect r;
        EXPECT_EQ(texture->LockRect(0, &r, nullptr, 0), kOk);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const uint32_t texel = 0x80000000u | (x * 31u) << 16 | (y * 29u) << 8 | ((x ^ y) * 17u);
                std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch + x * 4, &texel, 4);
            }
        texture->UnlockRect(0);
        m_device->SetTexture(0, Keep(texture));
        m_device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
        m_device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
        Colour(0.9f, 0.8f, 0.7f, 0.75f);
        m_device->SetRenderState(kRsAlphaBlendEnable, 1);
        m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
        m_device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
        m_device->Clear(0, nullptr, kClearTarget, 0xFF204060u, 1.0f, 0);
        std::vector<float> v;
        Vertex(v, 1.5, 0.5, 0.5f, 0.0f, 0.0f), Vertex(v, 31.5, 2.5, 0.5f, 1.0f, 0.0f), Vertex(v, 0.5, 20.5, 0.5f, 0.0f, 1.0f);
        Vertex(v, 31.5, 2.5, 0.5f, 1.0f, 0.0f), Vertex(v, 0.5, 20.5, 0.5f, 0.0f, 1.0f), Vertex(v, 32.5, 19.5, 0.5f, 1.0f, 1.0f);
        Vertices(v);
        EXPECT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 2), kOk);
        return ReadBack();
    }

    // The temporary files of TrimRemovesTemporaryFilesWritersLeft in a new
    // folder, and the read or write that should remove the stale ones.
    void TemporaryFilesGo(const std::string& folder, bool read);

    std::string m_root, m_folder;
};

}  // namespace

// Each way an entry can be unusable: the draw compiles its functions again
// (none is linked from the entry), draws the image drawn without a disk
// cache, and leaves entries that the next run links.
TEST_F(SoftJitCache, UnusableEntriesAreCompiledAgainAndDrawTheSameImage) {
    SetShaderJitDiskFolder("");
    const std::vector<uint32_t> reference = Draw();
    ASSERT_FALSE(reference.empty());

    SetShaderJitDiskFolder(m_folder.c_str());
    ShaderJitStats before = GetShaderJitStats();
    EXPECT_EQ(Draw(), reference);
    ShaderJitStats after = GetShaderJitStats();
    EXPECT_EQ(after.stored - before.stored, after.compiled - before.compiled);
    ASSERT_GT(after.stored - before.stored, 0u);
    const size_t entries = Entries(m_folder).size();
    EXPECT_EQ(entries, after.stored - before.stored);
    struct stat st;
    ASSERT_EQ(stat(m_folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Found: linked, nothing compiled.
    before = GetShaderJitStats();
    EXPECT_EQ(Draw(), reference);
    after = GetShaderJitStats();
    EXPECT_EQ(after.compiled, before.compiled);
    EXPECT_EQ(after.loaded - before.loaded, entries);

    const struct {
        const char* what;
        std::function<void(const std::string& path)> spoil;
    } cases[] = {
        {"a byte of the code changed",
         [](const std::string& path) {
             std::string bytes = ReadFile(path);
             bytes[bytes.size() - bytes.size() / 3] ^= 0x40;
             WriteFile(path, bytes);
         }},
        {"cut short",
         [](const std::string& path) {
             const std::string bytes = ReadFile(path);
             WriteFile(path, bytes.substr(0, bytes.size() / 2));
         }},
        {"the header alone", [](const std::string& path) { WriteFile(path, ReadFile(path).substr(0, kHeaderBytes)); }},
        {"another build's key with a checksum that holds",
         [](const std::string& path) {
             std::string bytes = ReadFile(path);
             uint64_t keyBytes;
             std::memcpy(&keyBytes, bytes.data() + 8, 8);
             bytes[kHeaderBytes + keyBytes / 2] ^= 0x01;  // inside the identity
             const uint64_t sum = Fnv(bytes.data() + kHeaderBytes + keyBytes, bytes.size() - kHeaderBytes - keyBytes,
                                      Fnv(bytes.data() + kHeaderBytes, keyBytes));
             std::memcpy(&bytes[24], &sum, 8);
             WriteFile(path, bytes);
         }},
        {"writable by others", [](const std::string& path) { chmod(path.c_str(), 0666); }},
        {"a folder in its place",
         [](const std::string& path) {
             unlink(path.c_str());
             mkdir(path.c_str(), 0700);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& path : Entries(m_folder)) c.spoil(path);
        before = GetShaderJitStats();
        EXPECT_EQ(Draw(), reference);
        after = GetShaderJitStats();
        EXPECT_EQ(after.loaded, before.loaded);
        EXPECT_EQ(after.rejected - before.rejected, entries);
        EXPECT_EQ(after.compiled - before.compiled, entries);
        // Put right by the compile: every entry is written again, a folder
        // in the way removed.
        EXPECT_EQ(after.stored - before.stored, entries);
        for (const std::string& path : Entries(m_folder)) {
            struct stat entry;
            EXPECT_TRUE(lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) << path;
        }
        before = GetShaderJitStats();
        EXPECT_EQ(Draw(), reference);
        EXPECT_EQ(GetShaderJitStats().loaded - before.loaded, entries);
    }
}

// A folder that cannot be made (under a file) and a size bound that holds
// one entry: drawing is unchanged, nothing is left over the bound.
TEST_F(SoftJitCache, UnwritableFolderAndSizeBound) {
    SetShaderJitDiskFolder("");
    const std::vector<uint32_t> reference = Draw();
    const std::string file = m_root + "/file";
    WriteFile(file, "x");
    SetShaderJitDiskFolder((file + "/shaders").c_str());
    ShaderJitStats before = GetShaderJitStats();
    EXPECT_EQ(Draw(), reference);
    EXPECT_EQ(GetShaderJitStats().stored, before.stored);
    EXPECT_GT(GetShaderJitStats().compiled, before.compiled);

    SetShaderJitDiskFolder(m_folder.c_str());
    SetShaderJitDiskLimit(1);  // every write leaves only the newest entry, if that
    EXPECT_EQ(Draw(), reference);
    EXPECT_LE(Entries(m_folder).size(), 1u);
    SetShaderJitDiskLimit(uint64_t{64} << 20);
}

// Entries written straight into a folder already over its bound (as an
// earlier run under a larger bound leaves it): the first write trims it to
// the bound, oldest first; later writes keep it within a sixteenth of the
// bound over (plus the entry that passes it), and the newest stay.
TEST_F(SoftJitCache, TheFolderIsKeptNearItsBound) {
    constexpr uint64_t kLimit = 64 * 1024;
    const std::string object(1000, 'o');
    ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
    for (int i = 0; i < 100; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "/%032x.jit", i);
        WriteFile(m_folder + name, std::string(1040, 'x'));
        const timespec used[2] = {{1000000 + i, 0}, {1000000 + i, 0}};  // long ago, in order
        ASSERT_EQ(utimensat(AT_FDCWD, (m_folder + name).c_str(), used, 0), 0);
    }
    const std::string oldest = m_folder + "/" + std::string(32, '0') + ".jit";
    auto total = [&] {
        uint64_t bytes = 0;
        for (const std::string& e : Entries(m_folder)) {
            struct stat st;
            if (stat(e.c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_size);
        }
        return bytes;
    };
    ASSERT_GT(total(), kLimit);
    ASSERT_TRUE(WriteJitDiskEntry(m_folder, "entry 0", object.data(), object.size(), kLimit));
    EXPECT_LE(total(), kLimit);
    EXPECT_NE(access(oldest.c_str(), F_OK), 0);
    uint64_t most = 0;
    for (int i = 1; i < 150; ++i) {
        ASSERT_TRUE(WriteJitDiskEntry(m_folder, "entry " + std::to_string(i), object.data(), object.size(), kLimit));
        most = std::max(most, total());
    }
    EXPECT_LE(most, kLimit + kLimit / 16 + kHeaderBytes + 16 + object.size());
    std::string found;
    EXPECT_EQ(ReadJitDiskEntry(m_folder, "entry 149", &found), JitDiskRead::kFound);
    EXPECT_EQ(found, object);
}

// The temporary files of writers that were stopped (killed during a first
// start) go at the next trim, or at the process's first read from the
// folder (a folder holding every entry is never written to): those of
// processes that are gone and those older than a minute. A live writer's
// file and files of other shapes stay.
TEST_F(SoftJitCache, TrimRemovesTemporaryFilesWritersLeft) {
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "a read" : "a write");
        TemporaryFilesGo(m_folder + (read ? "-read" : "-write"), read);
    }
}

void SoftJitCache::TemporaryFilesGo(const std::string& folder, bool read) {
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string name = std::string(32, 'a') + ".jit";
    const std::string self = std::to_string(getpid());
    const struct {
        std::string file;
        bool old;
        bool stays;
    } rows[] = {
        {"." + name + "." + std::to_string(gone) + ".0.tmp", false, false},
        {"." + name + "." + self + ".1.tmp", true, false},
        {"." + name + "." + self + ".2.tmp", false, true},
        {".notes.tmp", true, true},
        {"." + name + ".x.3.tmp", true, true},
    };
    for (const auto& r : rows) {
        const std::string path = folder + "/" + r.file;
        WriteFile(path, "half an entry");
        if (r.old) {
            const timespec when[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), when, 0), 0);
        }
    }
    const std::string object(100, 'o');
    if (read) {
        std::string found;
        EXPECT_EQ(ReadJitDiskEntry(folder, "entry", &found), JitDiskRead::kAbsent);
    } else {
        ASSERT_TRUE(WriteJitDiskEntry(folder, "entry", object.data(), object.size(), 1 << 20));
    }
    for (const auto& r : rows) EXPECT_EQ(access((folder + "/" + r.file).c_str(), F_OK) == 0, r.stays) << r.file;
}

// A folder where an entry belongs (made by hand, or by another program) is
// replaced by the entry when it is written, and that is reported once.
TEST_F(SoftJitCache, AFolderWhereAnEntryBelongsIsReplaced) {
    const std::string object(100, 'o');
    ASSERT_TRUE(WriteJitDiskEntry(m_folder, "entry", object.data(), object.size(), 1 << 20));
    const std::vector<std::string> entries = Entries(m_folder);
    ASSERT_EQ(entries.size(), 1u);
    const std::string path = entries[0];
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    WriteFile(path + "/inside", "x");
    ASSERT_EQ(symlink(m_root.c_str(), (path + "/link").c_str()), 0);
    std::string found;
    EXPECT_EQ(ReadJitDiskEntry(m_folder, "entry", &found), JitDiskRead::kRejected);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(WriteJitDiskEntry(m_folder, "entry", object.data(), object.size(), 1 << 20));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadJitDiskEntry(m_folder, "entry", &found), JitDiskRead::kFound);
    EXPECT_EQ(found, object);
    EXPECT_EQ(access(m_folder.c_str(), F_OK), 0) << "the link inside was not followed";
    EXPECT_NE(said.find("shader disk cache"), std::string::npos) << said;
}

// Two processes filling an empty folder at the same time: both draw the
// image, and every entry left is whole (the next run links them all).
TEST_F(SoftJitCache, TwoProcessesFillTheFolderAtOnce) {
    SetShaderJitDiskFolder("");
    const std::vector<uint32_t> reference = Draw();
    Release();
    SetShaderJitDiskFolder(m_folder.c_str());
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const uint64_t rejected = GetShaderJitStats().rejected;
            const bool same = Draw() == reference && GetShaderJitStats().rejected == rejected;
            Release();
            _exit(same ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const std::vector<std::string> entries = Entries(m_folder);
    EXPECT_FALSE(entries.empty());
    const ShaderJitStats before = GetShaderJitStats();
    EXPECT_EQ(Draw(), reference);
    const ShaderJitStats after = GetShaderJitStats();
    EXPECT_EQ(after.rejected, before.rejected);
    EXPECT_EQ(after.compiled, before.compiled);
    EXPECT_EQ(after.loaded - before.loaded, entries.size());
    // No temporary file is left behind.
    if (DIR* dir = opendir(m_folder.c_str())) {
        while (dirent* d = readdir(dir)) EXPECT_EQ(std::strstr(d->d_name, ".tmp"), nullptr) << d->d_name;
        closedir(dir);
    }
}

// The compiler makes code of the level it is asked for and no higher:
// every feature its target turns on is within the level's set (SSE2:
// x86-64's baseline; AVX2: x86-64-v3's, which every AVX2 processor has,
// whatever the host has beyond it), and the identity that keys the disk
// entries names the level (so entries of one level are never linked at
// another). A level it does not know is refused.
TEST(SoftJitModule, EachLevelsTargetStaysWithinTheLevel) {
    if (!ShaderJitEnabled()) GTEST_SKIP() << "shaders are interpreted in this build";
    std::string error;
    void* module = OpenShaderJitModule(&error);
    ASSERT_NE(module, nullptr) << error;
    auto create = reinterpret_cast<void* (*)(int)>(dlsym(module, "FeShaderJitCreate"));
    auto identity = reinterpret_cast<const char* (*)(void*)>(dlsym(module, "FeShaderJitIdentity"));
    ASSERT_TRUE(create && identity);
    EXPECT_EQ(create(-1), nullptr);
    EXPECT_EQ(create(static_cast<int>(SoftIsa::kAvx512) + 1), nullptr);
    const std::vector<std::string> baseline = {"64bit", "cmov", "cx8", "fxsr", "mmx", "nopl", "sse", "sse2", "x87"};
    std::vector<std::string> v3 = baseline;
    v3.insert(v3.end(), {"cx16", "sahf", "crc32", "popcnt", "sse3", "ssse3", "sse4.1", "sse4.2", "avx", "avx2", "bmi", "bmi2",
                         "f16c", "fma", "lzcnt", "movbe", "xsave"});
    std::vector<std::string> identities;
    for (SoftIsa isa : {SoftIsa::kSse2, SoftIsa::kAvx2, SoftIsa::kAvx512}) {
        SCOPED_TRACE(SoftIsaName(isa));
        if (!SoftIsaSupported(isa)) continue;  // the engines made are kept to the end of the process
        void* engine = create(static_cast<int>(isa));
        ASSERT_NE(engine, nullptr);
        const std::string id = identity(engine);
        EXPECT_NE(id.find(std::string(";") + SoftIsaName(isa) + ";"), std::string::npos) << id;
        // llvm <version>;<level>;<triple>;<processor>;<features>;...
        std::vector<std::string> fields;
        for (size_t at = 0, end; at <= id.size(); at = end + 1) {
            end = std::min(id.find(';', at), id.size());
            fields.push_back(id.substr(at, end - at));
        }
        ASSERT_GE(fields.size(), 5u) << id;
        std::vector<std::string> on;
        for (size_t at = 0, end; at < fields[4].size(); at = end + 1) {
            end = std::min(fields[4].find(',', at), fields[4].size());
            if (fields[4][at] == '+') on.push_back(fields[4].substr(at + 1, end - at - 1));
        }
        if (isa == SoftIsa::kAvx512) {
            EXPECT_NE(std::find(on.begin(), on.end(), "avx512f"), on.end()) << id;
        } else {
            const std::vector<std::string>& allowed = isa == SoftIsa::kSse2 ? baseline : v3;
            for (const std::string& feature : on)
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), feature), allowed.end()) << feature << " in " << id;
            // What the level has is kept.
            for (const char* kept : isa == SoftIsa::kSse2 ? std::vector<const char*>{"sse2"}
                                                         : std::vector<const char*>{"sse2", "sse4.2", "avx2", "fma", "f16c"})
                EXPECT_NE(std::find(on.begin(), on.end(), kept), on.end()) << kept << " not in " << id;
        }
        identities.push_back(id);
    }
    for (size_t i = 1; i < identities.size(); ++i) EXPECT_NE(identities[i], identities[i - 1]);
}
