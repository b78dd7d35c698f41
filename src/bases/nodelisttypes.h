// What the nodelist compiler, the index file and the lookups share: one
// configured nodelist, and the key of a compiled element (number and kind).
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

struct NodelistInfo {
    std::string name;   // the resolved file name, directory part included
    time_t time = 0;    // modification time when the configuration was read
    int32_t zone = 0;   // default zone, 0 when none
};

/// A compiled element: the number in the low 16 bits, the kind in bits 24..31.
using NodelistKey = int32_t;

enum class NodeKind : uint8_t { Plain = 0, Down = 1, Hold = 2, Hub = 3, Pvt = 5, Region = 6 };

inline constexpr uint32_t kMaxNodelistNumber = 65535;

inline NodelistKey MakeKey(uint32_t number, NodeKind kind) {
    return static_cast<NodelistKey>((static_cast<uint32_t>(kind) << 24) | (number & 0xFFFFu));
}
inline uint32_t KeyNumber(NodelistKey key) { return static_cast<uint32_t>(key) & 0xFFFFu; }
inline bool KeyIs(NodelistKey key, NodeKind kind) {
    return (static_cast<uint32_t>(key) >> 24) == static_cast<uint32_t>(kind);
}
/// Address components and keys compare by their low 16 bits.
inline bool SameNumber(int32_t a, int32_t b) { return ((a ^ b) & 0xFFFF) == 0; }
