// The resource system as the engine runs it, for the overlay harnesses:
// the file system and fRes started, the recording device made, and the
// kinds the engine registers (Texture, LuaModule, TextureRegion,
// FontAuthored) registered, once per process. LoadOverlay then loads an
// overlay file as the engine does (want: load and link; each part asked
// for; the want given back: unload) and checks that nothing is left.
#pragma once
#include <string>

namespace fuzz {

void StartResources();

// `base` is the overlay's POSIX path without ".ovl". True when the main
// part loaded and linked.
bool LoadOverlay(const std::string& base);

}  // namespace fuzz
