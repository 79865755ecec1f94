/*
 * Checks an effect file held in memory and turns it into a definition and its first effect,
 * through passes that f3dxEffectLoader::Run chains in order; any pass can stop the load with a
 * report. The read and check passes bound header offsets, strings, record subtrees, relocations,
 * object list entries and shader chunks against the file before the definition is allocated. Build
 * then fills the definition, places or reuses global parameters in the pool while rewriting the
 * program words that name them, and makes or shares the shaders. CheckPrograms checks the finished
 * program; the loader owns the definition until an effect takes it.
 */
#include "render/f3dx/f3dxEffectFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dShader.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/f3dx/f3dxParameter.h"
#include "render/f3dx/f3dxProgram.h"

uint32_t f3dxShaderChunk::Size(const void* chunk) { return f3dShaderChunkSize(chunk); }

namespace {
// Deepest nesting Subtree accepts; a deeper record makes its subtree malformed, so nesting in a
// file cannot grow the recursion without bound.
constexpr uint32_t kMaxDepth = 64;

// The file's bytes with bounded reads.
struct FileView {
    const uint8_t* bytes;
    uint32_t       size;

    // No bounds check here: the callers keep at + 2 inside size, e.g. header fields after
    // ReadHeader's size check, or blocks checked by Block.
    uint16_t U16(uint32_t at) const {
        uint16_t v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    }
    uint32_t U32(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    }
    // The start of the block named by the self-relative offset at field,
    // when count x unit bytes lie inside the file. An empty block is never
    // read, so its offset is not checked.
    bool Block(uint32_t field, uint64_t count, uint64_t unit, uint32_t* start) const {
        // The sum is taken in 64 bits so field + offset cannot wrap. Example: field 68 holding 100
        // gives start 168; three 8-byte records are accepted when 168 + 24 <= size. The
        // subtraction size - at runs only after at <= size holds.
        const uint64_t at = static_cast<uint64_t>(field) + U32(field);
        *start = static_cast<uint32_t>(at);
        if (count * unit == 0) return true;
        return at <= size && count * unit <= size - at;
    }
};

}  // namespace

// What the checking pass learns about one top-level parameter.
struct TopLevel {
    // Index of the subtree's root record in the loader's record copy.
    uint32_t first;
    // Node count of the whole subtree as Subtree returns it; the next top-level record starts at
    // first + nodes.
    uint32_t nodes;
    // The root's global flag; CheckParameter requires every node of the subtree to agree with it.
    bool     global;
};

class f3dxEffectLoader {
public:
    f3dxEffectLoader(f3dxEffectPool* pool, const void* file, uint32_t size, bool listGlobals, f3dShaderList* shared)
        : m_pool(pool), m_file{static_cast<const uint8_t*>(file), size}, m_listGlobals(listGlobals),
          m_shared(shared) {}
    // A definition still held here comes from a failure after Build allocated it; its count is 1,
    // so this Release destroys it.
    ~f3dxEffectLoader() {
        if (m_definition) m_definition->Release();
    }
    f3dxEffect* Run();

private:
    // Returns false so checks read as return Fail(...); Run pairs it with a comma expression to
    // return null instead.
    bool Fail(const char* why) {
        ReportMessage(kReportError, nullptr, TempFormat("Effect file refused: %s", why), "f3dxEffectFile", 0,
                      __FILE__, __LINE__, "f3dxEffectFile::Load");
        return false;
    }
    bool NoMemory() { return Fail("out of memory"); }
    uint16_t H(uint32_t at) const { return m_file.U16(at); }

    bool ReadHeader();
    bool ReadNames();
    bool ReadProgram();
    bool ReadRecords();
    uint32_t Subtree(uint32_t index, uint32_t depth);
    bool CheckParameter(const TopLevel& top);
    bool CheckRelocations();
    bool CheckLists();
    bool CheckLocation(uint16_t location, uint32_t bytes, int requiredTable);
    bool CheckShaders();
    bool Build();
    bool PlaceGlobals(uint32_t* listed);
    bool SameShape(const f3dxParameter* shared, const f3dxParameter* local, uint32_t nodes);
    bool Relocate(uint16_t fileLocation, uint32_t size, uint16_t placed);
    void ClearSlots(uint8_t* block, uint32_t table, uint32_t bytes);
    bool MakeShaders();
    bool CheckPrograms();

