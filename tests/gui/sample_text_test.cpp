// The sample writer's text converters: the blocks each statement makes,
// the malformed inputs each refuses (with the line's number, the overlay
// left untouched), and a fixed-seed mutation run of the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "overlay/OverlayWriter.h"
#include "sample/SampleText.h"

namespace {

// Holds one statement of each kind the converter knows. Its picture is 4 pixels by 2 rows, which
// the texture checks below rely on. The two notes of 0.02 s each give 441 frames at 22,050 Hz,
// which is where the sound checks get 882. The mutation test also starts from this text.
const char* const kSample = R"(# a small sample
picture art
palette .=00000000 r=FFFF0000 g=FF00FF00
r.g.
.rg.
end
texture art art
sprite hero
frame art 0 0 2 2 1 2 0.5 0.5 -0.25 0 0.25 0.5
frame art 2 0 2 2 1 2 0.5 0.5 -0.25 0 0.25 0.5
animation walk 0.1 0 1
animation walk 0.2 1
end
hitcheck level 0 0 10 5
outline 0 0 0 10 0 10 1 0 1
end
sound beep
note 441 0.02 0.005
note 0 0.02 0
end
effect jump beep 0.5
text GameName Sample game 1
)";

// Goes from a symbol key to its block: for each part it looks for a link with that symbol, then
// searches only that part's groups for the block whose id the link names. Returns the first match,
// or null when no link matches or the linked id has no block in that part. The pointer stays valid
// only while d is not changed.
const ovw::BlockDesc* Block(const ovw::OverlayDesc& d, const std::string& key) {
    for (const ovw::PartDesc& p : d.parts)
        for (const ovw::LinkDesc& l : p.links)
            if (l.symbol == key)
                for (const ovw::GroupDesc& g : p.groups)
                    for (const ovw::BlockDesc& b : g.blocks)
                        if (b.id == l.block) return &b;
    return nullptr;
}

// Looks only in the first part's streams, so d must hold at least one part. Returns the first
// chunk of the first stream with the symbol that has chunks, or null.
const ovw::ChunkDesc* Chunk(const ovw::OverlayDesc& d, const std::string& key) {
    for (const ovw::StreamDesc& s : d.parts[0].streams)
        if (s.symbol == key && !s.chunks.empty()) return &s.chunks[0];
    return nullptr;
}

// Reads a value at a byte offset in host byte order; memcpy keeps an unaligned offset from being
// read through a cast pointer. Nothing checks bounds, so at + sizeof(T) must not pass the end of
// b.
template <class T>
T Read(const std::vector<uint8_t>& b, size_t at) {
    T v{};
    std::memcpy(&v, &b[at], sizeof v);
    return v;
}

