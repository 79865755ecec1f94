// The shader compiler's cache and the platform library's side of it; the
// compiling itself is in ShaderJitLlvm.cpp, a module of its own (see
// there), loaded on first use.
#include "platform/gpu/soft/ShaderJit.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/Format.h"
#include "platform/gpu/soft/ShaderJitDiskCache.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "platform/gpu/soft/SoftIsa.h"
#include "platform/gpu/soft/TextureSampler.h"

#ifdef FE_SHADER_JIT_MODULE
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace platform::gpu::soft {

namespace {

std::atomic<bool> g_jitSwitch{true};
std::atomic<bool> g_jitRefuseAll{false};
std::atomic<bool> g_jitFoldsTests{true};
std::atomic<bool> g_jitWide{true};

// False when the environment sets name to "0" (each switch reads it once).
bool EnvironmentAllows(const char* name) {
    const char* v = std::getenv(name);
    return !(v && std::strcmp(v, "0") == 0);
}

// FE_SOFT_JIT=0 turns compiling off.
[[maybe_unused]] bool JitEnvironmentAllows() {
    static const bool allowed = EnvironmentAllows("FE_SOFT_JIT");
    return allowed;
}

}  // namespace

JitTexture ChooseJitTexture(const TextureView& view, const SamplerSettings& s) {
    JitTexture t;
    // Nothing bound (or nothing the sampler reads): every fetch gives the
    // sampler's constant.
    if (view.levelCount == 0) {
        t.inlined = kJitTextureNone;
        return t;
    }
    // Texels decoded inline: 8-bit ARGB, one float, two halves, four
    // signed bytes, one luminance byte, 5-6-5 bits of colour.
    const bool argb = view.format == kFmtA8R8G8B8 || view.format == kFmtX8R8G8B8 || view.format == kFmtR32F ||
                      view.format == kFmtG16R16F || view.format == kFmtQ8W8V8U8 || view.format == kFmtL8 ||
                      view.format == kFmtR5G6B5;
    // One level is read whatever the level of detail: a single-level
    // texture, or no mip filter with the top level allowed.
    const bool oneLevel = view.levelCount == 1 || (view.levelCount > 1 && s.mipFilter == kFilterNone && s.maxMipLevel == 0);
    const bool linear = s.magFilter >= kFilterLinear;
    const bool sameFilter = linear == (s.minFilter >= kFilterLinear);
    const auto plainAddress = [](uint32_t a) { return a == kAddressWrap || a == kAddressClamp; };
    if (!argb || s.srgb || view.cube || !oneLevel || !sameFilter || !plainAddress(s.addressU) || !plainAddress(s.addressV))
        return t;
    const TextureLevel& top = view.levels[0][0];
    if (!top.bits || top.width == 0 || top.height == 0) return t;
    // Texel offsets are computed in 32 bits.
    if (static_cast<uint64_t>(top.pitch) * top.height >= (1ull << 31)) return t;
    t.inlined = 1;
    switch (view.format) {
        case kFmtR32F: t.format = kJitTexelR32F; break;
        case kFmtG16R16F: t.format = kJitTexelG16R16F; break;
        case kFmtQ8W8V8U8: t.format = kJitTexelQ8W8V8U8; break;
        case kFmtL8: t.format = kJitTexelL8; break;
        case kFmtR5G6B5: t.format = kJitTexelR5G6B5; break;
        default: t.format = kJitTexelArgb8; break;
    }
    t.alpha = view.format == kFmtA8R8G8B8;
    t.linear = linear;
    t.addressU = static_cast<uint8_t>(s.addressU);
    t.addressV = static_cast<uint8_t>(s.addressV);
    t.powerOfTwo = (top.width & (top.width - 1)) == 0 && (top.height & (top.height - 1)) == 0;
    t.single = top.width == 1 && top.height == 1;
    const uint64_t texelBytes = view.format == kFmtL8 ? 1 : view.format == kFmtR5G6B5 ? 2 : 4;
    t.wideReads = texelBytes < 4 && static_cast<uint64_t>(top.height - 1) * top.pitch + top.width * texelBytes >= 4;
    t.wordPitch = texelBytes == 4 && top.pitch % 4 == 0;
    return t;
}

void MarkSharedShapes(const TextureView* views, JitTexture* textures) {
    for (uint32_t i = 0; i < kMaxSamplers; ++i) {
        if (textures[i].inlined != 1) continue;
        const TextureLevel& a = views[i].levels[0][0];
        for (uint32_t j = 0; j < i; ++j) {
            const TextureLevel& b = views[j].levels[0][0];
            if (textures[j].inlined == 1 && a.width == b.width && a.height == b.height && a.pitch == b.pitch) {
                textures[i].shapeOf = static_cast<uint8_t>(j + 1);
                break;
            }
        }
    }
}

#ifdef FE_SHADER_JIT_MODULE

namespace {

// The compiler module's entry points (ShaderJitLlvm.cpp).
using JitCreateEntry = void* (*)(int isa);
using JitObjectOut = void (*)(void* context, const void* bytes, size_t size);
using JitCompileEntry = void* (*)(void* engine, const ShaderProgram* program, const JitTexture* textures,
                                  const JitMerge* merge, int runForm, uint64_t serial, void** handle,
                                  JitObjectOut objectOut, void* objectContext);
using JitLoadEntry = void* (*)(void* engine, const void* bytes, size_t size, void** handle);
using JitIdentityEntry = const char* (*)(void* engine);
using JitReleaseEntry = void (*)(void* handle);

struct JitCache;
JitCache& JitCacheInstance();
void* CompileEntry(JitCache& cache, const ShaderProgram& program, const JitTexture* textures, const JitMerge* merge,
                   bool runForm, void** handle);

// A compiled function and the code it keeps alive; with the merge folded
// in, the run of batches, and the batch-by-batch function once asked for.
class ModuleCompiledShader : public CompiledShader {
public:
    ModuleCompiledShader(JitReleaseEntry release, void* handle, const JitTexture* textures, const JitMerge* merge)
        : m_release(release), m_handle(handle) {
        if (textures) std::memcpy(m_textures, textures, sizeof(m_textures));
        if (merge) m_merge = *merge;
    }
    ~ModuleCompiledShader() override {
        m_release(m_handle);
        if (m_batchHandle) m_release(m_batchHandle);
    }
    JitFunction BatchFunction(const ShaderProgram& program) const override {
        if (function) return function;
        std::call_once(m_batchOnce, [&] {
            m_batch = reinterpret_cast<JitFunction>(
                CompileEntry(JitCacheInstance(), program, m_textures, &m_merge, false, &m_batchHandle));
        });
        return m_batch;
    }

private:
    JitReleaseEntry m_release;
    void* m_handle;
    JitTexture m_textures[kMaxSamplers] = {};
    JitMerge m_merge;
    mutable std::once_flag m_batchOnce;
    mutable JitFunction m_batch = nullptr;
    mutable void* m_batchHandle = nullptr;
};

// The program's parts that shape the compiled code. Built on every draw:
// the string is sized once, and each instruction's bytes go in together.
std::string JitCacheKey(const ShaderProgram& p, const JitTexture* textures, const JitMerge* merge) {
    constexpr size_t kInstructionBytes = sizeof(ShaderInstruction::opcode) + sizeof(ShaderInstruction::control) +
                                         sizeof(ShaderInstruction::srcCount) + sizeof(ShaderInstruction::jump) + 5 +
                                         sizeof(ShaderInstruction::src) / sizeof(SourceOperand) * 11;
    std::string key;
    key.reserve(sizeof(p.version) + sizeof(p.pixel) + sizeof(p.major) + sizeof(p.outputsWritten) +
                p.code.size() * kInstructionBytes + sizeof(JitTexture) * kMaxSamplers + sizeof(JitMerge));
    auto put = [&key](const void* data, size_t bytes) { key.append(static_cast<const char*>(data), bytes); };
    put(&p.version, sizeof(p.version));
    put(&p.pixel, sizeof(p.pixel));
    put(&p.major, sizeof(p.major));
    put(&p.outputsWritten, sizeof(p.outputsWritten));
    for (const ShaderInstruction& in : p.code) {
        char bytes[kInstructionBytes];
        char* at = bytes;
        auto add = [&at](const void* data, size_t n) {
            std::memcpy(at, data, n);
            at += n;
        };
        add(&in.opcode, sizeof(in.opcode));
        add(&in.control, sizeof(in.control));
        add(&in.srcCount, sizeof(in.srcCount));
        add(&in.jump, sizeof(in.jump));
        add(&in.dst.file, 1);
        add(&in.dst.mask, 1);
        add(&in.dst.saturate, 1);
        add(&in.dst.index, 2);
        for (const SourceOperand& s : in.src) {
            add(&s.file, 1);
            add(&s.modifier, 1);
            add(s.swizzle, 4);
            add(&s.relative, 1);
            add(&s.relFile, 1);
            add(&s.relComponent, 1);
            add(&s.index, 2);
        }
        put(bytes, kInstructionBytes);
    }
    JitTexture none[kMaxSamplers] = {};
    put(textures ? textures : none, sizeof(none));
    const JitMerge noMerge;
    put(merge ? merge : &noMerge, sizeof(noMerge));
    return key;
}

struct JitCache {
    std::mutex mutex;
    void* engine = nullptr;
    bool engineTried = false;
    JitCompileEntry compile = nullptr;
    JitLoadEntry load = nullptr;
    JitReleaseEntry release = nullptr;
    // The disk cache: its folder (empty: off), the bound on its size, and
    // what every entry's key starts with (the compiler's and the build's
    // identity).
    std::string diskFolder;
    bool diskFolderSet = false;  // by a test; otherwise from the environment
    uint64_t diskLimit = uint64_t{64} << 20;
    std::string identity;
    uint64_t loaded = 0, stored = 0, rejected = 0;
    using Entry = std::pair<std::string, std::shared_ptr<const CompiledShader>>;
    std::list<Entry> order;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
    size_t limit = 256;
    uint64_t compiled = 0, refused = 0, serial = 0;
    std::vector<double> compileMs;
};

JitCache& JitCacheInstance() {
    static JitCache* cache = new JitCache;  // never destroyed: functions may be held to the end
    return *cache;
}

// The build's identity: the size and time of the compiler module and of
// the program, which a rebuild changes.
std::string BuildIdentity() {
    std::string out;
    for (const char* path : {FE_SHADER_JIT_MODULE, "/proc/self/exe"}) {
        struct stat st;
        if (stat(path, &st) != 0) return {};
        out += std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return out;
}

// The disk entry's key of one form of a function: identity, form, and the
// key of the memory cache.
std::string DiskKey(const JitCache& cache, const std::string& key, bool runForm) {
    std::string out = cache.identity;
    out.push_back('\0');
    out.push_back(runForm ? 'r' : 'b');
    out += key;
    return out;
}

// Compiles one form through the module (the cache's lock held or taken),
// or links it from its disk entry when one passes its checks; null when
// refused.
void* CompileWithModule(JitCache& cache, const ShaderProgram& program, const JitTexture* textures, const JitMerge* merge,
                        bool runForm, void** handle) {
    const auto start = std::chrono::steady_clock::now();
    const bool disk = !cache.diskFolder.empty() && !cache.identity.empty();
    std::string diskKey;
    if (disk) {
        diskKey = DiskKey(cache, JitCacheKey(program, textures, merge), runForm);
        std::string object;
        const JitDiskRead read = ReadJitDiskEntry(cache.diskFolder, diskKey, &object);
        if (read == JitDiskRead::kFound) {
            if (void* function = cache.load(cache.engine, object.data(), object.size(), handle)) {
                ++cache.loaded;
                return function;
            }
        }
        if (read != JitDiskRead::kAbsent) ++cache.rejected;
    }
    std::string object;
    auto keep = [](void* context, const void* bytes, size_t size) {
        static_cast<std::string*>(context)->assign(static_cast<const char*>(bytes), size);
    };
    void* function = cache.compile(cache.engine, &program, textures, merge, runForm ? 1 : 0, cache.serial++, handle,
                                   disk ? +keep : nullptr, &object);
    if (!function) return nullptr;
    cache.compileMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ++cache.compiled;
    if (disk && !object.empty() && WriteJitDiskEntry(cache.diskFolder, diskKey, object.data(), object.size(), cache.diskLimit))
        ++cache.stored;
    return function;
}

void* CompileEntry(JitCache& cache, const ShaderProgram& program, const JitTexture* textures, const JitMerge* merge,
                   bool runForm, void** handle) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    return CompileWithModule(cache, program, textures, merge, runForm, handle);
}

// Loads the compiler module and makes its engine; false when either fails
// (everything is interpreted then).
bool StartJitModule(JitCache& cache) {
    std::string error;
    void* module = OpenShaderJitModule(&error);
    if (!module) {
        // Interpreting every pixel is many times slower: a game then looks
        // stopped, so it is said once.
        std::fprintf(stderr, "software device: shaders are interpreted, many times slower: %s\n", error.c_str());
        return false;
    }
    auto create = reinterpret_cast<JitCreateEntry>(dlsym(module, "FeShaderJitCreate"));
    cache.compile = reinterpret_cast<JitCompileEntry>(dlsym(module, "FeShaderJitCompile"));
    cache.load = reinterpret_cast<JitLoadEntry>(dlsym(module, "FeShaderJitLoad"));
    cache.release = reinterpret_cast<JitReleaseEntry>(dlsym(module, "FeShaderJitRelease"));
    auto identity = reinterpret_cast<JitIdentityEntry>(dlsym(module, "FeShaderJitIdentity"));
    if (!create || !cache.compile || !cache.load || !cache.release || !identity) return false;
    // Code of the device's vector level, FE_SOFT_ISA's cap included.
    cache.engine = create(static_cast<int>(SoftIsaActive()));  // the module stays loaded to the end of the process
    if (!cache.engine) return false;
    // Without a build identity nothing is read from or written to disk.
    const std::string build = BuildIdentity();
    if (!build.empty()) cache.identity = std::string(identity(cache.engine)) + ";" + build;
    if (!cache.diskFolderSet) cache.diskFolder = DefaultJitDiskFolder();
    return true;
}

std::shared_ptr<const CompiledShader> CompileThroughModule(JitCache& cache, const ShaderProgram& program,
                                                           const JitTexture* textures, const JitMerge* merge) {
    // A pixel shader with the merge folded in is compiled as a run of
    // batches; its batch-by-batch form only when a draw asks for it.
    const bool runForm = program.pixel && merge && merge->folded;
    void* handle = nullptr;
    void* function = CompileWithModule(cache, program, textures, merge, runForm, &handle);
    if (!function) return nullptr;
    auto compiled = std::make_shared<ModuleCompiledShader>(cache.release, handle, textures, merge);
    if (runForm) {
        compiled->run = reinterpret_cast<JitRunFunction>(function);
    } else {
        compiled->function = reinterpret_cast<JitFunction>(function);
    }
    return compiled;
}

}  // namespace

void* OpenShaderJitModule(std::string* error) {
    const std::string built = FE_SHADER_JIT_MODULE;
    std::vector<std::string> paths;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string beside(self, static_cast<size_t>(length));
        beside.erase(beside.find_last_of('/') + 1);
        beside += built.substr(built.find_last_of('/') + 1);
        if (beside != built) paths.push_back(beside);
    }
    paths.push_back(built);
    std::string reasons;
    for (const std::string& path : paths) {
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        const char* why = dlerror();
        if (!reasons.empty()) reasons += "; ";
        reasons += why ? why : path + ": not loaded";
    }
    if (error) *error = "the shader compiler module did not load (" + reasons + ")";
    return nullptr;
}

