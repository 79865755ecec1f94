// Control configurations: control-file lines, reading, defaults, writing
// and the entry order.
#include "input/ControlDeviceConfig.h"

#include <cstring>
#include <utility>

#include "core/debug/fReport.h"
#include "core/math/fRandom.h"
#include "input/ControlSlotTables.h"
#include "input/ControlVocabulary.h"
#include "input/DefaultMappings.h"
#include "core/file/fFileSystem.h"
#include "platform/fs/ReplaceFile.h"
#include "services/settings/SettingsFile.h"
#include "services/settings/SettingsFileStream.h"
#include "services/settings/WorkingFolder.h"

namespace {

const char kGuidKey[] = "GUID";
const char kBackupSuffix[] = ".bak";
// Lines that do not parse are reported one by one up to this many, the
// rest in one count.
constexpr uint32_t kReportedBadLines = 5;

// The start of a line's key for a report: at most 48 bytes, anything but
// printable ASCII shown as '?'.
fString Printable(const fString& text) {
    char out[52];
    uint32_t n = 0;
    for (; n < text.Length() && n < 48; ++n) {
        const char c = text[n];
        out[n] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    if (n < text.Length()) {
        out[n++] = '.';
        out[n++] = '.';
        out[n++] = '.';
    }
    out[n] = 0;
    return fString(out);
}

void ReportControls(const char* text, const char* function) {
    ReportMessage(kReportError, nullptr, text, "Controls", 0, __FILE__, __LINE__, function);
}

// Entry order: context, kind and index compared as signed numbers, then
// the code as an unsigned one. Negative, zero or positive.
int CompareEntries(const ControlBindingEntry& a, const ControlBindingEntry& b) {
    const int32_t ak[3] = {a.context, static_cast<int32_t>(a.kind), static_cast<int32_t>(a.index)};
    const int32_t bk[3] = {b.context, static_cast<int32_t>(b.kind), static_cast<int32_t>(b.index)};
    for (int i = 0; i < 3; ++i)
        if (ak[i] != bk[i]) return ak[i] < bk[i] ? -1 : 1;
    if (a.code != b.code) return a.code < b.code ? -1 : 1;
    return 0;
}

// Whether the entry's slot comes before (context, kind, index).
bool SlotBefore(const ControlBindingEntry& e, int32_t context, uint32_t kind, uint32_t index) {
    const ControlBindingEntry key{context, kind, index, 0};
    ControlBindingEntry slot = e;
    slot.code = 0;
    return CompareEntries(slot, key) < 0;
}

bool SameSlot(const ControlBindingEntry& e, int32_t context, uint32_t kind, uint32_t index) {
    return e.context == context && e.kind == kind && e.index == index;
}

// Quicksort with three-way partitions, so runs of equal entries cost no
// more than distinct ones. The smaller side recurses, the larger loops.
void QuickSort(ControlBindingEntry* e, uint32_t n) {
    while (n > 1) {
        const ControlBindingEntry pivot = e[RandomInt() % n];
        uint32_t lt = 0, i = 0, gt = n;  // [0,lt) < pivot, [lt,i) == pivot, [gt,n) > pivot
        while (i < gt) {
            const int c = CompareEntries(e[i], pivot);
            if (c < 0) std::swap(e[lt++], e[i++]);
            else if (c > 0) std::swap(e[i], e[--gt]);
            else ++i;
        }
        const uint32_t right = n - gt;
        if (lt < right) {
            QuickSort(e, lt);
            e += gt;
            n = right;
        } else {
            QuickSort(e + gt, right);
            n = lt;
        }
    }
}

}  // namespace

// ---- lines ----------------------------------------------------------------

bool SplitBindingKey(const char* key, fString& contextName, fString& actionName) {
    if (!key) return false;
    const char* slash = std::strchr(key, '\\');
    if (!slash) return false;
    const char* paren = std::strchr(slash + 1, '(');
    if (!paren) return false;
    contextName = fString::FromBuffer(key, static_cast<uint32_t>(slash - key));
    actionName = fString::FromBuffer(slash + 1, static_cast<uint32_t>(paren - slash - 1));
    return true;
}

bool ParseBindingLine(uint32_t type, const char* key, const char* value, const ControlSlotTables& tables,
                      ControlBindingEntry* entry) {
    if (type > kControlDevicePad) return false;
    fString contextName, actionName;
    if (!SplitBindingKey(key, contextName, actionName)) return false;
    const int32_t context = FindControlContext(contextName.CStr());
    if (context == kControlContextUndefined) return false;
    const int32_t action = FindAction(actionName.CStr());
    if (action < 0 || action == kActionUndefined) return false;
    uint32_t kind, index;
    if (!tables.GetSlot(type, static_cast<uint32_t>(context), static_cast<uint32_t>(action), &kind, &index))
        return false;
    fInputCode code = 0;
    if (value && value[0] && !ParseCodeText(type, value, &code)) return false;
    *entry = ControlBindingEntry{context, kind, index, code};
    return true;
}

void FormatBindingLine(uint32_t type, const ControlBindingEntry& entry, const ControlSlotTables& tables,
                       fString& key, fString& value) {
    const uint32_t context = static_cast<uint32_t>(entry.context);
    key = GetControlContextName(context);
    key.AppendChar('\\');
    key.AppendCStr(GetActionName(tables.GetAction(type, context, entry.kind, entry.index)));
    key.AppendChar('(');
    key.AppendCStr(GetSlotName(entry.kind, entry.index));
    key.AppendChar(')');
    value = GetCodeText(entry.code);
}

// ---- the configuration ----------------------------------------------------

ControlDeviceConfig::ControlDeviceConfig(uint32_t type, const fString& deviceName, const fString& productName)
    : m_type(type), m_deviceName(deviceName), m_productName(productName) {}

bool ControlDeviceConfig::GetFileName(fString& name) const {
    if (m_type == kControlDeviceKeyMouse) {
        name = "KeyMouse.cfg";
        return true;
    }
    if (m_deviceName.IsEmpty()) return false;
    name = fString::ConcatCString(m_deviceName, ".cfg");
    return true;
}

bool ControlDeviceConfig::Append(const ControlBindingEntry& entry) {
    const uint32_t capacity = m_entries.Capacity();
    if (m_entries.Count() == capacity) {
        // Steps of 16 entries, or of half the capacity once that is more,
        // so a long file is not copied over and over.
        const uint32_t step = capacity / 2 > kEntryGrowth ? capacity / 2 : kEntryGrowth;
        if (capacity > UINT32_MAX - step || !m_entries.Reserve(capacity + step)) return false;
    }
    return m_entries.PushBack(entry);
}

void ControlDeviceConfig::AppendEntries(const ControlDeviceConfig& other) {
    for (const ControlBindingEntry& e : other.m_entries)
        if (!Append(e)) break;
}

void ControlDeviceConfig::RemoveUnbound() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_entries.Count(); ++i)
        if (m_entries[i].code != 0) m_entries[kept++] = m_entries[i];
    m_entries.Resize(kept);
}

