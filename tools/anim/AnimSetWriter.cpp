/*
 * Builds the byte blocks of an animation set from clip descriptions and registers them with an
 * overlay. BuildSet first interns every name the clips use into one table. It then packs the clip
 * and name counts into a 12-byte entry and writes block 1 as the name hashes followed by the
 * NUL-terminated texts. Next it lays out each clip's arrays in a shared payload (block 2),
 * recording every pointer field as a slot with its payload target and every name index with its
 * text. Finally it copies the clip records into block 0. AddSetToOverlay declares the types once,
 * links the entry block and one link per clip, and streams the three blocks.
 */
#include "anim/AnimSetWriter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "anim/res/frAnimAnimation.h"
#include "anim/track/frAnimTrackBlock.h"

namespace anw {

namespace {

// A growable byte buffer whose writers return the offset where they started. Fill writes the low
// byte of seed * 31 + i * 7, so seed 2 gives 62, 69, 76.
class Bytes {
public:
    std::vector<uint8_t> b;
    uint32_t Align(uint32_t a) {
        while (b.size() % a) b.push_back(0);
        return uint32_t(b.size());
    }
    uint32_t Put(const void* p, size_t n) {
        const uint32_t at = uint32_t(b.size());
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return at;
    }
    uint32_t Fill(size_t n, uint32_t seed) {
        const uint32_t at = uint32_t(b.size());
        for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(seed * 31 + i * 7));
        return at;
    }
    void Put16(uint16_t v) { Put(&v, 2); }
};

// Interns strings in first-seen order with a linear search; a duplicate returns its existing
// index.
struct NameTable {
    std::vector<std::string> texts;
    uint16_t Index(const std::string& t) {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == t) return uint16_t(i);
        texts.push_back(t);
        return uint16_t(texts.size() - 1);
    }
};

uint32_t SlotOffset(uint32_t field) { return field; }

}  // namespace

// A djb2-style hash, h * 33 + c starting from 5381, with ASCII capitals folded to lower case, so
// "Bone" and "bone" hash alike. "a" gives 5381 * 33 + 97 = 177670; empty text gives 5381.
uint32_t NameHash(const std::string& text) {
    uint32_t h = 5381;
    for (char ch : text) {
        uint8_t c = uint8_t(ch);
        if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
        h = h * 33 + c;
    }
    return h;
}

