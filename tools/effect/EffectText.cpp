// The text description of the effect writer command, one directive a line,
// "#" to the end of a line a comment:
//   table effect|definition|global     table of the following parameters
//   param NAME TYPE ROWS COLUMNS [FLAGS] [= WORD...]   a leaf (words: 1.5 floats, 0x.. raw words or
//                                      integers; in a float leaf, type 3, an integer is a float too)
//   texture NAME [FLAGS]               an object slot of type 9
//   struct NAME [FLAGS] ... end        a structure of the parameters up to "end"
//   array NAME COUNT [FLAGS] ... end   an array of COUNT copies of the one element up to "end"
//   technique NAME TOKEN...            TOKEN: a number, @PARAM (its location), $LIST:INDEX (a slot)
//   state effect|definition KIND FIELD=TOKEN...
//   binding effect|definition TOKEN TOKEN     texture, sampler
//   key NUMBER
//   shader pixel|vertex FILE [swapped] [SEMANTIC...]   FILE: shader assembly (from the working folder)
//   shared                             take the shaders of the archive
//   listglobals
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "effect/EffectWriter.h"

namespace effectwriter {

namespace {

constexpr uint32_t kFloatType = 3;

// A number as a 32-bit word: with a point (or, asFloat, any decimal
// number) the float's bits, else the integer; "0x" words are taken as
// they stand.
bool ParseNumber(const std::string& s, uint32_t* out, bool asFloat = false) {
    if (s.empty()) return false;
    char* end = nullptr;
    const bool hex = s.find("0x") != std::string::npos || s.find("0X") != std::string::npos;
    if (s.find('.') != std::string::npos || (asFloat && !hex)) {
        const float f = std::strtof(s.c_str(), &end);
        *out = FloatWord(f);
    } else {
        *out = static_cast<uint32_t>(std::strtoll(s.c_str(), &end, 0));
    }
    return end && *end == 0;
}

bool ParseToken(const std::string& s, Token* out) {
    if (s.size() > 1 && s[0] == '@') {
        *out = L(s.substr(1));
        return true;
    }
    if (s.size() > 1 && s[0] == '$') {
        const size_t colon = s.find(':');
        if (colon == std::string::npos) return false;
        *out = S(std::atoi(s.substr(1, colon - 1).c_str()), std::atoi(s.substr(colon + 1).c_str()));
        return true;
    }
    uint32_t v;
    if (!ParseNumber(s, &v) || v > 0xFFFF) return false;
    *out = W(static_cast<uint16_t>(v));
    return true;
}

int ParseTable(const std::string& s) {
    return s == "effect" ? kEffect : s == "definition" ? kDefinition : s == "global" ? kGlobal : -1;
}

}  // namespace

bool ParseDescription(const std::string& text, Description* out, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0, table = kEffect;
    // Open aggregates: the parameter and, for an array, its count.
    std::vector<std::pair<Param, uint32_t>> open;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    out->engineChecks = true;
    auto add = [&](Param p) {
        if (!p.line) p.line = number;
        if (open.empty()) out->params.push_back(InTable(std::move(p), table));
        else open.back().first.members.push_back(std::move(p));
    };
    while (std::getline(lines, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string s; in >> s;) w.push_back(s);
        if (w.empty()) continue;
        const std::string& d = w[0];
        uint32_t flags = 0;
        if (d == "table" && w.size() == 2) {
            table = ParseTable(w[1]);
            if (table < 0) return fail("unknown table " + w[1]);
        } else if (d == "param" && w.size() >= 5) {
            uint32_t type, rows, columns;
            if (!ParseNumber(w[2], &type) || !ParseNumber(w[3], &rows) || !ParseNumber(w[4], &columns) || rows < 1 ||
                rows > 4 || columns < 1 || columns > 4)
                return fail("bad leaf shape");
            size_t at = 5;
            if (at < w.size() && w[at] != "=" && !ParseNumber(w[at++], &flags)) return fail("bad flags");
            std::vector<uint32_t> init;
            if (at < w.size()) {
                if (w[at++] != "=") return fail("expected =");
                for (; at < w.size(); ++at) {
                    uint32_t v;
                    if (!ParseNumber(w[at], &v, type == kFloatType)) return fail("bad value " + w[at]);
                    init.push_back(v);
                }
            }
            add(WithInit(Leaf(w[1], static_cast<uint16_t>(type), rows, columns, static_cast<uint16_t>(flags)), init));
        } else if (d == "texture" && w.size() >= 2) {
            if (w.size() > 2 && !ParseNumber(w[2], &flags)) return fail("bad flags");
            add(Texture(w[1], static_cast<uint16_t>(flags)));
        } else if (d == "struct" && w.size() >= 2) {
            if (w.size() > 2 && !ParseNumber(w[2], &flags)) return fail("bad flags");
            open.emplace_back(Struct(w[1], {}, static_cast<uint16_t>(flags)), 0);
            open.back().first.line = number;
        } else if (d == "array" && w.size() >= 3) {
            uint32_t count;
            if (!ParseNumber(w[2], &count) || count > 255) return fail("bad element count");
            if (w.size() > 3 && !ParseNumber(w[3], &flags)) return fail("bad flags");
            Param p;
            p.name = w[1];
            p.flags = static_cast<uint16_t>(flags & 0xFC00);
            p.line = number;
            open.emplace_back(p, count);
        } else if (d == "end" && w.size() == 1) {
            if (open.empty()) return fail("end without struct or array");
            auto [p, count] = std::move(open.back());
            open.pop_back();
            const int opened = p.line;
            if (p.flags & 1) p = Struct(p.name, p.members, p.flags);
            else if (p.members.size() == 1) p = Array(p.name, count, p.members[0], p.flags);
            else return fail("an array takes one element");
            p.line = opened;
            add(std::move(p));
        } else if (d == "technique" && w.size() >= 2) {
            Technique t;
            t.name = w[1];
            t.line = number;
            for (size_t i = 2; i < w.size(); ++i) {
                Token tok;
                if (!ParseToken(w[i], &tok)) return fail("bad token " + w[i]);
                t.program.push_back(tok);
            }
            out->techniques.push_back(std::move(t));
        } else if (d == "state" && w.size() >= 3) {
            StateObject s;
            s.line = number;
            s.table = ParseTable(w[1]);
            uint32_t kind;
            if (s.table < 0 || s.table == kGlobal || !ParseNumber(w[2], &kind)) return fail("bad state entry");
            s.kind = static_cast<uint16_t>(kind);
            for (size_t i = 3; i < w.size(); ++i) {
                const size_t eq = w[i].find('=');
                uint32_t field;
                Token tok;
                if (eq == std::string::npos || !ParseNumber(w[i].substr(0, eq), &field) ||
                    !ParseToken(w[i].substr(eq + 1), &tok))
                    return fail("bad state field " + w[i]);
                s.fields.emplace_back(static_cast<uint16_t>(field), tok);
            }
            out->stateObjects.push_back(std::move(s));
        } else if (d == "binding" && w.size() == 4) {
            Binding b;
            b.line = number;
            b.table = ParseTable(w[1]);
            if (b.table < 0 || b.table == kGlobal || !ParseToken(w[2], &b.texture) || !ParseToken(w[3], &b.sampler))
                return fail("bad binding");
            out->bindings.push_back(std::move(b));
        } else if (d == "key" && w.size() == 2) {
            uint32_t v;
            if (!ParseNumber(w[1], &v)) return fail("bad key value");
            out->keys.push_back(static_cast<int32_t>(v));
        } else if (d == "shader" && w.size() >= 3) {
            Shader s;
            s.line = number;
            if (w[1] != "pixel" && w[1] != "vertex") return fail("shader kind is pixel or vertex");
            s.kind = w[1] == "pixel" ? 1 : 2;
            std::ifstream file(w[2]);
            if (!file) return fail("cannot read " + w[2]);
            std::stringstream body;
            body << file.rdbuf();
            s.text = body.str();
            s.source = w[2];
            std::string why;
            if (!AssembleShader(&s, &why)) return fail(why);
            for (size_t i = 3; i < w.size(); ++i) {
                if (w[i] == "swapped") s.swapped = true;
                else s.semantics.push_back(w[i]);
            }
            out->shaders.push_back(std::move(s));
        } else if (d == "shared" && w.size() == 1) {
            out->sharedShaders = true;
        } else if (d == "listglobals" && w.size() == 1) {
            out->listGlobals = true;
        } else {
            return fail("unknown directive " + d);
        }
    }
    if (!open.empty()) return fail("struct or array without end");
    return true;
}

}  // namespace effectwriter
