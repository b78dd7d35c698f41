#include "nodelistindex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checkpoint.h"

namespace {

// Points are the deepest level with keys; the level below them is empty.
constexpr int kPointDepth = 4;
constexpr long long kReserveBound = 1 << 24;

// Gathers the tree's words and writes them in large blocks; a failed write
// is reported as failing the count or the keys that were being added.
class TreeWriter {
public:
    explicit TreeWriter(FILE* f) : f_(f) {}
    bool Level(const std::vector<NodelistElem>& level, const char*& failure) {
        if (!Put(static_cast<uint32_t>(level.size()))) {
            failure = "Unable to write Elems";
            return false;
        }
        for (const NodelistElem& e : level) {
            if (!Put(static_cast<uint32_t>(e.key))) {
                failure = "Unable to write body of Elems";
                return false;
            }
        }
        for (const NodelistElem& e : level)
            if (!Level(e.children, failure)) return false;
        return true;
    }
    bool Flush() {
        const bool ok = used_ == 0 || fwrite(buf_, used_, 1, f_) == 1;
        used_ = 0;
        return ok;
    }

private:
    bool Put(uint32_t word) {
        if (used_ + 4 > sizeof buf_ && !Flush()) return false;
        PutLe32(buf_ + used_, word);
        used_ += 4;
        return true;
    }

    FILE* f_;
    char buf_[65536];
    size_t used_ = 0;
};

}  // namespace

void PutLe32(char* out, uint32_t value) {
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    memcpy(out, &value, sizeof value);
}

uint32_t GetLe32(const char* in) {
    uint32_t value = 0;
    memcpy(&value, in, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

std::string InfoRecord(const NodelistInfo& info) {
    std::string record(kInfoRecordSize, '\0');
    const size_t n = std::min(info.name.size(), kInfoNameSize - 1);
    memcpy(record.data(), info.name.data(), n);
    PutLe32(&record[kInfoNameSize], static_cast<uint32_t>(static_cast<int32_t>(info.time)));
    PutLe32(&record[kInfoNameSize + 4], static_cast<uint32_t>(info.zone));
    return record;
}

NodelistInfo InfoFromRecord(const char* record) {
    NodelistInfo info;
    info.name.assign(record, strnlen(record, kInfoNameSize));
    info.time = static_cast<int32_t>(GetLe32(record + kInfoNameSize));
    info.zone = static_cast<int32_t>(GetLe32(record + kInfoNameSize + 4));
    return info;
}

bool WriteTree(FILE* f, const std::vector<NodelistElem>& zones, const char*& failure) {
    CheckPoint = 52001;
    auto writer = std::make_unique<TreeWriter>(f);
    if (!writer->Level(zones, failure)) return false;
    if (writer->Flush()) return true;
    failure = "Unable to write Elems";  // the last word is the count of an empty level
    return false;
}

// The file after the header, read in blocks; it knows how much is left, so a
// count can be checked against what the file really holds.
class IndexTree::Source {
public:
    Source(FILE* f, long long bytes) : f_(f), left_(bytes < 0 ? 0 : bytes) {}
    long long Left() const { return left_; }
    bool ReadWord(uint32_t& word) {
        if (len_ - pos_ >= 4) {
            word = GetLe32(buf_ + pos_);
            pos_ += 4;
            left_ -= 4;
            return true;
        }
        char bytes[4];
        if (!Read(bytes, sizeof bytes)) return false;
        word = GetLe32(bytes);
        return true;
    }
    bool Read(char* out, size_t n) {
        if (static_cast<long long>(n) > left_) return false;
        while (n > 0) {
            if (pos_ == len_ && !Fill()) return false;
            const size_t take = std::min(n, len_ - pos_);
            memcpy(out, buf_ + pos_, take);
            pos_ += take;
            out += take;
            n -= take;
            left_ -= static_cast<long long>(take);
        }
        return true;
    }

private:
    bool Fill() {
        pos_ = 0;
        len_ = fread(buf_, 1, sizeof buf_, f_);
        return len_ > 0;
    }

    FILE* f_;
    long long left_;
    char buf_[65536];
    size_t pos_ = 0;
    size_t len_ = 0;
};

// The count is checked against what the file still holds before anything
// is allocated for it.
bool IndexTree::ReadLevel(Source& in, Level& level) {
    uint32_t count = 0;
    if (!in.ReadWord(count)) return false;
    level.begin = static_cast<uint32_t>(entries_.size());
    level.count = count;
    if (count == 0) return true;
    if (count > in.Left() / 4 || entries_.size() + count >= kNone) return false;
    entries_.resize(entries_.size() + count);
    numbers_.resize(entries_.size());
    for (uint32_t i = level.begin; i < level.begin + count; ++i) {
        uint32_t key = 0;
        if (!in.ReadWord(key)) return false;
        entries_[i].key = static_cast<NodelistKey>(key);
        numbers_[i] = static_cast<uint16_t>(key);
    }
    return true;
}

bool IndexTree::Read(FILE* f, long long bytes) {
    CheckPoint = 52010;
    entries_.clear();
    numbers_.clear();
    // Each entry takes its key and the count of its child level, so this is
    // the most a tree of that size holds; reserving it (up to a bound that a
    // damaged file cannot push further) spares copying while growing.
    const long long most = std::min<long long>(std::max<long long>(bytes, 0) / 8, kReserveBound);
    entries_.reserve(static_cast<size_t>(most));
    numbers_.reserve(static_cast<size_t>(most));
    Source in(f, bytes);
    if (!ReadLevel(in, zones_)) return false;
    struct Frame {
        Level level;
        uint32_t next;
        int depth;
    };
    Frame stack[kPointDepth + 1];
    int top = 0;
    stack[0] = Frame{zones_, 0, 1};
    while (top >= 0) {
        Frame& frame = stack[top];
        if (frame.next == frame.level.count) {
            --top;
            continue;
        }
        const uint32_t entry = frame.level.begin + frame.next++;
        Level child;
        if (!ReadLevel(in, child)) return false;
        entries_[entry].children = child;
        if (child.count == 0) continue;
        if (frame.depth == kPointDepth) return false;  // nothing lies below points
        stack[top + 1] = Frame{child, 0, frame.depth + 1};
        ++top;
    }
    return true;
}

// Eight numbers at a time where the processor can: the nets of a big zone
// run into thousands.
uint32_t IndexTree::Find(Level level, int32_t number) const {
    const uint16_t wanted = static_cast<uint16_t>(number);
    const uint16_t* numbers = numbers_.data() + level.begin;
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi16(static_cast<short>(wanted));
    for (; i + 8 <= level.count; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(numbers + i));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(block, pattern));
        if (hits != 0) return level.begin + i + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(hits)) / 2);
    }
#endif
    for (; i < level.count; ++i)
        if (numbers[i] == wanted) return level.begin + i;
    return kNone;
}

uint32_t IndexTree::FindHub(Level level, int32_t number) const {
    for (uint32_t i = level.begin; i < level.begin + level.count; ++i)
        if (SameNumber(entries_[i].key, number) && KeyIs(entries_[i].key, NodeKind::Hub)) return i;
    return kNone;
}