    // Table 0 is the effect data and table 1 the definition data, sized by the header totals; any
    // other table number is sized by the pool's global block.
    uint32_t TableSize(uint32_t table) const {
        return table == 0 ? m_effectTotal : table == 1 ? m_definitionTotal : m_pool->GetGlobalSize();
    }

    f3dxEffectPool* m_pool;
    FileView        m_file;
    bool            m_listGlobals;
    f3dShaderList*  m_shared;

    uint32_t m_stringCount = 0, m_recordCount = 0, m_localCount = 0, m_listedAll = 0, m_listedLocal = 0;
    uint32_t m_techniqueCount = 0, m_keyCount = 0, m_programLength = 0, m_relocationCount = 0;
    uint32_t m_shaderCount = 0;
    uint32_t m_effectInitial = 0, m_effectTotal = 0, m_definitionInitial = 0, m_definitionTotal = 0;
    // File offsets of the blocks, resolved by ReadHeader from the self-relative header fields.
    uint32_t m_strings = 0, m_records = 0, m_effectData = 0, m_definitionData = 0, m_globalData = 0;
    uint32_t m_keys = 0, m_program = 0, m_relocations = 0, m_chunks = 0;

    std::vector<uint32_t>      m_nameIds;  // file string index -> pool name id
    std::vector<uint16_t>      m_programWords;
    // Copies of the file's parameter records with names turned into pool name ids; later passes
    // read these, never the file records.
    std::vector<f3dxParameter> m_recordCopy;
    std::vector<TopLevel>      m_tops;
    // Program positions of the relocated words, in nondecreasing order of the offsets they name;
    // Relocate consumes it from m_relocationCursor as PlaceGlobals places each global.
    std::vector<uint16_t>      m_relocationList;
    uint32_t                   m_relocationCursor = 0;
    f3dxEffectDefinition*      m_definition = nullptr;
};

bool f3dxEffectLoader::ReadHeader() {
    // Once the header fits, every H() of a header field up to offset 111 reads inside the file.
    if (!m_file.bytes || m_file.size < kf3dxFileHeaderSize) return Fail("shorter than its header");
    if (m_file.U32(0) != kf3dxFileMagic0 || m_file.U32(4) != kf3dxFileMagic1) return Fail("wrong magic");
    if (H(12) != 1) return Fail("unknown version");
    m_stringCount = H(14);
    m_recordCount = H(16);
    m_localCount = H(18);
    m_listedAll = H(20);
    m_listedLocal = H(22);
    m_techniqueCount = H(24);
    m_keyCount = H(26);
    m_programLength = H(28);
    m_relocationCount = H(30);
    m_shaderCount = H(32);
    m_effectInitial = H(54);
    m_effectTotal = H(56);
    m_definitionInitial = H(58);
    m_definitionTotal = H(60);
    // The header can only turn listing of globals on; a false field leaves the caller's choice.
    if (H(62) == 1) m_listGlobals = true;
    // Keeps Build's copy of the initial bytes inside the allocated total.
    if (m_effectInitial > m_effectTotal || m_definitionInitial > m_definitionTotal)
        return Fail("initial data larger than its block");
    if (!m_file.Block(68, m_recordCount, 8, &m_records)) return Fail("parameter records outside the file");
    if (!m_file.Block(72, m_effectInitial, 1, &m_effectData)) return Fail("effect data outside the file");
    if (!m_file.Block(76, m_definitionInitial, 1, &m_definitionData)) return Fail("definition data outside the file");
    if (!m_file.Block(84, m_keyCount, 4, &m_keys)) return Fail("key values outside the file");
    if (!m_file.Block(88, m_programLength, 2, &m_program)) return Fail("program table outside the file");
    if (!m_file.Block(92, m_relocationCount, 2, &m_relocations)) return Fail("relocation list outside the file");
    // Only the starts are resolved for these three: their contents are bounded while read, in
    // ReadNames, CheckParameter and CheckShaders.
    m_file.Block(64, 0, 0, &m_strings);
    m_file.Block(80, 0, 0, &m_globalData);
    m_file.Block(104, 0, 0, &m_chunks);
    return true;
}

