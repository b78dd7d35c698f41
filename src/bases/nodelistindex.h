// The index file: signature, the nodelist records it was compiled from, and
// the compiled tree in depth-first order; and the tree loaded in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "nodelistcompile.h"
#include "nodelisttypes.h"

inline constexpr uint32_t IndexSignature = 0xFEDA2054;
inline constexpr size_t kInfoRecordSize = 520;
inline constexpr size_t kInfoNameSize = 512;

/// Where the tree starts in an index of count nodelists.
inline long long TreeOffset(size_t count) {
    return 8 + static_cast<long long>(kInfoRecordSize) * static_cast<long long>(count);
}

/// The 520-byte record: name zero-padded (cut to 511 bytes), time, zone.
std::string InfoRecord(const NodelistInfo& info);
/// A stored record read back; record holds kInfoRecordSize bytes.
NodelistInfo InfoFromRecord(const char* record);

void PutLe32(char* out, uint32_t value);
uint32_t GetLe32(const char* in);

/// Writes the tree level by level from the zones down; false with failure set
/// to the message when a count or a key could not be written.
bool WriteTree(FILE* f, const std::vector<NodelistElem>& zones, const char*& failure);

/// The compiled tree as loaded: every level's keys lie together, and each
/// entry knows where its child level is.
class IndexTree {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Level {
        uint32_t begin = 0;
        uint32_t count = 0;
    };

    /// Reads the tree from f, which has bytes bytes left; false when it is
    /// short or deeper than points (nothing is allocated beyond what is there).
    bool Read(FILE* f, long long bytes);

    Level Zones() const { return zones_; }
    NodelistKey Key(uint32_t entry) const { return entries_[entry].key; }
    Level Children(uint32_t entry) const { return entries_[entry].children; }
    /// The first entry of level numbered like number (low 16 bits), or kNone.
    uint32_t Find(Level level, int32_t number) const;
    /// The first entry of level numbered like number that is a Hub, or kNone.
    uint32_t FindHub(Level level, int32_t number) const;
    size_t Entries() const { return entries_.size(); }

private:
    struct Entry {
        NodelistKey key;
        Level children;
    };
    class Source;
    bool ReadLevel(Source& in, Level& level);

    std::vector<Entry> entries_;
    std::vector<uint16_t> numbers_;  // the keys' numbers, for scanning
    Level zones_;
};
