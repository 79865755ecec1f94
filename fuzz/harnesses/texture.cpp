// Texture entries: the input's first byte is the level skip (0 to 3), the
// next 16 bytes the texture's header block and the rest its pixel stream.
// The overlay writer packs them as one texture of an overlay, which loads
// through the Texture kind's loader steps into the recording device.
#include <string>

#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "overlay/OverlayWriter.h"
#include "render/res/Texture.h"

namespace {

constexpr size_t kHeaderBytes = 16;

}  // namespace

FE_FUZZ_HARNESS(texture) {
    fuzz::StartResources();
    if (size < 1 + kHeaderBytes) return 0;
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Texture", "tex", 2}};
    d.symbols = {{"t", "tex"}};
    ovw::PartDesc p;
    p.name = "main";
    p.groups = {{false, 16, {{"b", std::vector<uint8_t>(data + 1, data + 1 + kHeaderBytes), "", 0}}}};
    p.links = {{"t:tex", "b", 0}};
    p.streams = {{"t:tex", 0, {{0, std::vector<uint8_t>(data + 1 + kHeaderBytes, data + size)}}}};
    d.parts = {p};
    ovw::Built built;
    std::string error;
    const std::string base = fuzz::ScratchDir() + "/tex";
    if (!ovw::BuildOverlay(d, built, error) || !ovw::WriteOverlay(built, base, error)) fuzz::Fail(error.c_str());
    Texture::GetResType()->SetLevelSkip(data[0] & 3u);
    fuzz::LoadOverlay(base);
    Texture::GetResType()->SetLevelSkip(0);
    return 0;
}
