// The shader compiler's LLVM half, built as a module of its own that the
// platform library loads when it first compiles a shader: programs that
// never compile one never load LLVM. Its entry points take and give plain
// pointers; the cache and the shared handles stay in ShaderJit.cpp. Here:
// the entry points, the engine and its target (each vector level's
// features), and a program's compiling, optimising and linking; the
// function itself is built by JitEmitter (ShaderJitEmitter.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/SubtargetFeature.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SmallVectorMemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/Scalar/SROA.h>

#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/ShaderJitEmitter.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "platform/gpu/soft/SoftIsa.h"
#include "platform/gpu/soft/TextureSampler.h"

namespace platform::gpu::soft::jit {

namespace {

// Fetches that go through the sampler call back here.
extern "C" void FeJitSampleThunk(ShaderSampler* sampler, uint32_t index, const LaneVec* coord, uint32_t kind,
                                 uint32_t active, LaneVec* out) {
    if (sampler) sampler->Sample(index, *coord, static_cast<SampleKind>(kind), active, out);
}

// The sanitizer builds' allocator makes LLVM's work several times slower:
// there functions only have their registers promoted and are translated
// quickly, which only their speed shows.
#if FE_SANITIZE || FE_TSAN
constexpr bool kJitQuick = true;
constexpr llvm::CodeGenOpt::Level kJitCodeGenLevel = llvm::CodeGenOpt::None;
#else
constexpr bool kJitQuick = false;
constexpr llvm::CodeGenOpt::Level kJitCodeGenLevel = llvm::CodeGenOpt::Aggressive;
#endif

// Two batches at a time in one AVX-512 register pay where the shader's own
// work outweighs what each batch costs by itself (interpolating its
// inputs, its tests and merge): programs that fetch texels or compute more
// than a few values.
bool ShadesEnoughForTwoBatches(const ShaderProgram& p) {
    uint32_t work = 0;
    for (const ShaderInstruction& in : p.code) {
        if (in.opcode == kOpTex || in.opcode == kOpTexLdl) return true;
        if (in.opcode != kOpMov && in.opcode != kOpNop) ++work;
    }
    return work >= 4;
}

// The process's JIT: made on first use, kept to the end of the process.
struct JitEngine {
    std::unique_ptr<llvm::orc::LLJIT> jit;
    std::unique_ptr<llvm::TargetMachine> machine;
    std::string identity;  // what the code depends on besides the program (FeShaderJitIdentity)
    SoftIsa isa = SoftIsa::kSse2;  // the vector level the code is made for
    uint64_t dylibs = 0;   // JITDylibs made, for their names
};

// Every function has a JITDylib of its own under one fixed name, so that
// code compiled in another process (kept on disk) links the same way and
// a program compiled twice never defines a name twice.
constexpr const char* kFunctionName = "fe_shader";

// What FeShaderJitRelease takes back: the function's JITDylib.
struct JitHandle {
    llvm::orc::LLJIT* jit;
    llvm::orc::JITDylib* dylib;
};

// With FE_SOFT_JIT_PERF_MAP=1 each linked function is named, with its
// address and size, in /tmp/perf-<process>.map, where profilers look up
// code they found no file for.
bool PerfMapOn() {
    static const bool on = [] {
        const char* v = std::getenv("FE_SOFT_JIT_PERF_MAP");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}
// The size of the function's code in object: its text, which holds
// nothing else.
uint64_t FunctionSize(const llvm::MemoryBuffer& object) {
    auto file = llvm::object::ObjectFile::createObjectFile(object.getMemBufferRef());
    if (!file) {
        llvm::consumeError(file.takeError());
        return 0;
    }
    uint64_t size = 0;
    for (const llvm::object::SectionRef& section : (*file)->sections())
        if (section.isText()) size += section.getSize();
    return size;
}
void NoteForProfiler(uint64_t address, uint64_t size, const std::string& label) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (FILE* map = std::fopen(("/tmp/perf-" + std::to_string(getpid()) + ".map").c_str(), "a")) {
        std::fprintf(map, "%llx %llx %s\n", static_cast<unsigned long long>(address), static_cast<unsigned long long>(size),
                     label.c_str());
        std::fclose(map);
    }
}

// Links an object file made by CompileModule (here or, kept on disk, in
// another process of the same build) into a JITDylib of its own; the
// function's address, or null. label names it for profilers.
void* LinkObject(JitEngine& engine, std::unique_ptr<llvm::MemoryBuffer> object, void** handle, const std::string& label) {
    llvm::orc::LLJIT& jit = *engine.jit;
    const uint64_t size = PerfMapOn() ? FunctionSize(*object) : 0;
    llvm::orc::JITDylib& dylib = jit.getExecutionSession().createBareJITDylib("fe_shader_" + std::to_string(engine.dylibs++));
    dylib.addToLinkOrder(jit.getMainJITDylib());
    auto drop = [&] {
        if (llvm::Error e = jit.getExecutionSession().removeJITDylib(dylib)) llvm::consumeError(std::move(e));
    };
    if (llvm::Error e = jit.addObjectFile(dylib, std::move(object))) {
        llvm::consumeError(std::move(e));
        drop();
        return nullptr;
    }
    auto address = jit.lookup(dylib, kFunctionName);
    if (!address) {
        llvm::consumeError(address.takeError());
        drop();
        return nullptr;
    }
    *handle = new JitHandle{&jit, &dylib};
    if (PerfMapOn()) NoteForProfiler(address->getValue(), size, label);
    return address->toPtr<void*>();
}

// Whether a feature (as LLVM names it) is within vector level isa: SSE2
// has x86-64's baseline, AVX2 x86-64-v3's set (what every processor with
// AVX2 has: AVX2, FMA, F16C, BMI1 and 2, LZCNT, MOVBE, XSAVE, and
// x86-64-v2's SSE3 to SSE4.2, POPCNT, CRC32, CMPXCHG16B and LAHF/SAHF),
// AVX-512 whatever the host has.
bool FeatureWithin(const std::string& name, SoftIsa isa) {
    static const char* const kBaseline[] = {"64bit", "cmov", "cx8", "fxsr", "mmx", "nopl", "sse", "sse2", "x87"};
    static const char* const kV3[] = {"avx",   "avx2", "bmi",    "bmi2",   "crc32",  "cx16",  "f16c", "fma",  "lzcnt",
                                      "movbe", "popcnt", "sahf", "sse3", "sse4.1", "sse4.2", "ssse3", "xsave"};
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), name) != std::end(list); };
    switch (isa) {
        case SoftIsa::kAvx512: return true;
        case SoftIsa::kAvx2: return in(kBaseline) || in(kV3);
        case SoftIsa::kSse2: break;
    }
    return in(kBaseline);
}

