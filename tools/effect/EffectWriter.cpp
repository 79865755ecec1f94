/*
 * Builds an effect file from a Description and an archive of shared shaders. Builder::Run places
 * each parameter tree into one of three data tables, with four u16 record words per node, and
 * gives every object-list entry a slot. It then assembles technique and object-list programs,
 * resolving tokens to words, slot locations or parameter locations, and interns every name into
 * one string list. When engineChecks is set, globals, programs and shaders are first put through
 * the loader's own checks. Finally the pieces are laid out after a fixed header whose fields are
 * u16 counts and self-relative u32 offsets. The first error recorded is the one Result carries.
 */
#include "effect/EffectWriter.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxParameter.h"
#include "render/f3dx/f3dxProgram.h"

namespace effectwriter {

namespace {

constexpr uint32_t kHeaderSize = kf3dxFileHeaderSize;
constexpr uint32_t kChunkHeaderSize = 40;
constexpr uint32_t kSemanticSize = 12;

// Growable byte buffer in host byte order. Put16/Put32 write at any offset and zero-extend the
// buffer first, so header fields can be filled once the layout is known. Writing at Size()
// appends.
struct Bytes {
    std::vector<uint8_t> b;
    uint32_t Size() const { return static_cast<uint32_t>(b.size()); }
    void Put16(uint32_t at, uint16_t v) {
        if (b.size() < at + 2) b.resize(at + 2);
        std::memcpy(&b[at], &v, 2);
    }
    void Put32(uint32_t at, uint32_t v) {
        if (b.size() < at + 4) b.resize(at + 4);
        std::memcpy(&b[at], &v, 4);
    }
    // Pads with zeros up to the next multiple of n; for example, a size of 13 becomes 16 under
    // Align(16), and a size of 0 stays 0.
    void Align(uint32_t n) { b.resize((b.size() + n - 1) / n * n); }
    void Append(const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }
};

// Bit 0 set marks an aggregate, and bits 1 to 4 hold a leaf's type. Only leaves of type 9 or 10
// are object slots.
bool IsObjectType(uint16_t flags) {
    const uint16_t type = (flags >> 1) & 15;
    return !(flags & 1) && (type == 9 || type == 10);
}

// Rows and columns are stored minus one in bits 5-6 and 7-8. Every row but the last takes four
// words when there are three columns. For example, 3x3 gives (2*4+3)*4 = 44 bytes, 4x4 gives 64,
// and 1x3 gives 12. An object leaf takes one word.
uint32_t LeafBytes(uint16_t flags) {
    if (IsObjectType(flags)) return 4;
    const uint32_t rows = ((flags >> 5) & 3) + 1, columns = ((flags >> 7) & 3) + 1;
    return ((rows - 1) * (columns == 3 ? 4 : columns) + columns) * 4;
}

// 1 to 4 bytes align to 4, 5 to 8 align to 8, and larger sizes align to 16.
uint32_t AlignFor(uint32_t size) { return size > 8 ? 16 : size > 4 ? 8 : 4; }

// An aggregate aligns to its most demanding member, never less than 4; an empty aggregate
// therefore aligns to 4.
uint32_t TreeAlign(const Param& p) {
    if (!(p.flags & 1)) return AlignFor(LeafBytes(p.flags));
    uint32_t a = 4;
    for (const Param& m : p.members) a = std::max(a, TreeAlign(m));
    return a;
}

class Builder {
public:
    // Interning the empty string first gives it index 0.
    explicit Builder(const Description& d) : m_d(d) { Str(""); }
    Result Run();

private:
    // The first error wins; one about an item of a text description names
    // its line (At).
    bool Error(const std::string& text) {
        if (m_result.error.empty()) m_result.error = m_line > 0 ? "line " + std::to_string(m_line) + ": " + text : text;
        return false;
    }
    // Later errors concern the item read from that line (0: none).
    void At(int line) { m_line = line; }
    // A repeated string returns its first index. Run refuses more than 65535 strings before
    // anything is written.
    uint16_t Str(const std::string& s) {
        auto it = m_index.find(s);
        if (it != m_index.end()) return it->second;
        const auto i = static_cast<uint16_t>(m_strings.size());
        m_strings.push_back(s);
        m_index.emplace(s, i);
        return i;
    }
    bool Place(const Param& p, int table, const std::string& path);
    bool CheckGlobalShape(const Param& p, size_t record, uint32_t nodes);
    bool Resolve(const Token& t, std::vector<uint16_t>* program);
    bool CheckPrograms(const std::vector<uint16_t>& program, const uint32_t* tableSizes);

