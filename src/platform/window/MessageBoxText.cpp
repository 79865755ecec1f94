#include "platform/window/MessageBoxText.h"

#include "platform/window/TextColumns.h"

namespace platform {

namespace {

constexpr std::string_view kLineCutMark = " [...]";

// The line as it shows: whole when it fits in the columns, else its first
// characters and the mark, within the columns. A character that does not
// fit is left out whole; the combining marks after a kept one take no
// column and are kept with it.
void AppendLine(std::string& out, std::string_view line, size_t columns) {
    if (TextColumns(line) <= columns) {
        out += line;
        return;
    }
    const size_t keep = columns - kLineCutMark.size();
    size_t used = 0, end = 0;
    while (end < line.size()) {
        char32_t c;
        const size_t length = DecodeUtf8(line, end, &c);
        used += CharColumns(c);
        if (used > keep) break;
        end += length;
    }
    out.append(line.substr(0, end));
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
