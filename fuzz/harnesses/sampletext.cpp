// The sample writer's text (tools/sample): the input is one sample text,
// converted into an empty overlay description as samplewrite does. A
// refused text names its line and leaves the description untouched; an
// accepted one builds into overlay bytes.
#include <string>

#include "FuzzHarness.h"
#include "overlay/OverlayWriter.h"
#include "sample/SampleText.h"

FE_FUZZ_HARNESS(sampletext) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ovw::OverlayDesc desc;
    std::string error;
    if (!smp::AddSampleText(text, desc, error)) {
        if (error.rfind("line ", 0) != 0) fuzz::Fail("a refused sample text does not name its line");
        if (!desc.parts.empty()) fuzz::Fail("a refused sample text changed the overlay");
        return 0;
    }
    ovw::Built built;
    ovw::BuildOverlay(desc, built, error);
    return 0;
}
