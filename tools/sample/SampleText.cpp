// The sample text format. One statement per line, words separated by
// blanks; a line whose first word starts with '#' is a comment (rows may
// hold '#' as a palette character); names are stored lower-cased, as the
// resource system looks them up.
//
//   picture NAME                 a picture: its palette, then its rows
//     palette C=AARRGGBB ...     one character per colour
//     ROW                        one palette character per pixel
//   end
//   texture NAME PICTURE         a Texture (one level, 32-bit ARGB)
//   font NAME TEXTURE PICTURE CELLW CELLH [BELOW]
//                                a FontAuthored block over the Texture
//                                TEXTURE made of the picture, whose cells
//                                (reading order) draw ASCII 32..126; the
//                                last BELOW rows of a cell (descenders)
//                                hang under the pen line, the rows above
//                                them make the text's height
//   sprite NAME
//     frame TEXTURE X Y W H PIVOTX PIVOTY WIDTH HEIGHT HX0 HY0 HX1 HY1
//                                a rectangle of a texture of this text, its
//                                world size and its hitbox (world units from
//                                the pivot)
//     animation NAME SECONDS FRAME...
//                                one direction of the animation NAME (a
//                                second line of the same name adds one)
//   end
//   hitcheck NAME MINX MINY MAXX MAXY
//     outline SURFACE X Y X Y X Y ...   world points inside the bounds
//   end
//   sound NAME [loop]            22,050 Hz, 16-bit mono
//     note FREQUENCY SECONDS FADE [LEVEL]   frequency 0: silence
//   end
//   effect NAME SOUND [VOLUME]   a SoundEffectDesc playing a sound above
//   text NAME WORDS...           a Text entry (the rest of the line)
#include "sample/SampleText.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "overlay/Hitcheck2DWriter.h"
#include "sample/FontWriter.h"
#include "sample/SoundWriter.h"
#include "sample/SpriteWriter.h"
#include "sample/TextWriter.h"
#include "sample/TextureWriter.h"

namespace smp {

namespace {

// Sample rate of every generated sound, in frames a second. SoundStatement also caps a note's
// frequency at half of it, which is 11025 Hz in integer division.
constexpr uint32_t kRate = 22050;
// Largest picture width or height in pixels. A picture is refused at the row that would make its
// height 4097.
constexpr uint32_t kMaxSide = 4096;
// Cap on one sound's summed note lengths. The running total is checked after each note is added,
// so the note that crosses the cap is rejected before any of its samples are made.
constexpr double kMaxSoundSeconds = 60.0;
// The sounds of one text together (the writer makes every sample in memory).
constexpr double kMaxTotalSoundSeconds = 60.0;

// A decoded picture: pixels run row after row, top row first, width × height entries, each the
// palette value as read.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB
};

// One kept source line split on blanks; number is 1-based and is the number error messages name.
struct Line {
    int number = 0;
    std::vector<std::string> words;
    // For "text hello  big   world" rest is "big   world", with its inner spacing kept as written.
    std::string rest;  // the text after the first two words
};

// Characters go through unsigned char so that bytes above 127 never reach tolower as negative
// values.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// The whole word must parse: "1.5x" fails at *end. NaN, infinity or a magnitude above 1e9 also
// give false, and v is then left unchanged.
bool Float(const std::string& s, float& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    const double d = strtod(s.c_str(), &end);
    if (*end || !std::isfinite(d) || std::fabs(d) > 1e9) return false;
    v = float(d);
    return true;
}

// Base-10 whole word limited to ±1,000,000, so sums such as X + W in a frame line stay well inside
// int32.
bool Int(const std::string& s, int32_t& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long long n = strtoll(s.c_str(), &end, 10);
    if (*end || n < -1000000 || n > 1000000) return false;
    v = int32_t(n);
    return true;
}

// Turns one sample text into description records. Run splits the text into Lines and dispatches
// each statement. Block statements move m_at onto their "end" through Body, so Run's loop resumes
// after them. Blocks collect in m_plain and m_symbols and fixups in m_part, and AddSampleText
// merges them afterwards.
class Converter {
public:
    explicit Converter(ovw::OverlayDesc& out) : m_out(out) {}