bool ShaderJitEnabled() { return g_jitSwitch.load(std::memory_order_relaxed) && JitEnvironmentAllows(); }

std::shared_ptr<const CompiledShader> GetCompiledShader(const ShaderProgram& program, const JitTexture* textures,
                                                        const JitMerge* merge) {
    if (!ShaderJitEnabled()) return nullptr;
    JitCache& cache = JitCacheInstance();
    if (g_jitRefuseAll.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        ++cache.refused;
        return nullptr;
    }
    std::string key = JitCacheKey(program, textures, merge);
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.index.find(key);
    if (it != cache.index.end()) {
        cache.order.splice(cache.order.begin(), cache.order, it->second);
        return it->second->second;
    }
    if (!cache.engineTried) {
        cache.engineTried = true;
        if (!StartJitModule(cache)) cache.engine = nullptr;
    }
    if (!cache.engine) return nullptr;
    std::shared_ptr<const CompiledShader> compiled = CompileThroughModule(cache, program, textures, merge);
    if (!compiled) {
        ++cache.refused;
        return nullptr;
    }
    cache.order.emplace_front(std::move(key), compiled);
    cache.index[cache.order.front().first] = cache.order.begin();
    while (cache.order.size() > cache.limit) {
        cache.index.erase(cache.order.back().first);
        cache.order.pop_back();  // its code goes when the last draw holding it does
    }
    return compiled;
}