bool f3dxEffectLoader::ReadNames() {
    m_nameIds.resize(m_stringCount);
    uint64_t at = m_strings;
    // Strings lie back to back, each with its terminator padded to a multiple of 4 bytes: length 5
    // advances (5 + 4) & ~3 = 8 bytes.
    for (uint32_t i = 0; i < m_stringCount; ++i) {
        if (at >= m_file.size) return Fail("string table outside the file");
        const auto* text = reinterpret_cast<const char*>(m_file.bytes + at);
        const size_t length = strnlen(text, m_file.size - at);
        // A length equal to the bytes left means no terminator inside the file.
        if (length == m_file.size - at) return Fail("unterminated string");
        const int32_t id = m_pool->AddName(text);
        if (id < 0) return NoMemory();
        m_nameIds[i] = static_cast<uint32_t>(id);
        at += (length + 4) & ~static_cast<size_t>(3);
    }
    // Checked after adding, against the pool's total, since names are kept as 16-bit ids in
    // records and program words.
    if (m_pool->GetNameCount() > kf3dxMaxNames) return Fail("more than 65535 names");
    return true;
}

bool f3dxEffectLoader::ReadProgram() {
    m_programWords.resize(m_programLength);
    // A mutable copy, because technique names and global relocations are rewritten before Build
    // copies it.
    for (uint32_t i = 0; i < m_programLength; ++i) m_programWords[i] = H(m_program + 2 * i);
    const uint32_t position = H(44);
    // Skipped when there are no techniques, so an unused position is not checked.
    if (m_techniqueCount && static_cast<uint64_t>(position) + 2ull * m_techniqueCount > m_programLength)
        return Fail("technique table outside the program");
    for (uint32_t i = 0; i < m_techniqueCount; ++i) {
        uint16_t* entry = &m_programWords[position + 2 * i];
        if (entry[0] >= m_programLength) return Fail("technique program outside the program");
        if (entry[1] >= m_stringCount) return Fail("technique name outside the string table");
        // The name word is turned from a file string index into the pool name id that
        // FindTechnique compares.
        entry[1] = static_cast<uint16_t>(m_nameIds[entry[1]]);
    }
    return true;
}

// Node count of the subtree at index; 0 when it is malformed.
uint32_t f3dxEffectLoader::Subtree(uint32_t index, uint32_t depth) {
    // Records are in preorder: an aggregate is followed by the subtrees of its members. An array
    // of two structs of three leaves each counts 1 + 4 + 4 = 9 nodes. A member index past the
    // records or a depth over kMaxDepth gives 0.
    if (index >= m_recordCount || depth > kMaxDepth) return 0;
    const f3dxParameter& p = m_recordCopy[index];
    if (!p.IsAggregate() || p.GetMemberCount() == 0) return 1;
    uint32_t count = 1;
    uint32_t first = 0;
    for (uint32_t i = 0; i < p.GetMemberCount(); ++i) {
        const uint32_t nodes = Subtree(index + count, depth + 1);
        if (nodes == 0) return 0;
        if (p.IsArray()) {
            // Every array element must have the first element's node count.
            if (i == 0) first = nodes;
            else if (nodes != first) return 0;  // elements of one shape
        }
        count += nodes;
    }
    return count;
}

bool f3dxEffectLoader::ReadRecords() {
    m_recordCopy.resize(m_recordCount);
    for (uint32_t i = 0; i < m_recordCount; ++i) {
        f3dxParameter& p = m_recordCopy[i];
        // Each file record fills 8 bytes of its parameter copy.
        std::memcpy(&p, m_file.bytes + m_records + 8 * i, 8);
        if (p.name >= m_stringCount) return Fail("parameter name outside the string table");
        p.name = static_cast<uint16_t>(m_nameIds[p.name]);
    }
    uint32_t locals = 0, listedLocal = 0;
    bool seenGlobal = false;
    // The records split into consecutive top-level subtrees. Example: a local of 3 nodes at 0 and
    // a global of 1 node at 3 give tops (0, 3) and (3, 1). Locals must all come before the first
    // global.
    for (uint32_t i = 0; i < m_recordCount;) {
        const uint32_t nodes = Subtree(i, 0);
        if (nodes == 0) return Fail("malformed parameter subtree");
        TopLevel top{i, nodes, m_recordCopy[i].IsGlobal()};
        if (top.global) seenGlobal = true;
        else if (seenGlobal) return Fail("a parameter listed after the globals");
        else {
            locals += nodes;
            ++listedLocal;
        }
        if (!CheckParameter(top)) return false;
        m_tops.push_back(top);
        i += nodes;
    }
    // The header's counts must agree with the walk: local records count nodes, listed counts count
    // top-level subtrees.
    if (locals != m_localCount) return Fail("local record count does not match the records");
    if (listedLocal != m_listedLocal || m_tops.size() != m_listedAll)
        return Fail("listed parameter counts do not match the records");
    return true;
}