    // Stops at the first failing statement, with the error reading "line N: reason" from what Bad
    // recorded. Records added before the failure stay in m_out, which is why AddSampleText hands
    // the converter a copy.
    bool Run(const std::string& text, std::string& error) {
        if (!Split(text)) return Fail(error);
        for (m_at = 0; m_at < m_lines.size(); ++m_at)
            if (!Statement()) return Fail(error);
        return true;
    }

private:
    // Builds the message from the last Bad call only.
    bool Fail(std::string& error) {
        error = "line " + std::to_string(m_failLine) + ": " + m_reason;
        return false;
    }
    // Always returns false so that callers can write return Bad(...).
    bool Bad(const Line& l, const std::string& reason) {
        m_failLine = l.number;
        m_reason = reason;
        return false;
    }

    // Never fails. Empty lines are dropped, and so are lines whose first word starts with '#',
    // except inside a picture, so that a row such as "#..#" stays a row. Pictures are tracked by
    // first word alone: "picture" opens one and "end" closes it.
    bool Split(const std::string& text) {
        std::istringstream in(text);
        std::string raw;
        int number = 0;
        bool inPicture = false;
        while (std::getline(in, raw)) {
            ++number;
            // Strips a trailing CR so that CRLF text gives the same words and rest.
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            Line l;
            l.number = number;
            std::istringstream words(raw);
            std::string w;
            while (words >> w) l.words.push_back(w);
            // words[0][0] always exists, since >> only yields nonempty words.
            if (l.words.empty() || (l.words[0][0] == '#' && !inPicture)) continue;
            if (l.words[0] == "picture") inPicture = true;
            if (l.words[0] == "end") inPicture = false;
            if (l.words.size() > 2) {
                // The raw text after the second word, for texts.
                size_t p = raw.find(l.words[0]);
                // The second word is searched after the first so it is found in place. For "text t
                // hi there", "text" is at 0 and "t" is found at 5, so p becomes 6; the blank is
                // skipped and rest is "hi there".
                p = raw.find(l.words[1], p + l.words[0].size()) + l.words[1].size();
                while (p < raw.size() && (raw[p] == ' ' || raw[p] == '\t')) ++p;
                l.rest = raw.substr(p);
            }
            m_lines.push_back(std::move(l));
        }
        return true;
    }

    // Block statements (picture, sprite, hitcheck, sound) read m_lines[m_at] themselves because
    // they move m_at; the one-line statements just get the line.
    bool Statement() {
        const Line& l = m_lines[m_at];
        const std::string& s = l.words[0];
        if (s == "picture") return PictureStatement();
        if (s == "texture") return TextureStatement(l);
        if (s == "font") return FontStatement(l);
        if (s == "sprite") return SpriteStatement();
        if (s == "hitcheck") return HitcheckStatement();
        if (s == "sound") return SoundStatement();
        if (s == "effect") return EffectStatement(l);
        if (s == "text") return TextStatement(l);
        return Bad(l, "unknown statement \"" + s + "\"");
    }

    // The lines of a block up to its "end"; false when it has none.
    bool Body(std::vector<const Line*>& body) {
        const Line& head = m_lines[m_at];
        for (++m_at; m_at < m_lines.size(); ++m_at) {
            // Only a lone "end" closes a block. An "end" with more words goes into the body and is
            // then refused by that block's own checks.
            if (m_lines[m_at].words[0] == "end" && m_lines[m_at].words.size() == 1) return true;
            body.push_back(&m_lines[m_at]);
        }
        return Bad(head, "\"" + head.words[0] + "\" without \"end\"");
    }

    // Keys are "name:ext", so a texture "a:tex" and a font "a:fontauthored" may share a name. Here
    // keys are checked only against this text; AddSampleText checks them against the overlay.
    bool NewSymbol(const Line& l, const std::string& key) {
        if (m_keys.count(key)) return Bad(l, "\"" + key + "\" is defined twice");
        m_keys.insert(key);
        return true;
    }

