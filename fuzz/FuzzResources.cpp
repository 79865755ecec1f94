/*
 * Starts the engine's resource system once and loads overlays through it. LoadOverlay takes a want
 * on the overlay, asks for each part by name while it is linked, runs the caller's visit, and
 * gives the want and its reference back. It then ends the process through Fail if the overlay, any
 * shared block or any new device object is still there. LoadKind builds a one-symbol overlay from
 * a parsed KindInput, writes it under the scratch folder and hands it to LoadOverlay.
 */
#include "FuzzResources.h"

#include <vector>

#include "FuzzHarness.h"
#include "FuzzRenderDevice.h"
#include "audio/data/SoundData.h"
#include "audio/data/SoundEffectDesc.h"
#include "core/file/fFileSystem.h"
#include "core/kernel/fModuleRef.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResSharedBlockTable.h"
#include "gui/res/FontAuthored.h"
#include "gui/res/Sprite.h"
#include "gui/res/TextureRegion.h"
#include "gui/text/Text.h"
#include "overlay/OverlayWriter.h"
#include "render/f3d/f3dDevice.h"
#include "render/font/frFont.h"
#include "render/landscape/frLandscape.h"
#include "render/res/FragmentMaterial.h"
#include "render/res/Texture.h"
#include "script/frLua.h"

namespace fuzz {

namespace {

// Gathers every name the scope visits, in visit order, so that each part can be requested
// afterwards.
struct PartNames : fResNameVisitor {
    void Visit(const fString& name) override { names.emplace_back(name.CStr()); }
    std::vector<std::string> names;
};

// The resource system is given the path with backslashes: "/dev/shm/x/kind" becomes
// "\dev\shm\x\kind".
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
    if (!StartFileSystem()) Fail("the file system did not start");
    ModuleStartup(GetResModuleRef(), fRes::Init);
    // RenderDevice makes the device on its first call and returns it afterwards, so every
    // registration here gets the same device.
    Texture::RegisterType(RenderDevice());
    frFont::RegisterModule(RenderDevice(), nullptr, 1216, 512, 1);
    frLandscape::RegisterType(RenderDevice());
    Text::RegisterType();
    frLua::CreateDebugChannel();
    TextureRegion::RegisterType();
    FontAuthored::RegisterType();
    Sprite::RegisterType();
    FragmentMaterial::RegisterType(nullptr);
    BVAudio::Register();
    SoundEffectDesc::Initialise();
}

bool LoadOverlay(const std::string& base, const OverlayVisit& visit) {
    StartResources();
    f3dDevice* device = RenderDevice();
    // Counted before the load, so the check after the unload compares with the state the overlay
    // found.
    const uint32_t liveObjects = device->GetObjectTable().GetLiveCount();
    const std::string path = KitPath(base);
    fResOverlayScope* scope = fRes::FindOrCreateOverlay(path.c_str(), nullptr);
    if (!scope) Fail("no scope for the overlay");
    scope->AddWant(-1.0f);
    // The parts are only requested and the visit only run when the want brought the overlay to the
    // linked state; either way the want and reference are given back.
    const bool linked = scope->GetOverlay()->GetState() == fResOverlayData::kStateLinked;
    if (linked) {
        PartNames parts;
        scope->VisitPartNames(&parts);
        for (const std::string& name : parts.names) {
            // A part whose request is refused is skipped, and the rest are still asked for.
            if (!scope->RequestPart(name.c_str(), name.c_str(), 0.0f, 0)) continue;
            // The request runs when the resource lock is left at its outermost level.
            fRes::GetLock()->Enter();
            fRes::GetLock()->Leave();
        }
        if (visit) visit(scope);
    }
    // The want is given back before the last reference, so the unload follows the want and the
    // checks below run on the emptied system.
    scope->ReleaseWant();
    scope->Release();
    if (fRes::FindOverlay(path.c_str(), nullptr)) Fail("the overlay outlived its last release");
    if (fResSharedBlockTable::Get()->GetCount() != 0) Fail("shared blocks left after the unload");
    if (device->GetObjectTable().GetLiveCount() != liveObjects) Fail("device objects left after the unload");
    return linked;
}

bool LoadKind(const ovw::TypeDesc& type, const KindInput& input, bool symbolGroup, const OverlayVisit& visit) {
    StartResources();
    // The symbol "k" of the type's extension: for ext "tex" the key is "k:tex", which names the
    // block's link and its stream.
    const std::string key = "k:" + type.ext;
    ovw::OverlayDesc d;
    d.types = {type};
    d.symbols = {{"k", type.ext, symbolGroup}};
    ovw::PartDesc p;
    p.name = "main";
    ovw::GroupDesc own{false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}};
    ovw::BlockDesc block{"b", input.block, symbolGroup ? key : "", 0};
    // With symbolGroup the block sits in a symbol group after an own group holding one 16-byte
    // block; otherwise it is the only block of an own group.
    if (symbolGroup) p.groups = {own, {true, 16, {block}}};
    else p.groups = {{false, 16, {block}}};
    p.links = {{key, "b", 0}};
    // Each fixup both lives in and points into block "b", with offsets taken from the input as
    // they stand.
    for (const auto& [slot, target] : input.pointers) p.pointers.push_back({"b", slot, "b", target, 0});
    if (!input.chunks.empty()) {
        ovw::StreamDesc stream{key, 0, {}};
        for (const auto& [word, bytes] : input.chunks) stream.chunks.push_back({word, bytes});
        p.streams = {stream};
    }
    d.parts = {p};
    ovw::Built built;
    std::string error;
    // What the writer refuses (a block or chunk list too large) is no input.
    if (!ovw::BuildOverlay(d, built, error)) return false;
    // Each call writes over the same base name, so only one kind overlay file exists at a time.
    const std::string base = ScratchDir() + "/kind";
    if (!ovw::WriteOverlay(built, base, error)) Fail(error.c_str());
    return LoadOverlay(base, visit);
}

}  // namespace fuzz
