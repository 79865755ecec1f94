// One input device's control configuration: the codes bound to each button
// and axis slot of a device record, per control context, kept in a control
// file in the working folder ("KeyMouse.cfg" for the keyboard and mouse,
// the pad's cleaned device name and ".cfg" for a pad).
//
// A control file is a settings file with one line per entry,
//   <context>\<action>(<slot>): <code text>
// where the action is the one the slot tables assign to the slot; a pad's
// file ends with the line "GUID: <product name>". Lines are read in the
// same words, case-insensitively; a line that does not parse is dropped.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/str/fString.h"
#include "input/InputCodeNames.h"
#include "input/fInputCode.h"

class ControlSlotTables;
class SettingsFileStream;

struct ControlBindingEntry {
    int32_t    context;  // 0..37
    uint32_t   kind;     // kControlSlotButton or kControlSlotAxis
    uint32_t   index;    // button slot 0..32 or axis 0..3
    fInputCode code;     // without instance bits; 0 means unbound

    bool operator==(const ControlBindingEntry&) const = default;
};

// What VisitCodes hands each bound code to.
class ControlCodeVisitor {
public:
    virtual void Visit(fInputCode code) = 0;
    // Asked after each visit; false stops the walk.
    virtual bool Continue() { return true; }

protected:
    ~ControlCodeVisitor() = default;
};

// Splits a line's key "<context>\<action>(..." into the context name (before
// the first backslash) and the action name (from there to the first "("
// after it). False for a key without a backslash or without that "(".
bool SplitBindingKey(const char* key, fString& contextName, fString& actionName);
// Reads one line into an entry (code 0 for an empty value). False, leaving
// the entry untouched, for a line that names no context, no action with a
// slot, or no code of the device type.
bool ParseBindingLine(uint32_t type, const char* key, const char* value, const ControlSlotTables& tables,
                      ControlBindingEntry* entry);
// The key and value of an entry's line.
void FormatBindingLine(uint32_t type, const ControlBindingEntry& entry, const ControlSlotTables& tables,
                       fString& key, fString& value);

class ControlDeviceConfig {
public:
    // Entries are added this many at a time while a file is read.
    static constexpr uint32_t kEntryGrowth = 16;

    ControlDeviceConfig(uint32_t type, const fString& deviceName, const fString& productName);
    ControlDeviceConfig(const ControlDeviceConfig&) = delete;
    ControlDeviceConfig& operator=(const ControlDeviceConfig&) = delete;

    // Reads the file, which is used as it is when it holds a binding line,
    // even one with every binding cleared; a missing or empty file is made
    // from the device's default mapping. A file with lines but no binding
    // among them is reported and moved aside to the name with ".bak" added
    // (replacing an older one) before the defaults are written in its
    // place; when it cannot be moved (or is read-only) it is left as it is
    // and only this run uses the defaults. A file that exists but cannot be
    // read, or is longer than SettingsFileStream::kMaxReadBytes, is
    // reported and kept: the defaults serve this run and nothing is written.
    void LoadOrCreate(const ControlSlotTables& tables);
    // Reads the file's entries with non-zero codes, in file order, skipping
    // the "GUID" line. False when there is no file name or the file cannot
    // be opened or read to its end; exists (optional) tells whether the
    // file is there. Removes temporary files an interrupted write left.
    bool ReadFile(const ControlSlotTables& tables, bool* exists = nullptr);
    // Reads the lines of an open stream (see ReadFile). A line that is not
    // a binding of this device is ignored and reported with its number (the
    // first five; then how many more there were).
    void ReadLines(SettingsFileStream* stream, const ControlSlotTables& tables);
    // Appends the default records whose context matches (0 takes all).
    void AddDefaults(int32_t context, const ControlSlotTables& tables);
    // Sorts, writes one line per entry (stopping at a line the writer
    // refuses), then a pad's "GUID" line, and finally drops the code-0
    // entries. Nothing is written without a file name or when the file
    // cannot be created.
    void WriteFile(const ControlSlotTables& tables);
    // Orders the entries by context, kind and index (signed), then code
    // (unsigned); pivots are drawn from the program's random generator.
    void Sort();
    // Sorts when needed, then hands each non-zero code bound to the slot to
    // the visitor.
    void VisitCodes(ControlCodeVisitor& visitor, int32_t context, uint32_t kind, uint32_t index);

    // "KeyMouse.cfg", or the device name and ".cfg"; false (no file) for a
    // pad without a device name.
    bool GetFileName(fString& name) const;

    bool Append(const ControlBindingEntry& entry);
    // Moves the named control file to the name with ".bak" added; false when
    // it is read-only or the move failed.
    static bool KeepAsBackup(const fString& name);
    void AppendEntries(const ControlDeviceConfig& other);
    void RemoveUnbound();

    uint32_t GetType() const { return m_type; }
    const fString& GetDeviceName() const { return m_deviceName; }
    const fString& GetProductName() const { return m_productName; }
    uint32_t GetEntryCount() const { return m_entries.Count(); }
    const ControlBindingEntry& GetEntry(uint32_t i) const { return m_entries[i]; }
    bool NeedsSorting() const { return m_needsSorting != 0; }
    void SetNeedsSorting() { m_needsSorting = 1; }

private:
    fShortArray<ControlBindingEntry> m_entries;
    uint32_t m_type;
    fString  m_deviceName;
    fString  m_productName;
    uint8_t  m_needsSorting = 0;
    bool     m_readWhole = false;     // the last ReadFile read the file to its end
    uint32_t m_clearedLines = 0;      // binding lines read whose binding was cleared
    uint32_t m_badLines = 0;          // lines read that are no binding of the device
    bool     m_tooLarge = false;      // the last ReadFile stopped at the size bound
};
