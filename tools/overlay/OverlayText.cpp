// The text description of an overlay. One statement per line, words
// separated by blanks, '#' starts a comment; numbers are decimal or 0x-hex.
// Statements attach to the latest part, group, stream or run:
//
//   overlay [swap] [compress] [tablea] [notableb] [partfiles] [words]
//           [shorten] [lookup] [kept=N] [main=PART]
//   type NAMESPACE NAME VERSION EXT
//   symbol NAME EXT [shared]
//   dependency PATH
//   word N
//   aux NAME:EXT VARIANT VALUE
//   reference NAME:EXT BLOCK OFFSET
//   part NAME [newfile] [nostructured=N] [debugbase=N] [structured]
//     group own|symbol ALIGNMENT
//       block ID SIZE [symbol=NAME:EXT] [fill=N] [hex=BYTES] [text=TEXT] [debug=N]
//     link NAME:EXT BLOCK|- OFFSET
//     local BLOCK OFFSET BLOCK OFFSET
//     import BLOCK OFFSET NAME:EXT
//     pointer BLOCK OFFSET BLOCK OFFSET [ADDEND]
//     stream NAME:EXT [run=N]
//       chunk WORD SIZE [fill=N] [hex=BYTES] [text=TEXT]
//     run
//       entry NAME:EXT LINK
//   debugtext TEXT
//   debugline A B C D
//   debugindex N
//   debugentry A B C D E F
#include <cstdlib>
#include <sstream>
#include "overlay/OverlayWriter.h"

