// The model writer's text description (tools/model): the input is one
// description, read as "modelwrite --text" reads it; an accepted one is
// built into a model set and an overlay, a refused one names its line.
#include <string>

#include "FuzzHarness.h"
#include "model/ModelWriter.h"

FE_FUZZ_HARNESS(modeltext) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    mdw::SetDesc set;
    std::string setName, error;
    if (!mdw::ParseModelText(text, set, setName, error)) {
        if (error.rfind("line ", 0) != 0) fuzz::Fail("a refused model text does not name its line");
        return 0;
    }
    mdw::BuiltSet built;
    if (!mdw::BuildModelSet(set, built, error)) return 0;
    const ovw::OverlayDesc overlay = ovw::OnePartOneGroup([&](auto& d, auto& p, auto& g) {
        mdw::AddToOverlay(built, set, setName, d, p, g);
    });
    ovw::Built bytes;
    ovw::BuildOverlay(overlay, bytes, error);
    return 0;
}