bool f3dxEffectLoader::CheckParameter(const TopLevel& top) {
    const f3dxParameter& root = m_recordCopy[top.first];
    const uint32_t rootOffset = f3dxLocationOffset(root.location);
    for (uint32_t n = top.first; n < top.first + top.nodes; ++n) {
        const f3dxParameter& p = m_recordCopy[n];
        const uint32_t table = f3dxLocationTable(p.location);
        const uint32_t offset = f3dxLocationOffset(p.location);
        if (table == 3) return Fail("parameter in table 3");
        if ((table == kf3dxTableGlobal) != top.global) return Fail("global and local parameters mixed in one subtree");
        uint32_t extent = p.GetWriteExtent();
        // For an array of objects the extent covers every element slot. Example: array at offset
        // 16, first element at 20, 3 elements gives 20 - 16 + 12 = 16 bytes.
        if (p.IsArray() && p.GetMemberCount() && m_recordCopy[n + 1].IsObjectLeaf()) {
            // The array's slots are read and written as consecutive words from the first element.
            const uint32_t first = f3dxLocationOffset(m_recordCopy[n + 1].location);
            if (first < offset) return Fail("object array elements before their array");
            const uint32_t slots = first - offset + 4 * p.GetMemberCount();
            if (slots > extent) extent = slots;
        }
        if (top.global) {
            // Inside the bytes placed for the global, and inside the file's global data.
            if (offset < rootOffset || offset - rootOffset + extent > root.size)
                return Fail("global parameter member outside its value");
        } else if (static_cast<uint64_t>(offset) + extent > TableSize(table)) {
            return Fail("parameter outside its data table");
        }
    }
    if (top.global) {
        const uint64_t start = static_cast<uint64_t>(m_globalData) + rootOffset;
        // The root's initial bytes in the file's global data must lie in the file, as PlaceGlobal
        // copies them.
        if (start > m_file.size || root.size > m_file.size - start) return Fail("global value outside the file");
        // A global placed by an earlier file must have this declaration's shape.
        if (f3dxParameter* shared = m_pool->FindGlobal(root.name)) {
            if (!SameShape(shared, &m_recordCopy[top.first], top.nodes))
                return Fail("a global parameter declared with another size or shape");
        }
    }
    return true;
}

bool f3dxEffectLoader::SameShape(const f3dxParameter* shared, const f3dxParameter* local, uint32_t nodes) {
    return f3dxSameShape(shared, f3dxParameterNodeCount(shared), local, nodes);
}

bool f3dxEffectLoader::CheckRelocations() {
    m_relocationList.resize(m_relocationCount);
    std::vector<bool> seen(m_programLength, false);
    uint32_t previous = 0;
    for (uint32_t i = 0; i < m_relocationCount; ++i) {
        const uint16_t position = H(m_relocations + 2 * i);
        if (position >= m_programLength) return Fail("relocation outside the program");
        // Each program word may be rewritten only once.
        if (seen[position]) return Fail("a program word relocated twice");
        seen[position] = true;
        const uint16_t word = m_programWords[position];
        if (f3dxLocationTable(word) != kf3dxTableGlobal) return Fail("relocation of a word that names no global");
        // Equal offsets are allowed; Relocate walks globals in this order and would refuse a word
        // left behind.
        if (f3dxLocationOffset(word) < previous) return Fail("relocation list out of order");
        previous = f3dxLocationOffset(word);
        m_relocationList[i] = position;
    }
    return true;
}

bool f3dxEffectLoader::CheckLocation(uint16_t location, uint32_t bytes, int requiredTable) {
    const uint32_t table = f3dxLocationTable(location);
    // requiredTable -1 accepts any table but 3; the sum cannot wrap, as the offset comes from a
    // 16-bit word.
    if (table == 3 || (requiredTable >= 0 && table != static_cast<uint32_t>(requiredTable))) return false;
    return f3dxLocationOffset(location) + bytes <= TableSize(table);
}

