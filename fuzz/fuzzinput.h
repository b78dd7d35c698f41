// Splits one fuzz input into typed values, byte for byte as libFuzzer's
// FuzzedDataProvider does (strings from the front, numbers from the back),
// so that corpora stay valid and the unit tests need no clang header.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    /// Up to max characters; "\\" stands for one backslash, a backslash
    /// followed by any other byte ends the string (both bytes taken).
    std::string ConsumeRandomLengthString(size_t max) {
        std::string out;
        for (size_t i = 0; i < max && left_ != 0; ++i) {
            char c = static_cast<char>(Take());
            if (c == '\\' && left_ != 0) {
                c = static_cast<char>(Take());
                if (c != '\\') break;
            }
            out += c;
        }
        return out;
    }

    std::string ConsumeRemainingBytesAsString() {
        std::string out(reinterpret_cast<const char*>(data_), left_);
        data_ += left_;
        left_ = 0;
        return out;
    }

    /// A number in [min, max] made of as few bytes from the end as the range needs.
    template <typename T>
    T ConsumeIntegralInRange(T min, T max) {
        static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(uint64_t));
        const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
        uint64_t value = 0;
        for (size_t bits = 0; bits < sizeof(T) * CHAR_BIT && (range >> bits) > 0 && left_ != 0; bits += CHAR_BIT) {
            --left_;
            value = (value << CHAR_BIT) | data_[left_];
        }
        if (range != std::numeric_limits<uint64_t>::max()) value %= range + 1;
        return static_cast<T>(static_cast<uint64_t>(min) + value);
    }

    template <typename T>
    T ConsumeIntegral() {
        return ConsumeIntegralInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }

    bool ConsumeBool() { return (ConsumeIntegral<uint8_t>() & 1) != 0; }

    size_t remaining_bytes() const { return left_; }

private:
    uint8_t Take() {
        --left_;
        return *data_++;
    }

    const uint8_t* data_;
    size_t left_;
};