    const Description& m_d;
    Result m_result;
    std::vector<std::string> m_strings;
    std::map<std::string, uint16_t> m_index;
    // Indexed by the table number. A location word is a byte offset with the table number in its
    // low two bits; this works because every table is aligned to at least 4.
    Bytes m_tables[3];
    std::vector<uint16_t> m_records;  // four words per record
    std::map<std::string, uint16_t> m_locations;
    // Lists 0 and 1 hold the slots of state objects in the effect and definition tables, and lists
    // 2 and 3 hold those of bindings, each in description order.
    std::vector<uint16_t> m_slots[4];
    // Every program reference to a global location, kept so that a loader can rewrite it.
    std::vector<std::pair<uint16_t, uint16_t>> m_relocations;  // (location, position)
    std::vector<uint16_t> m_objectSlots;  // locations of the object leaves
    // Each object-list entry: its list, its position in the program and its line.
    struct ListEntry {
        int list;
        uint16_t position;
        int line;
    };
    std::vector<ListEntry> m_listEntries;
    // This file's globals by name: the word of the first record and the count.
    std::map<std::string, std::pair<size_t, uint32_t>> m_globals;
    int m_line = 0;
};

// The loader lets a global share the pool's global of its name (placed by
// an effect loaded before, or earlier in this file) only when both declare
// one shape; the comparison is the loader's own.
bool Builder::CheckGlobalShape(const Param& p, size_t record, uint32_t nodes) {
    // Records are copied byte for byte into f3dxParameter, so the two layouts must match in size.
    static_assert(sizeof(f3dxParameter) == 4 * sizeof(uint16_t), "a record is four words");
    const auto descriptors = [](const std::vector<uint16_t>& records, size_t from, uint32_t count) {
        std::vector<f3dxParameter> out(count);
        std::memcpy(out.data(), &records[from], count * sizeof(f3dxParameter));
        return out;
    };
    // The records Place just wrote for this global, in preorder.
    const std::vector<f3dxParameter> local = descriptors(m_records, record, nodes);
    const auto repeated = m_globals.find(p.name);
    // A second declaration of the same name in this file is compared with the first and is never
    // recorded again.
    if (repeated != m_globals.end()) {
        const auto [first, count] = repeated->second;
        if (!f3dxSameShape(descriptors(m_records, first, count).data(), count, local.data(), nodes))
            return Error("the engine refuses global " + p.name +
                         ": a global parameter declared with another size or shape (than above)");
        return true;
    }
    m_globals[p.name] = {record, nodes};
    for (const Param& earlier : m_d.earlierGlobals) {
        if (earlier.name != p.name) continue;
        const Description none;
        Builder placed(none);
        // The earlier global is rebuilt in a scratch Builder to get its records alone. If that
        // fails, the check passes here, and only the first earlier global of that name is
        // compared.
        if (!placed.Place(earlier, kGlobal, earlier.name)) return true;  // its own build reports it
        const auto count = static_cast<uint32_t>(placed.m_records.size() / 4);
        if (!f3dxSameShape(descriptors(placed.m_records, 0, count).data(), count, local.data(), nodes))
            return Error("the engine refuses global " + p.name +
                         ": a global parameter declared with another size or shape (than an effect loaded before)");
        return true;
    }
    return true;
}

// Reserves the node's record before placing its members, so records come out in preorder: a
// parent's record precedes its members' records. Member paths extend the parent's with the index
// for arrays (bit 1 clear) or the member name for structs, giving for example "lights.0" or
// "material.diffuse".
bool Builder::Place(const Param& p, int table, const std::string& path) {
    Bytes& t = m_tables[table];
    t.Align(TreeAlign(p));
    const uint32_t at = t.Size();
    const size_t record = m_records.size();
    m_records.insert(m_records.end(), 4, 0);
    if (!(p.flags & 1)) {
        if (IsObjectType(p.flags)) m_objectSlots.push_back(static_cast<uint16_t>(at | table));
        // The leaf is zero-filled, and the init words are written from its first word on.
        t.b.resize(at + LeafBytes(p.flags));
        for (size_t i = 0; i < p.init.size(); ++i) t.Put32(at + 4 * static_cast<uint32_t>(i), p.init[i]);
    } else {
        const bool array = !(p.flags & 2);
        for (size_t i = 0; i < p.members.size(); ++i)
            if (!Place(p.members[i], table, path + "." + (array ? std::to_string(i) : p.members[i].name))) return false;
    }
    // Members have set their own lines by now, so the line is set back before reporting on this
    // node.
    At(p.line);
    if (t.Size() > 0xFFFC) return Error("table " + std::to_string(table) + " larger than 65532 bytes");
    // An explicit size wins; otherwise the size is the bytes spanned, including member padding.
    const uint32_t size = p.size >= 0 ? static_cast<uint32_t>(p.size) : t.Size() - at;
    m_records[record] = static_cast<uint16_t>(at | table);
    m_records[record + 1] = Str(p.name);
    m_records[record + 2] = static_cast<uint16_t>(size);
    m_records[record + 3] = p.flags;
    // A repeated path keeps the location placed last.
    m_locations[path] = static_cast<uint16_t>(at | table);
    return true;
}

// Appends one program word per token. A global location is recorded for relocation at the position
// it is about to take.
bool Builder::Resolve(const Token& t, std::vector<uint16_t>* program) {
    switch (t.kind) {
    case Token::kWord: program->push_back(t.word); return true;
    case Token::kSlot:
        if (t.list < 0 || t.list > 3 || t.index < 0 || static_cast<size_t>(t.index) >= m_slots[t.list].size())
            return Error("no object-list entry " + std::to_string(t.list) + ":" + std::to_string(t.index));
        program->push_back(m_slots[t.list][t.index]);
        return true;
    case Token::kLocation: {
        auto it = m_locations.find(t.path);
        if (it == m_locations.end()) return Error("no parameter " + t.path);
        if ((it->second & 3) == kGlobal)
            m_relocations.emplace_back(it->second, static_cast<uint16_t>(program->size()));
        program->push_back(it->second);
        return true;
    }
    }
    return false;
}

Result Builder::Run() {
    // Parameters: locals first, then globals.
    uint32_t localRecords = 0, listedLocal = 0, listedAll = 0;
    // Two passes put every local record before every global one, so localRecords counts a prefix
    // of the records.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Param& p : m_d.params) {
            const bool global = p.table == kGlobal;
            if (global != (pass == 1)) continue;
            At(p.line);
            // The comma expression records the error and returns the Result that carries it.
            if (p.table < 0 || p.table > 2) return Error("bad table of " + p.name), m_result;
            const size_t before = m_records.size();
            if (!Place(p, p.table, p.name)) return m_result;
            At(p.line);
            if (global && m_d.engineChecks &&
                !CheckGlobalShape(p, before, static_cast<uint32_t>((m_records.size() - before) / 4)))
                return m_result;
            ++listedAll;
            if (!global) {
                ++listedLocal;
                localRecords += static_cast<uint32_t>((m_records.size() - before) / 4);
            }
        }
    }
    // Tables hold only placed data. Each state object and binding adds a 4-byte slot after it,
    // counted into the totals but not written. For example, an effect table of 20 bytes with two
    // effect state objects gives slots 20 and 24 and a total of 28.
    const uint32_t effectInitial = m_tables[kEffect].Size();
    const uint32_t definitionInitial = m_tables[kDefinition].Size();
    uint32_t effectTotal = effectInitial, definitionTotal = definitionInitial;
    // Slots of the object lists in the zero-filled tails.
    for (const StateObject& s : m_d.stateObjects) {
        uint32_t& total = s.table == kEffect ? effectTotal : definitionTotal;
        m_slots[s.table == kEffect ? 0 : 1].push_back(static_cast<uint16_t>(total | (s.table == kEffect ? 0 : 1)));
        total += 4;
    }
    for (const Binding& b : m_d.bindings) {
        uint32_t& total = b.table == kEffect ? effectTotal : definitionTotal;
        m_slots[b.table == kEffect ? 2 : 3].push_back(static_cast<uint16_t>(total | (b.table == kEffect ? 0 : 1)));
        total += 4;
    }
    At(0);
    if (effectTotal > 0xFFFF || definitionTotal > 0xFFFF) return Error("data block larger than 65535 bytes"), m_result;

