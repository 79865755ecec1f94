// The memory tag of an overlay load: the overlay loader makes one from each
// load request's name and pushes it while the blocks of the requested part
// are allocated.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "core/sync/fCriticalSection.h"

// A small named object.
class fNamedObject {
public:
    fNamedObject() = default;
    fNamedObject(const fNamedObject&) = delete;
    fNamedObject& operator=(const fNamedObject&) = delete;

    // Slot 0: the object's name; the base answers the empty string.
    virtual void GetName(fString& out) const;
    // Slot 1.
    virtual ~fNamedObject() = default;
};

class fResBlockTypeInfo : public fNamedObject {
public:
    // Count 1 (set under the critical section), a shared reference to the name.
    explicit fResBlockTypeInfo(const fString& name);
    // Releases the name; the critical section goes with the object.
    ~fResBlockTypeInfo() override = default;

    // A new reference to the tag's name.
    void GetName(fString& out) const override;

    uint32_t GetRefCount() const { return m_refCount; }
    const char* GetClassName() const { return m_className; }

private:
    uint32_t                 m_refCount = 0;
    mutable fCriticalSection m_countLock;  // guards the count
    const char*              m_className = "fResBlockTypeInfo";
    fString                  m_name;
};