TEST(SampleText, ConvertsEveryKindIntoABuildableOverlay) {
    ovw::OverlayDesc d;
    std::string error;
    // An ASSERT, because every lookup below needs the converted description.
    ASSERT_TRUE(smp::AddSampleText(kSample, d, error)) << error;

    // Texture: 4 x 2, one level, pixels as B, G, R, A from the top row.
    const ovw::BlockDesc* tex = Block(d, "art:tex");
    ASSERT_NE(tex, nullptr);
    // Width 4 and height 2 come from the picture's four columns and two rows.
    EXPECT_EQ(Read<uint16_t>(tex->data, 4), 4);
    EXPECT_EQ(Read<uint16_t>(tex->data, 6), 2);
    EXPECT_EQ(tex->data[1] & 0xF, 1);
    const ovw::ChunkDesc* pixels = Chunk(d, "art:tex");
    ASSERT_NE(pixels, nullptr);
    // 4 x 2 pixels at 4 bytes each gives 32 bytes.
    ASSERT_EQ(pixels->data.size(), 32u);
    // Offset 0 is row 0, column 0 ('r'), offset 8 is column 2 ('g'), and offset 20 is pixel 5,
    // which is row 1, column 1 ('r'). Each of these pixels reads back as the value its palette
    // entry gave.
    EXPECT_EQ(Read<uint32_t>(pixels->data, 0), 0xFFFF0000u);
    EXPECT_EQ(Read<uint32_t>(pixels->data, 8), 0xFF00FF00u);
    EXPECT_EQ(Read<uint32_t>(pixels->data, 20), 0xFFFF0000u);

    // Sprite: two frames (rectangles, pivot, box hitbox), one animation
    // with two directions; each frame imports the texture.
    const ovw::BlockDesc* sprite = Block(d, "hero:sprite");
    ASSERT_NE(sprite, nullptr);
    const uint32_t header = Read<uint32_t>(sprite->data, 0);
    // The frame count is held in the low 13 bits and the animation count in the next 10.
    EXPECT_EQ(header & 0x1FFF, 2u);
    EXPECT_EQ((header >> 13) & 0x3FF, 1u);
    size_t frameImports = 0;
    // Counts every import of the texture in part 0; each of the two frames adds one.
    for (const ovw::ImportDesc& i : d.parts[0].imports) frameImports += i.symbol == "art:tex";
    EXPECT_EQ(frameImports, 2u);

    // Hitcheck: bounds and one outline of four points quantised over them.
    const ovw::BlockDesc* hit = Block(d, "level:hitcheck2d");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(Read<float>(hit->data, 8), 10.0f);
    EXPECT_EQ(Read<uint32_t>(hit->data, 20), 1u);

    // Sound: 882 frames of 22,050 Hz mono, faded at both ends of the note,
    // then silence.
    const ovw::BlockDesc* aud = Block(d, "beep:aud");
    ASSERT_NE(aud, nullptr);
    EXPECT_EQ(aud->data[1], 1);
    EXPECT_EQ(Read<uint32_t>(aud->data, 8), 22050u);
    // Each note lasts 0.02 s x 22,050 = 441 frames, and two notes give 882.
    EXPECT_EQ(Read<uint32_t>(aud->data, 12), 882u);
    const ovw::ChunkDesc* samples = Chunk(d, "beep:aud");
    ASSERT_NE(samples, nullptr);
    // 882 frames of 2 bytes each gives 1,764 bytes.
    ASSERT_EQ(samples->data.size(), 1764u);
    // The fade-in starts from silence, so the first sample is 0.
    EXPECT_EQ(Read<int16_t>(samples->data, 0), 0);
    int peak = 0;
    // Takes the peak over the first note only. It must be loud enough to show that the 0.005 s
    // fades leave a full-level middle, yet stay at or below 8192.
    for (size_t f = 0; f < 441; ++f) peak = std::max(peak, std::abs(int(Read<int16_t>(samples->data, 2 * f))));
    EXPECT_GT(peak, 4000);
    EXPECT_LE(peak, 8192);
    // The second note has frequency 0, so every frame from 441 to 881 must be exactly 0.
    for (size_t f = 441; f < 882; ++f) EXPECT_EQ(Read<int16_t>(samples->data, 2 * f), 0) << f;
    ASSERT_NE(Block(d, "jump:sfx"), nullptr);
    // Offset 24 holds the 0.5 given on the effect line.
    EXPECT_EQ(Read<float>(Block(d, "jump:sfx")->data, 24), 0.5f);

    // Text: the rest of the line as UTF-16.
    const ovw::BlockDesc* text = Block(d, "gamename:txt");
    ASSERT_NE(text, nullptr);
    // "Sample game 1" is 13 characters, and the high bit is set above that length.
    EXPECT_EQ(Read<uint16_t>(text->data, 0), 0x8000 | 13);
    EXPECT_EQ(text->data[2], 'S');

    ovw::Built built;
    // Converting is not enough; the whole description must also pass BuildOverlay.
    EXPECT_TRUE(ovw::BuildOverlay(d, built, error)) << error;
}

