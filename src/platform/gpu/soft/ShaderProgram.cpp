/*
 * Decodes a shader token stream into a ShaderProgram, stopping at the first error with its message
 * in *error. Decoder::Run reads the version token and walks the stream, skipping comments. It
 * works out each instruction's parameter count and passes it to Instruction. Instruction sends dcl
 * to Declare and stores def/defi/defb values in the definition lists. For other instructions it
 * reads operands through Dest and Source, which map registers through MapRegister and record
 * inputs read, samplers used, outputs written and the temporary count, and it links flow control
 * through the m_open stack. After the stream, CheckDeclared compares these uses against the
 * declarations, and InputsRead fills inputsRead.
 */
#include "platform/gpu/soft/ShaderProgram.h"

#include <cstring>

#include "platform/gpu/shader/ShaderBytecode.h"
#include "platform/gpu/shader/ShaderInstructions.h"
#include "platform/gpu/shader/ShaderTokens.h"

namespace platform::gpu::soft {

namespace {

using namespace platform::gpu::shader;

// The most if/rep/loop constructs open at once; opening one more while 24 are open fails.
constexpr uint32_t kMaxNesting = 24;

// Where a bytecode register lives in the decoded files and how many of its
// kind a shader model has.
struct Mapping {
    uint8_t  file;
    uint16_t slot;
    uint32_t count;  // registers of this type; 0 when the model has none
};

// Gives a register's file, first slot and count for the stage and major version. A count of 0
// makes Register refuse the type. For example, ps_2_0 t3 maps to the input file at kInputTexture0
// + 3 = 19, and vs_3_0 o# maps from kOutTexCoord0 (5) for 12 registers, slots 5 to 16.
Mapping MapRegister(bool pixel, uint32_t major, uint32_t type, uint32_t number) {
    if (!pixel) {
        switch (type) {
            case kRegTemp: return {kFileTemp, 0, major >= 3 ? 32u : 12u};
            case kRegInput: return {kFileInput, 0, 16};
            case kRegConst: return {kFileConst, 0, kMaxFloatConstants};
            case kRegAddress: return {kFileAddress, 0, 1};
            case kRegConstInt: return {kFileConstInt, 0, major >= 2 ? kMaxIntConstants : 0};
            case kRegConstBool: return {kFileConstBool, 0, major >= 2 ? kMaxBoolConstants : 0};
            case kRegLoop: return {kFileLoop, 0, major >= 2 ? 1u : 0u};
            case kRegSampler: return {kFileSampler, 0, major >= 3 ? 4u : 0u};
            // From model 3 a vertex shader writes only o# (texcrdout); oPos and oD# are not
            // available there.
            case kRegRastOut: return {kFileOutput, kOutPosition, major >= 3 ? 0u : 3u};
            case kRegAttrOut: return {kFileOutput, kOutColor0, major >= 3 ? 0u : 2u};
            case kRegTexCrdOut: return {kFileOutput, kOutTexCoord0, major >= 3 ? 12u : 8u};
            default: return {0, 0, 0};
        }
    }
    (void)number;
    switch (type) {
        // Pixel temporaries: 2 for major 1, 12 for major 2, 32 for major 3.
        case kRegTemp: return {kFileTemp, 0, major >= 3 ? 32u : major == 2 ? 12u : 2u};
        case kRegInput: return {kFileInput, 0, major >= 3 ? 10u : 2u};
        case kRegConst: return {kFileConst, 0, major >= 3 ? 224u : major == 2 ? 32u : 8u};
        case kRegTexture: return {kFileInput, kInputTexture0, major >= 3 ? 0u : major == 2 ? 8u : 4u};
        case kRegConstInt: return {kFileConstInt, 0, major >= 3 ? kMaxIntConstants : 0};
        case kRegConstBool: return {kFileConstBool, 0, major >= 3 ? kMaxBoolConstants : 0};
        case kRegLoop: return {kFileLoop, 0, major >= 3 ? 1u : 0u};
        case kRegSampler: return {kFileSampler, 0, major >= 2 ? kMaxSamplers : 0};
        case kRegColorOut: return {kFileOutput, kOutTarget0, major >= 2 ? 4u : 0u};
        case kRegDepthOut: return {kFileOutput, kOutDepth, major >= 2 ? 1u : 0u};
        // The misc register type is vPos (number 0) and vFace (number 1), at input slots 24 and
        // 25, only in model 3.
        case kRegMiscType: return {kFileInput, kInputPosition, major >= 3 ? 2u : 0u};
        default: return {0, 0, 0};
    }
}

class Decoder {
public:
    Decoder(ShaderProgram* out, std::string* error) : m_out(out), m_error(error) {}
    bool Run(const unsigned char* bytes, size_t size);

private:
    // Always returns false, so a caller can return its result directly.
    bool Fail(const std::string& message) {
        if (m_error) *m_error = message;
        return false;
    }
    // Token i sits at byte offset i * 4; memcpy reads it whatever the alignment of the bytes.
    uint32_t Token(size_t i) const {
        uint32_t t;
        std::memcpy(&t, m_bytes + i * 4, 4);
        return t;
    }
    bool Register(uint32_t token, uint8_t* file, uint16_t* index);
    bool Dest(uint32_t token, DestOperand* d);
    bool Source(size_t* at, size_t end, SourceOperand* s);
    bool Declare(size_t at, size_t params);
    bool Instruction(uint32_t token, size_t at, size_t params);
    bool CheckDeclared();