    // Program: technique table, technique programs, object lists.
    std::vector<uint16_t> program(2 * m_d.techniques.size(), 0);
    for (size_t i = 0; i < m_d.techniques.size(); ++i) {
        program[2 * i] = static_cast<uint16_t>(program.size());
        program[2 * i + 1] = Str(m_d.techniques[i].name);
        At(m_d.techniques[i].line);
        for (const Token& t : m_d.techniques[i].program)
            if (!Resolve(t, &program)) return m_result;
    }
    // A state entry is slot, kind, field count and then field and token pairs; a binding entry is
    // slot, texture and sampler. Entries are taken in description order for each table, so
    // listCount walks m_slots in the order the slots were assigned.
    uint16_t listPosition[4] = {}, listCount[4] = {};
    for (int list = 0; list < 4; ++list) {
        listPosition[list] = static_cast<uint16_t>(program.size());
        const int table = list == 0 || list == 2 ? kEffect : kDefinition;
        if (list < 2) {
            for (const StateObject& s : m_d.stateObjects) {
                if ((s.table == kEffect ? kEffect : kDefinition) != table) continue;
                At(s.line);
                m_listEntries.push_back({list, static_cast<uint16_t>(program.size()), s.line});
                program.push_back(m_slots[list][listCount[list]++]);
                program.push_back(s.kind);
                program.push_back(static_cast<uint16_t>(s.fields.size()));
                for (const auto& f : s.fields) {
                    program.push_back(f.first);
                    if (!Resolve(f.second, &program)) return m_result;
                }
            }
        } else {
            for (const Binding& b : m_d.bindings) {
                if ((b.table == kEffect ? kEffect : kDefinition) != table) continue;
                At(b.line);
                m_listEntries.push_back({list, static_cast<uint16_t>(program.size()), b.line});
                program.push_back(m_slots[list][listCount[list]++]);
                if (!Resolve(b.texture, &program) || !Resolve(b.sampler, &program)) return m_result;
            }
        }
    }
    At(0);
    program.insert(program.end(), m_d.extraProgram.begin(), m_d.extraProgram.end());
    if (program.size() > 0xFFFF) return Error("program longer than 65535 words"), m_result;
    // Sorted by offset without the table bits. A stable sort keeps references to one location in
    // program order.
    std::stable_sort(m_relocations.begin(), m_relocations.end(),
                     [](const auto& a, const auto& b) { return (a.first & ~3) < (b.first & ~3); });
    for (const std::string& s : m_d.extraStrings) Str(s);
    if (m_strings.size() > 0xFFFF) return Error("more than 65535 strings"), m_result;