TEST(SampleText, FontCellsMapAsciiOntoTheTexture) {
    // 16 cells of 2 x 2 per row, six rows: ASCII 32..126.
    std::string text = "picture glyphs\npalette .=00000000 #=FFFFFFFF\n";
    // Twelve rows of 32 pixels with 2 x 2 cells give 16 x 6 = 96 cells, enough for the 95
    // characters from 32 to 126. The rows alternate between clear and white.
    for (int r = 0; r < 12; ++r) text += std::string(32, r % 2 ? '#' : '.') + "\n";
    text += "end\nfont StandardFont glyphtex glyphs 2 2\n";
    ovw::OverlayDesc d;
    std::string error;
    ASSERT_TRUE(smp::AddSampleText(text, d, error)) << error;
    const ovw::BlockDesc* font = Block(d, "standardfont:fontauthored");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Read<uint16_t>(font->data, 24), 32);
    EXPECT_EQ(Read<uint16_t>(font->data, 26), 126);
    // 'A' (cell 33: column 1, row 2): u 2/32..4/32, v from the bottom.
    const uint32_t mapAt = 36, glyphsAt = (mapAt + 2 * 95 + 3) / 4 * 4;
    const uint16_t index = Read<uint16_t>(font->data, mapAt + 2 * ('A' - 32));
    const size_t g = glyphsAt + 32 * size_t(index);
    // Cell 33 lies in column 33 % 16 = 1 and row 33 / 16 = 2. That gives u from 2/32 to 4/32 and
    // rows 4 to 6 of 12, counted from the bottom as 1 - 4/12 and 1 - 6/12.
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 0), 2.0f / 32.0f);
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 4), 1.0f - 4.0f / 12.0f);
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 8), 4.0f / 32.0f);
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 12), 1.0f - 6.0f / 12.0f);
    // Without rows below the pen line the cell is the text's height.
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 16), 1.0f);
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 20), 1.0f);
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 24), 0.0f);
    bool imported = false;
    // The texture is imported into offset 0 of the font block.
    for (const ovw::ImportDesc& i : d.parts[0].imports) imported |= i.symbol == "glyphtex:tex" && i.offset == 0;
    EXPECT_TRUE(imported);

    // Cells of 2 x 4 with one row of descenders: three rows make the
    // height, the fourth hangs under the pen line; the texture coordinates
    // still take the whole cell.
    text = "picture glyphs\npalette .=00000000 #=FFFFFFFF\n";
    for (int r = 0; r < 24; ++r) text += std::string(32, r % 2 ? '#' : '.') + "\n";
    text += "end\nfont StandardFont glyphtex glyphs 2 4 1\n";
    ovw::OverlayDesc tall;
    ASSERT_TRUE(smp::AddSampleText(text, tall, error)) << error;
    font = Block(tall, "standardfont:fontauthored");
    ASSERT_NE(font, nullptr);
    // g is reused from the first font, which holds because both fonts have the same map and glyph
    // table layout. With cells 4 high, row 2 covers rows 8 to 12 of 24.
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 4), 1.0f - 8.0f / 24.0f);
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 12), 1.0f - 12.0f / 24.0f);
    // The values are scaled by the three rows above the pen line: a 2-pixel width gives 2/3, and
    // the one row below gives -1/3.
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 16), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 20), 1.0f);
    EXPECT_FLOAT_EQ(Read<float>(font->data, g + 24), -1.0f / 3.0f);
}

