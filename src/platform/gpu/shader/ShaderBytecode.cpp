/*
 * Reads shader bytecode streams no further than a byte length the caller passes in. Walk checks
 * the version token and steps over comments and instructions. For each instruction it hands the
 * parameter range to a visitor, and it returns the token count through the end token, or 0. The
 * version, size, sampler and input readers each run Walk with their own visitor, and they discard
 * what they gathered when Walk returns 0. The parameter count comes from one of three places: the
 * length field from version 2 on, a fixed 5 for a 1.x def, and otherwise the run of following
 * tokens with bit 31 set.
 */
#include "platform/gpu/shader/ShaderBytecode.h"

#include <cstring>

#include "platform/gpu/shader/ShaderTokens.h"

namespace platform::gpu::shader {

namespace {

// The stream's tokens; loaded one by one because callers' bytecode need
// not be 4-byte aligned.
struct Tokens {
    const unsigned char* bytes;
    size_t count;
    uint32_t operator[](size_t i) const {
        uint32_t t;
        std::memcpy(&t, bytes + i * 4, 4);
        return t;
    }
};

// Walks a stream's instructions, calling visit(opcode, tokens, first
// parameter index, parameter count) for each. Returns the stream's size in
// tokens up to and including the end token, or 0 when the stream is bad.
template <typename Visit>
size_t Walk(const void* code, size_t bytes, Visit&& visit) {
    if (!code) return 0;
    // Trailing bytes that do not make a whole token are ignored, so 10 bytes give 2 tokens.
    const Tokens t{static_cast<const unsigned char*>(code), bytes / 4};
    // The shortest good stream is a version token followed directly by the end token.
    if (t.count < 2) return 0;
    const uint32_t version = t[0];
    if (!IsPixelVersion(version) && !IsVertexVersion(version)) return 0;
    const uint32_t major = VersionMajor(version);
    if (major < 1 || major > 3) return 0;
    const bool lengthField = major >= 2;

    size_t i = 1;
    while (i < t.count) {
        const uint32_t token = t[i];
        const uint32_t opcode = token & kOpcodeMask;
        // The end token is tested before the comment and parameter checks, and the returned size
        // counts it, so the stream "version, end" has size 2.
        if (token == kEndToken) return i + 1;
        if (opcode == kOpComment) {
            const size_t length = (token & kCommentLengthMask) >> kCommentLengthShift;
            // The comment body must end inside the stream: at i = 3 with 6 tokens, a length of 2
            // (tokens 4 and 5) passes and a length of 3 fails.
            if (length >= t.count - i) return 0;
            i += 1 + length;
            continue;
        }
        if (token & kParameterBit) return 0;  // a parameter where an instruction belongs
        size_t params;
        if (lengthField) {
            params = (token & kLengthMask) >> kLengthShift;
        } else if (opcode == kOpDef) {
            params = 5;  // the register and four raw floats
        } else {
            // In 1.x streams the parameters are the tokens with bit 31 set, up to the next token
            // with it clear or the end of the length.
            params = 0;
            while (i + 1 + params < t.count && (t[i + 1 + params] & kParameterBit)) ++params;
        }
        // The same bound as for comments keeps every parameter index the visitor reads below
        // t.count.
        if (params >= t.count - i) return 0;
        visit(opcode, t, i + 1, params);
        i += 1 + params;
    }
    return 0;  // no end token within the length
}

// These are ps_1_x instructions whose destination register number is the texture stage they
// sample; the pad forms and texcoord are not listed.
bool SamplesTexture1x(uint32_t opcode) {
    switch (opcode) {
        case kOpTex:
        case kOpTexBem:
        case kOpTexBemL:
        case kOpTexReg2AR:
        case kOpTexReg2GB:
        case kOpTexReg2RGB:
        case kOpTexM3x2Tex:
        case kOpTexM3x3Tex:
        case kOpTexM3x3Spec:
        case kOpTexM3x3VSpec:
        case kOpTexDp3Tex:
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* UsageName(uint32_t usage) {
    static const char* const kNames[kUsageCount] = {
        "position", "blendweight", "blendindices", "normal", "psize",  "texcoord", "tangent",
        "binormal", "tessfactor",  "positiont",    "color",  "fog",    "depth",    "sample",
    };
    // A usage at or past kUsageCount returns null, so callers must check the result before using
    // it as a string.
    return usage < kUsageCount ? kNames[usage] : nullptr;
}

uint32_t GetShaderVersion(const void* code, size_t bytes) {
    if (Walk(code, bytes, [](uint32_t, const Tokens&, size_t, size_t) {}) == 0) return 0;
    uint32_t version;
    // This is read only after Walk accepted the stream; memcpy allows unaligned code.
    std::memcpy(&version, code, 4);
    return version;
}

uint32_t GetShaderSize(const void* code, size_t bytes) {
    const size_t tokens = Walk(code, bytes, [](uint32_t, const Tokens&, size_t, size_t) {});
    // A bad stream gives 0 tokens and so 0 bytes.
    return static_cast<uint32_t>(tokens * 4);
}

uint32_t GetSamplerMask(const void* code, size_t bytes) {
    uint32_t version = 0;
    // The version is read before Walk so that the visitor knows the stage and model; a bad stream
    // is still caught by the size check below.
    if (code && bytes >= 4) std::memcpy(&version, code, 4);
    const bool pixel = IsPixelVersion(version);
    const bool declares = VersionMajor(version) >= 2;
    // Stage starts at this limit, so an instruction that names no sampler fails the stage <
    // samplers test and leaves the mask alone.
    const uint32_t samplers = pixel ? 16 : 4;
    uint32_t mask = 0;
    const size_t size = Walk(code, bytes, [&](uint32_t opcode, const Tokens& t, size_t first, size_t count) {
        uint32_t stage = samplers;
        if (declares) {
            // For dcl, the first parameter is the usage or sampler-type token and the second is
            // the declared register.
            if (opcode == kOpDcl && count >= 2 && RegisterTypeOf(t[first + 1]) == kRegSampler)
                stage = RegisterNumberOf(t[first + 1]);
        } else if (pixel && SamplesTexture1x(opcode) && count >= 1) {
            stage = RegisterNumberOf(t[first]);  // the destination names the stage
        }
        // For example, dcl_2d s3 sets bit 3, giving a mask of 0x8.
        if (stage < samplers) mask |= 1u << stage;
    });
    return size ? mask : 0;
}

uint32_t GetVertexInputs(const void* code, size_t bytes, ShaderInput* out, uint32_t maxInputs) {
    uint32_t version = 0;
    if (code && bytes >= 4) std::memcpy(&version, code, 4);
    if (!IsVertexVersion(version)) return 0;
    uint32_t found = 0;
    const size_t size = Walk(code, bytes, [&](uint32_t opcode, const Tokens& t, size_t first, size_t count) {
        if (opcode != kOpDcl || count < 2 || RegisterTypeOf(t[first + 1]) != kRegInput) return;
        // Found keeps counting past maxInputs, and out may be null to get only the count.
        if (out && found < maxInputs) {
            const uint32_t usage = t[first];
            out[found].usage = static_cast<uint8_t>(usage & kUsageMask);
            out[found].usageIndex = static_cast<uint8_t>((usage & kUsageIndexMask) >> kUsageIndexShift);
            out[found].reg = static_cast<uint16_t>(RegisterNumberOf(t[first + 1]));
        }
        ++found;
    });
    return size ? found : 0;
}

}  // namespace platform::gpu::shader
