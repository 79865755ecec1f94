// Overlay fixtures of the game tests: a scratch folder set as the resource
// system's root folder, and one-block overlays written with the overlay
// writer.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResTypeInfo.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "overlay/OverlayWriter.h"

namespace gametest {

class ProbeKind : public fResTypeInfo {
public:
    ProbeKind() : fResTypeInfo("OMBR", "Probe", 1, "prb") {}
};

inline std::vector<uint8_t> Fill(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(first + i);
    return v;
}

// One part with one shared block of the symbol (its bytes given) of the
// kind (namespace, name, extension, version).
inline ovw::OverlayDesc OneSymbol(const std::string& sym, std::vector<uint8_t> bytes,
                                  ovw::TypeDesc type = {"OMBR", "Probe", "prb", 1}) {
    ovw::OverlayDesc d;
    const std::string key = sym + ":" + type.ext;
    d.types = {type};
    d.symbols = {{sym, type.ext, true}};
    ovw::PartDesc p;
    p.name = "main";
    p.groups = {{false, 16, {{"own", Fill(16, 1), "", 0}}}, {true, 16, {{"blk", std::move(bytes), key, 0}}}};
    p.links = {{key, "blk", 0}};
    d.parts = {p};
    d.mainPart = "main";
    return d;
}

// Holds the file system and a scratch folder; the resource system's root
// folder is set to it whenever the system exists (SetRoot).
class GameOverlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override { ASSERT_FALSE(dir.name.empty()); }
    void SetRoot() {
        ASSERT_NE(fRes::GetLock(), nullptr);
        fRes::GetLock()->SetRootDirectory(dir.Kit().c_str());
    }
    // Writes the overlay as name + ".ovl" in the scratch folder.
    void Write(const std::string& name, const ovw::OverlayDesc& d) {
        ASSERT_TRUE(testsupport::WriteDesc(d, dir.Abs() + "/" + name));
    }
    testsupport::TempDir dir;
};

}  // namespace gametest