bool f3dxEffectLoader::CheckLists() {
    for (uint32_t list = 0; list < 4; ++list) {
        const bool states = list == kf3dxEffectStateObjects || list == kf3dxDefinitionStateObjects;
        // Lists 0 and 2 hold slots in the effect data, lists 1 and 3 in the definition data.
        const int table = list == kf3dxEffectStateObjects || list == kf3dxEffectBindings ? 0 : 1;
        uint64_t at = H(46 + 2 * list);
        // Binding entries are 3 words (slot, two sources). State entries are the slot, a word, a
        // field count and two words per field; two fields take 3 + 4 = 7 words.
        for (uint32_t i = 0, count = H(36 + 2 * list); i < count; ++i) {
            if (at + 3 > m_programLength) return Fail("object list outside the program");
            const uint16_t* entry = &m_programWords[at];
            if (!CheckLocation(entry[0], 4, table)) return Fail("object slot outside its table");
            uint32_t sources = 2, step = 3;
            if (states) {
                // The fields are bounded before any of their words are read.
                if (at + 3 + 2ull * entry[2] > m_programLength) return Fail("object list outside the program");
                for (uint32_t f = 0; f < entry[2]; ++f)
                    if (!CheckLocation(entry[4 + 2 * f], 4, -1)) return Fail("state field outside its table");
                sources = 0;
                step = 3 + 2 * entry[2];
            }
            for (uint32_t s = 1; s <= sources; ++s)
                if (!CheckLocation(entry[s], 4, -1)) return Fail("binding source outside its table");
            at += step;
        }
    }
    return true;
}

bool f3dxEffectLoader::CheckShaders() {
    // 0xFFFF takes the archive's shader list in place of chunks in the file.
    if (m_shaderCount == kf3dxSharedShaders) {
        if (!m_shared) return Fail("takes the archive's shaders but has none");
        return true;
    }
    uint64_t at = m_chunks;
    for (uint32_t i = 0; i < m_shaderCount; ++i) {
        // Chunks lie back to back from m_chunks, each advanced by its own size; at is 64-bit so
        // the sum cannot wrap.
        if (at > m_file.size || m_file.size - at < kf3dShaderChunkHeaderSize) return Fail("shader chunk outside the file");
        f3dShaderChunkHeader header;
        if (!f3dReadShaderChunkHeader(m_file.bytes + at, &header)) return Fail("not a shader chunk");
        if (header.size < kf3dShaderChunkHeaderSize || header.size > m_file.size - at)
            return Fail("shader chunk size outside the file");
        const uint64_t semantics =
            kf3dShaderChunkHeaderSize + static_cast<uint64_t>(header.semanticCount) * header.semanticSize;
        if (semantics > header.size) return Fail("shader semantic entries outside their chunk");
        // The bytecode must start after the semantic entries and before the chunk ends.
        if (header.codeOffset < semantics || header.codeOffset >= header.size)
            return Fail("shader bytecode outside its chunk");
        at += header.size;
    }
    return true;
}

bool f3dxEffectLoader::Relocate(uint16_t fileLocation, uint32_t size, uint16_t placed) {
    // Rewrites the relocated words naming offsets inside [begin, end) of this global's file bytes
    // to its placed offset. Example: global at 32 of size 16 placed at 96 turns a word naming 40
    // into 104 in the global table. The walk stops at the first word past end.
    const uint32_t begin = f3dxLocationOffset(fileLocation);
    const uint32_t end = begin + size;
    while (m_relocationCursor < m_relocationCount) {
        uint16_t& word = m_definition->program[m_relocationList[m_relocationCursor]];
        const uint32_t offset = f3dxLocationOffset(word);
        if (offset >= end) break;
        // A word below begin lies between globals, as earlier globals already consumed theirs.
        if (offset < begin) return Fail("relocation of a location inside no global");
        word = static_cast<uint16_t>((offset - begin + f3dxLocationOffset(placed)) | kf3dxTableGlobal);
        ++m_relocationCursor;
    }
    return true;
}

