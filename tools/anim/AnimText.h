// The animation writer command's text description (AnimText.cpp documents
// it): clips of keyed bone rotations and translations over a skeleton of
// named bones, read into a set description for the set writer.
#pragma once
#include <string>

#include "anim/AnimSetWriter.h"

namespace anw {

// Reads the description into desc and the set's symbol name; false with
// "line N: reason" in error, desc then incomplete.
bool ParseAnimText(const std::string& text, SetDesc& desc, std::string& setName, std::string& error);

}  // namespace anw
