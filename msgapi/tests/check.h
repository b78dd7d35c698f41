// Whole-area consistency checks used after writes: every structure of the
// format agrees with every other. Empty string = consistent.
#pragma once

#include <set>
#include <string>

#include "support.h"

namespace mt {

// Puts the value together byte by byte, so neither the host's byte order nor alignment matters. An
// offset too close to the end gives 0xDEADBEEF instead of a read past the string; that equals
// neither the frame id nor the 0 that ends a chain. The top byte is widened before the shift
// because 0x80 << 24 does not fit a signed int.
inline uint32_t Le32(const std::string& s, size_t o) {
    if (o + 4 > s.size()) return 0xDEADBEEF;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + o);
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
// Unlike Le32 this has no bounds check: o + 2 must lie within s.
inline uint16_t Le16(const std::string& s, size_t o) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + o);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Collects the frame offsets by stepping through the file, then follows the message and free
// chains over that set, and last compares the index with the message chain. The order matters:
// each stage relies on what the one before has proved.
inline std::string CheckSquish(const std::string& base) {
    std::string sqd = ReadFile(base + ".sqd"), sqi = ReadFile(base + ".sqi");
    if (sqd.size() < 256) return "short sqd";
    uint32_t num = Le32(sqd, 4), high = Le32(sqd, 8), uid = Le32(sqd, 20), begin = Le32(sqd, 104),
             last = Le32(sqd, 108), freeF = Le32(sqd, 112), lastFree = Le32(sqd, 116), end = Le32(sqd, 120);
    if (num != high) return "num != high";
    if (end > sqd.size()) return "end beyond file";
    if (sqi.size() < num * 12ull) return "index short";
    // Frames tile the file from 256 to end_frame.
    std::set<uint32_t> frames;
    // Each step skips the 28-byte frame header and the length stored at +12. The 64-bit offset
    // keeps a length near 4 GiB from wrapping round to an earlier frame and looping.
    for (uint64_t f = 256; f < end;) {
        if (Le32(sqd, f) != 0xAFAE4453u) return "bad frame id at " + std::to_string(f);
        frames.insert(static_cast<uint32_t>(f));
        f += 28ull + Le32(sqd, f + 12);
    }
    // Shared by both walks, so a frame that sits in both chains, or is met twice in a looping
    // chain, fails on its second insert. This also bounds each walk by the number of frames.
    std::set<uint32_t> seen;
    // Follows the next links at +4 until 0 and requires each prev link at +8 to name the frame
    // just left, 0 for the head. An empty chain passes only if head and tail are both 0.
    auto walk = [&](uint32_t head, uint32_t tail, uint16_t type, std::vector<uint32_t>& order) -> std::string {
        uint32_t prev = 0;
        for (uint32_t f = head; f != 0; f = Le32(sqd, f + 4)) {
            if (!frames.count(f)) return "chain points outside frames: " + std::to_string(f);
            if (!seen.insert(f).second) return "frame in two places: " + std::to_string(f);
            if (Le32(sqd, f + 8) != prev) return "bad prev at " + std::to_string(f);
            if (Le16(sqd, f + 24) != type) return "bad frame type at " + std::to_string(f);
            order.push_back(f);
            prev = f;
        }
        if (prev != tail) return "tail mismatch";
        return "";
    };
    std::vector<uint32_t> msgs, frees;
    std::string e = walk(begin, last, 0, msgs);
    if (!e.empty()) return "message chain: " + e;
    e = walk(freeF, lastFree, 1, frees);
    if (!e.empty()) return "free chain: " + e;
    // Everything in seen was first found in frames, so equal sizes mean equal sets.
    if (seen.size() != frames.size()) return "frame in no chain";
    // Must come before the index loop, which uses msgs[i] for every i below num.
    if (msgs.size() != num) return "message chain length " + std::to_string(msgs.size()) + " != " + std::to_string(num);
    uint32_t prevUid = 0;
    for (uint32_t i = 0; i < num; ++i) {
        uint32_t ofs = Le32(sqi, i * 12), u = Le32(sqi, i * 12 + 4);
        if (ofs != msgs[i]) return "index " + std::to_string(i) + " not in chain order";
        // Ids must rise strictly and stay below the header's next id: with uid 5, the ids 1, 3, 4
        // pass and 1, 3, 3 fail.
        if (u <= prevUid || u >= uid) return "index umsgid order";
        if (Le32(sqd, ofs + 28 + 214) != u) return "xmsg umsgid differs from index";
        uint32_t mlen = Le32(sqd, ofs + 16), flen = Le32(sqd, ofs + 12), clen = Le32(sqd, ofs + 20);
        // A stored message is 238 bytes of XMSG, then control data, then text. Testing mlen < 238
        // first keeps mlen - 238 from wrapping: mlen 300 allows a clen of up to 62.
        if (mlen > flen || mlen < 238 || clen > mlen - 238) return "bad lengths";
        prevUid = u;
    }
    return "";
}

inline std::string CheckJam(const std::string& base) {
    std::string jhr = ReadFile(base + ".jhr"), jdt = ReadFile(base + ".jdt"), jdx = ReadFile(base + ".jdx");
    if (jhr.size() < 1024 || jhr.compare(0, 4, std::string("JAM\0", 4)) != 0) return "bad header info";
    if (jdx.size() % 8) return "partial index record";
    uint32_t baseNum = Le32(jhr, 20), active = Le32(jhr, 12);
    uint32_t live = 0;
    for (size_t s = 0; s < jdx.size() / 8; ++s) {
        uint32_t ofs = Le32(jdx, s * 8 + 4);
        // A deleted message keeps its 8-byte record with both words all ones. The slot still
        // counts in s, so later messages keep the number baseNum + s.
        if (ofs == 0xFFFFFFFFu) {
            if (Le32(jdx, s * 8) != 0xFFFFFFFFu) return "half-deleted record";
            continue;
        }
        if (ofs + 76ull > jhr.size() || jhr.compare(ofs, 4, std::string("JAM\0", 4)) != 0) return "bad header";
        if (Le32(jhr, ofs + 48) != baseNum + s) return "MessageNumber";
        if (Le32(jhr, ofs + 52) & 0x80000000u) return "index points at deleted header";
        if (Le32(jhr, ofs + 60) + static_cast<uint64_t>(Le32(jhr, ofs + 64)) > jdt.size()) return "text beyond jdt";
        if (ofs + 76ull + Le32(jhr, ofs + 8) > jhr.size()) return "subfields beyond jhr";
        ++live;
    }
    if (live != active) return "ActiveMsgs " + std::to_string(active) + " != live " + std::to_string(live);
    return "";
}

/// The subfields of the JAM header at offset ofs: (loid, data).
inline std::vector<std::pair<uint16_t, std::string>> JamSubfields(const std::string& jhr, size_t ofs) {
    std::vector<std::pair<uint16_t, std::string>> out;
    uint32_t len = Le32(jhr, ofs + 8);
    size_t p = ofs + 76, end = p + len;
    // A subfield is an 8-byte head, with the id at +0 and the data length at +4, followed directly
    // by its data. A subfield with 12 bytes of data therefore moves p by 20; fewer than 8 bytes
    // left over end the loop.
    while (p + 8 <= end) {
        uint32_t n = Le32(jhr, p + 4);
        out.emplace_back(Le16(jhr, p), jhr.substr(p + 8, n));
        p += 8 + n;
    }
    return out;
}

}  // namespace mt