BuiltSet BuildSet(const SetDesc& d) {
    BuiltSet out;
    NameTable table;
    // Interning order (clips, then extraNames) fixes each name's index and the order of block 1.
    for (const ClipDesc& c : d.clips) {
        for (const auto* list : {&c.translations, &c.rotations, &c.scales, &c.visibilities})
            for (const ChannelDesc& ch : *list) table.Index(ch.name);
        for (const FloatChannelDesc& f : c.floats) {
            table.Index(f.group);
            table.Index(f.channel);
        }
        for (const auto& p : c.pairs) {
            table.Index(p.first);
            table.Index(p.second);
        }
        for (const std::string& t : c.tracks) table.Index(t);
        for (const EventDesc& e : c.events) {
            table.Index(e.first);
            table.Index(e.second);
        }
    }
    for (const std::string& t : d.extraNames) table.Index(t);
    out.names = table.texts;

    const uint32_t n = uint32_t(d.clips.size());
    // The override applies only when there are no clips and it differs from 0xFFFFFFFF.
    const uint32_t names =
        n == 0 && d.nameCountOverride != 0xFFFFFFFFu ? d.nameCountOverride : uint32_t(table.texts.size());
    out.entry.assign(12, 0);
    // Clip count in bits 4-17, name count in bits 18-31, both masked to 14 bits, with 5 in the low
    // bits. Two clips and three names give 0x20 | 0xC0000 | 5 = 0xC0025.
    const uint32_t packed = (n & 0x3FFFu) << 4 | (names & 0x3FFFu) << 18 | 0x5u;
    std::memcpy(out.entry.data(), &packed, 4);
    // Address words hold file garbage the loader must replace.
    const uint32_t junk[2] = {0x00ABCDE0u, 0x00FEDCB0u};
    std::memcpy(out.entry.data() + 4, junk, 8);

    // Block 1: hashes, then texts.
    Bytes b1;
    for (const std::string& t : table.texts) {
        auto it = d.hashOverride.find(t);
        // A hashOverride entry replaces the computed hash for that text.
        const uint32_t h = it != d.hashOverride.end() ? it->second : NameHash(t);
        b1.Put(&h, 4);
    }
    // Texts follow in the same order as their hashes, each with its terminating NUL.
    for (const std::string& t : table.texts) b1.Put(t.c_str(), t.size() + 1);
    out.block1 = std::move(b1.b);

    Bytes pay;
    std::vector<Animation> records(n);
    for (uint32_t ci = 0; ci < n; ++ci) {
        const ClipDesc& c = d.clips[ci];
        Animation& r = records[ci];
        std::memset(&r, 0, sizeof r);
        if (d.patterns) {
            // Bytes the loader leaves as read, and runtime words it must clear.
            std::memset(r.bytes24, 0x24 + ci, sizeof r.bytes24);
            std::memset(r.bytes34, 0x34 + ci, sizeof r.bytes34);
            std::memset(r.bytes44, 0x44 + ci, sizeof r.bytes44);
            std::memset(r.bytesB6, 0xB6, sizeof r.bytesB6);
            r.word0c = 0x0C0C0C00u + ci;
            r.matchSkeleton = Ptr32<frSkeletonData>::FromOffset(0x5A5A5A5Au);
            r.matchGeneration = 0x5A5A5A5Au;
            r.boneSetWord = 0x5A5A5A5Au;
        }
        r.duration = c.duration;
        r.frameCount = c.frames;
        r.flags = (c.additive ? uint32_t(kAnimClipAdditive) : 0u) | (c.hasEvents ? uint32_t(kAnimClipHasEvents) : 0u) |
                  (c.compressed ? uint32_t(kAnimClipCompressed) : 0u) | uint32_t(kAnimClipLaidOut);  // bit 4 from the file is cleared
        r.translationCount = uint16_t(c.translations.size());
        r.rotationCount = uint16_t(c.rotations.size());
        r.scaleCount = uint16_t(c.scales.size());
        r.visibilityCount = uint16_t(c.visibilities.size());
        r.floatCount = uint16_t(c.floats.size());
        r.pairCount = uint16_t(c.pairs.size());
        r.trackCount = uint16_t(c.tracks.size());
        r.motionTranslation = c.motionTranslation;
        r.motionRotation = c.motionRotation;
        r.boneSlots = c.boneSlots;
        r.flagSlots = c.flagSlots;
        r.floatSlots = c.floatSlots;

        BuiltClip bc;
        // Each clip's payload starts 16-byte aligned; size16 is measured from here.
        bc.start = pay.Align(16);
        // Kept 64-bit so products such as 12 * N * count do not overflow in 32 bits.
        const uint64_t N = c.frames;
        // true marks an offset inside the record; the false entries below address fields inside
        // the payload.
        auto slot = [&](uint32_t field, uint32_t target) {
            out.slots.push_back({true, ci, SlotOffset(field), target});
        };
        // Writes one uint16 name index per text and records each entry's payload offset with its
        // text; an empty list points at kNoTarget.
        auto nameArray = [&](uint32_t field, const std::vector<std::string>& texts) {
            const uint32_t at = uint32_t(pay.b.size());
            for (const std::string& t : texts) {
                out.nameFields.push_back({uint32_t(pay.b.size()), t});
                pay.Put16(table.Index(t));
            }
            slot(field, texts.empty() ? kNoTarget : at);
        };
        auto namesOf = [](const std::vector<ChannelDesc>& v) {
            std::vector<std::string> t;
            for (const ChannelDesc& ch : v) t.push_back(ch.name);
            return t;
        };
        std::vector<std::string> floatNames, pairNames;
        for (const FloatChannelDesc& f : c.floats) {
            floatNames.push_back(f.group);
            floatNames.push_back(f.channel);
        }
        for (const auto& p : c.pairs) {
            pairNames.push_back(p.first);
            pairNames.push_back(p.second);
        }
        nameArray(0x50, namesOf(c.translations));
        nameArray(0x54, namesOf(c.rotations));
        nameArray(0x58, namesOf(c.scales));
        nameArray(0x5c, namesOf(c.visibilities));
        nameArray(0x60, floatNames);
        nameArray(0x64, pairNames);
        nameArray(0x68, c.tracks);

        // One slot byte per channel for each kind, then the float channels as group and channel
        // slot pairs.
        const std::vector<ChannelDesc>* kinds[4] = {&c.translations, &c.rotations, &c.scales, &c.visibilities};
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t at = uint32_t(pay.b.size());
            for (const ChannelDesc& ch : *kinds[k]) pay.b.push_back(ch.slot);
            slot(0x90 + 4 * k, kinds[k]->empty() ? kNoTarget : at);
        }
        {
            const uint32_t at = uint32_t(pay.b.size());
            for (const FloatChannelDesc& f : c.floats) {
                pay.b.push_back(f.groupSlot);
                pay.b.push_back(f.channelSlot);
            }
            slot(0xa0, c.floats.empty() ? kNoTarget : at);
        }
        // For translations, rotations and scales, maps each bone slot in lo..hi back to a channel
        // index, using 0xff where no channel drives it. Slots 3 and 5 on channels 0 and 1 give lo
        // 3, hi 5 and bytes {0, 0xff, 1}. Channels with slot 0xff are skipped; if none remain the
        // range is (0xff, 0) with no table.
        for (uint32_t k = 0; k < 3; ++k) {
            uint32_t lo = 0xff, hi = 0;
            for (const ChannelDesc& ch : *kinds[k])
                if (ch.slot != 0xff) {
                    lo = std::min<uint32_t>(lo, ch.slot);
                    hi = std::max<uint32_t>(hi, ch.slot);
                }
            if (lo == 0xff) {
                r.slotRange[k][0] = 0xff;
                r.slotRange[k][1] = 0;
                slot(0xa4 + 4 * k, kNoTarget);
                continue;
            }
            r.slotRange[k][0] = uint8_t(lo);
            r.slotRange[k][1] = uint8_t(hi);
            const uint32_t at = uint32_t(pay.b.size());
            pay.b.resize(at + hi - lo + 1, 0xff);
            for (size_t i = 0; i < kinds[k]->size(); ++i)
                if ((*kinds[k])[i].slot != 0xff) pay.b[at + (*kinds[k])[i].slot - lo] = uint8_t(i);
            slot(0xa4 + 4 * k, at);
        }
        if (!c.compressed) {
            // A zero size gets kNoTarget. Supplied values are copied only when their size equals
            // the expected size; otherwise the bytes are filled with a pattern seeded by field +
            // ci.
            auto keys = [&](uint32_t field, uint64_t bytes, bool align, const void* values = nullptr,
                            size_t valueBytes = 0) {
                if (bytes == 0) return slot(field, kNoTarget);
                if (align) pay.Align(4);
                slot(field, valueBytes == bytes ? pay.Put(values, valueBytes) : pay.Fill(bytes, field + ci));
            };
            keys(0x6c, 12 * N * r.translationCount, true, c.translationKeys.data(), c.translationKeys.size() * 4);
            keys(0x70, 8 * N * r.rotationCount, true, c.rotationKeys.data(), c.rotationKeys.size() * 2);
            // Float keys are never supplied, so they are always pattern-filled.
            keys(0x80, 4 * N * r.floatCount, true);
            keys(0x74, 8 * N * r.scaleCount, true);
            keys(0x78, 12 * N * r.scaleCount, false);
            // An uncompressed clip has no compressed header.
            slot(0x88, kNoTarget);
        } else {
            // Key slots of a compressed clip are left as read.
            const uint32_t kept[5] = {0xA1A2A3A4u, 0xB1B2B3B4u, 0xC1C2C3C4u, 0xD1D2D3D4u, 0xE1E2E3E4u};
            std::memcpy(&r.translationKeys, &kept[0], 4);
            std::memcpy(&r.rotationKeys, &kept[1], 4);
            std::memcpy(&r.scaleOrientationKeys, &kept[2], 4);
            std::memcpy(&r.scaleVectorKeys, &kept[3], 4);
            std::memcpy(&r.floatKeys, &kept[4], 4);
        }
        // Visibility takes one byte per frame per channel; track values take four bytes per frame
        // per track, after 4-byte alignment.
        slot(0x7c, r.visibilityCount ? pay.Fill(N * r.visibilityCount, 0x7c) : kNoTarget);
        if (r.trackCount) pay.Align(4);
        slot(0x84, r.trackCount ? pay.Fill(4 * N * r.trackCount, 0x84) : kNoTarget);
        if (c.compressed) {
            const EncodedClip& e = c.encoded;
            frAnimCompressedTracks h;
            std::memset(&h, 0, sizeof h);
            h.frameCount = e.frameCount;
            h.rotationCount = e.rotationCount;
            h.translationCount = e.translationCount;
            h.scaleCount = e.scaleCount;
            h.floatCount = e.floatCount;
            h.floatRange = e.floatRange;
            std::memcpy(h.scaleOffset, e.scaleOffset, sizeof h.scaleOffset);
            std::memcpy(h.scaleMultiplier, e.scaleMultiplier, sizeof h.scaleMultiplier);
            h.blockCount = uint16_t(e.blocks.size());
            h.precision = e.precision;
            // The header is zeroed, filled from the encoded clip and placed 16-byte aligned; its
            // inner pointers are recorded as payload-relative slots.
            bc.header = pay.Align(16);
            pay.Put(&h, sizeof h);
            slot(0x88, bc.header);
            auto inHeader = [&](uint32_t field, uint32_t target) {
                out.slots.push_back({false, ci, bc.header + field, target});
            };
            if (e.translationCount) {
                inHeader(0x14, pay.Put(e.rangeIndex.data(), e.rangeIndex.size()));
                pay.Align(4);
                inHeader(0x18, pay.Put(e.rangeOffsets.data(), e.rangeOffsets.size() * 4));
                inHeader(0x1c, pay.Put(e.rangeScales.data(), e.rangeScales.size() * 4));
            } else {
                inHeader(0x14, kNoTarget);
            }
            bc.blocks = pay.Align(16);
            inHeader(0x38, e.blocks.empty() ? kNoTarget : bc.blocks);
            // All block headers are written contiguously, then each stream is placed 16-byte
            // aligned.
            for (const EncodedBlock& eb : e.blocks) {
                frAnimTrackBlock k;
                std::memset(&k, 0, sizeof k);
                k.references = 7;  // runtime words from the file are cleared
                k.state = 7;
                k.streamSize = uint32_t(eb.stream.size());
                pay.Put(&k, sizeof k);
            }
            for (size_t i = 0; i < e.blocks.size(); ++i) {
                const uint32_t at = pay.Align(16);
                pay.Put(e.blocks[i].stream.data(), e.blocks[i].stream.size());
                bc.streams.push_back(at);
                // Each block's stream field and header back-pointer are addressed at 48-byte steps
                // from bc.blocks.
                const uint32_t block = bc.blocks + uint32_t(i) * 48;
                out.slots.push_back({false, ci, block + 0x24, at});
                out.slots.push_back({false, ci, block + 0x1c, bc.header});
            }
        }
        // A count word and an entry-pointer word come first, then 20-byte event entries, then each
        // event's short and long item arrays.
        if (c.hasEvents) {
            const uint32_t at = pay.Align(4);
            const uint32_t count = uint32_t(c.events.size());
            pay.Put(&count, 4);
            const uint32_t zero = 0;
            pay.Put(&zero, 4);
            slot(0x8c, at);
            const uint32_t entries = uint32_t(pay.b.size());
            out.slots.push_back({false, ci, at + 4, c.events.empty() ? kNoTarget : entries});
            for (const EventDesc& e : c.events) {
                frAnimEventEntry en;
                std::memset(&en, 0, sizeof en);
                en.names[0] = table.Index(e.first);
                en.names[1] = table.Index(e.second);
                en.word4 = 0x4444;
                en.shortItemCount = e.shortItems;
                en.longItemCount = e.longItems;
                en.word10 = 0x1010;
                const uint32_t eat = pay.Put(&en, sizeof en);
                out.nameFields.push_back({eat, e.first});
                out.nameFields.push_back({eat + 2, e.second});
            }
            for (size_t i = 0; i < c.events.size(); ++i) {
                const uint32_t eat = entries + uint32_t(i) * 20;
                // Fill returns an offset even for zero items, so an empty array is pointed at
                // kNoTarget instead.
                const uint32_t s = pay.Fill(8u * c.events[i].shortItems, 0x8);
                out.slots.push_back({false, ci, eat + 0x0c, c.events[i].shortItems ? s : kNoTarget});
                const uint32_t l = pay.Fill(24u * c.events[i].longItems, 0x18);
                out.slots.push_back({false, ci, eat + 0x10, c.events[i].longItems ? l : kNoTarget});
            }
        } else {
            slot(0x8c, kNoTarget);
        }
        // The clip's size is counted in 16-byte units from its aligned start to its aligned end.
        const uint32_t end = pay.Align(16);
        bc.size16 = (end - bc.start) / 16;
        out.clips.push_back(bc);
    }
    out.block2 = std::move(pay.b);
    // Block 0: the records at a stride of 192, the last one 184 bytes long.
    if (n) out.block0.assign(size_t(n - 1) * Animation::kStride + Animation::kSize, 0);
    for (uint32_t i = 0; i < n; ++i) std::memcpy(&out.block0[i * Animation::kStride], &records[i], sizeof(Animation));
    return out;
}

