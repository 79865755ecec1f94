#include "platform/window/MessageBoxText.h"

namespace platform {

namespace {

constexpr std::string_view kLineCutMark = " [...]";

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t CountChars(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += !IsContinuationByte(c);
    return n;
}

// The line as it shows: whole when it fits, else its first characters and
// the mark, kMessageBoxLineChars characters in all.
void AppendLine(std::string& out, std::string_view line) {
    if (CountChars(line) <= kMessageBoxLineChars) {
        out += line;
        return;
    }
    size_t keep = kMessageBoxLineChars - kLineCutMark.size();
    size_t end = 0;
    for (; end < line.size(); ++end) {
        if (!IsContinuationByte(line[end]) && keep-- == 0) break;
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
        AppendLine(out, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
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

}  // namespace platform
