/*
 * Turns shader assembly text for vs/ps versions 1.1, 2.0 and 3.0 into a token stream.
 * AssembleShader blanks out comments, splits the text into lines and feeds them in order to an
 * Assembler, which appends to the caller's vector. The first non-empty line must be the version,
 * which sets the stage and major version that every later check reads. Each later line is split
 * into an instruction name, its "_" modifiers and comma-separated operands. Registers are checked
 * against kRegisterFiles, and opcode and parameter tokens are appended. Finish adds the end token;
 * the first failure stops assembly, records its line and message, and the output is cleared.
 */
#include "platform/gpu/shader/ShaderAssembler.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/gpu/shader/ShaderInstructions.h"
#include "platform/gpu/shader/ShaderTokens.h"

namespace platform::gpu::shader {

namespace {

using std::string_view;

// The parsed version line: pixel is true for "ps", and major and minor are the two single digits.
struct Version {
    bool     pixel;
    uint32_t major, minor;
};

// A register file of one shader model: its name prefix (lower case), type,
// how many there are and, for single registers such as oPos, the number.
struct RegisterFile {
    // Matched against the register's leading letters after lowering them, so "oPos" and "oT3" look
    // up "opos" and "ot".
    const char* name;
    uint32_t    type;
    // For a single register the text must have no digits after its name, e.g. "oFog" gives number
    // 1, while "oFog0" is rejected.
    uint32_t    count;        // 0: a single register, numbered by fixedNumber
    uint32_t    fixedNumber;
    bool        pixel;
    // An entry applies only when the shader's major version lies in [minMajor, maxMajor]; minor is
    // not consulted, so vs_1_1 uses the rows with minMajor 1.
    uint32_t    minMajor, maxMajor;
};

// Scanned in order and the first matching row wins; a name appears in several rows only with
// different stages or disjoint version ranges, e.g. vertex "r" has 12 registers up to 2.x and 32
// in 3.0.
constexpr RegisterFile kRegisterFiles[] = {
    // vertex shaders
    {"v", kRegInput, 16, 0, false, 1, 3},
    {"r", kRegTemp, 12, 0, false, 1, 2},
    {"r", kRegTemp, 32, 0, false, 3, 3},
    {"c", kRegConst, 256, 0, false, 1, 3},
    {"a", kRegAddress, 1, 0, false, 1, 3},
    {"i", kRegConstInt, 16, 0, false, 2, 3},
    {"b", kRegConstBool, 16, 0, false, 2, 3},
    {"opos", kRegRastOut, 0, 0, false, 1, 2},
    {"ofog", kRegRastOut, 0, 1, false, 1, 2},
    {"opts", kRegRastOut, 0, 2, false, 1, 2},
    {"od", kRegAttrOut, 2, 0, false, 1, 2},
    {"ot", kRegTexCrdOut, 8, 0, false, 1, 2},
    {"o", kRegOutput, 12, 0, false, 3, 3},
    {"s", kRegSampler, 4, 0, false, 3, 3},
    {"al", kRegLoop, 0, 0, false, 2, 3},
    // pixel shaders
    {"v", kRegInput, 2, 0, true, 1, 2},
    {"v", kRegInput, 10, 0, true, 3, 3},
    {"r", kRegTemp, 2, 0, true, 1, 1},
    {"r", kRegTemp, 12, 0, true, 2, 2},
    {"r", kRegTemp, 32, 0, true, 3, 3},
    {"c", kRegConst, 8, 0, true, 1, 1},
    {"c", kRegConst, 32, 0, true, 2, 2},
    {"c", kRegConst, 224, 0, true, 3, 3},
    {"t", kRegTexture, 4, 0, true, 1, 1},
    {"t", kRegTexture, 8, 0, true, 2, 2},
    {"i", kRegConstInt, 16, 0, true, 3, 3},
    {"b", kRegConstBool, 16, 0, true, 3, 3},
    {"s", kRegSampler, 16, 0, true, 2, 3},
    {"oc", kRegColorOut, 4, 0, true, 2, 3},
    {"odepth", kRegDepthOut, 0, 0, true, 2, 3},
    {"vpos", kRegMiscType, 0, 0, true, 3, 3},
    {"vface", kRegMiscType, 0, 1, true, 3, 3},
    {"al", kRegLoop, 0, 0, true, 3, 3},
};

// One parsed operand; the defaults stand for a plain register with no modifiers.
struct Operand {
    uint32_t type = 0;
    uint32_t number = 0;
    // 0xF writes all four components (x=1, y=2, z=4, w=8).
    uint32_t mask = 0xF;         // destination write mask
    // Two bits per output component, x first: 0xE4 = 0|1<<2|2<<4|3<<6, the identity swizzle .xyzw.
    uint32_t swizzle = 0xE4;     // source swizzle
    bool     swizzled = false;
    bool     negate = false;
    bool     abs = false;
    bool     relative = false;
    uint32_t relType = 0;        // kRegAddress or kRegLoop
    uint32_t relComponent = 0;
};

// ASCII-only helpers, so results do not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// No '\n' here, since AssembleShader has already split the text into lines.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

string_view Trim(string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string LowerCopy(string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

// Unsigned decimal; false when s is empty or holds anything else.
bool ParseIndex(string_view s, uint32_t* out) {
    // At most four digits keeps the value at 9999 or less, so the uint32_t never overflows; range
    // checks come later in the caller.
    if (s.empty() || s.size() > 4) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *out = v;
    return true;
}

// Maps both xyzw and rgba names to 0..3; any other character gives -1, which the mask and swizzle
// parsers reject.
int ComponentIndex(char c) {
    switch (c) {
        case 'x': case 'r': return 0;
        case 'y': case 'g': return 1;
        case 'z': case 'b': return 2;
        case 'w': case 'a': return 3;
        default: return -1;
    }
}

// One assembler per source text: Line is called for each line in order, then Finish once, and all
// tokens go to m_out.
class Assembler {
public:
    explicit Assembler(std::vector<uint32_t>* out) : m_out(out) {}

    bool Line(uint32_t line, string_view text);
    bool Finish();
    const AssembleResult& Result() const { return m_result; }

private:
    // Returns false so callers can write "return Fail(...)". The "line N: " prefix is left off
    // when m_line is 0, as Finish sets it.
    bool Fail(const std::string& message) {
        m_result.ok = false;
        m_result.line = m_line;
        m_result.message = (m_line ? "line " + std::to_string(m_line) + ": " : std::string()) + message;
        return false;
    }
    bool ParseVersion(const std::string& word);
    bool ParseRegister(string_view text, Operand* op);
    bool ParseDestination(string_view text, Operand* op);
    bool ParseSource(string_view text, Operand* op);
    void Emit(uint32_t opcode, uint32_t params) {
        // Tokens of version 1.x carry no length field; from 2.0 on, the parameter count is stored
        // in the opcode token.
        m_out->push_back(opcode | (m_version.major >= 2 ? params << kLengthShift : 0));
    }
    static uint32_t Dest(const Operand& op, uint32_t modifiers) {
        return EncodeRegister(op.type, op.number) | op.mask << kWriteMaskShift | modifiers;
    }
    static uint32_t Source(const Operand& op) {
        // Abs and negate together select the combined modifier; e.g. "-r0_abs" gives
        // kSourceAbsNegate.
        const uint32_t modifier = op.abs ? (op.negate ? kSourceAbsNegate : kSourceAbs) : (op.negate ? kSourceNegate : 0);
        return EncodeRegister(op.type, op.number) | op.swizzle << kSwizzleShift | modifier |
               (op.relative ? kRelativeAddressing : 0);
    }
    // A source's tokens: the register and, for relative addressing from
    // version 2.0 on, the address register.
    void PushSource(const Operand& op, std::vector<uint32_t>* out) const {
        out->push_back(Source(op));
        // Multiplying by 0x55 copies the 2-bit component into all four swizzle slots, e.g. a0.y
        // (1) gives 0x55, which is .yyyy.
        if (op.relative && m_version.major >= 2)
            out->push_back(EncodeRegister(op.relType, 0) | op.relComponent * 0x55u << kSwizzleShift);
    }
    bool ParseRelative(string_view head, Operand* op);
    bool DefIntBool(bool integer, const std::vector<string_view>& operands);
    bool Generic(const InstructionInfo& info, uint32_t control, uint32_t modifiers,
                 const std::vector<string_view>& operands);
    bool Def(const std::vector<string_view>& operands);
    bool Dcl(const std::string& suffix, const std::vector<string_view>& operands);
    bool Tex(const std::vector<string_view>& operands);

    std::vector<uint32_t>* m_out;
    AssembleResult m_result;
    uint32_t m_line = 0;
    bool m_haveVersion = false;
    Version m_version{};
};

// Accepts exactly six characters with the same separator in both places, so "vs_1.1" fails; only
// 1.1, 2.0 and 3.0 count as known.
bool Assembler::ParseVersion(const std::string& word) {
    // vs_1_1 or vs.1.1
    if (word.size() != 6 || (word[2] != '_' && word[2] != '.') || word[4] != word[2]) return false;
    const string_view kind(word.data(), 2);
    if (kind != "vs" && kind != "ps") return false;
    if (!IsDigit(word[3]) || !IsDigit(word[5])) return false;
    const Version v{kind == "ps", static_cast<uint32_t>(word[3] - '0'), static_cast<uint32_t>(word[5] - '0')};
    const bool known = (v.major == 1 && v.minor == 1) || (v.major >= 2 && v.major <= 3 && v.minor == 0);
    if (!known) return false;
    m_version = v;
    return true;
}

bool Assembler::ParseRegister(string_view text, Operand* op) {
    size_t letters = 0;
    while (letters < text.size() && IsAlpha(text[letters])) ++letters;
    // The letters before the first non-letter form the file name, e.g. "c12" gives prefix "c" and
    // digits "12"; case is ignored.
    const std::string prefix = LowerCopy(text.substr(0, letters));
    const string_view digits = text.substr(letters);
    // Sources with brackets go through ParseRelative, so this catches a bracket on a destination
    // or a dcl operand.
    if (!digits.empty() && digits.front() == '[') return Fail("relative addressing is not supported: " + std::string(text));
    for (const RegisterFile& f : kRegisterFiles) {
        if (prefix != f.name || f.pixel != m_version.pixel || m_version.major < f.minMajor ||
            m_version.major > f.maxMajor)
            continue;
        op->type = f.type;
        if (f.count == 0) {
            // Digits after a single register leave the loop and fall through to the
            // unknown-register failure.
            if (!digits.empty()) break;
            op->number = f.fixedNumber;
            return true;
        }
        uint32_t n;
        if (!ParseIndex(digits, &n)) return Fail("bad register \"" + std::string(text) + "\"");
        // E.g. "c256" in a vertex shader fails, since the file holds c0 to c255.
        if (n >= f.count) return Fail("register out of range: " + std::string(text));
        op->number = n;
        return true;
    }
    return Fail("unknown register \"" + std::string(text) + "\" for this shader version");
}

bool Assembler::ParseDestination(string_view text, Operand* op) {
    // Everything after the first dot is the write mask, and the register before it is trimmed.
    const size_t dot = text.find('.');
    if (!ParseRegister(Trim(text.substr(0, dot)), op)) return false;
    if (dot == string_view::npos) return true;
    const std::string mask = LowerCopy(text.substr(dot + 1));
    uint32_t bits = 0;
    int last = -1;
    for (char c : mask) {
        const int i = ComponentIndex(c);
        // Components must come in strictly increasing xyzw order, so ".zx" and ".xx" fail. An
        // unknown letter gives -1, which is never above last, so it also fails before any shift.
        if (i <= last) return Fail("bad write mask \"." + mask + "\"");
        bits |= 1u << i;
        last = i;
    }
    // Reached only for a bare trailing dot such as "r0.".
    if (bits == 0) return Fail("empty write mask");
    op->mask = bits;
    return true;
}

// "c[a0.x + 4]", "c4[a0.x]", "c[aL]": a constant addressed through a0 (a
// vertex shader's address register) or aL (the loop counter).
bool Assembler::ParseRelative(string_view head, Operand* op) {
    const size_t open = head.find('[');
    const size_t close = head.find(']');
    // Rejects a missing ']', a ']' before the '[', and any text after the ']'.
    if (close == string_view::npos || close < open || !Trim(head.substr(close + 1)).empty())
        return Fail("bad relative address \"" + std::string(head) + "\"");
    string_view base = Trim(head.substr(0, open));
    uint32_t offset = 0;
    size_t letters = 0;
    while (letters < base.size() && IsAlpha(base[letters])) ++letters;
    // A number glued to the file name, as in "c4[a0.x]", starts the offset.
    if (letters < base.size() && !ParseIndex(base.substr(letters), &offset))
        return Fail("bad relative address \"" + std::string(head) + "\"");
    const std::string file = LowerCopy(base.substr(0, letters));
    bool haveRegister = false;
    string_view inside = head.substr(open + 1, close - open - 1);
    // Terms inside the brackets are separated by '+': numbers add to the offset and exactly one
    // register is allowed. E.g. "c[2 + a0.x + 3]" gives offset 5 through a0.x.
    while (true) {
        const size_t plus = inside.find('+');
        const string_view part = Trim(inside.substr(0, plus));
        if (part.empty()) return Fail("bad relative address \"" + std::string(head) + "\"");
        uint32_t n;
        if (IsDigit(part.front())) {
            if (!ParseIndex(part, &n)) return Fail("bad relative address \"" + std::string(head) + "\"");
            offset += n;
        } else {
            const std::string reg = LowerCopy(part);
            if (haveRegister) return Fail("bad relative address \"" + std::string(head) + "\"");
            haveRegister = true;
            // aL is accepted in any 3.0 shader, vertex or pixel.
            if (reg == "al" && m_version.major >= 3) {
                op->relType = kRegLoop;
            } else if (reg.size() == 4 && reg.compare(0, 3, "a0.") == 0 && !m_version.pixel &&
                       ComponentIndex(reg[3]) >= 0) {
                op->relType = kRegAddress;
                op->relComponent = static_cast<uint32_t>(ComponentIndex(reg[3]));
                if (m_version.major < 2 && op->relComponent != 0) return Fail("vs_1_1 addresses through a0.x only");
            } else if (reg == "a0" && !m_version.pixel) {
                // A bare "a0" keeps relComponent 0, i.e. it addresses through a0.x.
                op->relType = kRegAddress;
            } else {
                return Fail("bad address register \"" + std::string(part) + "\"");
            }
        }
        if (plus == string_view::npos) break;
        inside = inside.substr(plus + 1);
    }
    if (!haveRegister || file != "c") return Fail("relative addressing reads a float constant through a0 or aL");
    // Reuses the register parser on the summed offset, so "c[a0.x + 300]" in a vertex shader fails
    // the range check just like "c300".
    if (!ParseRegister("c" + std::to_string(offset), op)) return false;
    op->relative = true;
    return true;
}

bool Assembler::ParseSource(string_view text, Operand* op) {
    // A leading '-' negates the source; spaces after it are allowed.
    if (!text.empty() && text.front() == '-') {
        op->negate = true;
        text = Trim(text.substr(1));
    }
    const size_t close = text.find(']');
    // The swizzle dot is searched only after any ']', so the dot in "c[a0.x]" is not taken as a
    // swizzle.
    const size_t dot = text.find('.', close == string_view::npos ? 0 : close);
    string_view head = Trim(text.substr(0, dot));
    // The size must be above 4 so that a register name is left before "_abs".
    if (head.size() > 4 && LowerCopy(head.substr(head.size() - 4)) == "_abs") {
        if (m_version.major < 2) return Fail("_abs needs version 2.0 or later");
        op->abs = true;
        head = Trim(head.substr(0, head.size() - 4));
    }
    if (head.find('[') != string_view::npos) {
        if (!ParseRelative(head, op)) return false;
    } else if (!ParseRegister(head, op)) {
        return false;
    }
    if (dot == string_view::npos) return true;
    const std::string swizzle = LowerCopy(text.substr(dot + 1));
    if (swizzle.empty() || swizzle.size() > 4) return Fail("bad swizzle \"." + swizzle + "\"");
    uint32_t bits = 0;
    int component = 0;
    // Missing components repeat the last given one: ".xy" gives 0 | 1<<2 | 1<<4 | 1<<6 = 0x54
    // (.xyyy), and ".x" gives 0 (.xxxx).
    for (uint32_t i = 0; i < 4; ++i) {
        if (i < swizzle.size()) {
            component = ComponentIndex(swizzle[i]);
            if (component < 0) return Fail("bad swizzle \"." + swizzle + "\"");
        }
        bits |= static_cast<uint32_t>(component) << (2 * i);  // the last component repeats
    }
    op->swizzle = bits;
    op->swizzled = true;
    return true;
}

// "def c0, 1, 2.5f, -3, 0" emits the opcode, the c0 destination and the four floats as their raw
// 32-bit patterns.
bool Assembler::Def(const std::vector<string_view>& operands) {
    if (operands.size() != 5) return Fail("def takes a register and four values");
    Operand dst;
    if (!ParseDestination(operands[0], &dst)) return false;
    if (dst.type != kRegConst || dst.mask != 0xF) return Fail("def needs a float constant register");
    uint32_t values[4];
    for (int i = 0; i < 4; ++i) {
        string_view s = operands[1 + i];
        // A trailing 'f' or 'F' is dropped, so "1.5f" parses as 1.5; a lone "f" becomes empty and
        // fails below.
        if (!s.empty() && Lower(s.back()) == 'f') s.remove_suffix(1);
        float f = 0;
        const char* end = s.data() + s.size();
        const auto r = std::from_chars(s.data(), end, f);
        if (s.empty() || r.ec != std::errc() || r.ptr != end)
            return Fail("bad number \"" + std::string(operands[1 + i]) + "\"");
        std::memcpy(&values[i], &f, 4);
    }
    Emit(kOpDef, 5);
    m_out->push_back(Dest(dst, 0));
    for (uint32_t v : values) m_out->push_back(v);
    return true;
}

// The suffix picks the declaration: 2d, cube or volume declare a sampler, and anything else is a
// usage name with an optional index.
bool Assembler::Dcl(const std::string& suffix, const std::vector<string_view>& operands) {
    if (operands.size() != 1) return Fail("dcl takes one register");
    const bool vs = !m_version.pixel;
    if (m_version.pixel && m_version.major < 2) return Fail("dcl is not available in ps_1_1");

    uint32_t samplerType = 0;
    if (suffix == "2d") samplerType = kSampler2D;
    else if (suffix == "cube") samplerType = kSamplerCube;
    else if (suffix == "volume") samplerType = kSamplerVolume;
    Operand reg;
    if (!ParseDestination(operands[0], &reg)) return false;

    uint32_t info;
    if (samplerType) {
        if (reg.type != kRegSampler || reg.mask != 0xF) return Fail("dcl_" + suffix + " needs a sampler register");
        info = kParameterBit | samplerType << kSamplerTypeShift;
    } else if (reg.type == kRegSampler) {
        return Fail("a sampler is declared with dcl_2d, dcl_cube or dcl_volume");
    } else {
        // Declarable registers: inputs, pixel-shader texture registers, vertex 3.0 outputs, and
        // vPos or vFace.
        const bool input = reg.type == kRegInput || (m_version.pixel && reg.type == kRegTexture);
        const bool output = vs && m_version.major >= 3 && reg.type == kRegOutput;
        const bool misc = reg.type == kRegMiscType;
        if (!input && !output && !misc) return Fail("this register cannot be declared: " + std::string(operands[0]));
        info = kParameterBit;
        // The usage: ps_2_0 inputs and ps_3_0 vPos/vFace are declared
        // without one; every other declaration needs one.
        const bool usageless = m_version.pixel && (m_version.major == 2 || misc);
        if (suffix.empty()) {
            if (!usageless) return Fail("dcl needs a usage (dcl_position, dcl_texcoord0, ...)");
        } else {
            if (usageless) return Fail("dcl_" + suffix + ": this register takes no usage");
            // "texcoord3" splits into the usage name "texcoord" and index 3; an index above 15
            // fails below.
            size_t letters = 0;
            while (letters < suffix.size() && IsAlpha(suffix[letters])) ++letters;
            const std::string name = suffix.substr(0, letters);
            uint32_t index = 0;
            if (letters < suffix.size() && !ParseIndex(string_view(suffix).substr(letters), &index))
                return Fail("bad usage \"dcl_" + suffix + "\"");
            uint32_t usage = kUsageCount;
            for (uint32_t u = 0; u < kUsageCount; ++u)
                if (name == UsageName(u)) usage = u;
            if (usage == kUsageCount) return Fail("unknown usage \"dcl_" + suffix + "\"");
            if (index > 15) return Fail("usage index out of range: dcl_" + suffix);
            info |= usage | index << kUsageIndexShift;
        }
    }
    Emit(kOpDcl, 2);
    m_out->push_back(info);
    m_out->push_back(Dest(reg, 0));
    return true;
}

bool Assembler::Tex(const std::vector<string_view>& operands) {
    // Only ps_1_1 has the one-operand tex; later versions use texld, which goes through Generic.
    if (!m_version.pixel || m_version.major != 1) return Fail("tex is a ps_1_1 instruction");
    if (operands.size() != 1) return Fail("tex takes one texture register");
    Operand dst;
    if (!ParseDestination(operands[0], &dst)) return false;
    if (dst.type != kRegTexture || dst.mask != 0xF) return Fail("tex writes a whole texture register (t#)");
    Emit(kOpTex, 1);
    m_out->push_back(Dest(dst, 0));
    return true;
}

bool Assembler::DefIntBool(bool integer, const std::vector<string_view>& operands) {
    if (m_version.major < 2) return Fail(integer ? "defi needs version 2.0 or later" : "defb needs version 2.0 or later");
    if (operands.size() != (integer ? 5u : 2u))
        return Fail(integer ? "defi takes a register and four integers" : "defb takes a register and true or false");
    Operand dst;
    if (!ParseDestination(operands[0], &dst)) return false;
    if (dst.type != (integer ? kRegConstInt : kRegConstBool) || dst.mask != 0xF)
        return Fail(integer ? "defi needs an integer constant register (i#)" : "defb needs a boolean constant register (b#)");
    // The opcode and destination are pushed before the defb value is checked; on failure
    // AssembleShader clears all output, so the partial tokens do not remain.
    Emit(integer ? kOpDefI : kOpDefB, integer ? 5 : 2);
    m_out->push_back(Dest(dst, 0));
    if (!integer) {
        const std::string v = LowerCopy(operands[1]);
        if (v != "true" && v != "false") return Fail("defb takes true or false");
        m_out->push_back(v == "true" ? 1u : 0u);
        return true;
    }
    for (int i = 1; i < 5; ++i) {
        const string_view s = operands[i];
        int32_t v = 0;
        // from_chars accepts a leading '-', so "defi i0, -1, 0, 4, 1" stores -1 as 0xFFFFFFFF.
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return Fail("bad integer \"" + std::string(s) + "\"");
        m_out->push_back(static_cast<uint32_t>(v));
    }
    return true;
}

// Every instruction whose operands are plain registers: a destination when
// the table gives one, then its sources.
bool Assembler::Generic(const InstructionInfo& info, uint32_t control, uint32_t modifiers,
                        const std::vector<string_view>& operands) {
    // The operand count must equal the table's destination plus source count exactly.
    if (operands.size() != static_cast<size_t>(info.dst + info.src))
        return Fail(std::string(info.name) + " takes " + std::to_string(info.dst + info.src) + " operands");
    std::vector<uint32_t> params;
    Operand dst;
    if (info.dst) {
        if (!ParseDestination(operands[0], &dst)) return false;
        // The result modifiers (_sat, _pp) are carried in the destination token.
        params.push_back(Dest(dst, modifiers));
    }
    std::vector<Operand> src(info.src);
    for (uint32_t i = 0; i < info.src; ++i) {
        if (!ParseSource(operands[info.dst + i], &src[i])) return false;
        PushSource(src[i], &params);
    }
    const uint32_t op = info.opcode;
    // Each stage of the following else-if chain applies to one opcode; the general no-write check
    // on constants, samplers and inputs runs only for opcodes not named earlier in the chain.
    if (op == kOpTex || op == kOpTexLdl) {
        if (src[1].type != kRegSampler || src[1].negate || src[1].abs) return Fail(std::string(info.name) + " reads through a sampler (s#)");
    } else if (op == kOpMova) {
        if (dst.type != kRegAddress) return Fail("mova writes the address register a0");
    } else if (op == kOpLoop) {
        if (src[0].type != kRegLoop || src[1].type != kRegConstInt) return Fail("loop takes aL and an integer constant");
    } else if (op == kOpRep) {
        if (src[0].type != kRegConstInt) return Fail("rep takes an integer constant");
    } else if (op == kOpIf) {
        if (src[0].type != kRegConstBool) return Fail("if takes a boolean constant (or a comparison: if_gt ...)");
    } else if (op == kOpTexKill) {
        if (dst.type != kRegTemp && dst.type != kRegTexture && dst.type != kRegInput)
            return Fail("texkill tests a temporary or an input register");
    } else if (info.dst && (dst.type == kRegConst || dst.type == kRegConstInt || dst.type == kRegConstBool ||
                            dst.type == kRegSampler || dst.type == kRegInput)) {
        return Fail("cannot write to " + std::string(operands[0]));
    } else if (op != kOpMov && info.dst && dst.type == kRegAddress && !m_version.pixel) {
        return Fail("only mov and mova write the address register");
    }
    // control holds the texld projection or bias, or the if comparison, and is ORed into the
    // opcode.
    Emit(op | control, static_cast<uint32_t>(params.size()));
    m_out->insert(m_out->end(), params.begin(), params.end());
    return true;
}

bool Assembler::Line(uint32_t line, string_view text) {
    // Stored for Fail, so each error names the line it came from.
    m_line = line;
    text = Trim(text);
    if (text.empty()) return true;
    size_t wordEnd = 0;
    while (wordEnd < text.size() && !IsSpace(text[wordEnd])) ++wordEnd;
    const std::string word = LowerCopy(text.substr(0, wordEnd));
    const string_view rest = Trim(text.substr(wordEnd));

    // The first non-empty line must be the version and nothing else; its token starts the output.
    if (!m_haveVersion) {
        if (!rest.empty() || !ParseVersion(word))
            return Fail("expected a version (vs_1_1, vs_2_0, vs_3_0, ps_1_1, ps_2_0 or ps_3_0), found \"" +
                        std::string(text) + "\"");
        m_haveVersion = true;
        m_out->push_back(m_version.pixel ? PixelVersion(m_version.major, m_version.minor)
                                         : VertexVersion(m_version.major, m_version.minor));
        return true;
    }

    std::vector<string_view> operands;
    if (!rest.empty()) {
        size_t start = 0;
        while (true) {
            const size_t comma = rest.find(',', start);
            // Empty operands fail, which catches ",," and a trailing comma.
            const string_view op = Trim(rest.substr(start, comma == string_view::npos ? string_view::npos : comma - start));
            if (op.empty()) return Fail("missing operand in \"" + std::string(text) + "\"");
            operands.push_back(op);
            if (comma == string_view::npos) break;
            start = comma + 1;
        }
    }

    // The instruction name and its "_" modifiers.
    const size_t underscore = word.find('_');
    const std::string name = word.substr(0, underscore);
    const std::string suffix = underscore == std::string::npos ? std::string() : word.substr(underscore + 1);
    // dcl, def, defi, defb and tex have their own parsers; of these, only dcl takes a suffix.
    if (name == "dcl") return Dcl(suffix, operands);
    if ((name == "def" || name == "tex" || name == "defi" || name == "defb") && !suffix.empty())
        return Fail("unknown instruction \"" + word + "\"");
    if (name == "def") return Def(operands);
    if (name == "defi" || name == "defb") return DefIntBool(name == "defi", operands);
    if (name == "tex") return Tex(operands);

    // texld variants and if with a comparison share their entry's opcode.
    std::string base = name;
    uint32_t control = 0;
    string_view mods(suffix);
    // texldp and texldb share texld's table entry and differ only in the control bits.
    if (name == "texldp" || name == "texldb") {
        base = "texld";
        control = name == "texldp" ? kTexLdProject : kTexLdBias;
    } else if (name == "if" && !suffix.empty()) {
        static const char* const kComparisons[] = {"gt", "eq", "ge", "lt", "ne", "le"};
        const string_view cmp = mods.substr(0, mods.find('_'));
        for (uint32_t i = 0; i < 6; ++i)
            if (cmp == kComparisons[i]) control = (i + 1) << kControlShift;
        if (!control) return Fail("unknown comparison \"" + word + "\"");
        base = "ifc";
        // Skips the two-letter comparison and its '_', so "if_gt_pp" leaves "pp" as a modifier and
        // "if_gt" leaves nothing.
        mods = mods.size() > 2 ? mods.substr(3) : string_view();
    }
    const InstructionInfo* info = FindInstruction(base.c_str());
    if (!info || (base == "ifc" && !control)) return Fail("unknown instruction \"" + word + "\"");
    // The stage check passes for instructions of both stages or of the shader's own stage.
    const bool stageOk = info->stage == kStageBoth || (info->stage == kStagePixel) == m_version.pixel;
    // texld has minMajor 2 here whatever the table says, since ps_1_1 uses tex instead; texldl
    // needs 3.0.
    const uint32_t minMajor = base == "texld" ? 2 : info->minMajor;
    if (!stageOk || m_version.major < minMajor || (base == "texldl" && m_version.major < 3))
        return Fail(word + " is not available in this shader version");
    uint32_t modifiers = 0;
    while (!mods.empty()) {
        const size_t next = mods.find('_');
        const string_view mod = mods.substr(0, next);
        // _sat is accepted on any pixel shader or on a vertex 3.0 shader, _pp only on pixel
        // shaders of 2.0 or later, and both only when there is a destination.
        if (mod == "sat" && info->dst && (m_version.pixel || m_version.major >= 3)) modifiers |= kResultSaturate;
        else if (mod == "pp" && info->dst && m_version.pixel && m_version.major >= 2) modifiers |= kResultPartialPrecision;
        else return Fail("unknown instruction modifier \"_" + std::string(mod) + "\" on " + name);
        mods = next == string_view::npos ? string_view() : mods.substr(next + 1);
    }
    return Generic(*info, control, modifiers, operands);
}

bool Assembler::Finish() {
    // Clearing the line keeps the "line N: " prefix off the failure message for a missing version.
    m_line = 0;
    if (!m_haveVersion) return Fail("no version instruction");
    m_out->push_back(kEndToken);
    m_result.ok = true;
    return true;
}

}  // namespace

AssembleResult AssembleShader(const char* text, size_t length, std::vector<uint32_t>* tokens) {
    AssembleResult failed;
    // Without an output vector nothing is parsed; the returned result carries only a message.
    if (!tokens) {
        failed.message = "no output";
        return failed;
    }
    tokens->clear();
    if (!text) length = 0;

    // Comments become spaces, keeping the line breaks so errors name the right line.
    std::string source(text ? text : "", length);
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] == ';' || (source[i] == '/' && i + 1 < source.size() && source[i + 1] == '/')) {
            while (i < source.size() && source[i] != '\n') source[i++] = ' ';
        } else if (source[i] == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            size_t j = i + 2;
            while (j + 1 < source.size() && !(source[j] == '*' && source[j + 1] == '/')) ++j;
            const size_t end = j + 1 < source.size() ? j + 2 : source.size();
            for (; i < end; ++i)
                if (source[i] != '\n') source[i] = ' ';
            --i;
        } else if (source[i] == '\0') {
            source[i] = ' ';
        }
    }

    Assembler assembler(tokens);
    uint32_t line = 1;
    size_t start = 0;
    bool ok = true;
    // Uses <= so that a last line without '\n' is still read; text ending in '\n' yields one more
    // empty line, which is skipped.
    while (ok && start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        ok = assembler.Line(line, string_view(source).substr(start, end - start));
        ++line;
        start = end + 1;
    }
    if (ok) ok = assembler.Finish();
    // On any failure the caller gets no tokens, only the result's line and message.
    if (!ok) tokens->clear();
    return assembler.Result();
}

}  // namespace platform::gpu::shader
