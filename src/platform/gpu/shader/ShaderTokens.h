// The shader bytecode token format the graphics device takes: a stream of
// 32-bit tokens made of a version token, instructions and comments, and an
// end token. The assembler writes it, the readers and the device's backends
// read it; these are its codes and bit fields.
#pragma once
#include <cstdint>

namespace platform::gpu::shader {

// Version token: 0xFFFE (vertex) or 0xFFFF (pixel) in the high half, the
// major version in bits 8-15 and the minor in bits 0-7.
constexpr uint32_t kVertexVersionTag = 0xFFFE0000u;
constexpr uint32_t kPixelVersionTag = 0xFFFF0000u;
constexpr uint32_t kEndToken = 0x0000FFFFu;

constexpr uint32_t VertexVersion(uint32_t major, uint32_t minor) { return kVertexVersionTag | major << 8 | minor; }
constexpr uint32_t PixelVersion(uint32_t major, uint32_t minor) { return kPixelVersionTag | major << 8 | minor; }
constexpr uint32_t VersionMajor(uint32_t version) { return version >> 8 & 0xFF; }
constexpr uint32_t VersionMinor(uint32_t version) { return version & 0xFF; }
constexpr bool IsPixelVersion(uint32_t version) { return (version & 0xFFFF0000u) == kPixelVersionTag; }
constexpr bool IsVertexVersion(uint32_t version) { return (version & 0xFFFF0000u) == kVertexVersionTag; }

// Instruction token: opcode in bits 0-15, instruction controls in bits
// 16-23, from version 2.0 on the count of the tokens that follow it in
// bits 24-27 (0 in 1.x shaders, whose parameter tokens are told apart by
// bit 31), bit 31 clear.
enum Opcode : uint32_t {
    kOpNop = 0,
    kOpMov = 1,
    kOpAdd = 2,
    kOpSub = 3,
    kOpMad = 4,
    kOpMul = 5,
    kOpRcp = 6,
    kOpRsq = 7,
    kOpDp3 = 8,
    kOpDp4 = 9,
    kOpMin = 10,
    kOpMax = 11,
    kOpSlt = 12,
    kOpSge = 13,
    kOpExp = 14,
    kOpLog = 15,
    kOpLrp = 18,
    kOpFrc = 19,
    kOpM4x4 = 20,
    kOpM4x3 = 21,
    kOpM3x3 = 23,
    kOpLoop = 27,
    kOpEndLoop = 29,
    kOpDcl = 31,
    kOpPow = 32,
    kOpCrs = 33,
    kOpAbs = 35,
    kOpNrm = 36,
    kOpRep = 38,
    kOpEndRep = 39,
    kOpIf = 40,
    kOpIfC = 41,
    kOpElse = 42,
    kOpEndIf = 43,
    kOpMova = 46,
    kOpDefB = 47,
    kOpDefI = 48,
    kOpTexCoord = 64,
    kOpTexKill = 65,
    kOpTex = 66,  // tex in 1.x, texld from 1.4 on
    kOpTexBem = 67,
    kOpTexBemL = 68,
    kOpTexReg2AR = 69,
    kOpTexReg2GB = 70,
    kOpTexM3x2Pad = 71,
    kOpTexM3x2Tex = 72,
    kOpTexM3x3Pad = 73,
    kOpTexM3x3Tex = 74,
    kOpTexM3x3Spec = 76,
    kOpTexM3x3VSpec = 77,
    kOpDef = 81,
    kOpTexReg2RGB = 82,
    kOpTexDp3Tex = 83,
    kOpCmp = 88,
    kOpDp2Add = 90,
    kOpTexLdl = 95,
    kOpPhase = 0xFFFD,
    kOpComment = 0xFFFE,
    kOpEnd = 0xFFFF,
};
constexpr uint32_t kOpcodeMask = 0x0000FFFFu;
constexpr uint32_t kLengthShift = 24;
constexpr uint32_t kLengthMask = 0x0F000000u;
// Instruction controls: the comparison of ifc (1 gt, 2 eq, 3 ge, 4 lt,
// 5 ne, 6 le) and the texld variants (projected, biased).
constexpr uint32_t kControlShift = 16;
constexpr uint32_t kControlMask = 0xFFu << kControlShift;
enum Comparison : uint32_t { kCmpGt = 1, kCmpEq = 2, kCmpGe = 3, kCmpLt = 4, kCmpNe = 5, kCmpLe = 6 };
constexpr uint32_t kTexLdProject = 1u << kControlShift;
constexpr uint32_t kTexLdBias = 2u << kControlShift;
// Comment token: 0xFFFE with the count of the comment's tokens in bits 16-30.
constexpr uint32_t kCommentLengthShift = 16;
constexpr uint32_t kCommentLengthMask = 0x7FFF0000u;

// Parameter tokens (bit 31 set): register number in bits 0-10, register
// type split over bits 28-30 (low three bits) and 11-12 (high two bits).
constexpr uint32_t kParameterBit = 0x80000000u;
constexpr uint32_t kRegisterNumberMask = 0x7FFu;

enum RegisterType : uint32_t {
    kRegTemp = 0,
    kRegInput = 1,
    kRegConst = 2,
    kRegAddress = 3,  // a0 in vertex shaders
    kRegTexture = 3,  // t# in pixel shaders
    kRegRastOut = 4,
    kRegAttrOut = 5,
    kRegTexCrdOut = 6,
    kRegOutput = 6,  // o# from vs_3_0 on
    kRegConstInt = 7,
    kRegColorOut = 8,
    kRegDepthOut = 9,
    kRegSampler = 10,
    kRegConstBool = 14,
    kRegLoop = 15,
    kRegMiscType = 17,
    kRegPredicate = 19,
};

constexpr uint32_t EncodeRegister(uint32_t type, uint32_t number) {
    return kParameterBit | (type & 7) << 28 | (type >> 3 & 3) << 11 | (number & kRegisterNumberMask);
}
constexpr uint32_t RegisterTypeOf(uint32_t token) { return (token >> 28 & 7) | (token >> 8 & 0x18); }
constexpr uint32_t RegisterNumberOf(uint32_t token) { return token & kRegisterNumberMask; }

// Destination parameters: write mask in bits 16-19, result modifiers in
// bits 20-23. Source parameters: swizzle in bits 16-23 (two bits per
// component, x first), source modifier in bits 24-27.
constexpr uint32_t kWriteMaskShift = 16;
constexpr uint32_t kWriteMaskAll = 0xFu << kWriteMaskShift;
constexpr uint32_t kResultSaturate = 1u << 20;
constexpr uint32_t kResultPartialPrecision = 2u << 20;
constexpr uint32_t kSwizzleShift = 16;
constexpr uint32_t kSwizzleIdentity = 0xE4u << kSwizzleShift;
constexpr uint32_t kSourceModifierShift = 24;
constexpr uint32_t kSourceModifierMask = 0xFu << kSourceModifierShift;
constexpr uint32_t kSourceNegate = 1u << 24;
constexpr uint32_t kSourceAbs = 11u << 24;
constexpr uint32_t kSourceAbsNegate = 12u << 24;
// Relative addressing (bit 13 of a source token): from version 2.0 on one
// more token follows, naming the address register (a0 or aL) with the
// component in its swizzle; vs_1_1 always uses a0.x and adds no token.
constexpr uint32_t kRelativeAddressing = 1u << 13;

// Declarations: the token after a dcl instruction holds, for an input or
// output register, the usage in bits 0-4 and its index in bits 16-19; for a
// sampler, the texture type in bits 27-30. Bit 31 is set in both.
constexpr uint32_t kUsageMask = 0x1Fu;
constexpr uint32_t kUsageIndexShift = 16;
constexpr uint32_t kUsageIndexMask = 0xFu << kUsageIndexShift;
constexpr uint32_t kSamplerTypeShift = 27;

enum DeclUsage : uint32_t {
    kUsagePosition = 0,
    kUsageBlendWeight = 1,
    kUsageBlendIndices = 2,
    kUsageNormal = 3,
    kUsagePSize = 4,
    kUsageTexCoord = 5,
    kUsageTangent = 6,
    kUsageBinormal = 7,
    kUsageTessFactor = 8,
    kUsagePositionT = 9,
    kUsageColor = 10,
    kUsageFog = 11,
    kUsageDepth = 12,
    kUsageSample = 13,
    kUsageCount = 14,
};

enum SamplerType : uint32_t {
    kSampler2D = 2,
    kSamplerCube = 3,
    kSamplerVolume = 4,
};

// Lower-case semantic name of a usage ("position", "texcoord", "color"...);
// null for a value outside the table.
const char* UsageName(uint32_t usage);

}  // namespace platform::gpu::shader