    ShaderProgram* m_out;
    std::string* m_error;
    const unsigned char* m_bytes = nullptr;
    // Bit masks that CheckDeclared compares: declarations against the inputs read and samplers
    // used.
    uint32_t m_declaredInputs = 0;   // bit per input slot
    uint32_t m_declaredOutputs = 0;  // bit per output slot (vs_3_0)
    uint32_t m_readInputs = 0;
    uint32_t m_usedSamplers = 0;
    // A stack of code indices; the top is the construct that the next else, endif or loop end must
    // close.
    std::vector<uint32_t> m_open;    // indices of open if/else, rep and loop instructions
};

// Checks the register number against its type's count. For example, vs_2_0 r12 fails because that
// model has 12 temporaries (r0 to r11).
bool Decoder::Register(uint32_t token, uint8_t* file, uint16_t* index) {
    const uint32_t type = RegisterTypeOf(token);
    const uint32_t number = RegisterNumberOf(token);
    const Mapping m = MapRegister(m_out->pixel, m_out->major, type, number);
    if (m.count == 0) return Fail("register type " + std::to_string(type) + " is not available in this shader model");
    if (number >= m.count)
        return Fail("register " + std::to_string(number) + " of type " + std::to_string(type) + " is out of range");
    *file = m.file;
    *index = static_cast<uint16_t>(m.slot + number);
    return true;
}

// Result-modifier bits other than the two lowest (bits 20 and 21), and any shift, are refused.
bool Decoder::Dest(uint32_t token, DestOperand* d) {
    if (!(token & kParameterBit)) return Fail("bad destination parameter");
    if (!Register(token, &d->file, &d->index)) return false;
    d->mask = static_cast<uint8_t>(token >> kWriteMaskShift & 0xF);
    d->saturate = (token & kResultSaturate) != 0;
    if ((token >> 20 & 0xF) & ~3u) return Fail("unsupported result modifier");
    if (token >> 24 & 0xF) return Fail("result shift is not supported");
    if (d->file == kFileConst || d->file == kFileConstInt || d->file == kFileConstBool || d->file == kFileSampler)
        return Fail("a constant or sampler register cannot be written");
    // Input registers are writable only in ps_1_x, where tex writes t#.
    if (d->file == kFileInput && !(m_out->pixel && m_out->major == 1)) return Fail("an input register cannot be written");
    if (d->file == kFileOutput) m_out->outputsWritten |= 1u << d->index;
    // tempCount is one past the highest temporary written, so writing only r5 gives 6.
    if (d->file == kFileTemp && d->index >= m_out->tempCount) m_out->tempCount = d->index + 1u;
    return true;
}

// Consumes one source token from *at. In model 2 and above it also consumes the relative address
// token that follows. It fails instead of reading past end.
bool Decoder::Source(size_t* at, size_t end, SourceOperand* s) {
    if (*at >= end) return Fail("missing source parameter");
    const uint32_t token = Token((*at)++);
    if (!(token & kParameterBit)) return Fail("bad source parameter");
    if (!Register(token, &s->file, &s->index)) return false;
    // Each destination component takes two bits of the swizzle, starting at kSwizzleShift.
    for (int i = 0; i < 4; ++i) s->swizzle[i] = static_cast<uint8_t>(token >> (kSwizzleShift + 2 * i) & 3);
    switch (token & kSourceModifierMask) {
        case 0: s->modifier = kModNone; break;
        case kSourceNegate: s->modifier = kModNegate; break;
        case kSourceAbs: s->modifier = kModAbs; break;
        case kSourceAbsNegate: s->modifier = kModAbsNegate; break;
        default: return Fail("unsupported source modifier " + std::to_string(token >> kSourceModifierShift & 0xF));
    }
    if (token & kRelativeAddressing) {
        if (s->file != kFileConst) return Fail("relative addressing is supported on float constants only");
        s->relative = true;
        // Model 1 has no address token, so relFile and relComponent keep their defaults (a0, x).
        if (m_out->major >= 2) {
            if (*at >= end) return Fail("missing relative address token");
            const uint32_t rel = Token((*at)++);
            uint16_t unused;
            if (!(rel & kParameterBit) || !Register(rel, &s->relFile, &unused)) return false;
            if (s->relFile != kFileAddress && s->relFile != kFileLoop) return Fail("bad relative address register");
            s->relComponent = static_cast<uint8_t>(rel >> kSwizzleShift & 3);
        }
    }
    if (s->file == kFileInput) m_readInputs |= 1u << s->index;
    if (s->file == kFileSampler) m_usedSamplers |= 1u << s->index;
    return true;
}

// A declaration has exactly two parameters: the usage or sampler-type token, then the register
// token. Samplers, inputs and vs_3_0 outputs can be declared; any other register fails.
bool Decoder::Declare(size_t at, size_t params) {
    if (params != 2) return Fail("bad declaration");
    const uint32_t info = Token(at);
    DestOperand d;
    const uint32_t reg = Token(at + 1);
    if (!(reg & kParameterBit) || !Register(reg, &d.file, &d.index)) return Fail(m_error ? *m_error : "bad declaration");
    ShaderDeclaration decl;
    decl.usage = static_cast<uint8_t>(info & kUsageMask);
    decl.usageIndex = static_cast<uint8_t>((info & kUsageIndexMask) >> kUsageIndexShift);
    decl.mask = static_cast<uint8_t>(reg >> kWriteMaskShift & 0xF);
    decl.slot = d.index;
    if (d.file == kFileSampler) {
        const uint32_t type = info >> kSamplerTypeShift & 0xF;
        if (type != kSampler2D && type != kSamplerCube && type != kSamplerVolume) return Fail("bad sampler type");
        m_out->samplerTypes[d.index] = static_cast<uint8_t>(type);
        // Declaring a sampler sets its bit here; CheckDeclared compares used samplers against this
        // mask.
        m_out->samplerMask |= 1u << d.index;
    } else if (d.file == kFileInput) {
        if (decl.usage >= kUsageCount) return Fail("bad usage");
        m_declaredInputs |= 1u << d.index;
        m_out->inputs.push_back(decl);
    } else if (d.file == kFileOutput && !m_out->pixel && m_out->major >= 3) {
        if (decl.usage >= kUsageCount) return Fail("bad usage");
        m_declaredOutputs |= 1u << d.index;
        m_out->outputs.push_back(decl);
    } else {
        return Fail("this register cannot be declared");
    }
    return true;
}

// Rejects opcodes missing from the instruction table, opcodes for the wrong stage, and opcodes
// below their minimum major version.
bool Decoder::Instruction(uint32_t token, size_t at, size_t params) {
    const uint32_t opcode = token & kOpcodeMask;
    const InstructionInfo* info = FindInstruction(opcode);
    if (!info) return Fail("instruction " + std::to_string(opcode) + " is not supported");
    const bool stageOk = info->stage == kStageBoth || (info->stage == kStagePixel) == m_out->pixel;
    uint32_t minMajor = info->minMajor;
    // For vertex shaders the minimum is 4, above every version Run accepts, so a vertex shader's
    // tex always fails.
    if (opcode == kOpTex) minMajor = m_out->pixel ? 1 : 4;
    if (!stageOk || m_out->major < minMajor) return Fail(std::string(info->name) + " is not available in this shader model");
    const size_t end = at + params;

    if (opcode == kOpDcl) return Declare(at, params);
    // A definition writes no instruction, only an entry in the program's definition lists. defb
    // has the register and one value; def and defi have the register and four.
    if (opcode == kOpDef || opcode == kOpDefI || opcode == kOpDefB) {
        const size_t want = opcode == kOpDefB ? 2 : 5;
        if (params != want) return Fail("bad constant definition");
        uint8_t file;
        uint16_t index;
        if (!Register(Token(at), &file, &index)) return false;
        if (opcode == kOpDef && file == kFileConst) {
            std::array<float, 4> v;
            for (int i = 0; i < 4; ++i) {
                const uint32_t bits = Token(at + 1 + i);
                // Copies the float bits unchanged.
                std::memcpy(&v[i], &bits, 4);
            }
            m_out->floatDefs.emplace_back(index, v);
        } else if (opcode == kOpDefI && file == kFileConstInt) {
            std::array<int32_t, 4> v;
            for (int i = 0; i < 4; ++i) v[i] = static_cast<int32_t>(Token(at + 1 + i));
            m_out->intDefs.emplace_back(index, v);
        } else if (opcode == kOpDefB && file == kFileConstBool) {
            m_out->boolDefs.emplace_back(index, Token(at + 1) != 0);
        } else {
            return Fail("constant definition of the wrong register type");
        }
        return true;
    }

    ShaderInstruction in;
    in.opcode = static_cast<uint16_t>(opcode);
    in.control = static_cast<uint8_t>((token & kControlMask) >> kControlShift);
    size_t p = at;
    // In ps_1_1, tex has a single t# parameter and uses sampler # implicitly. For example, tex t3
    // writes slot 19, marks sampler 3 as used and declared, and sets its type to 2D.
    if (opcode == kOpTex && m_out->major == 1) {
        // ps_1_1 tex t#: samples stage # at texture coordinate t#.
        if (params != 1 || !Dest(Token(p), &in.dst)) return Fail(m_error && !m_error->empty() ? *m_error : "bad tex");
        if (in.dst.file != kFileInput || in.dst.index < kInputTexture0) return Fail("tex writes a texture register");
        m_usedSamplers |= 1u << (in.dst.index - kInputTexture0);
        m_out->samplerMask |= 1u << (in.dst.index - kInputTexture0);
        m_out->samplerTypes[in.dst.index - kInputTexture0] = kSampler2D;
        m_out->code.push_back(in);
        return true;
    }
    if (opcode == kOpTexKill) {
        // texkill names the register it tests in a destination token; it writes nothing.
        if (params != 1 || !(Token(p) & kParameterBit) || !Register(Token(p), &in.dst.file, &in.dst.index))
            return Fail(m_error && !m_error->empty() ? *m_error : "bad texkill");
        // texkill keeps the write mask of the tested register.
        in.dst.mask = static_cast<uint8_t>(Token(p++) >> kWriteMaskShift & 0xF);
        if (in.dst.file != kFileTemp && in.dst.file != kFileInput) return Fail("texkill tests a temporary or an input");
        if (in.dst.file == kFileInput) m_readInputs |= 1u << in.dst.index;
    } else if (info->dst) {
        if (p >= end || !Dest(Token(p++), &in.dst)) return Fail(m_error && !m_error->empty() ? *m_error : "missing destination");
    }
    in.srcCount = info->src;
    for (uint32_t i = 0; i < info->src; ++i)
        if (!Source(&p, end, &in.src[i])) return false;
    // The operands must use exactly the counted parameters; leftover tokens fail here.
    if (p != end) return Fail(std::string(info->name) + " has the wrong number of parameters");
    if (opcode == kOpIfC && (in.control < kCmpGt || in.control > kCmpLe)) return Fail("bad comparison");
    if ((opcode == kOpTex || opcode == kOpTexLdl) && in.src[1].file != kFileSampler) return Fail("texld needs a sampler");
    if ((opcode == kOpRep || opcode == kOpLoop) && in.src[opcode == kOpLoop ? 1 : 0].file != kFileConstInt)
        return Fail("loops count with an integer constant");
    if (opcode == kOpIf && in.src[0].file != kFileConstBool) return Fail("if takes a boolean constant");
    if (opcode == kOpMova && in.dst.file != kFileAddress) return Fail("mova writes a0");
    // texkill reads its register through dst, so it carries no sources.
    if (opcode == kOpTexKill) in.srcCount = 0;

    // Flow control: link each construct's instructions.
    const uint32_t here = static_cast<uint32_t>(m_out->code.size());
    // An opening instruction pushes its own index; the closing instruction later stores its index
    // in the opener's jump.
    if (opcode == kOpIf || opcode == kOpIfC || opcode == kOpRep || opcode == kOpLoop) {
        if (m_open.size() >= kMaxNesting) return Fail("flow control nested too deeply");
        in.perLane = opcode == kOpIfC;
        m_open.push_back(here);
    } else if (opcode == kOpElse || opcode == kOpEndIf) {
        if (m_open.empty()) return Fail("else or endif without if");
        ShaderInstruction& open = m_out->code[m_open.back()];
        const bool isIf = open.opcode == kOpIf || open.opcode == kOpIfC;
        const bool isElse = open.opcode == kOpElse;
        // endif may close an if or an else, but else may close only an if, so a second else fails.
        if (!isIf && !(isElse && opcode == kOpEndIf)) return Fail("else or endif does not close an if");
        // For example, with if at 3, else at 7 and endif at 10, code[3].jump becomes 7 and
        // code[7].jump becomes 10.
        open.jump = here;
        // else and endif copy perLane from the construct they close, so both halves of an ifc are
        // marked per lane.
        in.perLane = open.perLane;
        m_open.pop_back();
        // The else stays open until its endif.
        if (opcode == kOpElse) m_open.push_back(here);
    } else if (opcode == kOpEndRep || opcode == kOpEndLoop) {
        if (m_open.empty()) return Fail("loop end without its start");
        ShaderInstruction& open = m_out->code[m_open.back()];
        if (open.opcode != (opcode == kOpEndRep ? kOpRep : kOpLoop)) return Fail("loop end does not match its start");
        open.jump = here;
        // A loop end jumps back to its start, and its start jumps forward to it.
        in.jump = m_open.back();
        m_open.pop_back();
    }
    m_out->code.push_back(in);
    return true;
}

// Applies to model 2 and above only. The undeclared input reported is the lowest one: if v1 and v3
// are read but undeclared, the message names 1.
bool Decoder::CheckDeclared() {
    if (m_out->major < 2) return true;
    const uint32_t undeclared = m_readInputs & ~m_declaredInputs;
    if (undeclared) {
        for (uint32_t i = 0; i < 32; ++i)
            if (undeclared >> i & 1) return Fail("input register " + std::to_string(i) + " is read but not declared");
    }
    if (m_usedSamplers & ~m_out->samplerMask) return Fail("a sampler is used but not declared");
    // Only vs_3_0 declares outputs; older vertex outputs are fixed.
    if (!m_out->pixel && m_out->major >= 3 && (m_out->outputsWritten & ~m_declaredOutputs))
        return Fail("an output register is written but not declared");
    return true;
}

// The input registers a program can read, so that a backend fills only
// those: sources, the texture coordinate of tex t# and the register texkill
// tests. A relative input read may reach any of them.
uint32_t InputsRead(const ShaderProgram& p) {
    // Combines input sources with every dst in the input file, which covers the register texkill
    // tests and the t# that tex writes. A relative input read sets every bit.
    uint32_t read = 0;
    for (const ShaderInstruction& in : p.code) {
        for (uint32_t s = 0; s < in.srcCount && s < 3; ++s)
            if (in.src[s].file == kFileInput) read |= in.src[s].relative ? ~0u : 1u << in.src[s].index;
        if (in.dst.file == kFileInput) read |= 1u << in.dst.index;
    }
    return read;
}

// Token 0 is the version. The loop leaves the last counted token unread, so it stops at the end
// token.
bool Decoder::Run(const unsigned char* bytes, size_t size) {
    const uint32_t version = GetShaderVersion(bytes, size);
    if (!version) return Fail("not a valid shader token stream");
    const size_t count = GetShaderSize(bytes, size) / 4;
    m_bytes = bytes;
    *m_out = ShaderProgram();
    m_out->version = version;
    m_out->pixel = IsPixelVersion(version);
    m_out->major = VersionMajor(version);
    const uint32_t minor = VersionMinor(version);
    // Only versions 1.1, 2.0 and 3.0 are accepted.
    const bool known = (m_out->major == 1 && minor == 1) || ((m_out->major == 2 || m_out->major == 3) && minor == 0);
    if (!known) return Fail("shader version " + std::to_string(m_out->major) + "." + std::to_string(minor) + " is not supported");

    size_t i = 1;
    while (i + 1 < count) {
        const uint32_t token = Token(i);
        const uint32_t opcode = token & kOpcodeMask;
        if (opcode == kOpComment) {
            // Skips the comment token and as many tokens as its length field gives.
            i += 1 + ((token & kCommentLengthMask) >> kCommentLengthShift);
            continue;
        }
        size_t params;
        if (m_out->major >= 2) {
            params = (token & kLengthMask) >> kLengthShift;
        } else if (opcode == kOpDef) {
            params = 5;
        } else {
            params = 0;
            while (i + 1 + params < count - 1 && (Token(i + 1 + params) & kParameterBit)) ++params;
        }
        if (!Instruction(token, i + 1, params)) return false;
        i += 1 + params;
    }
    // Any if, rep or loop still open at the end of the stream fails.
    if (!m_open.empty()) return Fail("flow control is not closed");
    if (!CheckDeclared()) return false;
    m_out->inputsRead = InputsRead(*m_out);
    return true;
}

}  // namespace

// Clears *error first, so a message left empty by a failure stays empty instead of keeping an
// earlier one.
bool DecodeShader(const void* code, size_t bytes, ShaderProgram* out, std::string* error) {
    if (error) error->clear();
    if (!out || !code) {
        if (error) *error = "no shader";
        return false;
    }
    Decoder d(out, error);
    return d.Run(static_cast<const unsigned char*>(code), bytes);
}

}  // namespace platform::gpu::soft