    if (m_d.engineChecks) {
        // Globals are read from the pool's block, which holds other files'
        // globals after this one's: only the location words bound them.
        const uint32_t tableSizes[3] = {effectTotal, definitionTotal, 0x10000};
        if (!CheckPrograms(program, tableSizes)) return m_result;
    }

    std::vector<std::vector<uint8_t>> chunks;
    if (!m_d.sharedShaders) {
        for (const Shader& s : m_d.shaders) {
            At(s.line);
            std::string refused;
            if (m_d.engineChecks && !CheckShaderDecodes(s, &refused)) return Error(refused), m_result;
            Result c = BuildShaderChunk(s);
            if (!c.ok) return Error(c.error), m_result;
            chunks.push_back(std::move(c.bytes));
        }
    }

    // The file.
    Bytes f;
    f.b.resize(kHeaderSize, 0);
    Layout& layout = m_result.layout;
    // Stores offsets relative to the field itself; for example, a block at 112 named from field 68
    // is written as 44.
    auto offset = [&](uint32_t field, uint32_t block) { f.Put32(field, block - field); };
    layout.strings = f.Size();
    for (const std::string& s : m_strings) {
        layout.stringOffsets.push_back(f.Size());
        f.b.insert(f.b.end(), s.begin(), s.end());
        f.b.push_back(0);
        f.Align(4);
    }
    f.Align(4);
    layout.records = f.Size();
    // Put16 at the current size appends, so records, keys, program and relocations follow one
    // another without gaps.
    for (uint16_t w : m_records) f.Put16(f.Size(), w);
    f.Align(16);
    layout.effectData = f.Size();
    f.Append(m_tables[kEffect].b);
    f.Align(16);
    layout.definitionData = f.Size();
    f.Append(m_tables[kDefinition].b);
    f.Align(16);
    layout.globalData = f.Size();
    f.Append(m_tables[kGlobal].b);
    f.Align(4);
    layout.keys = f.Size();
    for (int32_t k : m_d.keys) f.Put32(f.Size(), static_cast<uint32_t>(k));
    layout.program = f.Size();
    for (uint16_t w : program) f.Put16(f.Size(), w);
    layout.relocations = f.Size();
    for (const auto& r : m_relocations) f.Put16(f.Size(), r.second);
    f.Align(4);
    const uint32_t source = f.Size();
    f.b.insert(f.b.end(), m_d.source.begin(), m_d.source.end());
    f.b.push_back(0);
    f.Align(16);
    layout.chunks = f.Size();
    for (const auto& c : chunks) {
        layout.chunkOffsets.push_back(f.Size());
        f.Append(c);
    }

