// Texts: the input (see FuzzKindInput.h) is the stored text entry, a symbol
// block of the Text kind; the loaded entry decodes to no more characters
// than its block holds bytes.
#include "FuzzHarness.h"
#include "FuzzResources.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "gui/text/Text.h"
#include "gui/text/TextEntry.h"
#include "overlay/OverlayWriter.h"

FE_FUZZ_HARNESS(text) {
    fuzz::StartResources();
    fuzz::LoadKind({"OMBR", "Text", "txt", 1}, fuzz::ParseKindInput(data, size), true, [](fResOverlayScope* scope) {
        fResRef<Text> ref("k", scope, true);
        if (!ref.IsLoaded()) return;
        const auto* entry = reinterpret_cast<const TextEntry*>(ref.Get());
        const uint32_t available = ref.GetEntry()->owner->BlockBytesFrom(entry);
        fWString text;
        DecodeTextEntry(entry, available, text);
        if (text.Length() > available) fuzz::Fail("a text decoded past its block");
    });
    return 0;
}
