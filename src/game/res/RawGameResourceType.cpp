/*
 * Registers two resource types, TextureRegion and FontAuthored, as instances of one raw type. Its
 * loader passes data through unchanged, and its memory usage is the size of the data block. Each
 * RegisterType counts the resource system in and each UnregisterType counts it out, so the calls
 * must come in pairs.
 */
#include "game/res/RawGameResourceType.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResLoader.h"

namespace {

// Takes the data as loaded: every operation is the base's, which accepts
// and transforms nothing.
class RawGameResourceLoader : public fResLoader {
public:
    explicit RawGameResourceLoader(void* context) : m_context(context) {}
    void* GetContext() const { return m_context; }

private:
    void* m_context;
};

RawGameResourceType* g_textureRegion = nullptr;
RawGameResourceType* g_fontAuthored = nullptr;

void Register(RawGameResourceType*& type, const char* name) {
    ModuleStartup(GetResModuleRef(), fRes::Init);
    // The count is taken before this check, so a repeated or failed registration still needs its
    // own UnregisterType.
    if (type) return;
    type = new (std::nothrow) RawGameResourceType("BV2M", name, 2);
    if (!type)
        ReportMessage(kReportError, nullptr, "Out of memory for a resource type", name, 0, __FILE__, __LINE__,
                      "RawGameResourceType::Register");
}

void Unregister(RawGameResourceType*& type) {
    delete type;
    // Deletes the type, which does nothing when it is null, and then counts the resource system
    // out.
    type = nullptr;
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
}

}  // namespace

fResLoader* RawGameResourceType::CreateLoader(void* data) { return new (std::nothrow) RawGameResourceLoader(data); }

bool RawGameResourceType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    if (!out) return false;
    out->other = 0;
    // Everything is counted as main memory and none as other.
    out->main = MemBlockSize(data);
    return true;
}

void TextureRegion::RegisterType() { Register(g_textureRegion, "TextureRegion"); }
void TextureRegion::UnregisterType() { Unregister(g_textureRegion); }
fResTypeInfo* TextureRegion::GetResType() { return g_textureRegion; }

void FontAuthored::RegisterType() { Register(g_fontAuthored, "FontAuthored"); }
void FontAuthored::UnregisterType() { Unregister(g_fontAuthored); }
fResTypeInfo* FontAuthored::GetResType() { return g_fontAuthored; }