    // After the magic words and the total size, 26 u16 fields run from byte 12 to 63, and the u32
    // offsets follow from 64.
    f.Put32(0, kf3dxFileMagic0);
    f.Put32(4, kf3dxFileMagic1);
    f.Put32(8, f.Size());
    // Files that take the archive's shaders store kf3dxSharedShaders in place of a count.
    const uint16_t shaderCount = m_d.sharedShaders ? kf3dxSharedShaders : static_cast<uint16_t>(chunks.size());
    const uint16_t fields[] = {1,
                               static_cast<uint16_t>(m_strings.size()),
                               static_cast<uint16_t>(m_records.size() / 4),
                               static_cast<uint16_t>(localRecords),
                               static_cast<uint16_t>(listedAll),
                               static_cast<uint16_t>(listedLocal),
                               static_cast<uint16_t>(m_d.techniques.size()),
                               static_cast<uint16_t>(m_d.keys.size()),
                               static_cast<uint16_t>(program.size()),
                               static_cast<uint16_t>(m_relocations.size()),
                               shaderCount,
                               static_cast<uint16_t>(chunks.size()),
                               listCount[0], listCount[1], listCount[2], listCount[3],
                               0,
                               listPosition[0], listPosition[1], listPosition[2], listPosition[3],
                               static_cast<uint16_t>(effectInitial),
                               static_cast<uint16_t>(effectTotal),
                               static_cast<uint16_t>(definitionInitial),
                               static_cast<uint16_t>(definitionTotal),
                               static_cast<uint16_t>(m_d.listGlobals ? 1 : 0)};
    for (uint32_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) f.Put16(12 + 2 * i, fields[i]);
    offset(64, layout.strings);
    offset(68, layout.records);
    offset(72, layout.effectData);
    offset(76, layout.definitionData);
    offset(80, layout.globalData);
    offset(84, layout.keys);
    offset(88, layout.program);
    offset(92, layout.relocations);
    // The source text's offset fills both fields.
    offset(96, source);
    offset(100, source);
    offset(104, layout.chunks);
    m_result.bytes = std::move(f.b);
    m_result.ok = true;
    return m_result;
}

// The loader's program check over the built program, one technique and one
// object-list entry at a time, so that an error names the line of the item
// it concerns. A file that takes the archive's shaders is checked against
// a table of any kinds.
bool Builder::CheckPrograms(const std::vector<uint16_t>& program, const uint32_t* tableSizes) {
    // Index 0 is an unused kind, which is why shaderCount is one less than the size. Shared
    // shaders give 65535 entries of kind 0.
    std::vector<uint16_t> kinds(1, 0);
    if (m_d.sharedShaders) kinds.resize(0x10000, 0);
    else
        for (const Shader& s : m_d.shaders) kinds.push_back(s.kind);
    f3dxProgramInfo info;
    info.program = program.data();
    info.programLength = static_cast<uint32_t>(program.size());
    info.keyCount = static_cast<uint32_t>(m_d.keys.size());
    info.shaderKinds = kinds.data();
    info.shaderCount = static_cast<uint32_t>(kinds.size() - 1);
    for (int t = 0; t < 3; ++t) info.tableSizes[t] = tableSizes[t];
    // Object leaves together with every list slot, sorted.
    info.objectSlots = m_objectSlots;
    for (const std::vector<uint16_t>& slots : m_slots) info.objectSlots.insert(info.objectSlots.end(), slots.begin(), slots.end());
    std::sort(info.objectSlots.begin(), info.objectSlots.end());
    const char* why = nullptr;
    // Each entry is checked as a list of one at its own position, so an error names that entry's
    // line.
    for (const ListEntry& e : m_listEntries) {
        uint16_t listCount[4] = {}, listPosition[4] = {};
        listCount[e.list] = 1;
        listPosition[e.list] = e.position;
        At(e.line);
        if (!f3dxCheckPrograms(info, listCount, listPosition, &why))
            return Error(std::string("the engine refuses this entry: ") + (why ? why : "bad program"));
    }
    const uint16_t none[4] = {};
    // Each technique is checked alone by pointing one technique at its table pair, 2*i.
    info.techniqueCount = 1;
    for (size_t i = 0; i < m_d.techniques.size(); ++i) {
        info.techniquePosition = static_cast<uint32_t>(2 * i);
        At(m_d.techniques[i].line);
        if (!f3dxCheckPrograms(info, none, none, &why))
            return Error("the engine refuses technique " + m_d.techniques[i].name + ": " + (why ? why : "bad program"));
    }
    At(0);
    return true;
}