// The host's features with those outside isa turned off: each one the host
// lists (on or off), which also clears what the processor's name brings,
// and the roots of those past the level. The name stays, for the tuning.
llvm::SubtargetFeatures CapFeatures(const llvm::SubtargetFeatures& host, SoftIsa isa) {
    llvm::SubtargetFeatures capped;
    for (const std::string& feature : host.getFeatures()) {
        if (feature.size() < 2) continue;
        const std::string name = feature.substr(1);
        capped.AddFeature(name, feature[0] == '+' && FeatureWithin(name, isa));
    }
    if (isa != SoftIsa::kAvx512) capped.AddFeature("avx512f", false);
    if (isa == SoftIsa::kSse2) capped.AddFeature("sse3", false);
    return capped;
}

// True when the target machine has no feature the host lists outside isa.
bool MachineWithin(const llvm::TargetMachine& machine, const llvm::SubtargetFeatures& host, SoftIsa isa) {
    const llvm::MCSubtargetInfo* subtarget = machine.getMCSubtargetInfo();
    for (const std::string& feature : host.getFeatures()) {
        if (feature.size() < 2) continue;
        const std::string name = feature.substr(1);
        if (!FeatureWithin(name, isa) && subtarget->checkFeatures("+" + name)) return false;
    }
    return true;
}