void ControlDeviceConfig::LoadOrCreate(const ControlSlotTables& tables) {
    ControlDeviceConfig read(m_type, m_deviceName, m_productName);
    bool exists = false;
    if (read.ReadFile(tables, &exists) && (read.GetEntryCount() != 0 || read.m_clearedLines != 0)) {
        // The user's file, even one whose bindings were all cleared.
        AppendEntries(read);
        SetNeedsSorting();
        return;
    }
    // A missing file, or one with no binding line at all, is made from the
    // defaults.
    AddDefaults(kControlContextUndefined, tables);
    SetNeedsSorting();
    fString name;
    GetFileName(name);
    if (!exists || (read.m_readWhole && read.m_badLines == 0)) {
        WriteFile(tables);
        return;
    }
    if (read.m_readWhole) {
        // Lines, but none a binding (a mistyped file, or not one at all):
        // the file moves aside so that nothing of it is lost, and the
        // defaults take its place.
        if (KeepAsBackup(name)) {
            ReportControls(TempFormat("%s has no usable binding; it is kept as %s%s and the default bindings are "
                                      "written in its place",
                                      name.CStr(), name.CStr(), kBackupSuffix),
                           "ControlDeviceConfig::LoadOrCreate");
            WriteFile(tables);
        } else {
            ReportControls(TempFormat("%s has no usable binding and could not be kept as %s%s; it is left as it is "
                                      "and the default bindings are used",
                                      name.CStr(), name.CStr(), kBackupSuffix),
                           "ControlDeviceConfig::LoadOrCreate");
        }
        return;
    }
    // There but unreadable (permissions, or far longer than a control
    // file): its bindings are unknown, so it is kept as it is and this run
    // uses the defaults.
    ReportControls(TempFormat("%s could not be read; it is left as it is and the default bindings are used%s",
                              name.CStr(), read.m_tooLarge ? " (it is larger than 4 MiB, more than bindings take)" : ""),
                   "ControlDeviceConfig::LoadOrCreate");
}

bool ControlDeviceConfig::KeepAsBackup(const fString& name) {
    fFileSystem* fs = fFileSystem::Get();
    if (!fs) return false;
    const fString path(WorkingFolder::MakePath(name.CStr()));
    const fString from = fs->GetResolvedPath(path);
    const fString to = fs->GetResolvedPath(fString::ConcatCString(path, kBackupSuffix));
    // A read-only file is one the user asked to be left alone.
    if (from.IsEmpty() || to.IsEmpty() || plat::IsReadOnlyFile(from.CStr())) return false;
    return plat::ReplaceFile(from.CStr(), to.CStr());
}