    bool PictureStatement() {
        const Line& head = m_lines[m_at];
        if (head.words.size() != 2) return Bad(head, "expected: picture NAME");
        const std::string name = Lower(head.words[1]);
        std::vector<const Line*> body;
        if (!Body(body)) return false;
        if (m_pictures.count(name)) return Bad(head, "picture \"" + name + "\" is defined twice");
        if (body.empty() || body[0]->words[0] != "palette") return Bad(head, "a picture starts with its palette");
        std::map<char, uint32_t> palette;
        for (size_t i = 1; i < body[0]->words.size(); ++i) {
            const std::string& w = body[0]->words[i];
            // Each entry is exactly 10 characters: the key character, '=' and eight hex digits, so
            // "x=FF000000" maps 'x' to 0xFF000000.
            if (w.size() != 10 || w[1] != '=') return Bad(*body[0], "palette entries are C=AARRGGBB");
            char* end = nullptr;
            const unsigned long v = strtoul(w.c_str() + 2, &end, 16);
            // strtoul would accept a leading sign or blank, so the first digit is checked
            // explicitly. A later entry for the same character replaces the earlier one.
            if (*end || !std::isxdigit((unsigned char)w[2])) return Bad(*body[0], "palette entries are C=AARRGGBB");
            palette[w[0]] = uint32_t(v);
        }
        Picture p;
        for (size_t r = 1; r < body.size(); ++r) {
            const Line& row = *body[r];
            if (row.words.size() != 1) return Bad(row, "a row is one word of palette characters");
            const std::string& w = row.words[0];
            // The first row fixes the width, and each later row must match it.
            if (p.width == 0) p.width = uint32_t(w.size());
            if (w.size() != p.width) return Bad(row, "ragged row: " + std::to_string(w.size()) + " pixels, expected " +
                                                         std::to_string(p.width));
            // p.height + 1 counts the row being added.
            if (p.width > kMaxSide || p.height + 1 > kMaxSide) return Bad(row, "picture larger than 4096 pixels");
            for (char c : w) {
                auto it = palette.find(c);
                if (it == palette.end()) return Bad(row, std::string("unknown palette character '") + c + "'");
                p.pixels.push_back(it->second);
            }
            ++p.height;
        }
        // Reached when the body holds only the palette line.
        if (p.height == 0) return Bad(head, "picture without rows");
        m_pictures[name] = std::move(p);
        return true;
    }

    // On a miss the reason is recorded through Bad and null is returned, so callers only need to
    // return false.
    const Picture* FindPicture(const Line& l, const std::string& name) {
        auto it = m_pictures.find(Lower(name));
        if (it == m_pictures.end()) {
            Bad(l, "unknown picture \"" + name + "\"");
            return nullptr;
        }
        return &it->second;
    }

    // Registers NAME:tex as a header block in the plain group linked to the symbol, with the
    // pixels as one stream chunk under the next chunk word. m_textures keeps a pointer into
    // m_pictures; std::map nodes do not move when others are inserted, so the pointer holds for
    // the converter's life.
    bool AddTexture(const Line& l, const std::string& name, const Picture& p) {
        const std::string key = name + ":tex";
        if (!NewSymbol(l, key)) return false;
        m_textures[name] = &p;
        // Type records each extension once, so a second texture adds no type.
        Type("OMBR", "Texture", "tex", 2);
        m_out.symbols.push_back({name, "tex"});
        const std::string id = BlockId();
        m_plain.blocks.push_back({id, TextureHeaderBytes(uint16_t(p.width), uint16_t(p.height)), "", 0});
        m_part.links.push_back({key, id, 0});
        // Run 0 means the stream belongs to no run.
        m_part.streams.push_back({key, 0, {{m_chunk++, TexturePixelBytes(p.pixels)}}});
        return true;
    }

    bool TextureStatement(const Line& l) {
        if (l.words.size() != 3) return Bad(l, "expected: texture NAME PICTURE");
        const Picture* p = FindPicture(l, l.words[2]);
        return p && AddTexture(l, Lower(l.words[1]), *p);
    }

