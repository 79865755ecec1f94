// The text description of the animation writer command, one directive a
// line, "#" to the end of a line a comment:
//   set NAME                      the set's symbol (default "anims")
//   bones NAME [NAME...]          the skeleton's bones, in the order of the
//                                 model's bone lines (more lines add more);
//                                 before the first clip
//   clip NAME FRAMES SECONDS      starts a clip of FRAMES frames spread evenly
//                                 over SECONDS, the first at 0 and the last at
//                                 the end (a looping clip repeats its first
//                                 frame last); what follows belongs to it
//   rotate BONE AX AY AZ FRAME DEGREES [FRAME DEGREES...]
//                                 the bone's rotation about the axis
//                                 (AX, AY, AZ) from its rest, keyed at frames
//   move BONE FRAME X Y Z [FRAME X Y Z...]
//                                 the bone's place from its parent (where the
//                                 model's bone line puts it at rest), keyed
// Frames count from 0; a bone's keys come in increasing frame order. Between
// two keys the angle or place moves evenly, before the first key and after
// the last it holds. A bone has at most one rotate and one move line a clip;
// a bone without one keeps its rest rotation or place. Each clip is a
// resource of its own name, played by that name on a model whose skeleton
// has bones of the same names.
// Example, a walk cycle of two legs:
//   bones hip thighL thighR
//   clip walk 31 1.0
//   rotate thighL 1 0 0  0 30  15 -30  30 30
//   rotate thighR 1 0 0  0 -30  15 30  30 -30
//   move hip  0 0 1 0  7 0 1.05 0  15 0 1 0  22 0 1.05 0  30 0 1 0
// A malformed line is refused with its number.
#include "anim/AnimText.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "common/TextLines.h"

namespace anw {

namespace {

constexpr uint32_t kMaxBones = 255;  // slot 255 means none
constexpr uint32_t kMaxFrames = 10000;
// A clip's payload is counted in 16-byte units in a u16.
constexpr uint64_t kMaxClipBytes = 65535ull * 16 - 4096;
constexpr float kPi = 3.14159265f;

struct Channel {
    uint32_t bone = 0;
    float axis[3] = {};
    std::vector<uint32_t> frames;
    std::vector<float> values;  // 1 (degrees) or 3 (place) per key
};

struct Clip {
    ClipDesc desc;
    std::vector<Channel> rotations, moves;
};

class Parser : toolio::TextLineParser {
public:
    Parser(SetDesc& d, std::string& n, std::string& e) : TextLineParser(e), set(d), setName(n) {}

    bool Run(const std::string& text) {
        setName = "anims";
        if (!EachLine(text, [this] { return Line(); })) return false;
        if (!Finish()) return false;
        if (set.clips.empty()) return Fail("no clip");
        return true;
    }

private:
    int FindBone(const std::string& name) const {
        for (size_t i = 0; i < bones.size(); ++i)
            if (bones[i] == name) return int(i);
        return -1;
    }

    bool Line() {
        const std::string& d = words[0];
        if (d == "set") {
            if (words.size() != 2) return Fail("set takes a name");
            setName = words[1];
            return true;
        }
        if (d == "bones") {
            if (words.size() < 2) return Fail("bones takes names");
            if (clip || !set.clips.empty()) return Fail("bones come before the clips");
            for (size_t i = 1; i < words.size(); ++i) {
                if (FindBone(words[i]) >= 0) return Fail("bone " + words[i] + " named twice");
                if (bones.size() >= kMaxBones) return Fail("too many bones");
                bones.push_back(words[i]);
            }
            return true;
        }
        if (d == "clip") {
            if (words.size() != 4) return Fail("clip takes a name, a frame count and seconds");
            if (!Finish()) return false;
            for (const ClipDesc& c : set.clips)
                if (c.name == words[1]) return Fail("clip " + words[1] + " named twice");
            current = Clip{};
            current.desc.name = words[1];
            if (!Count(2, 1, kMaxFrames, &current.desc.frames) || !Float(3, &current.desc.duration)) return false;
            if (!(current.desc.duration > 0.0f)) return Fail("seconds " + words[3] + " is not positive");
            clip = &current;
            return true;
        }
        if (d == "rotate" || d == "move") {
            if (!clip) return Fail(d + " outside a clip");
            return KeyLine(d == "rotate");
        }
        return Fail("unknown directive " + d);
    }