void AddSetToOverlay(const BuiltSet& built, const SetDesc& desc, const std::string& name, ovw::OverlayDesc& overlay,
                     ovw::PartDesc& part, ovw::GroupDesc& group) {
    // Types are added only when no type with extension "manis" exists yet, so several sets can
    // share an overlay.
    bool declared = false;
    for (const ovw::TypeDesc& t : overlay.types) declared = declared || t.ext == "manis";
    if (!declared) {
        overlay.types.push_back({"OMBR", "Animation", "mani", 267});
        overlay.types.push_back({"OMBR", "AnimationSet", "manis", 257});
    }
    overlay.symbols.push_back({name, "manis"});
    const std::string block = "manis." + name;
    group.blocks.push_back({block, built.entry, "", 0});
    part.links.push_back({name + ":manis", block, 0});
    ovw::RunDesc run;
    for (const ClipDesc& clip : desc.clips) {
        overlay.symbols.push_back({clip.name, "mani"});
        // Each run entry holds the index of the clip's link, which is appended on the next line.
        run.entries.push_back({clip.name + ":mani", (uint32_t)part.links.size()});
        part.links.push_back({clip.name + ":mani", "", 0});
    }
    part.structured = true;
    part.runs.push_back(run);
    // The stream refers to its run by the run count after the push, which is this run's index plus
    // one.
    ovw::StreamDesc stream{name + ":manis", (uint16_t)part.runs.size(), {}};
    stream.chunks.push_back({0, built.block0});
    stream.chunks.push_back({1, built.block1});
    stream.chunks.push_back({2, built.block2});
    part.streams.push_back(std::move(stream));
}

}  // namespace anw