    // Also creates the texture TEXTURE from the picture, so TEXTURE must not already be a symbol
    // of this text.
    bool FontStatement(const Line& l) {
        int32_t cw = 0, ch = 0, below = 0;
        if ((l.words.size() != 6 && l.words.size() != 7) || !Int(l.words[4], cw) || !Int(l.words[5], ch) ||
            (l.words.size() == 7 && !Int(l.words[6], below)) || cw <= 0 || ch <= 0 || below < 0 || below >= ch)
            return Bad(l, "expected: font NAME TEXTURE PICTURE CELLW CELLH [BELOW]");
        const Picture* p = FindPicture(l, l.words[3]);
        if (!p) return false;
        // Only whole cells count: a 128×48 picture with 8×8 cells gives 16 columns × 6 rows = 96
        // cells, which is enough for the 95 codes.
        const uint32_t columns = p->width / uint32_t(cw), rows = p->height / uint32_t(ch);
        if (columns * rows < 95) return Bad(l, "the picture holds fewer than 95 cells");
        const std::string texture = Lower(l.words[2]);
        if (!AddTexture(l, texture, *p)) return false;
        const std::string name = Lower(l.words[1]);
        if (!NewSymbol(l, name + ":fontauthored")) return false;
        FontDef f;
        f.first = 32;
        f.last = 126;
        // The fallback is the glyph index of '?', since glyph i holds code 32 + i.
        f.fallback = uint16_t('?' - 32);
        for (uint16_t c = 32; c <= 126; ++c) {
            // Cells are taken in reading order. With 16 columns, 'A' (65) is cell 33, at column 1
            // and row 2, so x = cw and y = 2·ch.
            const uint32_t cell = c - 32u, x = cell % columns * uint32_t(cw), y = cell / columns * uint32_t(ch);
            GlyphDef g;
            g.code = c;
            // Metrics are in units of the text height, the cell rows above the descenders. With ch
            // 10 and below 2 the height is 8, so a cw of 8 gives advance 1 and bottom −0.25.
            const float height = float(ch - below);
            g.advance = float(cw) / height;
            g.top = 1.0f;
            g.bottom = -float(below) / height;
            // Texture coordinates of the cell's edges, with the vertical one measured from the
            // picture's bottom, so the top row is at 1.
            g.g[0] = float(x) / float(p->width);
            g.g[1] = 1.0f - float(y) / float(p->height);
            g.g[2] = float(x + uint32_t(cw)) / float(p->width);
            g.g[3] = 1.0f - float(y + uint32_t(ch)) / float(p->height);
            f.glyphs.push_back(g);
        }
        Type("BV2M", "FontAuthored", "fontauthored", 2);
        // The font block imports its texture into slot 0.
        AddSymbolBlock(name, "fontauthored", FontAuthoredBlock(f, texture + ":tex"));
        return true;
    }