bool ControlDeviceConfig::ReadFile(const ControlSlotTables& tables, bool* exists) {
    if (exists) *exists = false;
    fString name;
    if (!GetFileName(name)) return false;
    SettingsFileStream::RemoveStrayTemps(name.CStr());
    SettingsFileStream* stream = SettingsFileStream::OpenRead(name.CStr());
    if (!stream) return false;
    const bool open = stream->IsOk();
    if (open) ReadLines(stream, tables);
    if (exists) *exists = open || stream->FileExists();
    // A read that failed part-way leaves the bindings unknown as well.
    const bool read = open && stream->IsOk();
    m_readWhole = read;
    m_tooLarge = stream->IsTooLarge();
    delete stream;
    return read;
}

void ControlDeviceConfig::ReadLines(SettingsFileStream* stream, const ControlSlotTables& tables) {
    fString key, value, name;
    GetFileName(name);
    for (;;) {
        uint32_t line = 0;
        const int32_t result = SettingsFile::ParseLine(stream, key, value, &line);
        if (result == kSettingsLineEnd) break;
        if (result == kSettingsLinePair && std::strcmp(key.CStr(), kGuidKey) == 0) continue;
        ControlBindingEntry entry;
        if (result != kSettingsLinePair || !ParseBindingLine(m_type, key.CStr(), value.CStr(), tables, &entry)) {
            // Reported by number, so the user can find and mend it; the rest
            // of the file still counts.
            if (m_badLines < kReportedBadLines && !stream->IsTooLarge())
                ReportControls(result == kSettingsLinePair
                                   ? TempFormat("%s line %u: \"%s: %s\" is not a binding; the line is ignored",
                                                name.CStr(), line, Printable(key).CStr(), Printable(value).CStr())
                                   : TempFormat("%s line %u is not a binding line (key: value); the line is ignored",
                                                name.CStr(), line),
                               "ControlDeviceConfig::ReadLines");
            ++m_badLines;
            continue;
        }
        if (entry.code == 0) {
            ++m_clearedLines;  // a binding the user cleared
            continue;
        }
        if (!Append(entry)) break;
    }
    if (m_badLines > kReportedBadLines && !stream->IsTooLarge())
        ReportControls(TempFormat("%s: %u more lines are not bindings and are ignored", name.CStr(),
                                  m_badLines - kReportedBadLines),
                       "ControlDeviceConfig::ReadLines");
}

void ControlDeviceConfig::AddDefaults(int32_t context, const ControlSlotTables& tables) {
    const DefaultMapping* records = nullptr;
    uint32_t count = 0;
    if (!GetDefaultMappingTable(*this, &records, &count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        const DefaultMapping& r = records[i];
        if (context != kControlContextUndefined && r.context != context) continue;
        uint32_t kind, index;
        if (!tables.GetSlot(m_type, static_cast<uint32_t>(r.context), static_cast<uint32_t>(r.action), &kind, &index))
            continue;
        if (!Append(ControlBindingEntry{r.context, kind, index, r.code})) break;
    }
}

void ControlDeviceConfig::WriteFile(const ControlSlotTables& tables) {
    fString name;
    if (!GetFileName(name)) return;
    SettingsFileStream* stream = SettingsFileStream::OpenWrite(name.CStr());
    if (!stream) return;
    if (stream->IsOk()) {
        Sort();
        fString key, value;
        for (const ControlBindingEntry& e : m_entries) {
            FormatBindingLine(m_type, e, tables, key, value);
            if (SettingsFile::WriteEntry(stream, key, value) != kSettingsWriteOk) break;
        }
        if (m_type == kControlDevicePad && !m_productName.IsEmpty())
            SettingsFile::WriteEntry(stream, fString(kGuidKey), m_productName);
        RemoveUnbound();
    }
    delete stream;
}

void ControlDeviceConfig::Sort() {
    QuickSort(m_entries.Data(), m_entries.Count());
    m_needsSorting = 0;
}

void ControlDeviceConfig::VisitCodes(ControlCodeVisitor& visitor, int32_t context, uint32_t kind, uint32_t index) {
    if (m_needsSorting) Sort();
    // First entry of the slot.
    uint32_t lo = 0, hi = m_entries.Count();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (SlotBefore(m_entries[mid], context, kind, index)) lo = mid + 1;
        else hi = mid;
    }
    for (uint32_t i = lo; i < m_entries.Count() && SameSlot(m_entries[i], context, kind, index); ++i) {
        if (m_entries[i].code == 0) continue;
        visitor.Visit(m_entries[i].code);
        if (!visitor.Continue()) break;
    }
}
