// Resource types: one fResTypeInfo per kind of resource that overlays can
// carry (textures, texts, models, script modules ...). The object names the
// kind (namespace tag, type name, data version), gives the extension used in
// resource names ("grass:tex"), carries the 32-bit type id and supplies the
// virtual operations through which the overlay loader makes loaders for the
// kind's entries and asks about them.
//
// Registration is the constructor: every type object is appended to one
// global registry list (valid before any constructor runs) in construction
// order, and the destructor unlinks it. The registry only links; the module
// that owns the kind allocates the object at its Init and deletes it at its
// Shutdown. No lock is taken: types are registered, found and destroyed on
// the thread that runs the modules' Init and Shutdown.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "core/str/fString.h"

class fResLoader;
class fResFieldList;
class fResOverlayData;
class fResTypeInfo;
struct fResEntry;

// What the overlay loader tells a kind when it asks for a loader (slot 1).
struct fResLoaderSource {
    const char*      symbolName;  // the symbol's name text
    const char*      partName;    // the name of the part being loaded, or null
    fResOverlayData* overlay;
};

// Memory figures of one entry (slot 6).
struct fResMemoryUsage {
    uint32_t other;  // memory outside the kit heaps (device memory ...)
    uint32_t main;   // bytes of the entry's data in the kit heaps
};

// A loaded overlay's table of resolved kinds: one slot per type record of
// the overlay, pointing at the registered type or null. An overlay
// registers its table (fResTypeInfo::RegisterTypeTable) once the slots are
// resolved and unregisters it before the slots go away; a type's
// destructor sets every slot that names it to null, so the overlay then
// treats those entries as belonging to no registered kind.
struct fResTypeTable {
    fListNode      node{this};
    fResTypeInfo** slots = nullptr;
    uint32_t       count = 0;
};

// Event codes of the entry events (slots 8 to 11).
enum : uint32_t {
    kResEntryEventUnload    = 1,  // the part is being unloaded
    kResEntryEventLinked    = 2,  // another part than the overlay's own was linked
    kResEntryEventOwnLinked = 3,  // the overlay's own (main) part was linked
};

class fResTypeInfo {
public:
    // Null or "" give empty strings. Stores the fields, lower-cases the
    // extension ('A'..'Z' only), computes the type id and appends the object
    // to the registry. Duplicates are not checked.
    fResTypeInfo(const char* nameSpace, const char* name, uint32_t version, const char* extension);
    fResTypeInfo(const fResTypeInfo&) = delete;
    fResTypeInfo& operator=(const fResTypeInfo&) = delete;

    // Slot 0: clears this type from every registered overlay type table,
    // then unlinks it from the registry.
    virtual ~fResTypeInfo();
    // Slot 1: default forwards to CreateLoader, ignoring the source.
    virtual fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data);
    // Slot 2: default null (the kind needs no loader).
    virtual fResLoader* CreateLoader(void* data);
    // Slot 3: default does nothing.
    virtual void Hook3(void* argument);
    // Slot 4: names the kind's report fields; default does nothing.
    virtual void DescribeFields(fResFieldList* fields);
    // Slot 5: writes an entry's report fields; default does nothing.
    virtual void FormatFields(fResFieldList* fields, const void* data);
    // Slot 6: default false, writing nothing.
    virtual bool GetMemoryUsage(fResMemoryUsage* out, const void* data);
    // Slot 7: whether the overlay loader sends this kind entry events; default false.
    virtual bool WantsEntryEvents();
    // Slot 8: default forwards to EntryEventMinimal with the first three.
    virtual void EntryEventShort(fResOverlayData* overlay, void* data, uint32_t event, const fString& part);
    // Slot 9: default does nothing.
    virtual void EntryEventMinimal(fResOverlayData* overlay, void* data, uint32_t event);
    // Slot 10: default forwards to EntryEventShort with the same four.
    virtual void EntryEventData(fResOverlayData* overlay, void* data, uint32_t event, const fString& part);
    // Slot 11: what the overlay loader calls, for every resolved entry of the
    // kind, when a part is linked or unloaded; default forwards to
    // EntryEventData without the entry.
    virtual void EntryEvent(fResOverlayData* overlay, void* data, fResEntry* entry, uint32_t event,
                            const fString& part);
    // Slot 12: default does nothing.
    virtual void Hook12(void* argument1, void* argument2);
    // Slot 13: called with the data word of each linked entry of a part
    // that is being unloaded; default does nothing.
    virtual void EntryUnlinked(uint32_t dataWord);
    // Slot 14: default 0.
    virtual uint32_t Query14(void* argument1, void* argument2);
    // Slot 15: default false.
    virtual bool Flag15();

    // Recomputes the type id from the current namespace, name and version:
    // djb2 (signed bytes) of "namespace;name;version", the version in
    // decimal.
    void ComputeTypeId();

    // The first registered type whose namespace, name and extension equal
    // the given ones without regard to case and whose version is equal;
    // null when none.
    static fResTypeInfo* FindType(const fString& nameSpace, const fString& name, uint32_t version,
                                  const fString& extension);

    // Overlay type tables (see fResTypeTable). Registering a linked table or
    // unregistering an unlinked one does nothing.
    static void RegisterTypeTable(fResTypeTable* table);
    static void UnregisterTypeTable(fResTypeTable* table);

    const fString& GetNamespace() const { return m_namespace; }
    const fString& GetName() const { return m_name; }
    uint32_t GetVersion() const { return m_version; }
    const fString& GetExtension() const { return m_extension; }
    uint32_t GetTypeId() const { return m_typeId; }

protected:
    fString   m_namespace;
    fString   m_name;
    uint32_t  m_version;
    fString   m_extension;  // lower-case
    uint32_t  m_typeId = 0;
    uint32_t  m_reserved = 0;
    fListNode m_registryNode{this};
};