// Object slots hold handles made at run time: whatever a file put there is
// cleared, so no slot releases what it never held.
void f3dxEffectLoader::ClearSlots(uint8_t* block, uint32_t table, uint32_t bytes) {
    auto clear = [&](uint16_t location) {
        if (f3dxLocationTable(location) == table && f3dxLocationOffset(location) + 4u <= bytes)
            std::memset(block + f3dxLocationOffset(location), 0, 4);
    };
    // Only local parameters: global slots live in the pool and are cleared when placed.
    for (const TopLevel& top : m_tops) {
        if (top.global) continue;
        for (uint32_t n = top.first; n < top.first + top.nodes; ++n) {
            const f3dxParameter& p = m_recordCopy[n];
            if (p.IsArray() && p.GetMemberCount() && m_recordCopy[n + 1].IsObjectLeaf()) {
                // Object array elements are consecutive 4-byte slots starting at the first
                // element.
                for (uint32_t e = 0; e < p.GetMemberCount(); ++e)
                    clear(static_cast<uint16_t>(m_recordCopy[n + 1].location + 4 * e));
            }
            if (p.IsObjectLeaf()) clear(p.location);
        }
    }
    // Every list's slot is passed, but clear keeps only slots in this table and inside bytes.
    for (uint32_t list = 0; list < 4; ++list) {
        const f3dxEffectDefinition* d = m_definition;
        d->ForEachListSlot(static_cast<f3dxObjectList>(list), clear);
    }
}

bool f3dxEffectLoader::PlaceGlobals(uint32_t* listed) {
    for (const TopLevel& top : m_tops) {
        if (!top.global) continue;
        const f3dxParameter* local = &m_recordCopy[top.first];
        f3dxParameter* shared = m_pool->FindGlobal(local->name);
        uint16_t placed;
        // Reuse covers both an earlier file and a repeat of the global within this file.
        if (shared) {
            // A global repeated within this file is checked against its first placing here.
            if (!SameShape(shared, local, top.nodes)) return Fail("a global parameter declared with another size or shape");
            // Only the bits in kf3dxParamMergedBits are merged into the shared descriptors; the
            // shared location stays.
            for (uint32_t n = 0; n < top.nodes; ++n) shared[n].flags |= local[n].flags & kf3dxParamMergedBits;
            placed = shared->location;
        } else {
            const uint8_t* initial = m_file.bytes + m_globalData + f3dxLocationOffset(local->location);
            shared = m_pool->PlaceGlobal(local, top.nodes, initial, &placed);
            if (!shared) return Fail("the global block is full");
            // The placed copy's object slots start empty, whatever the file's initial bytes held.
            for (uint32_t n = 0; n < top.nodes; ++n) {
                uint8_t* base = m_pool->GetGlobalData();
                if (shared[n].IsObjectLeaf()) std::memset(base + f3dxLocationOffset(shared[n].location), 0, 4);
                if (shared[n].IsArray() && shared[n].GetMemberCount() && shared[n + 1].IsObjectLeaf())
                    std::memset(base + f3dxLocationOffset(shared[n + 1].location), 0, 4 * shared[n].GetMemberCount());
            }
        }
        if (!Relocate(local->location, local->size, placed)) return false;
        // Globals are listed after the locals, pointing at the pool's shared descriptors.
        if (m_listGlobals) m_definition->parameters[(*listed)++] = shared;
    }
    // Every relocation must belong to a placed global.
    if (m_relocationCursor != m_relocationCount) return Fail("relocation of a location inside no global");
    return true;
}

bool f3dxEffectLoader::MakeShaders() {
    f3dxEffectDefinition* d = m_definition;
    f3dDevice* device = m_pool->GetDevice();
    if (m_shaderCount == kf3dxSharedShaders) {
        const uint32_t count = m_shared->GetCount();
        d->shaders = static_cast<f3dShader**>(MemAlloc(count * sizeof(f3dShader*)));
        if (!d->shaders) return NoMemory();
        // Entries are copied with a reference each; the list keeps entry 0 as the empty entry, so
        // the count excludes it.
        for (uint32_t i = 0; i < count; ++i) {
            d->shaders[i] = m_shared->Get(i);
            if (d->shaders[i]) d->shaders[i]->AddRef();
        }
        d->shaderCount = static_cast<uint16_t>(count ? count - 1 : 0);
        m_shared->AddRef();
        d->sharedShaders = m_shared;
        return true;
    }
    // Entry 0 stays null and shaders go in 1..m_shaderCount; a chunk of another kind leaves its
    // entry null, which CheckPrograms sees as kf3dShaderNone.
    d->shaders = static_cast<f3dShader**>(MemAlloc((m_shaderCount + 1) * sizeof(f3dShader*)));
    if (!d->shaders) return NoMemory();
    std::memset(d->shaders, 0, (m_shaderCount + 1) * sizeof(f3dShader*));
    d->shaderCount = static_cast<uint16_t>(m_shaderCount);
    uint32_t at = m_chunks;
    for (uint32_t i = 1; i <= m_shaderCount; ++i) {
        const uint8_t* chunk = m_file.bytes + at;
        f3dShaderChunkHeader header;
        // The header was checked by CheckShaders, so the result is not tested again.
        f3dReadShaderChunkHeader(chunk, &header);
        if (header.kind == kf3dShaderPixel) d->shaders[i] = device->CreatePixelShader(chunk);
        else if (header.kind == kf3dShaderVertex) d->shaders[i] = device->CreateVertexShader(chunk);
        at += header.size;
    }
    return true;
}

