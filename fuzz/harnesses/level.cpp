// Levels (src/game/level): the input is a level's overlay file, put where
// the level "fuzzl" is looked for, and loaded as the game loads a level:
// its collision outlines into a physics world, its landscape (or seasonal
// pair) into instances, its effect clock. A step and the release follow,
// then the level slot is unloaded.
#include <sys/stat.h>

#include <string>

#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "game/level/Level.h"
#include "game/level/LevelList.h"
#include "game/res/GameResources.h"
#include "objects/physics/Hitcheck2D.h"

FE_FUZZ_HARNESS(level) {
    fuzz::StartResources();
    static const std::string file = [] {
        std::string root = fuzz::ScratchDir() + "/levelroot";
        for (const char* sub : {"", "/production", "/production/levels", "/production/levels/fuzzl"})
            mkdir((root + sub).c_str(), 0755);
        Hitcheck2D::Register();
        if (!GameResources::Create() || !LevelList::Create()) fuzz::Fail("no game resources");
        std::string kit = root;
        for (char& c : kit)
            if (c == '/') c = '\\';
        fRes::GetLock()->SetRootDirectory(kit.c_str());
        return root + "/production/levels/fuzzl/fuzzl.ovl";
    }();
    if (!fuzz::WriteFile(file, data, size)) fuzz::Fail("cannot write the input");
    {
        Level level("fuzzl", Level::GetStringMap(), nullptr, nullptr, nullptr);
        level.Advance(1.0f / 60.0f);
        level.Release();
    }
    OverlaySet::Unload(Level::kLevelSlot);
    return 0;
}
