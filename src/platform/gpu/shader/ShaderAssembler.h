// Assembles shader text into bytecode (ShaderTokens.h): one instruction a
// line, "//" and ";" comments to the end of a line, "/* */" comments
// anywhere. The first instruction is the version: vs_1_1, vs_2_0, vs_3_0,
// ps_1_1, ps_2_0 or ps_3_0 (vs.1.1 style is accepted too). Instructions:
//   dcl_<usage>[index] v#|o#[.mask]  an input (or, from vs_3_0 on, an
//                                    output) register with its semantic
//   dcl v#|t#[.mask]                 a ps_2_0 input; in ps_3_0 vPos, vFace
//   dcl_2d, dcl_cube, dcl_volume s#  a sampler (ps_2_0 and later, vs_3_0)
//   def c#, x, y, z, w / defi i#, x, y, z, w / defb b#, true|false
//   tex t#                           ps_1_1
//   every instruction of ShaderInstructions.h's table with its operands,
//   "_sat" and "_pp" modifiers; texldp and texldb are texld's projected and
//   biased forms, if_gt (eq, ge, lt, ne, le) compares two sources
// Destinations take a write mask (.xyzw or .rgba letters in order), sources
// a swizzle of one to four components, a leading "-" and an "_abs"
// suffix; a float constant may be addressed relatively, "c[a0.x + 4]" or
// "c4[aL]". Anything else is refused with the number of its line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::gpu::shader {

struct AssembleResult {
    bool        ok = false;
    uint32_t    line = 0;  // 1-based line of the error; 0 when ok or for the text as a whole
    std::string message;   // "line N: ..." when not ok
};

// Replaces *tokens with the bytecode of the text, version token to end
// token; on failure *tokens is left empty.
AssembleResult AssembleShader(const char* text, size_t length, std::vector<uint32_t>* tokens);

}  // namespace platform::gpu::shader
