// The line reader the writers' text descriptions share: '#' starts a
// comment, words are split on white space, lines without words are skipped,
// and an error names the line it was found on.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace toolio {

class TextLineParser {
protected:
    explicit TextLineParser(std::string& error) : error(error) {}

    // Calls line() with words holding each line's words, until it fails.
    template <class LineFn>
    bool EachLine(const std::string& text, LineFn&& line) {
        std::istringstream lines(text);
        std::string text_line;
        while (std::getline(lines, text_line)) {
            ++number;
            if (const size_t hash = text_line.find('#'); hash != std::string::npos) text_line.resize(hash);
            std::istringstream in(text_line);
            words.clear();
            for (std::string s; in >> s;) words.push_back(s);
            if (words.empty()) continue;
            if (!line()) return false;
        }
        return true;
    }

    bool Fail(const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    }

    // Word i as a finite number.
    bool Float(size_t i, float* out) {
        if (i >= words.size()) return Fail("missing number");
        char* end = nullptr;
        *out = std::strtof(words[i].c_str(), &end);
        if (!end || *end || !std::isfinite(*out)) return Fail("bad number " + words[i]);
        return true;
    }

    // Word i as a whole number from lo to hi.
    bool Count(size_t i, uint32_t lo, uint32_t hi, uint32_t* out) {
        if (i >= words.size()) return Fail("missing count");
        char* end = nullptr;
        const long v = std::strtol(words[i].c_str(), &end, 10);
        if (!end || *end || v < long(lo) || v > long(hi))
            return Fail("count " + words[i] + " outside " + std::to_string(lo) + " to " + std::to_string(hi));
        *out = uint32_t(v);
        return true;
    }

    std::string& error;
    std::vector<std::string> words;
    int number = 0;
};

}  // namespace toolio
