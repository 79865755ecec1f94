#include "platform/window/MessageBoxText.h"

#include "platform/window/TextColumns.h"

namespace platform {

namespace {

constexpr std::string_view kLineCutMark = " [...]";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The line as it shows, within the columns: format characters left out, a
// character with the first kMessageBoxMarks of the marks after it (marks
// that start the line stand on the first of them), each kept mark a column,
// each invalid sequence a U+FFFD. A line still too wide keeps its first
// characters, each whole with its marks, and the cut mark; it is read only
// as far as it can show.
void AppendLine(std::string& out, std::string_view line, size_t columns) {
    const size_t keep = columns - kLineCutMark.size();
    size_t used = 0;           // columns appended
    size_t fits = out.size();  // end of the characters within keep columns
    size_t marks = 0;          // marks kept for the last character
    bool character = false;    // a character to take marks
    for (size_t at = 0; at < line.size() && used <= columns;) {
        char32_t c;
        const size_t length = DecodeUtf8(line, at, &c);
        const std::string_view bytes = c == U'\uFFFD' ? kReplacement : line.substr(at, length);
        at += length;
        const size_t width = CharColumns(c);
        if (width == 0 && IsFormatChar(c)) continue;
        if (width == 0 && character) {
            if (marks == kMessageBoxMarks) continue;
            ++marks;
        } else {
            if (used <= keep) fits = out.size();
            character = true;
            marks = 0;
        }
        out += bytes;
        used += width == 0 ? 1 : width;
    }
    if (used <= columns) return;
    out.resize(fits);
    out += kLineCutMark;
}

}  // namespace

std::string FitMessageBoxText(std::string_view text) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    const size_t kept = lines <= kMessageBoxLines ? lines : kMessageBoxLines - 1;
    std::string out;
    out.reserve(text.size() < 16384 ? text.size() : 16384);
    size_t start = 0;
    for (size_t i = 0; i < kept; ++i) {
        const size_t end = text.find('\n', start);
        AppendLine(out, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
                   kMessageBoxLineColumns);
        if (end == std::string_view::npos) break;
        if (i + 1 < kept) out += '\n';
        start = end + 1;
    }
    if (kept < lines) {
        out += "\n[... ";
        out += std::to_string(lines - kept);
        out += " more lines]";
    }
    return out;
}

std::string FitMessageBoxLabel(std::string_view label, size_t buttonCount) {
    const size_t n = buttonCount < 1 ? 1 : buttonCount > kMessageBoxButtons ? kMessageBoxButtons : buttonCount;
    // n labels and (2n + 1) line heights fill a line.
    static_assert(kMessageBoxLineColumns - (2 * kMessageBoxButtons + 1) * kMessageBoxLineHeightColumns >
                  kMessageBoxButtons * kLineCutMark.size());
    const size_t columns = (kMessageBoxLineColumns - (2 * n + 1) * kMessageBoxLineHeightColumns) / n;
    std::string out;
    AppendLine(out, label, columns);
    return out;
}

}  // namespace platform
