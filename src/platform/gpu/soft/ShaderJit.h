// Shader programs compiled to native code: one function per shader that
// runs a batch of 8 lanes exactly as ShaderMachine::Run interprets it (a
// pixel shader's run of batches may shade two at a time), with
// texture fetches of the common formats done inline for the sampler
// settings the function was made for. Compiled functions are kept in a
// process-wide cache, least recently used first out, keyed by everything
// they were specialised for, so that an unchanged draw compiles nothing,
// and on disk (ShaderJitDiskCache.h), so that the next run of the same
// build on the same machine links them instead of compiling them again
// (off with FE_SOFT_JIT_CACHE=0).
// Without LLVM in the build, with FE_SOFT_JIT=0 in the environment or
// when the compiler refuses a program, nothing is compiled and the
// interpreter runs the shader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::gpu::soft {

struct ShaderProgram;
struct LaneVec;
struct ShaderConstants;
struct TextureView;
struct SamplerSettings;
class ShaderSampler;
struct RasterBatch;

// The colour target a function with the merge folded in writes: 32-bit
// ARGB (or R32F) pixels, the batch's position (its two 2 x 2 quads side by side at
// x, y) and the lanes covered; with the depth test folded in, the depth
// surface (24-bit depth over 8 bits, the colour target's size), the
// batch's viewport depths and the draw's depth bias; with the alpha test,
// its 8-bit reference; with the stencil test, the batch's face (the run
// form reads it from each batch).
struct JitTarget {
    uint8_t* bits = nullptr;
    uint32_t pitch = 0, width = 0, height = 0;
    int32_t  x = 0, y = 0;
    uint32_t covered = 0;
    float    blendFactor[4] = {1, 1, 1, 1};
    uint8_t* depthBits = nullptr;
    uint32_t depthPitch = 0;
    const float* depth = nullptr;  // the batch's 8 lanes
    float    depthBias = 0.0f, slopeBias = 0.0f;
    uint32_t alphaRef = 0;
    uint32_t frontFace = 1;
};

// What a compiled batch reads and writes: the same memory ShaderMachine
// keeps (its constants with the program's definitions laid over, its
// input and output registers), the sampler for fetches not done inline and
// the textures of the inline ones.
struct JitBatch {
    const ShaderConstants* constants;
    LaneVec* input;
    LaneVec* output;
    ShaderSampler* sampler;
    const TextureView* views;  // kMaxSamplers of them; may be null when no fetch is inline
    const JitTarget* target;   // for functions with the merge folded in
    // For the run of batches (JitRunFunction): the primitive's three
    // vertices' attributes, and per input slot the float offset of its
    // four values among a vertex's attributes.
    const float* vertex[3];
    const uint32_t* inputOffset;
};

// Runs the lanes in active; returns the lanes texkill killed.
using JitFunction = uint32_t (*)(const JitBatch* batch, uint32_t active);
// A pixel shader's function with the merge folded in, over count batches of
// one primitive: each batch's inputs below vPos interpolated from the
// batch's weights and the vertices' attributes (w0 * a + w1 * b + w2 * c
// per lane, as the pixel stage computes them), vPos (each lane's pixel, z
// and w 0) and vFace (1 or -1) set from the batch, the shader run on the
// batch's quads, and the covered lanes not killed merged into the target
// (whose x, y and covered fields it does not read). Returns the number of
// lanes written.
using JitRunFunction = uint32_t (*)(const JitBatch* batch, const RasterBatch* batches, uint32_t count);

// How a sampler's fetches are compiled.
enum JitTexelFormat : uint8_t {
    kJitTexelArgb8 = 0,   // A8R8G8B8 or X8R8G8B8 (alpha says which)
    kJitTexelR32F = 1,    // red as a float; green and blue 0, alpha 1
    kJitTexelG16R16F = 2, // red and green as halves; blue 0, alpha 1
    kJitTexelQ8W8V8U8 = 3, // four signed bytes (i / 127, at least -1)
    kJitTexelL8 = 4,      // one byte as red, green and blue; alpha 1 (8-bit texels)
    kJitTexelR5G6B5 = 5   // 5, 6 and 5 bits of red, green and blue; alpha 1 (16-bit texels)
};

constexpr uint8_t kJitTextureNone = 2;  // JitTexture::inlined for a sampler with no texture

struct JitTexture {
    // 0: through the sampler; 1: texels of one level read inline;
    // kJitTextureNone: no texture, every fetch is (0, 0, 0, 1) as the sampler gives it
    uint8_t inlined = 0;
    uint8_t format = kJitTexelArgb8;
    uint8_t alpha = 0;    // the texels carry alpha (otherwise it reads as 1)
    uint8_t linear = 0;   // bilinear, otherwise nearest
    uint8_t addressU = 0, addressV = 0;
    uint8_t powerOfTwo = 0;  // width and height are powers of two: wrapping masks
    uint8_t wideReads = 0;   // 8- and 16-bit texels: the level holds at least 4 bytes, read as 32-bit words
    uint8_t single = 0;      // one texel (a 1 x 1 level): every fetch reads it, whatever the coordinates
    uint8_t wordPitch = 0;   // 32-bit texels whose rows are a whole number of words apart: addressed in words
    // 1 + an earlier inline sampler whose level has this one's width, height
    // and pitch (0: none): its sizes are taken, so that fetches of the two
    // at the same coordinates work their texel addresses out once.
    uint8_t shapeOf = 0;
};