ShaderJitStats GetShaderJitStats() {
    JitCache& cache = JitCacheInstance();
    std::lock_guard<std::mutex> lock(cache.mutex);
    ShaderJitStats s;
    s.cached = cache.order.size();
    s.compiled = cache.compiled;
    s.refused = cache.refused;
    s.loaded = cache.loaded;
    s.stored = cache.stored;
    s.rejected = cache.rejected;
    if (!cache.compileMs.empty()) {
        std::vector<double> ms = cache.compileMs;
        std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
        s.medianCompileMs = ms[ms.size() / 2];
    }
    return s;
}

void SetShaderJitCacheLimit(size_t limit) {
    JitCache& cache = JitCacheInstance();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.limit = limit ? limit : 1;
    while (cache.order.size() > cache.limit) {
        cache.index.erase(cache.order.back().first);
        cache.order.pop_back();
    }
}

void SetShaderJitDiskFolder(const char* folder) {
    JitCache& cache = JitCacheInstance();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.diskFolderSet = folder != nullptr;
    cache.diskFolder = folder ? folder : cache.engineTried ? DefaultJitDiskFolder() : std::string();
}

void SetShaderJitDiskLimit(uint64_t bytes) {
    JitCache& cache = JitCacheInstance();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.diskLimit = bytes;
}

