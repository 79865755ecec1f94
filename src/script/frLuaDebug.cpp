// The script debug module: its Init registers the "LuaModule" resource kind
// and opens the "LuaDebug" report channel, its Shutdown undoes both.
#include <new>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/res/fResTypeInfo.h"
#include "script/LuaModule.h"
#include "script/frLua.h"

namespace {

// The kind's entries need no loader and take no entry events.
class LuaModuleType : public fResTypeInfo {
public:
    LuaModuleType() : fResTypeInfo("OMBR", "LuaModule", 3, "lua") {}
    void EntryEventData(fResOverlayData*, void*, uint32_t, const fString&) override {}
};

LuaModuleType* g_moduleType = nullptr;
fReportChannel* g_debugChannel = nullptr;

}  // namespace

fResTypeInfo* LuaModule::GetResType() { return g_moduleType; }

fResTypeInfo* frLua::CreateModule() {
    void* mem = MemAlloc(sizeof(LuaModuleType));
    return mem ? new (mem) LuaModuleType() : nullptr;
}

void frLua::CreateDebugChannel() {
    if (!g_moduleType) g_moduleType = static_cast<LuaModuleType*>(CreateModule());
    if (!g_debugChannel) {
        void* mem = MemAlloc(sizeof(fReportChannel));
        if (mem) g_debugChannel = new (mem) fReportChannel("LuaDebug", kReportResultContinue);
    }
}

void frLua::DestroyDebugChannel() {
    if (fReportChannel* channel = g_debugChannel) {
        g_debugChannel = nullptr;
        channel->~fReportChannel();
        MemFree(channel);
    }
    if (LuaModuleType* type = g_moduleType) {
        g_moduleType = nullptr;
        type->~LuaModuleType();  // unregisters the kind
        MemFree(type);
    }
}

fReportChannel* frLua::GetDebugChannel() { return g_debugChannel; }
