// The instruction sets of an effect definition's program table: the state
// programs that techniques run at commit and the constant programs they
// run to fill shader constant registers. Every word is 16 bits; operands
// follow their opcode. "h" operands are location words, "program" operands
// positions in the program table.
//
// The loader checks every reachable program once (f3dxCheckPrograms), so
// that the commit can run them without bounds checks; the effect writer
// runs the same check on the files it builds. It needs no device.
#pragma once
#include <cstdint>
#include <vector>

struct f3dxParameter;

// State program opcodes.
enum f3dxStateOp : uint16_t {
    kf3dxOpBlend = 0,          // h: make the blend object of slot h current
    kf3dxOpDepthStencil = 1,   // h
    kf3dxOpRaster = 2,         // h
    kf3dxOpAlphaRef = 3,       // h: the byte at h
    kf3dxOpStencilRef = 4,     // h: the byte at h
    kf3dxOpBlendFactor = 6,    // h: the word at h
    kf3dxOpShaders = 7,        // v, p: shader table indices (0 none)
    kf3dxOpVertexTextures = 8, // n, n x (stage 0-3, h)
    kf3dxOpPixelTextures = 9,  // n, n x (stage 0-15, h)
    kf3dxOpVertexBools = 10,   // register, count, program
    kf3dxOpVertexInts = 11,
    kf3dxOpVertexFloats = 12,
    kf3dxOpPixelBools = 13,    // register, (ignored), program: uploads what it wrote
    kf3dxOpPixelInts = 14,
    kf3dxOpPixelFloats = 15,
    kf3dxOpRequireTable = 16,  // h: fail when the table of h is absent
    kf3dxOpBranch = 17,        // n, m, n x h, m x key position, m x program position
    kf3dxOpEnd = 18,
};

// Constant program opcodes; any opcode above 14 ends the program.
enum f3dxConstantOp : uint16_t {
    kf3dxConstSkip = 0,         // n: skip n bytes of the destination
    kf3dxConstGreater = 1,      // h, k: 1 if int(h) > k else 0
    kf3dxConstGreaterRange = 2, // h, a, b: for k in a..b, 1 if int(h) > k else 0
    kf3dxConstGreaterFloat = 3, // h, k: as 1, as the float 1.0 or 0.0
    kf3dxConstCopy1 = 4,        // h: copy 1, 2, 4, 8, 12 or 16 words (ops 4-9)
    kf3dxConstCopy16 = 9,
    kf3dxConstCopyN = 10,       // n, h
    kf3dxConstFloatToInt = 11,  // h
    kf3dxConstFloatsToInts = 12,// n, h
    kf3dxConstIntToFloat = 13,  // h
    kf3dxConstIntsToFloats = 14,// n, h
    kf3dxConstLast = 14,
};

// Words copied by ops 4-9.
constexpr uint32_t kf3dxConstCopyWords[6] = {1, 2, 4, 8, 12, 16};

// The register file a state opcode 10-15 writes (f3dConstantFile values:
// vertex bools, ints, floats, pixel bools, ints, floats), and the 32-bit
// words of one of its registers.
constexpr uint8_t kf3dxConstantFiles[6] = {2, 1, 0, 5, 4, 3};
constexpr uint8_t kf3dxConstantRegisterWords[6] = {1, 4, 4, 1, 4, 4};
inline uint32_t f3dxConstantFileOf(uint16_t stateOp) { return kf3dxConstantFiles[(stateOp - 10u) % 6u]; }

// What the checks need to know about a definition.
struct f3dxProgramInfo {
    const uint16_t* program = nullptr;
    uint32_t        programLength = 0;
    uint32_t        techniquePosition = 0;
    uint32_t        techniqueCount = 0;
    uint32_t        keyCount = 0;
    // f3dShaderKind of each entry of the shader table (entry 0 empty); an
    // entry without a shader (kf3dShaderNone) passes for either kind.
    const uint16_t* shaderKinds = nullptr;
    uint32_t        shaderCount = 0;      // without entry 0
    uint32_t        tableSizes[3] = {};   // bytes of tables 0, 1, 2
    // Sorted location words of the slots that hold objects: the object
    // lists' destinations and the object parameters' slots.
    std::vector<uint16_t> objectSlots;
};

// Checks every state program reachable from the techniques, the constant
// programs they run and the binding sources of the object lists. On
// failure returns false with a reason in *why.
bool f3dxCheckPrograms(const f3dxProgramInfo& info, const uint16_t* listCount, const uint16_t* listPosition,
                       const char** why);

// Whether a global's descriptors (local, nodes of them) declare the shape of
// the global the pool already holds under its name (shared, sharedNodes of
// them): the same node count and, node by node, size, shape bits and offset
// from the first. The loader lets a file share a global only then; the
// effect writer makes the same comparison.
bool f3dxSameShape(const f3dxParameter* shared, uint32_t sharedNodes, const f3dxParameter* local, uint32_t nodes);
