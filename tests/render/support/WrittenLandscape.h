// Landscapes written the way the writer tool writes them and loaded through
// the resource manager: built from descriptions (or parsed from the text
// form first), put in one overlay of one part and one group, and wanted.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/res/fResOverlayScope.h"
#include "core/support/OverlayDriver.h"
#include "landscape/LandscapeWriter.h"
#include "overlay/OverlayWriter.h"
#include "render/landscape/frLandscapeData.h"

namespace render_test {

struct WrittenLandscapes {
    fResOverlayScope* scope = nullptr;  // null when building, writing or loading failed (a failure is added)
    std::vector<frLandscapeHeader*> headers;  // landscape i's header block, in order
    std::vector<lsw::BuiltLandscape> built;   // what the writer made of description i
};

// Landscape i is named names[i] (l0, l1 ... where no name is given); the
// extra chunks go to the end of the first landscape's stream. The overlay
// is written to base (.ovl, .ovs).
inline WrittenLandscapes WriteLandscapes(const std::vector<lsw::LandscapeDesc>& descs, const std::string& base,
                                         const std::vector<std::string>& names = {},
                                         const std::vector<ovw::ChunkDesc>& extra = {}) {
    WrittenLandscapes w;
    w.built.resize(descs.size());
    for (size_t i = 0; i < descs.size(); ++i) {
        std::string error;
        if (!lsw::BuildLandscape(descs[i], w.built[i], error)) {
            ADD_FAILURE() << "landscape " << i << ": " << error;
            return w;
        }
    }
    const ovw::OverlayDesc d = ovw::OnePartOneGroup([&](auto& o, auto& p, auto& g) {
        for (size_t i = 0; i < descs.size(); ++i)
            lsw::AddToOverlay(w.built[i], i < names.size() ? names[i] : "l" + std::to_string(i), o, p, g);
        for (const ovw::ChunkDesc& c : extra) p.streams[0].chunks.push_back(c);
    });
    ovw::Built out;
    w.scope = testsupport::WriteAndWant(d, base, &out);
    if (w.scope) w.headers = testsupport::FirstBlocks<frLandscapeHeader>(w.scope, out, descs.size());
    return w;
}

// One landscape in the text form, named as its text names it.
inline WrittenLandscapes WriteLandscapeText(const std::string& text, const std::string& base) {
    lsw::LandscapeDesc desc;
    std::string name, error;
    if (!lsw::ParseLandscapeText(text, desc, name, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return WriteLandscapes({desc}, base, {name});
}

}  // namespace render_test