void DropCompiledShaders() {
    JitCache& cache = JitCacheInstance();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.order.clear();
    cache.index.clear();
}

#else  // no compiler module: everything is interpreted

void* OpenShaderJitModule(std::string* error) {
    if (error) *error = "the build has no shader compiler";
    return nullptr;
}

bool ShaderJitEnabled() { return false; }
std::shared_ptr<const CompiledShader> GetCompiledShader(const ShaderProgram&, const JitTexture*, const JitMerge*) {
    return nullptr;
}
ShaderJitStats GetShaderJitStats() { return {}; }
void SetShaderJitCacheLimit(size_t) {}
void SetShaderJitDiskFolder(const char*) {}
void SetShaderJitDiskLimit(uint64_t) {}
void DropCompiledShaders() {}

#endif

void SetShaderJitEnabled(bool on) { g_jitSwitch.store(on, std::memory_order_relaxed); }
void SetShaderJitRefuseAll(bool refuse) { g_jitRefuseAll.store(refuse, std::memory_order_relaxed); }

bool ShaderJitFoldsTests() {
    // FE_SOFT_JIT_FOLD_TESTS=0 keeps the tests out.
    static const bool allowed = EnvironmentAllows("FE_SOFT_JIT_FOLD_TESTS");
    return allowed && g_jitFoldsTests.load(std::memory_order_relaxed);
}
void SetShaderJitFoldsTests(bool on) { g_jitFoldsTests.store(on, std::memory_order_relaxed); }

bool ShaderJitWide() {
    // FE_SOFT_JIT_WIDE=0 shades one batch at a time.
    static const bool allowed = EnvironmentAllows("FE_SOFT_JIT_WIDE");
    return allowed && g_jitWide.load(std::memory_order_relaxed);
}
void SetShaderJitWide(bool on) { g_jitWide.store(on, std::memory_order_relaxed); }

}  // namespace platform::gpu::soft