// FNV-1a over each word's bytes, low byte first. It is used as the chunk's hash when the shader
// gives none.
uint32_t HashWords(const std::vector<uint32_t>& words) {
    uint32_t h = 2166136261u;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) h = (h ^ ((w >> (8 * i)) & 0xFF)) * 16777619u;
    return h;
}

}  // namespace

// Only the top six bits of extraFlags pass through. For example, type 3 with 4x4 gives 6 + 96 +
// 384 = 486.
Param Leaf(const std::string& name, uint16_t type, uint32_t rows, uint32_t columns, uint16_t extraFlags) {
    Param p;
    p.name = name;
    p.flags = static_cast<uint16_t>(((type & 15) << 1) | (((rows - 1) & 3) << 5) | (((columns - 1) & 3) << 7) |
                                    (extraFlags & 0xFC00));
    return p;
}

Param Texture(const std::string& name, uint16_t extraFlags) { return Leaf(name, 9, 1, 1, extraFlags); }

// Bit 0 set with bit 1 clear marks an array; the low 8 bits of the count are stored from bit 2.
// The members are count copies of the element.
Param Array(const std::string& name, uint32_t count, const Param& element, uint16_t extraFlags) {
    Param p;
    p.name = name;
    p.flags = static_cast<uint16_t>(1 | ((count & 255) << 2) | (extraFlags & 0xFC00));
    p.members.assign(count, element);
    return p;
}

// Bits 0 and 1 set mark a struct, with the low 8 bits of the member count stored from bit 2.
Param Struct(const std::string& name, const std::vector<Param>& members, uint16_t extraFlags) {
    Param p;
    p.name = name;
    p.flags = static_cast<uint16_t>(3 | ((members.size() & 255) << 2) | (extraFlags & 0xFC00));
    p.members = members;
    return p;
}

Param InTable(Param p, int table) {
    p.table = table;
    return p;
}

Param WithInit(Param p, std::vector<uint32_t> words) {
    p.init = std::move(words);
    return p;
}

uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

Token W(uint16_t word) { return Token{Token::kWord, word, {}, 0, 0}; }
Token L(const std::string& path) { return Token{Token::kLocation, 0, path, 0, 0}; }
Token S(int list, int index) { return Token{Token::kSlot, 0, {}, list, index}; }

Result BuildEffect(const Description& description) { return Builder(description).Run(); }

// Tokens are cleared again on failure, so no partly assembled program remains. The message is
// prefixed with the source file when one is known.
bool AssembleShader(Shader* shader, std::string* error) {
    shader->tokens.clear();
    const auto a = platform::gpu::shader::AssembleShader(shader->text.data(), shader->text.size(), &shader->tokens);
    if (a.ok) return true;
    shader->tokens.clear();
    *error = (shader->source.empty() ? "shader: " : "shader " + shader->source + ": ") + a.message;
    return false;
}

// Shaders not yet assembled are assembled into a temporary copy; the decoder receives the token
// words' size in bytes.
bool CheckShaderDecodes(const Shader& shader, std::string* error) {
    Shader assembled;
    if (shader.tokens.empty()) {
        assembled.text = shader.text;
        assembled.source = shader.source;
        if (!AssembleShader(&assembled, error)) return false;
    }
    const std::vector<uint32_t>& tokens = shader.tokens.empty() ? assembled.tokens : shader.tokens;
    platform::gpu::soft::ShaderProgram program;
    std::string why;
    if (platform::gpu::soft::DecodeShader(tokens.data(), tokens.size() * 4, &program, &why)) return true;
    *error = "shader " + (shader.source.empty() ? std::string("text") : shader.source) + " is refused by the device: " + why;
    return false;
}