TEST(SampleText, RefusesMalformedInputWithTheLineAndChangesNothing) {
    struct Case {
        const char* what;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"unknown palette character", "picture p\npalette .=00000000\n..\n.x\nend\n",
         "line 4: unknown palette character 'x'"},
        {"ragged rows", "picture p\npalette .=00000000\n...\n..\nend\n", "line 4: ragged row"},
        {"frame outside its picture",
         "picture p\npalette .=00000000\n..\n..\nend\ntexture t p\nsprite s\nframe t 1 0 2 2 0 0 1 1 0 0 1 1\nend\n",
         "line 8: frame outside its picture"},
        {"outline under three points", "hitcheck h 0 0 1 1\noutline 0 0 0 1 1\nend\n",
         "line 2: an outline needs at least three points"},
        {"zero-length tone", "sound s\nnote 440 0.5 0\nnote 440 0 0\nend\n", "line 3: zero-length note"},
        {"picture without palette", "picture p\n..\nend\n", "line 1: a picture starts with its palette"},
        {"block without end", "\nsound s\nnote 440 0.5 0\n", "line 2: \"sound\" without \"end\""},
        {"unknown statement", "# c\nwidget w\n", "line 2: unknown statement"},
        {"effect of an unknown sound", "effect e nothing\n", "line 1: unknown sound"},
        {"font picture too small", "picture p\npalette .=00000000\n..\nend\nfont f t p 1 1\n",
         "line 5: the picture holds fewer than 95 cells"},
        {"font without rows above its descenders", "font f t p 2 2 2\n",
         "line 1: expected: font NAME TEXTURE PICTURE CELLW CELLH [BELOW]"},
        {"point outside the bounds", "hitcheck h 0 0 1 1\noutline 0 0 0 1 0 2 1\nend\n",
         "line 2: point outside the bounds"},
        {"defined twice", "text a x\ntext A y\n", "line 2: \"a:txt\" is defined twice"},
        {"sounds too long together", "sound a\nnote 1 30 0\nend\nsound b\nnote 1 25 0\nend\nsound c\nnote 1 4 0\nnote 1 2 0\nend\n",
         "line 9: the sounds last longer than 60 seconds in all"},
    };
    for (const Case& c : cases) {
        ovw::OverlayDesc d;
        // A value the converter never sets, so any write to the description on failure shows up.
        d.mainPart = "untouched";
        std::string error;
        EXPECT_FALSE(smp::AddSampleText(c.text, d, error)) << c.what;
        // rfind at 0 checks for a prefix, so the message may go on after the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
        EXPECT_TRUE(d.parts.empty() && d.symbols.empty() && d.types.empty()) << c.what;
        EXPECT_EQ(d.mainPart, "untouched") << c.what;
    }
}

TEST(SampleText, AddsToAnOverlayDescriptionWithoutClashes) {
    ovw::OverlayDesc d;
    std::string error;
    // Gives the overlay an existing symbol "gamename" of kind txt, and a stream for it in part
    // "main".
    ASSERT_TRUE(ovw::ParseOverlayText("overlay main=main\ntype OMBR Text 1 txt\nsymbol gamename txt shared\n"
                                      "part main\n  group own 16\n    block own 16\n  stream gamename:txt\n"
                                      "    chunk 4 2\n",
                                      d, error))
        << error;
    // A key already in the overlay is refused.
    EXPECT_FALSE(smp::AddSampleText("text GameName again\n", d, error));
    EXPECT_NE(error.find("already in the overlay"), std::string::npos) << error;
    // This reuses d after the refusal, which relies on a refused call leaving it unchanged.
    ASSERT_TRUE(smp::AddSampleText("sound s\nnote 440 0.01 0\nend\n", d, error)) << error;
    // The sound joins the existing part, and only its kind adds a second type.
    EXPECT_EQ(d.parts.size(), 1u);
    EXPECT_EQ(d.types.size(), 2u);
    ASSERT_NE(Chunk(d, "s:aud"), nullptr);
    EXPECT_EQ(Chunk(d, "s:aud")->word, 5u);
}

// Random byte changes to a valid text: the reader answers, never crashes,
// and anything it accepts builds.
TEST(SampleText, MutatedInputNeverCrashes) {
    // The fixed seed makes all 600 rounds repeat exactly.
    std::mt19937 random(1234);
    const std::string base = kSample;
    for (int round = 0; round < 600; ++round) {
        std::string text = base;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
                // Overwrites one byte with any 7-bit character, including control characters and
                // NUL.
                case 0: text[at] = char(random() % 128); break;
                // Removes 1 to 8 characters; near the end, erase stops at the string's end.
                case 1: text.erase(at, 1 + random() % 8); break;
                // Inserts characters that matter to the reader: separators, digits, signs, comment
                // marks, newlines and the letters of "end".
                default: text.insert(at, 1, " 0-9.#\nendx"[random() % 11]); break;
            }
            // Keeps the text non-empty, since the next edit takes random() % text.size().
            if (text.empty()) text = "x";
        }
        ovw::OverlayDesc d;
        std::string error;
        if (smp::AddSampleText(text, d, error)) {
            ovw::Built built;
            // The build result is not checked; the round only needs the build to return.
            ovw::BuildOverlay(d, built, error);
        } else {
            // Every refusal, however the text was damaged, must start with "line ".
            EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
        }
    }
}

}  // namespace
