// FtnAddress::Parse and ParseText on arbitrary bytes.
#include <cstring>

#include "address.h"
#include "entries.h"
#include "fuzzutil.h"

namespace {

bool AllComponents(const FtnAddress& a, bool (*test)(int32_t)) {
    return test(a.Zone()) && test(a.net) && test(a.node) && test(a.point);
}

bool IsPlainNumber(int32_t c) { return c >= 0 && c <= 65535; }

bool IsSingleMarkerOrNumber(int32_t c) {
    if (IsPlainNumber(c)) return true;
    // Exactly one marker bit other than not-given: Text() prints it as one character.
    return c != FtnAddress::kNotGiven && (c & FtnAddress::kMarkers) == c && (c & (c - 1)) == 0;
}

bool SameComponents(const FtnAddress& a, const FtnAddress& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// The text form of a fully given address (numbers or markers) reads back as the same address.
void CheckRoundTrip(const FtnAddress& a) {
    if (!AllComponents(a, IsSingleMarkerOrNumber)) return;
    const std::string text = a.Text();
    FtnAddress back;
    FUZZ_CHECK(back.ParseText(text));
    if (!a.IsNegated() && AllComponents(a, IsPlainNumber)) {
        FUZZ_CHECK(SameComponents(back, a));  // a defined plain address
        FUZZ_CHECK(!back.HasMask());
    }
    FUZZ_CHECK(back.Text() == text);
}

}  // namespace

int FuzzAddress(const uint8_t* data, size_t size) {
    const std::string text = FuzzBytes(data, size);  // c_str() is the NUL-terminated copy
    const char* begin = text.c_str();
    const char* end = begin + strlen(begin);

    // Walk the text as a caller reading a list of addresses does.
    const char* p = begin;
    while (*p != '\0') {
        const char* before = p;
        FtnAddress a;
        FUZZ_CHECK(a.Parse(p));  // false only for empty text
        FUZZ_CHECK(p >= before && p <= end);
        CheckRoundTrip(a);
        (void)a.HasMask();
        (void)(a == FtnAddress(2, 5020, 1, 0));
        if (p == before) ++p;  // a control or 8-bit byte stops the parser
    }

    FtnAddress whole;
    if (whole.ParseText(text)) {
        FUZZ_CHECK(whole.IsDefined());
        CheckRoundTrip(whole);
    } else {
        FUZZ_CHECK(!whole.IsDefined());
    }

    const char* none = nullptr;
    FtnAddress empty;
    FUZZ_CHECK(!empty.Parse(none));
    return 0;
}