    // Frames are numbered in the order of their frame lines. An animation line names frames by
    // that number, so it can only use frames listed above it.
    bool SpriteStatement() {
        const Line& head = m_lines[m_at];
        if (head.words.size() != 2) return Bad(head, "expected: sprite NAME");
        const std::string name = Lower(head.words[1]);
        std::vector<const Line*> body;
        if (!Body(body)) return false;
        SpriteDesc s;
        for (const Line* l : body) {
            if (l->words[0] == "frame") {
                if (l->words.size() != 14) return Bad(*l, "expected: frame TEXTURE X Y W H PIVOTX PIVOTY WIDTH HEIGHT HX0 HY0 HX1 HY1");
                auto t = m_textures.find(Lower(l->words[1]));
                if (t == m_textures.end()) return Bad(*l, "unknown texture \"" + l->words[1] + "\"");
                // v holds X, Y, W, H, PIVOTX and PIVOTY; w holds WIDTH, HEIGHT and the hitbox HX0
                // HY0 HX1 HY1.
                int32_t v[6];
                float w[6];
                for (int k = 0; k < 6; ++k)
                    if (!Int(l->words[2 + k], v[k])) return Bad(*l, "frame rectangle and pivot are whole numbers");
                for (int k = 0; k < 6; ++k)
                    if (!Float(l->words[8 + k], w[k])) return Bad(*l, "frame sizes and hitbox are numbers");
                const Picture& p = *t->second;
                // With a 64-pixel-wide picture, X 60 and W 8 end at 68 > 64, so the frame is
                // refused.
                if (v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0 || uint32_t(v[0] + v[2]) > p.width ||
                    uint32_t(v[1] + v[3]) > p.height)
                    return Bad(*l, "frame outside its picture");
                if (!(w[2] < w[4]) || !(w[3] < w[5])) return Bad(*l, "empty hitbox");
                FrameDesc f;
                f.texture = Lower(l->words[1]) + ":tex";
                f.x0 = uint16_t(v[0]);
                f.x1 = uint16_t(v[0] + v[2]);
                f.y0 = uint16_t(v[1]);
                f.y1 = uint16_t(v[1] + v[3]);
                f.pivotX = int16_t(v[4]);
                f.pivotY = int16_t(v[5]);
                f.width = w[0];
                f.height = w[1];
                f.shapes.push_back({float(1), w[2], w[3], w[4], w[5]});
                s.frames.push_back(f);
            } else if (l->words[0] == "animation") {
                float seconds = 0.0f;
                if (l->words.size() < 4 || !Float(l->words[2], seconds) || !(seconds > 0.0f))
                    return Bad(*l, "expected: animation NAME SECONDS FRAME...");
                DirectionDesc d;
                for (size_t k = 3; k < l->words.size(); ++k) {
                    int32_t frame = 0;
                    if (!Int(l->words[k], frame) || frame < 0 || size_t(frame) >= s.frames.size())
                        return Bad(*l, "unknown frame \"" + l->words[k] + "\"");
                    // Every step of one direction lasts the same SECONDS: "animation walk 0.1 0 1
                    // 2" gives three steps and a duration of 0.3, which also becomes loopEnd.
                    d.steps.push_back({frame, seconds});
                    d.duration += seconds;
                }
                d.loopEnd = d.duration;
                const std::string anim = Lower(l->words[1]);
                AnimationDesc* a = nullptr;
                // Lines with the same name add directions to one animation, in line order.
                for (AnimationDesc& x : s.animations)
                    if (x.name == anim) a = &x;
                if (!a) {
                    s.animations.push_back({anim, {}, -1});
                    a = &s.animations.back();
                }
                a->directions.push_back(d);
            } else {
                return Bad(*l, "unknown sprite statement \"" + l->words[0] + "\"");
            }
        }
        if (s.frames.empty()) return Bad(head, "sprite without frames");
        if (s.frames.size() > 8191 || s.animations.size() > 1023) return Bad(head, "too many frames or animations");
        // The symbol is claimed only after the whole body has passed its checks.
        if (!NewSymbol(head, name + ":sprite")) return false;
        Type("BV2M", "Sprite", "sprite", 102);
        AddSymbolBlock(name, "sprite", SpriteBlock(s));
        return true;
    }

