// The resource system as the engine runs it, for the overlay harnesses:
// the file system and fRes started, the recording device made, and the
// kinds the engine registers (Texture, Font, landscape, Text, LuaModule,
// TextureRegion, FontAuthored, Sprite, FragmentMaterial without a pipeline,
// BVAudio and SoundEffectDesc) registered, once per process. LoadOverlay then loads an overlay
// file as the engine does (want: load and link; each part asked for; the
// want given back: unload) and checks that nothing is left.
#pragma once
#include <functional>
#include <string>

#include "FuzzKindInput.h"

class fResOverlayScope;
namespace ovw {
struct TypeDesc;
}

namespace fuzz {

void StartResources();

// Called while the overlay is loaded and linked, before anything is given
// back.
using OverlayVisit = std::function<void(fResOverlayScope* scope)>;

// `base` is the overlay's POSIX path without ".ovl". True when the main
// part loaded and linked.
bool LoadOverlay(const std::string& base, const OverlayVisit& visit = nullptr);

// Packs one resource of the kind as the overlay's only symbol, "k" (the
// block in a symbol group when `symbolGroup`, else in an own group; the
// pointers as fixups inside the block; the chunks as its stream), writes it
// to the scratch folder and loads it with LoadOverlay. False when the main
// part did not load.
bool LoadKind(const ovw::TypeDesc& type, const KindInput& input, bool symbolGroup,
              const OverlayVisit& visit = nullptr);

}  // namespace fuzz
