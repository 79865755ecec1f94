// Material parameter blocks: a compact set of named shader values (matrix
// rows, vectors, floats, integers, booleans, textures and texture arrays)
// that one drawable carries and binds into whatever effect draws it. The
// effect's parameters are looked up by the entries' interned names.
//
// Block layout (one allocation): a 9-byte header, then 6-byte entries, then
// the values. Header bytes 0-7 give the index of the first entry of value
// types 1 to 8 (entries are grouped by type in code order, type 0 first);
// byte 8 is the entry count. An entry is {name id, type code, value offset
// from the start of the block}, all 16-bit. Texture values are device-object
// handles, each holding one reference.
#pragma once
#include <cstdint>

class f3dObjectTable;
class f3dxEffect;
struct f3dxParameter;
struct fFragmentBindCache;

enum fFragmentValueType : uint16_t {
    kFragmentValueRaw = 0,       // 16-byte rows, the parameter's size
    kFragmentValueFloat4 = 1,
    kFragmentValueFloat3 = 2,
    kFragmentValueFloat2 = 3,
    kFragmentValueTexture = 4,
    kFragmentValueFloat = 5,
    kFragmentValueInt = 6,
    kFragmentValueTextureArray = 7,  // a count byte, then that many handles
    kFragmentValueBool = 8,          // one byte, bound as a 32-bit 0 or 1
    kFragmentValueTypeCount = 9,
};

constexpr uint32_t kFragmentParamsHeaderSize = 9;
constexpr uint32_t kFragmentParamEntrySize = 6;

struct fFragmentParamEntry {
    uint16_t name;
    uint16_t type;
    uint16_t offset;
};

// Reference counting of render-layer objects.
class fFragmentRefCounted {
public:
    // Count 1: the last step of making an object.
    void Init() { m_refCount = 1; }
    void Retain() { ++m_refCount; }
    uint32_t GetRefCount() const { return m_refCount; }
    // One reference on a device object handle of the table; 0 is ignored.
    static void AddRef(f3dObjectTable* table, uint32_t handle);

protected:
    uint32_t m_refCount = 0;
};

class fFragmentMaterialParams : public fFragmentRefCounted {
public:
    // Takes over a block made by a builder (MemAlloc'd); texture handles
    // in it belong to the table.
    fFragmentMaterialParams(uint8_t* block, f3dObjectTable* table);
    ~fFragmentMaterialParams() { Destroy(); }
    fFragmentMaterialParams(const fFragmentMaterialParams&) = delete;
    fFragmentMaterialParams& operator=(const fFragmentMaterialParams&) = delete;

    // Drops one reference; the last destroys the block and deletes the object.
    void Release();

    // The index of the last entry named `name`; the entry count when none is.
    uint32_t FindIndex(uint16_t name) const;
    // Value setters by index within the type's group: SetVector the
    // index-th four-float entry, SetTexture the index-th texture, SetFloat
    // the index-th float. Indexes are the caller's to keep in range.
    void SetVector(uint32_t index, const float value[4]);
    void SetTexture(uint32_t index, uint32_t texture);
    void SetFloat(uint32_t index, float value);

    // One parameter handle (or null) per entry, globals allowed; the
    // caller frees the table with MemFree. Null for an empty block. A table
    // is made for one effect and is not changed while that effect lives:
    // Binds know it by its address. Drops the binds kept for an effect with
    // the same data blocks and those kept for a table at the address
    // returned.
    const f3dxParameter** MakeHandles(const f3dxEffect* effect) const;
    // Writes every entry whose handle is not null into the effect, through
    // a table MakeHandles made for that effect. The first Bind into an
    // effect resolves each entry's destination and store and keeps them for
    // the effect (for a few effects at once); later Binds check that the
    // table's address, the effect's data blocks and the descriptors of the
    // global handles are the ones resolved (resolving again when not) and
    // then only copy, reading no entry of the table. Binds of one block come
    // from one thread.
    void Bind(f3dxEffect* effect, const f3dxParameter* const* handles) const;
    // Whether any entry names a top-level parameter flagged material-settable.
    bool HasMarkedParameter(const f3dxEffect* effect) const;
    // Returns the names and texture references and frees the block.
    void Destroy();

    uint32_t GetCount() const { return m_count; }
    const uint8_t* GetBlock() const { return m_block; }
    fFragmentParamEntry GetEntry(uint32_t index) const;
    // The value bytes of an entry.
    uint8_t* GetValue(uint32_t index) const;

private:
    uint32_t GroupStart(uint32_t type) const { return type == 0 ? 0 : m_block[type - 1]; }
    uint32_t GroupEnd(uint32_t type) const { return type >= 8 ? m_count : m_block[type]; }
    // The resolved binds kept for the effect (moved to the front), or null.
    fFragmentBindCache* FindCache(const f3dxEffect* effect) const;
    // Bind when the front cache is not the effect's or does not hold.
    void BindResolving(f3dxEffect* effect, const f3dxParameter* const* handles) const;
    // Resolves the binds into the effect with these handles, reusing the
    // effect's cache or a free or the least recent one; null without memory.
    fFragmentBindCache* Resolve(fFragmentBindCache* cache, const f3dxEffect* effect,
                                const f3dxParameter* const* handles) const;
    // Drops the binds resolved for the effect's data blocks, if any.
    void DropCache(const f3dxEffect* effect) const;
    // Drops the binds resolved with a handle table at this address.
    void DropCaches(const f3dxParameter* const* handles) const;
    void FreeCaches();

    // Effects a block is bound into at once: a drawable's passes.
    static constexpr uint32_t kBindCaches = 4;

    uint8_t*        m_block;
    uint32_t        m_count;
    f3dObjectTable* m_table;
    mutable fFragmentBindCache* m_caches[kBindCaches] = {};
};

// The header-less layout used by pass states: entries from the start of
// the allocation, a signed count. Handles are found at every Bind, with
// globals not allowed.
class fFragmentParameterList {
public:
    fFragmentParameterList(uint8_t* entries, int32_t count, f3dObjectTable* table)
        : m_entries(entries), m_count(count), m_table(table) {}
    ~fFragmentParameterList() { Destroy(); }
    fFragmentParameterList(const fFragmentParameterList&) = delete;
    fFragmentParameterList& operator=(const fFragmentParameterList&) = delete;

    void Bind(f3dxEffect* effect) const;
    bool HasMarkedParameter(const f3dxEffect* effect) const;
    void Destroy();

private:
    uint8_t*        m_entries;
    int32_t         m_count;
    f3dObjectTable* m_table;
};
