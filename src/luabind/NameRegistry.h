// Named resource registry of a running subgame: scripts register models,
// model animations, textures and sprites by name; each registered name gets
// an id (1, 2, ...) that game objects and GUI drawing use to reach the
// resource handle. Names are keyed with a per-kind suffix, so one name may be
// registered under several kinds. The registry of the live subgame is the
// current one (set by construction, cleared by destruction).
#pragma once
#include <cstdint>

#include "core/cont/fStringHashTable.h"

class fResHandle;
class fString;

enum NameRegistryKind : uint32_t {
    kNameRegistryModel = 0,
    kNameRegistryModelAnim = 1,
    kNameRegistryTexture = 2,
    kNameRegistrySprite = 3,
};

// The registry's name table: name + suffix -> id.
using HandleHashTable = fStringHashTable<uint32_t>;

class NameRegistry {
public:
    static constexpr uint32_t kMaxEntries = 1024;
    static constexpr uint32_t kInitialBuckets = 17;

    struct Entry {
        uint32_t kind = 0;
        fResHandle* ref = nullptr;  // owned
    };

    NameRegistry();
    ~NameRegistry();
    NameRegistry(const NameRegistry&) = delete;
    NameRegistry& operator=(const NameRegistry&) = delete;

    // True when the name is registered under the kind (now or before); false
    // for a kind outside 0-3, a resource that is not loaded in the game's
    // resource scope (nothing kept, no id used) or a full registry.
    bool Register(const fString& name, uint32_t kind);
    // The name's id under the kind; 0 when not registered.
    uint32_t Lookup(const fString& name, uint32_t kind);
    uint32_t LookupCStr(const char* name, uint32_t kind);
    // The handle of entry id; null outside 1..count.
    fResHandle* GetEntry(int32_t id) const;
    uint32_t GetEntryKind(int32_t id) const;

    uint32_t GetCount() const { return m_count; }
    HandleHashTable& GetNameTable() { return m_names; }

    // The suffix of the name table ("" outside 0-3) and the resource
    // extension of the kind's references (null outside 0-3).
    static const char* KindSuffix(uint32_t kind);
    static const char* KindExtension(uint32_t kind);

    static NameRegistry* GetCurrent();

private:
    fString MakeKey(const char* name, uint32_t nameLength, uint32_t kind) const;

    uint32_t m_count = 0;
    HandleHashTable m_names;
    Entry* m_entries = nullptr;
};