JitEngine* MakeJitEngine(SoftIsa isa) {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    auto builder = llvm::orc::JITTargetMachineBuilder::detectHost();
    if (!builder) {
        llvm::consumeError(builder.takeError());
        return nullptr;
    }
    const llvm::SubtargetFeatures host = builder->getFeatures();
    builder->getFeatures() = CapFeatures(host, isa);
    // Float results follow single-precision rules: nothing fused.
    builder->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
    builder->setCodeGenOptLevel(kJitCodeGenLevel);
    auto machine = builder->createTargetMachine();
    if (!machine) {
        llvm::consumeError(machine.takeError());
        return nullptr;
    }
    if (!MachineWithin(**machine, host, isa)) return nullptr;
    auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(*builder).create();
    if (!jit) {
        llvm::consumeError(jit.takeError());
        return nullptr;
    }
    // exp2f, log2f and powf come from the process.
    auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess((*jit)->getDataLayout().getGlobalPrefix());
    if (!process) {
        llvm::consumeError(process.takeError());
        return nullptr;
    }
    (*jit)->getMainJITDylib().addGenerator(std::move(*process));
    // The sampler's thunk, which the functions call by name.
    llvm::orc::SymbolMap thunk;
    thunk[(*jit)->mangleAndIntern("FeJitSampleThunk")] = llvm::JITEvaluatedSymbol(
        llvm::pointerToJITTargetAddress(&FeJitSampleThunk), llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable);
    if (llvm::Error e = (*jit)->getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(thunk)))) {
        llvm::consumeError(std::move(e));
        return nullptr;
    }
    auto* engine = new JitEngine;
    engine->isa = isa;
    engine->jit = std::move(*jit);
    engine->machine = std::move(*machine);
    return engine;
}

// One form of program's function (the run of batches when runForm is set,
// for a pixel shader with the merge folded in); null when refused.
using JitObjectOut = void (*)(void* context, const void* bytes, size_t size);

void* CompileModule(JitEngine& engine, const ShaderProgram& program, const JitTexture* textures, const JitMerge* merge,
                    bool runForm, uint64_t serial, void** handle, JitObjectOut objectOut, void* objectContext) {
    if (runForm && !(program.pixel && merge && merge->folded)) return nullptr;
    auto context = std::make_unique<llvm::LLVMContext>();
    const std::string name = kFunctionName;
    auto module = std::make_unique<llvm::Module>(name, *context);
    module->setDataLayout(engine.jit->getDataLayout());
    module->setTargetTriple(engine.jit->getTargetTriple().str());
    const llvm::MCSubtargetInfo* subtarget = engine.machine->getMCSubtargetInfo();
    const bool hasFma = subtarget->checkFeatures("+fma"), hasAvx2 = subtarget->checkFeatures("+avx2");
    const bool hasMaskedStores = subtarget->checkFeatures("+avx512f,+avx512vl");
    // Two batches at a time where 16-lane vectors are whole registers.
    // Texel fetches gather where the machine's gathers are plain
    // instructions LLVM uses (AVX-512, or AVX2 with gathers it deems fast);
    // elsewhere it would load each lane behind a test of its mask, and a
    // load of every lane, with no test, is faster.
    const bool nativeGather = subtarget->checkFeatures("+avx512f") || (hasAvx2 && subtarget->checkFeatures("+fast-gather"));
    // Two batches at a time: whole registers on AVX-512, for programs that
    // shade enough; two halves on AVX2, for every program (the halves are
    // independent work the processor overlaps, which pays even for the
    // shortest programs).
    const bool wide = runForm && merge->wide && hasAvx2 && (ShadesEnoughForTwoBatches(program) || !hasMaskedStores);
    JitEmitter emitter(*context, *module, program, textures, merge, hasFma, hasAvx2, hasMaskedStores, !nativeGather, runForm, wide);
    if (!emitter.Emit(name)) return nullptr;

    llvm::LoopAnalysisManager lam;
    llvm::FunctionAnalysisManager fam;
    llvm::CGSCCAnalysisManager cgam;
    llvm::ModuleAnalysisManager mam;
    llvm::PassBuilder passes(engine.machine.get());
    passes.registerModuleAnalyses(mam);
    passes.registerCGSCCAnalyses(cgam);
    passes.registerFunctionAnalyses(fam);
    passes.registerLoopAnalyses(lam);
    passes.crossRegisterProxies(lam, fam, cgam, mam);
    if (kJitQuick) {
        llvm::FunctionPassManager fpm;
        fpm.addPass(llvm::SROAPass());
        llvm::ModulePassManager mpm;
        mpm.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(fpm)));
        mpm.run(*module, mam);
    } else {
        passes.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2).run(*module, mam);
    }

    // The object file is made here rather than by the JIT's compile layer,
    // so that it can be kept.
    llvm::SmallVector<char, 0> bytes;
    llvm::raw_svector_ostream stream(bytes);
    llvm::legacy::PassManager codegen;
    if (engine.machine->addPassesToEmitFile(codegen, stream, nullptr, llvm::CGFT_ObjectFile)) return nullptr;
    codegen.run(*module);
    if (objectOut) objectOut(objectContext, bytes.data(), bytes.size());
    uint32_t fetches = 0;
    for (const ShaderInstruction& in : program.code) fetches += in.opcode == kOpTex || in.opcode == kOpTexLdl;
    const std::string label = std::string(program.pixel ? "ps" : "vs") + std::to_string(program.code.size()) + "_tex" +
                              std::to_string(fetches) + (runForm ? wide ? "_run2_" : "_run_" : "_batch_") + std::to_string(serial);
    return LinkObject(engine, std::make_unique<llvm::SmallVectorMemoryBuffer>(std::move(bytes), name, false), handle, label);
}


}  // namespace

