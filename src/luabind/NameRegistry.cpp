/*
 * Keeps an array of up to 1024 resource handles, where id N sits in slot N-1, beside a hash table
 * that maps a name plus its kind suffix to the id. Register loads the handle first and inserts the
 * name only after that succeeds, so ids count up without gaps. The most recently constructed
 * registry is the current one.
 */
#include "luabind/NameRegistry.h"

#include <cstring>
#include <new>

#include "core/mem/fMemory.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResHandle.h"
#include "core/res/fResScopeSet.h"
#include "core/str/fString.h"

namespace {

NameRegistry* g_current = nullptr;

// Both tables are indexed by kind. For example, "hero" as a model is keyed "hero.mdl" and loaded
// as "hero:mdl2".
const char* const kSuffixes[4] = {".mdl", ".anim", ".tex", ".spr"};
const char* const kExtensions[4] = {"mdl2", "mani", "tex", "Sprite"};

}  // namespace

const char* NameRegistry::KindSuffix(uint32_t kind) { return kind < 4 ? kSuffixes[kind] : ""; }
const char* NameRegistry::KindExtension(uint32_t kind) { return kind < 4 ? kExtensions[kind] : nullptr; }

NameRegistry* NameRegistry::GetCurrent() { return g_current; }

// When MemAlloc fails, m_entries stays null and every later Register and GetEntry fails.
NameRegistry::NameRegistry() : m_names(kInitialBuckets) {
    m_entries = static_cast<Entry*>(MemAlloc(sizeof(Entry) * kMaxEntries));
    if (m_entries)
        for (uint32_t i = 0; i < kMaxEntries; ++i) new (&m_entries[i]) Entry();
    g_current = this;
}

NameRegistry::~NameRegistry() {
    if (m_entries) {
        // Every slot is deleted, not only the first m_count; slots never filled hold null.
        for (uint32_t i = 0; i < kMaxEntries; ++i) delete m_entries[i].ref;
        MemFree(m_entries);
    }
    m_names.Free();
    // Cleared only while this is still current, so destroying an older registry leaves a newer
    // current one in place.
    if (g_current == this) g_current = nullptr;
}

fString NameRegistry::MakeKey(const char* name, uint32_t nameLength, uint32_t kind) const {
    const char* suffix = KindSuffix(kind);
    return fString::FromTwoRanges(name, nameLength, suffix, (uint32_t)strlen(suffix));
}

bool NameRegistry::Register(const fString& name, uint32_t kind) {
    if (kind > kNameRegistrySprite) return false;
    // A name that is already registered returns true without using a new slot or id.
    if (Lookup(name, kind) != 0) return true;
    if (!m_entries || m_count >= kMaxEntries) return false;

    // The slot at m_count is filled before the name goes in. m_count grows only on success, so a
    // failed load leaves this slot to the next Register.
    Entry& slot = m_entries[m_count];
    slot.kind = kind;
    fString refName = fString::FromTwoRanges(name.CStr(), name.Length(), ":", 1);
    refName.AppendCStr(KindExtension(kind));
    slot.ref = new (std::nothrow) fResHandle(refName, GetGameResourceScope());
    if (!slot.ref || !slot.ref->IsLoaded()) {
        delete slot.ref;
        slot.ref = nullptr;
        return false;
    }
    HandleHashTable::Node* node = m_names.FindOrInsert(MakeKey(name.CStr(), name.Length(), kind));
    if (!node) {
        delete slot.ref;
        slot.ref = nullptr;
        return false;
    }
    // Ids are 1-based: the first registered name gets 1 and sits in m_entries[0].
    ++m_count;
    node->value = m_count;
    return true;
}

uint32_t NameRegistry::Lookup(const fString& name, uint32_t kind) {
    if (kind > kNameRegistrySprite) return 0;
    HandleHashTable::Node* node = m_names.Find(MakeKey(name.CStr(), name.Length(), kind));
    return node ? node->value : 0;
}

uint32_t NameRegistry::LookupCStr(const char* name, uint32_t kind) {
    // A null name is looked up as the empty name.
    if (!name) name = "";
    if (kind > kNameRegistrySprite) return 0;
    HandleHashTable::Node* node = m_names.Find(MakeKey(name, (uint32_t)strlen(name), kind));
    return node ? node->value : 0;
}

fResHandle* NameRegistry::GetEntry(int32_t id) const {
    // Id 0, negative ids and ids above the count all give null.
    if (id < 1 || (uint32_t)id > m_count || !m_entries) return nullptr;
    return m_entries[id - 1].ref;
}

uint32_t NameRegistry::GetEntryKind(int32_t id) const {
    if (id < 1 || (uint32_t)id > m_count || !m_entries) return 0;
    return m_entries[id - 1].kind;
}
