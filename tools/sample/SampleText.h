// The sample data's text format: pictures, the textures, pixel fonts and
// sprites cut from them, level outlines, tones and note sequences, sound
// effects and texts, converted into overlay blocks (see SampleText.cpp for
// the statements).
#pragma once
#include <string>

#include "overlay/OverlayWriter.h"

namespace smp {

// Converts the text and adds its symbols to the overlay's main part (made
// when the overlay has none), with the types they need. On a malformed
// line answers false with "line N: reason" in error and leaves out
// untouched.
bool AddSampleText(const std::string& text, ovw::OverlayDesc& out, std::string& error);

}  // namespace smp