extern "C" {

// The process's engine, making code of vector level isa (a SoftIsa) at
// most; null when the host cannot be compiled for.
__attribute__((visibility("default"))) void* FeShaderJitCreate(int isa) {
    if (isa < static_cast<int>(SoftIsa::kSse2) || isa > static_cast<int>(SoftIsa::kAvx512)) return nullptr;
    return MakeJitEngine(static_cast<SoftIsa>(isa));
}

// program's function for the fetches and merge given, batch by batch
// (JitFunction) or, runForm set, as a run of batches (JitRunFunction);
// null when refused. *handle is what FeShaderJitRelease takes back. When
// objectOut is given it receives the function's object file, which
// FeShaderJitLoad links again (in this process or another of the same
// build and machine).
__attribute__((visibility("default"))) void* FeShaderJitCompile(void* engine, const ShaderProgram* program,
                                                                const JitTexture* textures, const JitMerge* merge,
                                                                int runForm, uint64_t serial, void** handle,
                                                                JitObjectOut objectOut, void* objectContext) {
    return CompileModule(*static_cast<JitEngine*>(engine), *program, textures, merge, runForm != 0, serial, handle,
                         objectOut, objectContext);
}

// Links an object file FeShaderJitCompile gave; the function, or null.
// The caller has checked the bytes are such a file.
__attribute__((visibility("default"))) void* FeShaderJitLoad(void* engine, const void* bytes, size_t size, void** handle) {
    auto buffer = llvm::MemoryBuffer::getMemBufferCopy(llvm::StringRef(static_cast<const char*>(bytes), size), kFunctionName);
    return LinkObject(*static_cast<JitEngine*>(engine), std::move(buffer), handle, "fe_shader_from_disk");
}

// What compiled code depends on besides the program and its
// specialisation: the compiler's version, the target and its features.
__attribute__((visibility("default"))) const char* FeShaderJitIdentity(void* engine) {
    JitEngine& e = *static_cast<JitEngine*>(engine);
    if (e.identity.empty()) {
        e.identity = std::string("llvm ") + LLVM_VERSION_STRING + ";" + SoftIsaName(e.isa) + ";" +
                     e.machine->getTargetTriple().str() + ";" +
                     e.machine->getTargetCPU().str() + ";" + e.machine->getTargetFeatureString().str() + ";" +
                     std::to_string(static_cast<int>(kJitCodeGenLevel)) + (kJitQuick ? ";quick" : "");
    }
    return e.identity.c_str();
}

// Frees a function's code.
__attribute__((visibility("default"))) void FeShaderJitRelease(void* handle) {
    auto* h = static_cast<JitHandle*>(handle);
    if (llvm::Error e = h->jit->getExecutionSession().removeJITDylib(*h->dylib)) llvm::consumeError(std::move(e));
    delete h;
}

}  // extern "C"

}  // namespace platform::gpu::soft::jit
