// FTN addresses zone:net/node.point, also used as masks and templates:
// a component holds a number 0..65535 or one marker bit.
#pragma once
#include <cstdint>
#include <string>

class Log;

struct FtnAddress {
    static constexpr int32_t kNotGiven = 1 << 28;  // "?"
    static constexpr int32_t kAny = 1 << 30;       // "*"
    static constexpr int32_t kListed = 1 << 29;    // "#"
    static constexpr int32_t kFrom = 1 << 27;      // "$"
    static constexpr int32_t kTo = 1 << 26;        // "%"
    static constexpr int32_t kOwn = 1 << 25;       // "@"
    static constexpr int32_t kBelow = 1 << 24;     // "&"
    static constexpr uint32_t kNegated = 0x80000000u;  // zone only: "!"
    static constexpr int32_t kMarkers = kNotGiven | kAny | kListed | kFrom | kTo | kOwn | kBelow;

    int32_t zone = kNotGiven;
    int32_t net = kNotGiven;
    int32_t node = kNotGiven;
    int32_t point = kNotGiven;

    FtnAddress() = default;
    FtnAddress(int32_t z, int32_t n, int32_t f, int32_t p) : zone(z), net(n), node(f), point(p) {}

    void Clear() { zone = net = node = point = kNotGiven; }
    /// Reads one address at cursor and advances it; false only for empty text.
    /// The cursor ends on the first character after the address; it may stay put
    /// on a control or 8-bit byte, so a caller looping over a line checks progress.
    bool Parse(const char*& cursor);
    /// Convenience for a text holding one address (blanks around it allowed);
    /// false, address cleared, when nothing defined was read or more text follows.
    bool ParseText(const std::string& text);
    /// At least one component is given.
    bool IsDefined() const;
    bool IsNegated() const { return static_cast<uint32_t>(zone) & kNegated; }
    /// Zone without the negation bit.
    int32_t Zone() const { return static_cast<int32_t>(static_cast<uint32_t>(zone) & ~kNegated); }
    /// Any component holds a marker other than not-given, or the negation bit.
    bool HasMask() const;
    /// Text form: zone:net/node[.point], markers as characters, "!" for negation.
    std::string Text() const;

    bool operator==(const FtnAddress& o) const;
    bool operator!=(const FtnAddress& o) const { return !(*this == o); }

    static bool IsMarker(int32_t component) { return (component & kMarkers) != 0; }
    static bool IsNumber(int32_t component) { return !IsMarker(component); }
};

Log& operator<<(Log& log, const FtnAddress& a);
