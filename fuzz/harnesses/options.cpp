// The options file "options.txt": the input is the file, read into the
// options over their defaults (a game id made and written back when there
// is none), then the graphics quality level applied.
#include "FuzzHarness.h"
#include "FuzzServices.h"
#include "services/options/GraphicsQualityLevels.h"
#include "services/options/Options.h"

FE_FUZZ_HARNESS(options) {
    const std::string path = fuzz::StartupFolder() + "/options.txt";
    if (!fuzz::WriteFile(path, data, size)) fuzz::Fail("cannot write the input");
    Options options;
    options.Load();
    GraphicsQualityLevels quality;
    options.ApplyGraphicalQuality(quality);
    if (quality.current < quality.lowest || quality.current > quality.highest)
        fuzz::Fail("the quality level left its range");
    return 0;
}
