/*
 * Registers resource kinds. Constructing an fResTypeInfo hashes its identity into the type id and
 * appends it to a global list that FindType scans. Destroying it nulls it in every overlay type
 * table added through RegisterTypeTable, then unlinks it. The default virtuals form one forwarding
 * chain, EntryEvent to EntryEventData to EntryEventShort to EntryEventMinimal, so a kind can
 * override whichever level carries the arguments it needs. CreateLoaderFor falls back to
 * CreateLoader in the same way.
 */
#include "core/res/fResTypeInfo.h"

namespace {
// Both lists are constant-initialised, so types can register from any
// static constructor or module Init.
constinit fSentinelList g_typeRegistry;
constinit fSentinelList g_typeTables;

}  // namespace

fResTypeInfo::fResTypeInfo(const char* nameSpace, const char* name, uint32_t version, const char* extension)
    : m_namespace(nameSpace), m_name(name), m_version(version), m_extension(fString(extension).ToLower()) {
    ComputeTypeId();
    g_typeRegistry.Append(&m_registryNode);
}

fResTypeInfo::~fResTypeInfo() {
    // Slots are nulled rather than tables unlinked, so overlays can outlive a kind. Only tables
    // that are registered at that moment are reached.
    for (fListNode* n = g_typeTables.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        fResTypeTable* table = n->Owner<fResTypeTable>();
        for (uint32_t i = 0; i < table->count; ++i)
            if (table->slots[i] == this) table->slots[i] = nullptr;
    }
    m_registryNode.Unlink();
}

fResLoader* fResTypeInfo::CreateLoaderFor(const fResLoaderSource*, void* data) { return CreateLoader(data); }
fResLoader* fResTypeInfo::CreateLoader(void*) { return nullptr; }
void fResTypeInfo::Hook3(void*) {}
void fResTypeInfo::DescribeFields(fResFieldList*) {}
void fResTypeInfo::FormatFields(fResFieldList*, const void*) {}
bool fResTypeInfo::GetMemoryUsage(fResMemoryUsage*, const void*) { return false; }
bool fResTypeInfo::WantsEntryEvents() { return false; }
void fResTypeInfo::EntryEventShort(fResOverlayData* overlay, void* data, uint32_t event, const fString&) {
    EntryEventMinimal(overlay, data, event);
}
void fResTypeInfo::EntryEventMinimal(fResOverlayData*, void*, uint32_t) {}
void fResTypeInfo::EntryEventData(fResOverlayData* overlay, void* data, uint32_t event, const fString& part) {
    EntryEventShort(overlay, data, event, part);
}
void fResTypeInfo::EntryEvent(fResOverlayData* overlay, void* data, fResEntry*, uint32_t event,
                              const fString& part) {
    EntryEventData(overlay, data, event, part);
}
void fResTypeInfo::Hook12(void*, void*) {}
void fResTypeInfo::EntryUnlinked(uint32_t) {}
uint32_t fResTypeInfo::Query14(void*, void*) { return 0; }
bool fResTypeInfo::Flag15() { return false; }

void fResTypeInfo::ComputeTypeId() {
    // For namespace "a", name "b" and version 3, the hashed text is "a;b;3". The extension is not
    // part of the id, and no case is folded, although FindType compares without regard to case.
    fString text = m_namespace;
    text.AppendChar(';');
    text.Append(m_name);
    text.AppendChar(';');
    text.AppendUInt(m_version);
    m_typeId = HashString(text.CStr());
}

fResTypeInfo* fResTypeInfo::FindType(const fString& nameSpace, const fString& name, uint32_t version,
                                     const fString& extension) {
    for (fListNode* n = g_typeRegistry.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        fResTypeInfo* t = n->Owner<fResTypeInfo>();
        // The first match in construction order wins, so of duplicate registrations only the
        // earliest is ever found.
        if (t->m_version == version && t->m_namespace.CompareNoCase(nameSpace) == 0 &&
            t->m_name.CompareNoCase(name) == 0 && t->m_extension.CompareNoCase(extension) == 0)
            return t;
    }
    return nullptr;
}

void fResTypeInfo::RegisterTypeTable(fResTypeTable* table) {
    // The IsLinked checks keep a table from being appended twice or unlinked when it is not in the
    // list.
    if (table && !table->node.IsLinked()) g_typeTables.Append(&table->node);
}

void fResTypeInfo::UnregisterTypeTable(fResTypeTable* table) {
    if (table && table->node.IsLinked()) table->node.Unlink();
}