bool f3dxEffectLoader::Build() {
    void* memory = MemAlloc(sizeof(f3dxEffectDefinition));
    if (!memory) return NoMemory();
    f3dxEffectDefinition* d = new (memory) f3dxEffectDefinition;
    m_definition = d;
    d->pool = m_pool;
    d->techniqueCount = static_cast<uint16_t>(m_techniqueCount);
    d->listedCount = static_cast<uint16_t>(m_listGlobals ? m_listedAll : m_listedLocal);
    d->descriptorCount = static_cast<uint16_t>(m_localCount);
    d->techniquePosition = H(44);
    d->effectInitialBytes = static_cast<uint16_t>(m_effectInitial);
    d->effectTotalBytes = static_cast<uint16_t>(m_effectTotal);
    d->definitionInitialBytes = static_cast<uint16_t>(m_definitionInitial);
    d->definitionTotalBytes = static_cast<uint16_t>(m_definitionTotal);
    // Set one behind the pool's current stamps, so they differ from them when first compared.
    d->stateStamp = m_pool->GetStateStamp() - 1;
    d->bindingStamp = m_pool->GetBindingStamp() - 1;

    // Each size gets one extra element so a zero count still gets a block; data gets 4 bytes when
    // its total is 0.
    d->program = static_cast<uint16_t*>(MemAlloc((m_programLength + 1) * 2));
    d->keyValues = static_cast<int32_t*>(MemAlloc((m_keyCount + 1) * 4));
    d->descriptors = static_cast<f3dxParameter*>(MemAlloc((m_localCount + 1) * sizeof(f3dxParameter)));
    d->parameters = static_cast<f3dxParameter**>(MemAlloc((d->listedCount + 1) * sizeof(f3dxParameter*)));
    d->data = static_cast<uint8_t*>(MemAlloc(m_definitionTotal ? m_definitionTotal : 4));
    if (!d->program || !d->keyValues || !d->descriptors || !d->parameters || !d->data) return NoMemory();
    if (m_programLength) std::memcpy(d->program, m_programWords.data(), m_programLength * 2);
    d->programLength = m_programLength;
    for (uint32_t list = 0; list < 4; ++list) {
        d->listCount[list] = H(36 + 2 * list);
        d->listPosition[list] = H(46 + 2 * list);
    }
    if (m_keyCount) std::memcpy(d->keyValues, m_file.bytes + m_keys, m_keyCount * 4);
    d->keyCount = m_keyCount;
    std::memset(d->data, 0, m_definitionTotal ? m_definitionTotal : 4);
    if (m_definitionInitial) std::memcpy(d->data, m_file.bytes + m_definitionData, m_definitionInitial);
    // Before anything can fail: a refused file's definition releases these slots.
    ClearSlots(d->data, kf3dxTableDefinition, m_definitionTotal);

    uint32_t listed = 0, local = 0;
    // Local descriptors are copied back to back in file order, and parameters lists their roots
    // first; PlaceGlobals appends the globals after them.
    for (const TopLevel& top : m_tops) {
        if (top.global) continue;
        std::memcpy(d->descriptors + local, &m_recordCopy[top.first], top.nodes * sizeof(f3dxParameter));
        d->parameters[listed++] = d->descriptors + local;
        local += top.nodes;
    }
    if (!PlaceGlobals(&listed)) return false;
    // Reached only once PlaceGlobals has consumed every relocation.
    return MakeShaders();
}

