// The text a message box can show. The X11 box is as wide as its longest
// line and as tall as its lines, and the display refuses a box much wider
// than some 30,000 pixels (a single line of a few thousand characters): no
// box shows then. Long lines are cut, and so is a text of many lines, each
// cut marked, so that the box shows and fits on a screen. The whole text is
// the caller's to keep elsewhere (a fatal report writes it to standard
// error as well).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Characters (UTF-8 code points) a line of the box keeps, its cut mark
// included, and lines a box keeps, the line saying that some were left out
// included.
constexpr size_t kMessageBoxLineChars = 150;
constexpr size_t kMessageBoxLines = 40;

// The text cut to those bounds: a cut line ends with " [...]", and a text
// with more lines keeps its first ones and a last line saying how many were
// left out. A text within the bounds comes back as it is; cutting a cut text
// again changes nothing. A multi-byte character is never split.
std::string FitMessageBoxText(std::string_view text);

}  // namespace platform
