// fName: a 16-bit handle of an interned name in the process-wide table
// (case-insensitive, 1024 buckets, 128 KiB of entries). 0 is the empty name.
// The table exists between the first fName::Init and the matching last
// fName::Shutdown; modules that use names call both.
#pragma once
#include <cstdint>
#include "core/name/fNameTable.h"

class fName {
public:
    fName() : m_handle(0) {}
    explicit fName(uint16_t handle) : m_handle(handle) {}

    // Reference-counted start and stop of the process-wide table.
    static void Init();
    static void Shutdown();
    static fNameTable* GetTable();  // null when no table exists

    // Interns the text in the process-wide table (one reference, or pinned);
    // the empty name when there is no table, the text is empty or the table is full.
    static fName Intern(const char* text, bool pin = false);
    // The existing name of the text without adding a reference; empty when none.
    static fName Find(const char* text);

    void AddRef(bool pin = false) const;
    void Release() const;
    const char* Text() const;

    uint16_t Handle() const { return m_handle; }
    bool IsEmpty() const { return m_handle == 0; }
    bool operator==(const fName& o) const { return m_handle == o.m_handle; }
    bool operator!=(const fName& o) const { return m_handle != o.m_handle; }

private:
    uint16_t m_handle;
};