    bool KeyLine(bool rotate) {
        const size_t first = rotate ? 5 : 2, per = rotate ? 2 : 4;
        if (words.size() < first + per || (words.size() - first) % per)
            return Fail(rotate ? "rotate takes a bone, an axis and frame-degrees pairs"
                               : "move takes a bone and keys of a frame and three numbers");
        const int bone = FindBone(words[1]);
        if (bone < 0) return Fail("unknown bone " + words[1]);
        std::vector<Channel>& list = rotate ? clip->rotations : clip->moves;
        for (const Channel& c : list)
            if (c.bone == uint32_t(bone)) return Fail("bone " + words[1] + (rotate ? " rotated" : " moved") + " twice");
        Channel ch;
        ch.bone = uint32_t(bone);
        if (rotate) {
            for (int i = 0; i < 3; ++i)
                if (!Float(2 + i, &ch.axis[i])) return false;
            const float length =
                std::sqrt(ch.axis[0] * ch.axis[0] + ch.axis[1] * ch.axis[1] + ch.axis[2] * ch.axis[2]);
            if (!(length > 1e-6f)) return Fail("the axis has no length");
            for (float& a : ch.axis) a /= length;
        }
        const uint32_t last = clip->desc.frames - 1;
        for (size_t at = first; at < words.size(); at += per) {
            uint32_t frame;
            if (!Count(at, 0, last, &frame)) return false;
            if (!ch.frames.empty() && frame <= ch.frames.back())
                return Fail("key frame " + words[at] + " out of order");
            ch.frames.push_back(frame);
            for (size_t k = 1; k < per; ++k) {
                float v;
                if (!Float(at + k, &v)) return false;
                ch.values.push_back(v);
            }
        }
        list.push_back(ch);
        return true;
    }

    // The channel's n values at a frame: held outside its keys, even between.
    static void Sample(const Channel& ch, uint32_t n, uint32_t frame, float* out) {
        size_t k = 0;
        while (k + 1 < ch.frames.size() && ch.frames[k + 1] <= frame) ++k;
        const float* a = &ch.values[k * n];
        if (frame <= ch.frames[k] || k + 1 == ch.frames.size()) {
            for (uint32_t i = 0; i < n; ++i) out[i] = a[i];
            return;
        }
        const float t = float(frame - ch.frames[k]) / float(ch.frames[k + 1] - ch.frames[k]);
        const float* b = a + n;
        for (uint32_t i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
    }

    static int16_t Lane(float v) { return int16_t(std::lround(v * 16384.0f)); }

    // Closes the open clip: its channels and key arrays.
    bool Finish() {
        if (!clip) return true;
        ClipDesc& c = clip->desc;
        const uint64_t bytes =
            uint64_t(c.frames) * (12 * clip->moves.size() + 8 * clip->rotations.size()) +
            3 * (clip->moves.size() + clip->rotations.size()) + 2 * bones.size();
        if (bytes > kMaxClipBytes) return Fail("clip " + c.name + " holds too many keys");
        c.boneSlots = uint16_t(bones.size());
        for (const Channel& ch : clip->moves) c.translations.push_back({bones[ch.bone], uint8_t(ch.bone)});
        for (const Channel& ch : clip->rotations) c.rotations.push_back({bones[ch.bone], uint8_t(ch.bone)});
        for (uint32_t f = 0; f < c.frames; ++f) {
            for (const Channel& ch : clip->moves) {
                float p[3];
                Sample(ch, 3, f, p);
                c.translationKeys.insert(c.translationKeys.end(), p, p + 3);
            }
            for (const Channel& ch : clip->rotations) {
                float degrees;
                Sample(ch, 1, f, &degrees);
                const float half = degrees * kPi / 360.0f, s = std::sin(half);
                for (float v : {ch.axis[0] * s, ch.axis[1] * s, ch.axis[2] * s, std::cos(half)})
                    c.rotationKeys.push_back(Lane(v));
            }
        }
        set.clips.push_back(std::move(c));
        clip = nullptr;
        return true;
    }

    SetDesc& set;
    std::string& setName;
    std::vector<std::string> bones;
    Clip current;
    Clip* clip = nullptr;
};

}  // namespace

bool ParseAnimText(const std::string& text, SetDesc& desc, std::string& setName, std::string& error) {
    desc = SetDesc{};
    desc.patterns = false;
    Parser parser(desc, setName, error);
    return parser.Run(text);
}

}  // namespace anw