// The end of the pixel path folded into a pixel shader's function: alpha
// test, depth and stencil tests against a 24-bit depth surface over 8 bits
// of stencil (depth not written by the shader), blend (factors and operations resolved) and
// write mask into one 32-bit ARGB or R32F target. Lanes that fail a test
// count as killed.
struct JitMerge {
    uint8_t folded = 0;
    uint8_t alpha = 0;  // the target keeps alpha (A8R8G8B8)
    uint8_t blend = 0;
    uint8_t writeMask = 0xF;
    uint8_t src = 0, dest = 0, srcAlpha = 0, destAlpha = 0, op = 0, opAlpha = 0;
    uint8_t alphaTest = 0, alphaFunc = 0;                 // CompareFunc
    uint8_t depthTest = 0, depthFunc = 0, depthWrite = 0;  // CompareFunc
    uint8_t floatRed = 0;  // the target is R32F (one 32-bit float) instead of ARGB
    uint8_t rgb565 = 0;    // the target is R5G6B5 (16-bit pixels) instead of ARGB
    // The stencil test (with depthTest set; a draw without the depth test
    // folds it as kCmpAlways). Per face: fail, depthFail and pass
    // (StencilOpValue) and the CompareFunc; the back face's only when
    // two-sided.
    uint8_t stencil = 0, stencilTwoSided = 0;
    uint8_t stencilRef = 0, stencilMask = 0xFF, stencilWriteMask = 0xFF;
    uint8_t stencilFront[4] = {1, 1, 1, 8}, stencilBack[4] = {1, 1, 1, 8};
    // The run form may shade two batches at a time (16 lanes: one AVX-512
    // register or two AVX2 ones); the same pixels either way.
    uint8_t wide = 0;
};

// The inline fetch a texture and its settings allow; inlined is 0 when it
// must go through the sampler.
JitTexture ChooseJitTexture(const TextureView& view, const SamplerSettings& settings);
// Sets shapeOf of each inline sampler whose level has the size and pitch of
// an earlier one's (views and textures: kMaxSamplers each).
void MarkSharedShapes(const TextureView* views, JitTexture* textures);

class CompiledShader {
public:
    virtual ~CompiledShader() = default;
    // The batch-by-batch function. With the merge folded in only the run
    // of batches is made at first (what the pixel stage runs); the other is
    // made by the first BatchFunction call (program: the one this was
    // compiled from), and is null if it cannot be.
    virtual JitFunction BatchFunction(const ShaderProgram&) const { return function; }
    JitFunction function = nullptr;
    JitRunFunction run = nullptr;  // with the merge folded in
};

// The compiled form of program with fetches as textures says (kMaxSamplers
// entries; null: every fetch through the sampler); null when nothing may
// be compiled or the compiler refuses the program. Compiles on the calling
// thread when the cache holds no function for the key.
std::shared_ptr<const CompiledShader> GetCompiledShader(const ShaderProgram& program, const JitTexture* textures,
                                                        const JitMerge* merge = nullptr);

// True when shaders are compiled: the build has LLVM, FE_SOFT_JIT is not
// "0" and no test has switched the compiler off.
bool ShaderJitEnabled();

// Opens the shader compiler's module: the copy beside the running program
// first (a build folder moved or copied elsewhere keeps compiling), then
// the one the build made. Null when neither loads; *error then says why.
// Without LLVM in the build, always null.
void* OpenShaderJitModule(std::string* error = nullptr);

// Test switches: turn compiling off or on (still never on without LLVM),
// and make the compiler refuse every program.
void SetShaderJitEnabled(bool on);
void SetShaderJitRefuseAll(bool refuse);

// True when the alpha and depth tests may go into a function with the
// merge folded in (JitMerge); otherwise such draws shade batch by batch
// and merge pixel by pixel. On unless FE_SOFT_JIT_FOLD_TESTS is "0" (for
// measuring) or a test switched it off.
bool ShaderJitFoldsTests();
void SetShaderJitFoldsTests(bool on);

// True when run forms may shade two batches at a time (JitMerge::wide).
// On unless FE_SOFT_JIT_WIDE is "0" (for measuring) or a test switched it
// off.
bool ShaderJitWide();
void SetShaderJitWide(bool on);

struct ShaderJitStats {
    size_t   cached = 0;            // functions in the cache
    uint64_t compiled = 0;          // functions compiled since start
    uint64_t refused = 0;           // programs the compiler refused
    uint64_t loaded = 0;            // functions linked from disk entries
    uint64_t stored = 0;            // disk entries written
    uint64_t rejected = 0;          // disk entries that failed a check or would not link (compiled instead)
    double   medianCompileMs = 0.0;
};
ShaderJitStats GetShaderJitStats();

// The most functions the cache keeps (at least 1; 256 at start).
void SetShaderJitCacheLimit(size_t limit);

// Test switches for the disk cache: its folder (null: as the environment
// says; empty: off), the bound on its entries' size (64 MiB at start),
// and emptying the process's cache so that the next draws look on disk.
void SetShaderJitDiskFolder(const char* folder);
void SetShaderJitDiskLimit(uint64_t bytes);
void DropCompiledShaders();

}  // namespace platform::gpu::soft