// A 40-byte header, then one 12-byte entry per semantic, then the token words. Names are cut to 11
// bytes, so the zero fill ends each one. For example, 2 semantics and 100 tokens give code = 64
// and size = 464, and field 32 holds 32.
Result BuildShaderChunk(const Shader& shader) {
    Result r;
    Shader assembled;
    if (shader.tokens.empty()) {
        assembled.text = shader.text;
        assembled.source = shader.source;
        if (!AssembleShader(&assembled, &r.error)) return r;
    }
    const std::vector<uint32_t>& tokens = shader.tokens.empty() ? assembled.tokens : shader.tokens;
    const uint32_t entries = static_cast<uint32_t>(shader.semantics.size());
    const uint32_t code = kChunkHeaderSize + entries * kSemanticSize;
    const uint32_t size = code + static_cast<uint32_t>(tokens.size() * 4);
    Bytes c;
    c.b.resize(size, 0);
    c.Put32(0, 0x68610008u);
    c.Put32(4, 0x66336473u);
    c.Put32(8, size);
    c.Put32(12, shader.hash ? shader.hash : HashWords(tokens));
    c.Put16(16, 1);
    c.Put16(18, shader.kind);
    c.Put32(20, entries);
    c.Put32(28, kSemanticSize);
    c.Put32(32, code - 32);
    for (uint32_t i = 0; i < entries; ++i)
        std::memcpy(&c.b[kChunkHeaderSize + i * kSemanticSize], shader.semantics[i].data(),
                    std::min<size_t>(shader.semantics[i].size(), kSemanticSize - 1));
    std::memcpy(&c.b[code], tokens.data(), tokens.size() * 4);
    // Reverses the first 8 bytes as one unit, then each of the listed header fields, and then
    // every token word; the semantic names are left as they are.
    if (shader.swapped) {
        auto& b = c.b;
        std::reverse(b.begin(), b.begin() + 8);
        for (uint32_t at : {8u, 20u, 24u, 28u, 32u, 36u}) std::reverse(b.begin() + at, b.begin() + at + 4);
        std::reverse(b.begin() + 16, b.begin() + 18);
        std::reverse(b.begin() + 18, b.begin() + 20);
        for (uint32_t at = code; at + 4 <= size; at += 4) std::reverse(b.begin() + at, b.begin() + at + 4);
    }
    r.bytes = std::move(c.b);
    r.ok = true;
    return r;
}

// A 40-byte header, then the shader chunks, then a 12-byte entry per file (name offset within the
// names area, data offset within the data area or 0 for an empty file, and size), then
// NUL-terminated names, then each file's data padded to 16. A failing chunk's Result is returned
// as it stands.
Result BuildArchive(const std::vector<Shader>& shared, const std::vector<ArchiveEntry>& entries) {
    Result r;
    Bytes a;
    a.b.resize(40, 0);
    a.Put16(6, static_cast<uint16_t>(shared.size()));
    a.Put32(12, a.Size());
    for (const Shader& s : shared) {
        Result c = BuildShaderChunk(s);
        if (!c.ok) return c;
        a.Append(c.bytes);
    }
    a.Align(4);
    const uint32_t table = a.Size();
    a.b.resize(table + 12 * entries.size(), 0);
    const uint32_t names = a.Size();
    std::vector<uint32_t> nameOffsets;
    for (const ArchiveEntry& e : entries) {
        nameOffsets.push_back(a.Size() - names);
        a.b.insert(a.b.end(), e.name.begin(), e.name.end());
        a.b.push_back(0);
    }
    a.Align(16);
    const uint32_t data = a.Size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t at = static_cast<uint32_t>(table + 12 * i);
        a.Put32(at, nameOffsets[i]);
        a.Put32(at + 4, entries[i].file.empty() ? 0 : a.Size() - data);
        a.Put32(at + 8, static_cast<uint32_t>(entries[i].file.size()));
        a.Append(entries[i].file);
        a.Align(16);
    }
    a.Put32(16, static_cast<uint32_t>(entries.size()));
    a.Put32(20, table);
    a.Put32(28, names);
    a.Put32(36, data);
    r.bytes = std::move(a.b);
    r.ok = true;
    return r;
}

}  // namespace effectwriter
