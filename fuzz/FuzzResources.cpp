#include "FuzzResources.h"

#include <vector>

#include "FuzzHarness.h"
#include "FuzzRenderDevice.h"
#include "core/file/fFileSystem.h"
#include "core/kernel/fModuleRef.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResSharedBlockTable.h"
#include "gui/res/FontAuthored.h"
#include "gui/res/TextureRegion.h"
#include "render/f3d/f3dDevice.h"
#include "render/res/Texture.h"
#include "script/frLua.h"

namespace fuzz {

namespace {

struct PartNames : fResNameVisitor {
    void Visit(const fString& name) override { names.emplace_back(name.CStr()); }
    std::vector<std::string> names;
};

std::string KitPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

void StartResources() {
    static bool started = false;
    if (started) return;
    started = true;
    QuietReports();
    if (!fFileSystem::Init()) Fail("the file system did not start");
    ModuleStartup(GetResModuleRef(), fRes::Init);
    Texture::RegisterType(RenderDevice());
    frLua::CreateDebugChannel();
    TextureRegion::RegisterType();
    FontAuthored::RegisterType();
}

bool LoadOverlay(const std::string& base) {
    StartResources();
    f3dDevice* device = RenderDevice();
    const uint32_t liveObjects = device->GetObjectTable().GetLiveCount();
    const std::string path = KitPath(base);
    fResOverlayScope* scope = fRes::FindOrCreateOverlay(path.c_str(), nullptr);
    if (!scope) Fail("no scope for the overlay");
    scope->AddWant(-1.0f);
    const bool linked = scope->GetOverlay()->GetState() == fResOverlayData::kStateLinked;
    if (linked) {
        PartNames parts;
        scope->VisitPartNames(&parts);
        for (const std::string& name : parts.names) {
            if (!scope->RequestPart(name.c_str(), name.c_str(), 0.0f, 0)) continue;
            // The request runs when the resource lock is left at its outermost level.
            fRes::GetLock()->Enter();
            fRes::GetLock()->Leave();
        }
    }
    scope->ReleaseWant();
    scope->Release();
    if (fRes::FindOverlay(path.c_str(), nullptr)) Fail("the overlay outlived its last release");
    if (fResSharedBlockTable::Get()->GetCount() != 0) Fail("shared blocks left after the unload");
    if (device->GetObjectTable().GetLiveCount() != liveObjects) Fail("device objects left after the unload");
    return linked;
}

}  // namespace fuzz
