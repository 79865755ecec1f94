// The landscape writer's text description (tools/landscape): the input is
// one description, read as landscapewrite reads it; an accepted one is
// built into a landscape and an overlay, a refused one names its line.
#include <string>

#include "FuzzHarness.h"
#include "landscape/LandscapeWriter.h"

FE_FUZZ_HARNESS(landscapetext) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    lsw::LandscapeDesc desc;
    std::string name, error;
    if (!lsw::ParseLandscapeText(text, desc, name, error)) {
        if (error.rfind("line ", 0) != 0) fuzz::Fail("a refused landscape text does not name its line");
        return 0;
    }
    lsw::BuiltLandscape built;
    if (!lsw::BuildLandscape(desc, built, error)) return 0;
    const ovw::OverlayDesc overlay = ovw::OnePartOneGroup([&](auto& d, auto& p, auto& g) {
        lsw::AddToOverlay(built, name, d, p, g);
    });
    ovw::Built bytes;
    ovw::BuildOverlay(overlay, bytes, error);
    return 0;
}