    // The bounds come from the head line, and each outline point is stored as a 16-bit fraction of
    // them.
    bool HitcheckStatement() {
        const Line& head = m_lines[m_at];
        float b[4];
        if (head.words.size() != 6) return Bad(head, "expected: hitcheck NAME MINX MINY MAXX MAXY");
        for (int k = 0; k < 4; ++k)
            if (!Float(head.words[2 + k], b[k])) return Bad(head, "bounds are numbers");
        if (!(b[0] < b[2]) || !(b[1] < b[3])) return Bad(head, "empty bounds");
        const std::string name = Lower(head.words[1]);
        std::vector<const Line*> body;
        if (!Body(body)) return false;
        std::vector<ovw::Hitcheck2DOutline> outlines;
        uint32_t total = 0;
        for (const Line* l : body) {
            int32_t surface = 0;
            if (l->words[0] != "outline" || l->words.size() < 2 || !Int(l->words[1], surface) || surface < 0)
                return Bad(*l, "expected: outline SURFACE X Y ...");
            if ((l->words.size() - 2) % 2) return Bad(*l, "an outline's points are X Y pairs");
            if ((l->words.size() - 2) / 2 < 3) return Bad(*l, "an outline needs at least three points");
            ovw::Hitcheck2DOutline o;
            o.surface = uint32_t(surface);
            for (size_t k = 2; k < l->words.size(); k += 2) {
                float x = 0.0f, y = 0.0f;
                if (!Float(l->words[k], x) || !Float(l->words[k + 1], y)) return Bad(*l, "points are numbers");
                if (x < b[0] || x > b[2] || y < b[1] || y > b[3]) return Bad(*l, "point outside the bounds");
                // With bounds 0..10, x = 2.5 gives lround(0.25 × 65535) = lround(16383.75) =
                // 16384.
                o.points.push_back({uint16_t(std::lround((x - b[0]) / (b[2] - b[0]) * 65535.0)),
                                    uint16_t(std::lround((y - b[1]) / (b[3] - b[1]) * 65535.0))});
            }
            total += uint32_t(o.points.size());
            // The total runs across all outlines of this hitcheck, not per outline.
            if (total > 32767) return Bad(*l, "more than 32767 points");
            outlines.push_back(std::move(o));
        }
        if (outlines.empty()) return Bad(head, "hitcheck without outlines");
        if (!NewSymbol(head, name + ":hitcheck2d")) return false;
        Type("BV2M", "Hitcheck2D", "hitcheck2d", 2);
        const ovw::Hitcheck2DBytes h = ovw::Hitcheck2DBlock(b[0], b[1], b[2], b[3], outlines);
        BlockBytes block;
        block.data = h.data;
        block.refs = h.refs;
        AddSymbolBlock(name, "hitcheck2d", block);
        return true;
    }

    // All notes are concatenated into one mono 16-bit sample array, which becomes one stream
    // chunk.
    bool SoundStatement() {
        const Line& head = m_lines[m_at];
        if (head.words.size() < 2 || head.words.size() > 3 || (head.words.size() == 3 && head.words[2] != "loop"))
            return Bad(head, "expected: sound NAME [loop]");
        const std::string name = Lower(head.words[1]);
        std::vector<const Line*> body;
        if (!Body(body)) return false;
        Tone t;
        t.name = name;
        t.rate = kRate;
        t.channels = 1;
        t.loop = head.words.size() == 3;
        double seconds = 0.0;
        std::vector<int16_t> samples;
        for (const Line* l : body) {
            float freq = 0.0f, length = 0.0f, fade = 0.0f, level = 8192.0f;
            if (l->words[0] != "note" || l->words.size() < 4 || l->words.size() > 5 || !Float(l->words[1], freq) ||
                !Float(l->words[2], length) || !Float(l->words[3], fade) ||
                (l->words.size() == 5 && !Float(l->words[4], level)))
                return Bad(*l, "expected: note FREQUENCY SECONDS FADE [LEVEL]");
            // A length of 0.5 s gives 11025 frames; a length under half a frame rounds to 0 and is
            // refused.
            const uint32_t frames = uint32_t(std::lround(double(length) * kRate));
            if (!(length > 0.0f) || frames == 0) return Bad(*l, "zero-length note");
            if (freq < 0.0f || freq > kRate / 2 || fade < 0.0f || level < 0.0f || level > 32767.0f)
                return Bad(*l, "frequency, fade or level out of range");
            seconds += length;
            if (seconds > kMaxSoundSeconds) return Bad(*l, "sound longer than 60 seconds");
            // m_soundSeconds counts only sounds already accepted; this sound joins that total once
            // all its notes pass.
            if (m_soundSeconds + seconds > kMaxTotalSoundSeconds)
                return Bad(*l, "the sounds last longer than 60 seconds in all");
            const double fadeFrames = double(fade) * kRate;
            for (uint32_t f = 0; f < frames; ++f) {
                double gain = 1.0;
                // Linear fade at both ends over fadeFrames frames: the gain is 0 at the first and
                // last frame. If FADE exceeds half the note, the gain never reaches 1.
                if (fadeFrames > 0.0) gain = std::min({1.0, double(f) / fadeFrames, double(frames - 1 - f) / fadeFrames});
                // The phase starts at 0 again for each note.
                const double phase = 2.0 * 3.14159265358979323846 * freq * double(f) / kRate;
                // Since level ≤ 32767 and |sin × gain| ≤ 1, the result fits int16.
                samples.push_back(int16_t(std::lround(std::sin(phase) * level * gain)));
            }
        }
        // Only a body without notes leaves samples empty.
        if (samples.empty()) return Bad(head, "zero-length sound");
        m_soundSeconds += seconds;
        t.frames = uint32_t(samples.size());
        if (!NewSymbol(head, name + ":aud")) return false;
        Type("BV2M", "BVAudio", "aud", 2);
        m_out.symbols.push_back({name, "aud"});
        const std::string id = BlockId();
        m_plain.blocks.push_back({id, ToneRecord(t), "", 0});
        m_part.links.push_back({name + ":aud", id, 0});
        m_part.streams.push_back({name + ":aud", 0, {{m_chunk++, SampleBytes(samples)}}});
        // The sound's block id is kept so that an effect can point at its tone record.
        m_sounds[name] = id;
        return true;
    }

