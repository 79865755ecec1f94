// The effect writer: builds f3dx effect files and effect archives from a
// description, for tests and for authoring the engine's effects. Shader
// payloads are assembled from shader text into genuine bytecode.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace effectwriter {

enum Table : int { kEffect = 0, kDefinition = 1, kGlobal = 2 };

// A parameter node. Leaves take rows x columns 32-bit values (rows of 3
// columns are 16 bytes apart) and are aligned like globals (16 bytes over
// 8, 8 over 4, else 4); aggregates hold their members in order.
struct Param {
    std::string name;
    uint16_t flags = 0;            // the descriptor's flags (see the helpers)
    std::vector<Param> members;    // structure members, or every array element
    std::vector<uint32_t> init;    // initial words from the location, in storage layout
    int table = kEffect;           // of a top-level parameter; members follow it
    int size = -1;                 // the descriptor's size; -1: the bytes laid out
    int line = 0;                  // its line in a text description (0: none), named in errors
};

Param Leaf(const std::string& name, uint16_t type, uint32_t rows, uint32_t columns, uint16_t extraFlags = 0);
Param Texture(const std::string& name, uint16_t extraFlags = 0);  // type 9, one slot
Param Array(const std::string& name, uint32_t count, const Param& element, uint16_t extraFlags = 0);
Param Struct(const std::string& name, const std::vector<Param>& members, uint16_t extraFlags = 0);
Param InTable(Param p, int table);
Param WithInit(Param p, std::vector<uint32_t> words);
uint32_t FloatWord(float f);

// A program word: a number, the location word of a parameter ("name" or
// "outer.member", array elements by index: "list.2"), or the slot of an
// object-list entry.
struct Token {
    enum Kind { kWord, kLocation, kSlot } kind = kWord;
    uint16_t word = 0;
    std::string path;
    int list = 0;   // kSlot: 0 effect states, 1 definition states, 2 effect bindings, 3 definition bindings
    int index = 0;
};
Token W(uint16_t word);
Token L(const std::string& path);
Token S(int list, int index);

struct Technique {
    std::string name;
    std::vector<Token> program;  // the state program and the constant programs it names
    int line = 0;                // its line in a text description (0: none)
};

// A state-object entry: kind (1-4) and (field id, source) pairs.
struct StateObject {
    int table = kEffect;
    uint16_t kind = 1;
    std::vector<std::pair<uint16_t, Token>> fields;
    int line = 0;  // its line in a text description (0: none)
};

// A texture-binding entry: texture and sampler state locations.
struct Binding {
    int table = kEffect;
    Token texture;
    Token sampler;
    int line = 0;  // its line in a text description (0: none)
};

struct Shader {
    Shader() = default;
    Shader(std::string text_, uint16_t kind_, bool swapped_ = false, std::vector<std::string> semantics_ = {},
           uint32_t hash_ = 0)
        : text(std::move(text_)), kind(kind_), swapped(swapped_), semantics(std::move(semantics_)), hash(hash_) {}

    std::string text;       // shader assembly
    uint16_t kind = 1;      // 1 pixel, 2 vertex
    bool swapped = false;   // written in the other byte order
    std::vector<std::string> semantics;
    uint32_t hash = 0;      // 0: a hash of the bytecode
    std::string source;     // the file the text came from, named in errors
    std::vector<uint32_t> tokens;  // the assembled text; empty: assembled when built
    int line = 0;           // its line in a text description (0: none)
};

// Assembles the shader's text into its tokens; the error names its source.
bool AssembleShader(Shader* shader, std::string* error);

// Runs the software device's shader decoder over the shader (assembled
// first when it has no tokens): a shader the device refuses to make (an
// input read but not declared, an unsupported instruction) is an error
// naming its source.
bool CheckShaderDecodes(const Shader& shader, std::string* error);

struct Description {
    std::vector<Param> params;
    std::vector<Technique> techniques;
    std::vector<StateObject> stateObjects;
    std::vector<Binding> bindings;
    std::vector<int32_t> keys;
    std::vector<Shader> shaders;
    bool sharedShaders = false;  // shader count 0xFFFF: the archive's list
    bool listGlobals = false;    // header field 62
    std::vector<std::string> extraStrings;
    std::vector<uint16_t> extraProgram;  // appended after the object lists
    std::string source = "effect.fx";
    // Refuse what the engine refuses when it loads the file or draws with
    // it: shaders its device does not make, and state and constant
    // programs its loader's program check refuses. Off, a file is built as
    // described (tests build damaged files on purpose); the text
    // description turns it on.
    bool engineChecks = false;
    // With engineChecks: the globals of the effects the engine loads into
    // the same pool before this one; a global of this file that one of them
    // declares must have its size and shape.
    std::vector<Param> earlierGlobals;
};

// Where the blocks of a built file are (byte offsets in the file).
struct Layout {
    uint32_t strings = 0, records = 0, effectData = 0, definitionData = 0, globalData = 0;
    uint32_t keys = 0, program = 0, relocations = 0, chunks = 0;
    std::vector<uint32_t> stringOffsets;  // of each string
    std::vector<uint32_t> chunkOffsets;
};

struct Result {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> bytes;
    Layout layout;
};

Result BuildEffect(const Description& description);

// A shader chunk around the assembled text.
Result BuildShaderChunk(const Shader& shader);

struct ArchiveEntry {
    std::string name;
    std::vector<uint8_t> file;  // empty: an entry without an effect
};
Result BuildArchive(const std::vector<Shader>& shared, const std::vector<ArchiveEntry>& entries);

// The text description of the command (see tools/effect/main.cpp).
bool ParseDescription(const std::string& text, Description* out, std::string* error);

}  // namespace effectwriter