// Runs once the globals are placed (the program words name their final
// locations) and the shaders exist (their kinds are checked).
bool f3dxEffectLoader::CheckPrograms() {
    const f3dxEffectDefinition* d = m_definition;
    f3dxProgramInfo info;
    info.program = d->program;
    info.programLength = d->programLength;
    info.techniquePosition = d->techniquePosition;
    info.techniqueCount = d->techniqueCount;
    info.keyCount = d->keyCount;
    // Indexed like the shader table, so entry 0 and each missing shader stay kf3dShaderNone.
    std::vector<uint16_t> kinds(d->shaderCount + 1u, kf3dShaderNone);
    for (uint32_t i = 1; i <= d->shaderCount; ++i)
        if (d->shaders[i]) kinds[i] = d->shaders[i]->GetKind();
    info.shaderKinds = kinds.data();
    info.shaderCount = d->shaderCount;
    for (uint32_t t = 0; t < 3; ++t) info.tableSizes[t] = TableSize(t);
    auto add = [&](const f3dxParameter* nodes, uint32_t count) {
        for (uint32_t n = 0; n < count; ++n) {
            const f3dxParameter& p = nodes[n];
            if (p.IsObjectLeaf()) info.objectSlots.push_back(p.location);
            if (p.IsArray() && p.GetMemberCount() && nodes[n + 1].IsObjectLeaf())
                for (uint32_t e = 0; e < p.GetMemberCount(); ++e)
                    info.objectSlots.push_back(static_cast<uint16_t>(nodes[n + 1].location + 4 * e));
        }
    };
    // Globals are taken from the pool's placed descriptors, so their slots are at final locations.
    for (const TopLevel& top : m_tops) {
        if (!top.global) add(&m_recordCopy[top.first], top.nodes);
        else if (const f3dxParameter* shared = m_pool->FindGlobal(m_recordCopy[top.first].name))
            add(shared, top.nodes);
    }
    // A slot the commit fills must not share its word with a value callers
    // write: the handle would be overwritten by data and released as one.
    bool overlaps = false;
    for (uint32_t list = 0; list < 4; ++list)
        d->ForEachListSlot(static_cast<f3dxObjectList>(list), [&](uint16_t at) {
            info.objectSlots.push_back(at);
            for (const TopLevel& top : m_tops) {
                if (top.global) continue;
                for (uint32_t n = top.first; n < top.first + top.nodes; ++n) {
                    const f3dxParameter& p = m_recordCopy[n];
                    if (p.IsAggregate() || p.IsObjectLeaf() || f3dxLocationTable(p.location) != f3dxLocationTable(at))
                        continue;
                    const uint32_t begin = f3dxLocationOffset(p.location);
                    if (f3dxLocationOffset(at) >= begin && f3dxLocationOffset(at) < begin + p.GetWriteExtent())
                        overlaps = true;
                }
            }
        });
    if (overlaps) return Fail("an object slot inside a parameter value");
    std::sort(info.objectSlots.begin(), info.objectSlots.end());
    const char* why = nullptr;
    // f3dxCheckPrograms is given sorted object slots; its reason is used when it gives one.
    if (!f3dxCheckPrograms(info, d->listCount, d->listPosition, &why)) return Fail(why ? why : "bad program");
    return true;
}

f3dxEffect* f3dxEffectLoader::Run() {
    // Every pass reports its own failure, so a false here just returns null.
    if (!m_pool) return Fail("no pool"), nullptr;
    if (!ReadHeader() || !ReadNames() || !ReadProgram() || !ReadRecords() || !CheckRelocations() ||
        !CheckLists() || !CheckShaders() || !Build() || !CheckPrograms())
        return nullptr;
    // Four spare bytes give a buffer even when the effect data is empty; the rest past the initial
    // bytes starts zeroed.
    std::vector<uint8_t> initial(m_effectTotal + 4u, 0);
    if (m_effectInitial) std::memcpy(initial.data(), m_file.bytes + m_effectData, m_effectInitial);
    // The effect's object slots start empty like the definition's.
    ClearSlots(initial.data(), kf3dxTableEffect, m_effectTotal);
    f3dxEffect* effect = f3dxEffect::Create(m_definition, initial.data());
    if (!effect) return NoMemory(), nullptr;
    m_definition = nullptr;  // the effect holds its one reference
    return effect;
}

f3dxEffect* f3dxEffectFile::Load(f3dxEffectPool* pool, const void* file, uint32_t size, bool listGlobals,
                                 f3dShaderList* shared) {
    // The loader lives only for this call; its destructor releases the definition if loading
    // failed.
    f3dxEffectLoader loader(pool, file, size, listGlobals, shared);
    return loader.Run();
}
