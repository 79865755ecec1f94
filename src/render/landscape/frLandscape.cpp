/*
 * Registers the landscape resource type and answers lookups on a loaded landscape header.
 * RegisterType starts the resource module and creates the single type object, and UnregisterType
 * deletes it and shuts the module down, so calls must pair. The type refuses overlay data whose
 * header is misaligned or cut short, and keeps a state per header base. Volumes and hulls are
 * found by name through the string table, and the header's use count changes atomically.
 */
#include "render/landscape/frLandscape.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/debug/fReport.h"
#include "core/res/fRes.h"
#include "core/res/fResOverlayData.h"
#include "render/landscape/frLandscapeDataLoader.h"

namespace {

// Null until RegisterType succeeds and again after UnregisterType.
frLandscapeType* g_landscapeType = nullptr;

// The first record whose name field matches: a null name matches no name,
// a name matches equal text in the string table.
template <class Record>
int32_t FindLandscapeRecordByName(const frLandscapeHeader* header, const Record* records, uint32_t count, const char* name) {
    if (!header || !records) return -1;
    const char* strings = header->strings.Get();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t field = records[i].name;
        // A null name finds the first unnamed record. For a named search, a record is skipped if
        // it is unnamed, if there is no string table, or if its offset is past stringTableSize.
        if (!name) {
            if (field == kfrLandscapeNoName) return int32_t(i);
        } else if (field != kfrLandscapeNoName && strings && field < header->stringTableSize &&
                   std::strcmp(strings + field, name) == 0) {
            return int32_t(i);
        }
    }
    return -1;
}

}  // namespace

frLandscapeType::frLandscapeType(f3dDevice* device)
    : fResTypeInfo("OMBR", "landscape", frLandscape::kVersion, "landscape"), m_device(device) {}

fResLoader* frLandscapeType::CreateLoader(void* data) {
    return new (std::nothrow) frLandscapeDataLoader(static_cast<frLandscapeHeader*>(data), m_device, this);
}

fResLoader* frLandscapeType::CreateLoaderFor(const fResLoaderSource* source, void* data) {
    // These checks apply only to non-null data from an overlay source; other data goes straight to
    // CreateLoader.
    const bool misplaced = reinterpret_cast<uintptr_t>(data) % alignof(frLandscapeHeader) != 0;
    if (data && source && source->overlay &&
        (misplaced || source->overlay->BlockBytesFrom(data) < sizeof(frLandscapeHeader))) {
        ReportMessage(kReportError, nullptr,
                      TempFormat("landscape %s: its header is %s; not loaded",
                                 source->symbolName ? source->symbolName : "?",
                                 misplaced ? "off its alignment" : "cut short"),
                      "frLandscape", 0, __FILE__, __LINE__, "CreateLoaderFor");
        return nullptr;
    }
    return CreateLoader(data);
}

frLandscapeType::BaseState frLandscapeType::GetBaseState(const frLandscapeHeader* header) const {
    // Headers missing from the map read as kBaseFree.
    auto found = m_bases.find(header);
    return found == m_bases.end() ? kBaseFree : found->second;
}

void frLandscapeType::SetBaseState(const frLandscapeHeader* header, BaseState state) {
    // Storing kBaseFree erases the entry, so the map holds only headers that are not free.
    if (state == kBaseFree) m_bases.erase(header);
    else m_bases[header] = state;
}

void frLandscape::RegisterType(f3dDevice* device) {
    // A repeat call does nothing, so the device from the first call is kept.
    if (g_landscapeType) return;
    ModuleStartup(GetResModuleRef(), fRes::Init);
    g_landscapeType = new (std::nothrow) frLandscapeType(device);
    if (!g_landscapeType) {
        ReportMessage(kReportError, nullptr, "Out of memory for a resource type", "frLandscape", 0, __FILE__, __LINE__,
                      "frLandscape::RegisterType");
        // Balances the module startup above, leaving nothing registered.
        ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    }
}

void frLandscape::UnregisterType() {
    if (!g_landscapeType) return;
    delete g_landscapeType;
    g_landscapeType = nullptr;
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
}

frLandscapeType* frLandscape::GetResType() { return g_landscapeType; }

int32_t frLandscape::FindVolumeByName(const frLandscapeHeader* header, const char* name) {
    return header ? FindLandscapeRecordByName(header, header->volumes.Get(), header->volumeCount, name) : -1;
}

int32_t frLandscape::FindHullByName(const frLandscapeHeader* header, const char* name) {
    return header ? FindLandscapeRecordByName(header, header->hulls.Get(), header->hullCount, name) : -1;
}

void frLandscape::AddUse(frLandscapeHeader* header) {
    // The count lives in the header and changes through atomic_ref, so concurrent AddUse and
    // ReleaseUse calls keep every update.
    std::atomic_ref<uint32_t>(header->useCount).fetch_add(1, std::memory_order_relaxed);
}

void frLandscape::ReleaseUse(frLandscapeHeader* header) {
    // Nothing happens when the count reaches zero; readers use GetUseCount.
    std::atomic_ref<uint32_t>(header->useCount).fetch_sub(1, std::memory_order_acq_rel);
}

uint32_t frLandscape::GetUseCount(const frLandscapeHeader* header) {
    return std::atomic_ref<uint32_t>(const_cast<frLandscapeHeader*>(header)->useCount).load(std::memory_order_acquire);
}