    // The single variant uses VOLUME for both of its volume fields.
    bool EffectStatement(const Line& l) {
        float volume = 1.0f;
        if (l.words.size() < 3 || l.words.size() > 4 || (l.words.size() == 4 && !Float(l.words[3], volume)) ||
            volume < 0.0f || volume > 1.0f)
            return Bad(l, "expected: effect NAME SOUND [VOLUME 0..1]");
        auto s = m_sounds.find(Lower(l.words[2]));
        if (s == m_sounds.end()) return Bad(l, "unknown sound \"" + l.words[2] + "\"");
        const std::string name = Lower(l.words[1]);
        if (!NewSymbol(l, name + ":sfx")) return false;
        Type("BV2M", "SoundEffectDesc", "sfx", 1);
        Effect e;
        e.name = name;
        e.variants.push_back({s->first, volume, volume, 1.0f, 1.0f});
        m_out.symbols.push_back({name, "sfx"});
        const std::string id = BlockId();
        m_plain.blocks.push_back({id, EffectBlock(e), "", 0});
        m_part.links.push_back({name + ":sfx", id, 0});
        // Two pointer fixups in the effect block: the word at 16 gets the address of the block's
        // own offset 20, and the word at 20 gets the address of the sound's record block.
        m_part.pointers.push_back({id, 16, id, 20, 0});
        m_part.pointers.push_back({id, 20, s->second, 0, 0});
        return true;
    }

    // The units come from rest, so the blanks between words stay as written.
    bool TextStatement(const Line& l) {
        if (l.words.size() < 3) return Bad(l, "expected: text NAME WORDS...");
        std::u16string units;
        for (unsigned char c : l.rest) {
            if (c < 32 || c > 126) return Bad(l, "texts are printable ASCII");
            units.push_back(char16_t(c));
        }
        const std::string name = Lower(l.words[1]);
        if (!NewSymbol(l, name + ":txt")) return false;
        Type("OMBR", "Text", "txt", 1);
        BlockBytes b;
        b.data = TextEntryBytes(units, true);
        AddSymbolBlock(name, "txt", b);
        return true;
    }

    // The block goes to the symbol group tagged with its key. Its refs become pointer fixups
    // within the same block, and its imports become import records at their slots.
    void AddSymbolBlock(const std::string& name, const std::string& ext, const BlockBytes& b) {
        const std::string key = name + ":" + ext;
        const std::string id = BlockId();
        m_out.symbols.push_back({name, ext, true});
        m_symbols.blocks.push_back({id, b.data, key, 0});
        m_part.links.push_back({key, id, 0});
        for (const auto& r : b.refs) m_part.pointers.push_back({id, r.first, id, r.second, 0});
        for (const auto& [slot, target] : b.imports) m_part.imports.push_back({id, slot, target});
    }

    // The first registration of an extension wins; a later namespace or version for the same
    // extension is ignored.
    void Type(const char* ns, const char* name, const char* ext, uint16_t version) {
        for (const ovw::TypeDesc& t : m_out.types)
            if (t.ext == ext) return;
        m_out.types.push_back({ns, name, ext, version});
    }