namespace ovw {

namespace {

// The largest block a heap holds, and what all blocks and chunks of one
// description may hold together (the writer keeps them all in memory).
constexpr uint32_t kMaxBlockSize = 0x4000000;     // 64 MiB
constexpr uint64_t kMaxTotalSize = 0x40000000;    // 1 GiB

// Base 0 lets strtoull read a 0x prefix as hex. The empty check is needed because strtoull leaves
// end at the terminator for "", which would otherwise read as 0. Values above 32 bits are rejected
// rather than truncated.
bool Number(const std::string& s, uint32_t& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    const unsigned long long n = strtoull(s.c_str(), &end, 0);
    if (*end || n > 0xFFFFFFFFull) return false;
    v = (uint32_t)n;
    return true;
}

// Option words "key=value" after the fixed words.
bool Option(const std::vector<std::string>& w, size_t from, const std::string& key, std::string& value) {
    for (size_t i = from; i < w.size(); ++i)
        if (w[i].compare(0, key.size() + 1, key + "=") == 0) {
            value = w[i].substr(key.size() + 1);
            return true;
        }
    return false;
}

// Only an exact word counts, so "swap=1" does not set the swap flag.
bool Flag(const std::vector<std::string>& w, size_t from, const std::string& key) {
    for (size_t i = from; i < w.size(); ++i)
        if (w[i] == key) return true;
    return false;
}

// Builds size bytes from the fill byte, then the hex bytes from offset 0, then the text from
// offset 0, so text overwrites the leading hex bytes. Only the low byte of fill is kept. Example:
// size 4, fill=0xAA, hex=0102 gives 01 02 AA AA. Hex of odd length, or hex or text longer than
// size, fails.
bool Fill(const std::vector<std::string>& w, size_t from, uint32_t size, std::vector<uint8_t>& data) {
    std::string v;
    uint32_t fill = 0;
    if (Option(w, from, "fill", v) && !Number(v, fill)) return false;
    data.assign(size, (uint8_t)fill);
    if (Option(w, from, "hex", v)) {
        if (v.size() % 2 || v.size() / 2 > size) return false;
        for (size_t i = 0; i < v.size(); i += 2) {
            uint32_t b;
            // Each pair of hex digits is read through Number with a 0x prefix.
            if (!Number("0x" + v.substr(i, 2), b)) return false;
            data[i / 2] = (uint8_t)b;
        }
    }
    if (Option(w, from, "text", v)) {
        if (v.size() > size) return false;
        std::copy(v.begin(), v.end(), data.begin());
    }
    return true;
}

}  // namespace

// Reads line by line into a freshly reset description and stops at the first bad line. The error
// text names that line. The cursors point at the latest part, group, stream and run. Each one is
// reset when its container is replaced, so a statement that needs a cursor that is not set fails.
bool ParseOverlayText(const std::string& text, OverlayDesc& d, std::string& error) {
    d = OverlayDesc();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    PartDesc* part = nullptr;
    GroupDesc* group = nullptr;
    StreamDesc* stream = nullptr;
    RunDesc* run = nullptr;
    uint64_t totalSize = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Everything from '#' on is dropped before the line is split on blanks. So text= and hex=
        // values can hold neither '#' nor blanks.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::vector<std::string> w;
        for (std::string t; ls >> t;) w.push_back(t);
        if (w.empty()) continue;
        const std::string& k = w[0];
        auto bad = [&](const char* what) {
            error = "line " + std::to_string(lineNo) + ": " + what;
            return false;
        };
        // n[i] holds the number parsed from w[i] by num(i). num fails for a missing word, so the
        // size checks and the number checks go together.
        std::vector<uint32_t> n(w.size(), 0);
        auto num = [&](size_t i) { return i < w.size() && Number(w[i], n[i]); };
        auto needPart = [&]() { return part != nullptr; };
        // A block or chunk size the writer can hold; the message when not.
        auto sizeError = [&](uint32_t size) -> const char* {
            if (size > kMaxBlockSize) return "size larger than the largest block a heap holds (64 MiB)";
            // totalSize is declared outside the loop, so it adds up over all lines. For example,
            // sixteen 64 MiB blocks reach 1 GiB, and one more byte is refused.
            totalSize += size;
            if (totalSize > kMaxTotalSize) return "blocks and chunks total more than 1 GiB";
            return nullptr;
        };
        std::string v;
        if (k == "overlay") {
            // Each overlay statement sets every flag again, so a later overlay line replaces an
            // earlier one. Table B is on unless notableb is given.
            d.swap = Flag(w, 1, "swap");
            d.compress = Flag(w, 1, "compress");
            d.tableA = Flag(w, 1, "tablea");
            d.tableB = !Flag(w, 1, "notableb");
            d.partFiles = Flag(w, 1, "partfiles");
            d.wordAddresses = Flag(w, 1, "words");
            d.shortenAux = Flag(w, 1, "shorten");
            d.bindByLookup = Flag(w, 1, "lookup");
            if (Option(w, 1, "kept", v) && !Number(v, d.keptDataSize)) return bad("bad kept size");
            if (Option(w, 1, "main", v)) {
                d.mainPart = v;
                // The line is kept so that the writer can name it when no part has the main name.
                d.mainPartLine = lineNo;
            }
        } else if (k == "type") {
            // The version must fit 16 bits. The fields are stored as namespace, name, extension,
            // then version.
            if (w.size() != 5 || !num(3) || n[3] > 0xFFFF) return bad("type NAMESPACE NAME VERSION EXT");
            d.types.push_back({w[1], w[2], w[4], (uint16_t)n[3]});
        } else if (k == "symbol") {
            if (w.size() < 3) return bad("symbol NAME EXT [shared]");
            // Words after EXT other than "shared" are ignored.
            d.symbols.push_back({w[1], w[2], Flag(w, 3, "shared")});
            d.symbols.back().line = lineNo;
        } else if (k == "dependency") {
            if (w.size() != 2) return bad("dependency PATH");
            d.dependencies.push_back(w[1]);
        } else if (k == "word") {
            if (!num(1)) return bad("word N");
            d.words.push_back(n[1]);
        } else if (k == "aux") {
            if (w.size() != 4 || !num(3)) return bad("aux NAME:EXT VARIANT VALUE");
            d.aux.push_back({w[1], w[2], n[3]});
            d.aux.back().line = lineNo;
        } else if (k == "reference") {
            if (w.size() != 4 || !num(3)) return bad("reference NAME:EXT BLOCK OFFSET");
            d.references.push_back({w[1], w[2], n[3]});
            d.references.back().line = lineNo;
        } else if (k == "part") {
            if (w.size() < 2) return bad("part NAME");
            d.parts.emplace_back();
            // A new part clears the group, stream and run cursors. Blocks, chunks and entries
            // after it need a group, stream or run of this part.
            part = &d.parts.back();
            group = nullptr;
            stream = nullptr;
            run = nullptr;
            part->name = w[1];
            part->line = lineNo;
            part->newFile = Flag(w, 2, "newfile");
            part->structured = Flag(w, 2, "structured");
            if (Option(w, 2, "nostructured", v) && !Number(v, part->noStructuredSize)) return bad("bad size");
            if (Option(w, 2, "debugbase", v) && !Number(v, part->debugBase)) return bad("bad debug base");
        } else if (k == "group") {
            if (!needPart() || w.size() != 3 || (w[1] != "own" && w[1] != "symbol") || !num(2))
                return bad("group own|symbol ALIGNMENT inside a part");
            // The alignment is only read here. The power-of-two and 32768 limits are checked when
            // blocks are assigned.
            part->groups.push_back({w[1] == "symbol", n[2], {}});
            group = &part->groups.back();
            group->line = lineNo;
        } else if (k == "block") {
            // The size is checked against the limits before Fill allocates that many bytes.
            if (!group || w.size() < 3 || !num(2)) return bad("block ID SIZE inside a group");
            if (const char* e = sizeError(n[2])) return bad(e);
            BlockDesc b;
            b.id = w[1];
            b.line = lineNo;
            if (!Fill(w, 3, n[2], b.data)) return bad("bad block data");
            // The symbol is optional here. For blocks of a symbol group it must name a declared
            // symbol key by the time blocks are assigned.
            Option(w, 3, "symbol", b.symbol);
            if (Option(w, 3, "debug", v) && !Number(v, b.debugCount)) return bad("bad debug count");
            group->blocks.push_back(std::move(b));
        } else if (k == "link") {
            if (!needPart() || w.size() != 4 || !num(3)) return bad("link NAME:EXT BLOCK|- OFFSET inside a part");
            // "-" stores an empty block, which the writer emits as kNoBlock.
            part->links.push_back({w[1], w[2] == "-" ? std::string() : w[2], n[3]});
            part->links.back().line = lineNo;
        } else if (k == "local") {
            if (!needPart() || w.size() != 5 || !num(2) || !num(4)) return bad("local BLOCK OFFSET BLOCK OFFSET");
            part->locals.push_back({w[1], n[2], w[3], n[4]});
            part->locals.back().line = lineNo;
        } else if (k == "import") {
            if (!needPart() || w.size() != 4 || !num(2)) return bad("import BLOCK OFFSET NAME:EXT");
            part->imports.push_back({w[1], n[2], w[3]});
            part->imports.back().line = lineNo;
        } else if (k == "pointer") {
            if (!needPart() || w.size() < 5 || !num(2) || !num(4) || (w.size() > 5 && !num(5)))
                return bad("pointer BLOCK OFFSET BLOCK OFFSET [ADDEND]");
            // The addend defaults to 0 when the fifth number is absent.
            part->pointers.push_back({w[1], n[2], w[3], n[4], w.size() > 5 ? n[5] : 0});
            part->pointers.back().line = lineNo;
        } else if (k == "stream") {
            if (!needPart() || w.size() < 2) return bad("stream NAME:EXT inside a part");
            part->streams.push_back({w[1], 0, {}});
            stream = &part->streams.back();
            stream->line = lineNo;
            uint32_t r = 0;
            // run must fit 16 bits. It defaults to 0.
            if (Option(w, 2, "run", v) && (!Number(v, r) || r > 0xFFFF)) return bad("bad run");
            stream->run = (uint16_t)r;
        } else if (k == "chunk") {
            if (!stream || w.size() < 3 || !num(1) || !num(2)) return bad("chunk WORD SIZE inside a stream");
            if (const char* e = sizeError(n[2])) return bad(e);
            ChunkDesc c;
            c.word = n[1];
            c.line = lineNo;
            if (!Fill(w, 3, n[2], c.data)) return bad("bad chunk data");
            stream->chunks.push_back(std::move(c));
        } else if (k == "run") {
            if (!needPart()) return bad("run inside a part");
            // A run statement marks its part structured even without the part's structured flag.
            part->structured = true;
            part->runs.emplace_back();
            run = &part->runs.back();
        } else if (k == "entry") {
            if (!run || w.size() != 3 || !num(2)) return bad("entry NAME:EXT LINK inside a run");
            run->entries.push_back({w[1], n[2]});
            run->entries.back().line = lineNo;
        } else if (k == "debugtext") {
            d.hasDebug = true;
            // Takes the raw line rather than the words, so inner blanks survive. It skips the
            // keyword and one following character. For example, "debugtext  a b" keeps " a b". A
            // later debugtext replaces an earlier one.
            const size_t at = line.find("debugtext") + 9;
            d.debug.text = line.substr(std::min(line.size(), at + 1));
        } else if (k == "debugline") {
            if (w.size() != 5 || !num(1) || !num(2) || !num(3) || !num(4)) return bad("debugline A B C D");
            d.hasDebug = true;
            d.debug.lines.push_back({n[1], n[2], n[3], n[4]});
        } else if (k == "debugindex") {
            if (!num(1)) return bad("debugindex N");
            d.hasDebug = true;
            d.debug.index.push_back(n[1]);
        } else if (k == "debugentry") {
            if (w.size() != 7) return bad("debugentry A B C D E F");
            // Each of the six values must parse as a number.
            for (size_t i = 1; i < 7; ++i)
                if (!num(i)) return bad("debugentry A B C D E F");
            d.hasDebug = true;
            d.debug.entries.push_back({n[1], n[2], n[3], n[4], n[5], n[6]});
        } else {
            return bad("unknown statement");
        }
    }
    return true;
}

}  // namespace ovw
