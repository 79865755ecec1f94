// The text a message box can show. The X11 box is as wide as its longest
// line or its row of buttons, whichever is wider, and as tall as its lines,
// and the display refuses a box much wider than some 30,000 pixels (a single
// line of a few thousand characters): no box shows then. Long lines are cut,
// and so is a text of many lines, each cut marked, and so are long button
// labels, so that the box shows and fits on a screen. Widths are counted in
// columns (TextColumns.h): a CJK character is about as wide as two Latin
// ones. The box draws every code point as a glyph of its own, about a
// column wide, a combining mark or a zero-width space as well, and leaves
// out bytes that are not UTF-8. So a character keeps at most
// kMessageBoxMarks combining marks, each counted a column; format
// characters (zero-width spaces and joiners, direction marks, byte order
// marks) are left out; and each invalid UTF-8 sequence shows as U+FFFD.
// The whole text is the caller's to keep elsewhere (a fatal report writes
// it to standard error as well).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Columns a line of the box keeps, its cut mark included, and lines a box
// keeps, the line saying that some were left out included.
constexpr size_t kMessageBoxLineColumns = 150;
constexpr size_t kMessageBoxLines = 40;

// Combining marks a character keeps: enough for pointed Hebrew, stacked
// Vietnamese accents and a Hangul syllable of jamo.
constexpr size_t kMessageBoxMarks = 3;

// The row of buttons: every button is as wide as the widest label and a
// line's height more, and the buttons are a line's height apart and from the
// box's sides. A line's height is counted as two columns.
constexpr size_t kMessageBoxLineHeightColumns = 2;
constexpr size_t kMessageBoxButtons = 8;

// The text cut to those bounds, valid UTF-8: a cut line ends with " [...]",
// and a text with more lines keeps its first ones and a last line saying how
// many were left out. A text within the bounds, of valid UTF-8 without
// format characters or more marks on a character than it keeps, comes back
// as it is; cutting a cut text again changes nothing. A character is never
// split, nor parted from the combining marks it keeps.
std::string FitMessageBoxText(std::string_view text);

// A label of one of buttonCount buttons (1 to kMessageBoxButtons), made to
// show and cut as a line is, so that the row of buttons is no wider than a
// line of the box.
std::string FitMessageBoxLabel(std::string_view label, size_t buttonCount);

}  // namespace platform
