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
    ovw::OverlayDesc overlay;
    ovw::PartDesc main;
    main.name = "main";
    ovw::GroupDesc group{false, 16, {}};
    mdw::AddToOverlay(built, set, setName, overlay, main, group);
    main.groups = {group};
    overlay.parts = {main};
    ovw::Built bytes;
    ovw::BuildOverlay(overlay, bytes, error);
    return 0;
}