    // Ids run sample0, sample1, and so on, unique within this text; AddSampleText checks them
    // against the overlay's ids.
    std::string BlockId() { return "sample" + std::to_string(m_blocks++); }

public:
    // Public so that AddSampleText can read the collected groups and fixups after Run.
    ovw::OverlayDesc& m_out;
    ovw::PartDesc m_part;  // what this text adds to the main part
    ovw::GroupDesc m_plain{false, 16, {}};
    ovw::GroupDesc m_symbols{true, 16, {}};
    // Next stream chunk word, incremented for each chunk made.
    uint32_t m_chunk = 0;

private:
    std::vector<Line> m_lines;
    double m_soundSeconds = 0.0;  // of the sounds made so far
    size_t m_at = 0;
    int m_failLine = 0;
    std::string m_reason;
    uint32_t m_blocks = 0;
    std::map<std::string, Picture> m_pictures;
    std::map<std::string, const Picture*> m_textures;
    std::map<std::string, std::string> m_sounds;  // name -> block id
    std::set<std::string> m_keys;
};

}  // namespace

// Works on a copy, so out is left unchanged whenever false is returned.
bool AddSampleText(const std::string& text, ovw::OverlayDesc& out, std::string& error) {
    ovw::OverlayDesc copy = out;
    // Keys and chunk words already in the overlay stay unique.
    uint32_t firstChunk = 0;
    // New chunk words start one past the largest existing word in any part: existing words 0 and 5
    // give 6, and the gap is not reused.
    for (const ovw::PartDesc& p : copy.parts)
        for (const ovw::StreamDesc& s : p.streams)
            for (const ovw::ChunkDesc& c : s.chunks) firstChunk = std::max(firstChunk, c.word + 1);
    Converter c(copy);
    c.m_chunk = firstChunk;
    if (!c.Run(text, error)) return false;
    // Finds any repeated key in the whole list, whether it comes from the overlay, the text or
    // both.
    for (const ovw::SymbolDesc& s : copy.symbols) {
        size_t n = 0;
        for (const ovw::SymbolDesc& t : copy.symbols) n += t.name == s.name && t.ext == s.ext;
        if (n > 1) {
            error = "\"" + s.name + ":" + s.ext + "\" is already in the overlay";
            return false;
        }
    }
    // The text goes into the part named by mainPart, else the first part. If there is no part at
    // all, a "main" part is made.
    ovw::PartDesc* main = nullptr;
    for (ovw::PartDesc& p : copy.parts)
        if (p.name == copy.mainPart) main = &p;
    if (!main && !copy.parts.empty()) main = &copy.parts.front();
    if (!main) {
        copy.parts.push_back({});
        main = &copy.parts.back();
        main->name = "main";
        copy.mainPart = "main";
        // The loader wants a plain group first.
        main->groups.push_back({false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}});
    }
    // Block ids of this text are made unique against the overlay's.
    std::set<std::string> ids;
    // Collects the ids of every block in every part.
    for (const ovw::PartDesc& p : copy.parts)
        for (const ovw::GroupDesc& g : p.groups)
            for (const ovw::BlockDesc& b : g.blocks) ids.insert(b.id);
    for (const ovw::GroupDesc* g : {&c.m_plain, &c.m_symbols})
        for (const ovw::BlockDesc& b : g->blocks)
            if (ids.count(b.id)) {
                error = "block \"" + b.id + "\" is already in the overlay";
                return false;
            }
    // The new groups follow the part's existing ones, plain group before symbol group, and empty
    // groups are skipped.
    if (!c.m_plain.blocks.empty()) main->groups.push_back(c.m_plain);
    if (!c.m_symbols.blocks.empty()) main->groups.push_back(c.m_symbols);
    // Fixups are appended to the main part; its other records stay as they were.
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(main->links, c.m_part.links);
    append(main->pointers, c.m_part.pointers);
    append(main->imports, c.m_part.imports);
    append(main->streams, c.m_part.streams);
    // out is replaced only after every check has passed.
    out = std::move(copy);
    return true;
}

}  // namespace smp
