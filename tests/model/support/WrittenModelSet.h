// A model set built by the model writer and loaded through an overlay in a
// temporary folder, for rows that run written models end to end. The file
// system must be initialised, and the model tables (frModel::Initialise)
// set up before Load. The set stays loaded until the object goes.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/res/fRes.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "model/ModelWriter.h"
#include "model/res/frModelRecords.h"

namespace model_test {

struct WrittenModelSet {
    WrittenModelSet() = default;
    // With its temporary folder in parent (see TempDir).
    explicit WrittenModelSet(const std::string& parent) : dir(parent) {}
    WrittenModelSet(const WrittenModelSet&) = delete;
    WrittenModelSet& operator=(const WrittenModelSet&) = delete;
    ~WrittenModelSet() { Unload(); }

    // The set's data in the loaded overlay; null when it could not be
    // written or loaded.
    const frModelSetData* Load(const mdw::SetDesc& desc) {
        std::string error;
        EXPECT_TRUE(mdw::BuildModelSet(desc, built, error)) << error;
        const ovw::OverlayDesc d = ovw::OnePartOneGroup([&](auto& into, auto& p, auto& g) {
            mdw::AddToOverlay(built, desc, "set", into, p, g);
        });
        ovw::Built overlay;
        EXPECT_TRUE(testsupport::WriteDesc(d, dir.Abs() + "/set", &overlay));
        scope = fRes::FindOrCreateOverlay(dir.Kit("set").c_str(), nullptr);
        if (!scope) return nullptr;
        scope->AddWant(-1.0f);
        fResOverlayData* o = scope->GetOverlay();
        EXPECT_EQ(o->GetState(), fResOverlayData::kStateLinked);
        return reinterpret_cast<const frModelSetData*>(o->GetBlockMemory(overlay.parts[0].firstBlock));
    }
    // Gives the overlay back (before the model tables are shut down).
    void Unload() {
        if (!scope) return;
        scope->ReleaseWant();
        scope->Release();
        scope = nullptr;
    }

    testsupport::TempDir dir;
    mdw::BuiltSet built;
    fResOverlayScope* scope = nullptr;
};

}  // namespace model_test
