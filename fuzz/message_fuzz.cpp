// Message::ParseText on arbitrary text, the text written back (AppendStoredText,
// which normalises the kludges first), and a parse of that text again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "fuzzutil.h"
#include "message.h"
#include "msgtext.h"
#include "ownaddr.h"
#include "settings.h"

namespace {

void CheckMessage(const Message& m) {
    if (m.body) {
        FUZZ_CHECK(m.body->find('\0') == std::string::npos);
        FUZZ_CHECK(m.MsgSize() == m.body->size());
        FUZZ_CHECK(m.MsgLines() <= m.MsgSize());
        if (!m.body->empty()) FUZZ_CHECK(m.MsgLines() > 0);
    } else {
        FUZZ_CHECK(m.MsgSize() == 0 && m.MsgLines() == 0);
    }
    FUZZ_CHECK(memchr(m.area, '\0', sizeof m.area) != nullptr);
    // Every stored line can be written again: no line end or zero byte inside.
    for (const KludgeList* list : {&m.kludges, &m.vias}) {
        for (const Kludge& k : *list) {
            FUZZ_CHECK(k.name.find_first_of(std::string("\r\0", 2)) == std::string::npos);
            if (k.value) FUZZ_CHECK(k.value->find_first_of(std::string("\r\0", 2)) == std::string::npos);
        }
    }
    FUZZ_CHECK(m.CountLoops(nullptr) == 0);
    FUZZ_CHECK(m.CountLoops("") >= m.CountLoops("2:5020/1"));
}

std::string Written(Message& m) {
    std::string out;
    AppendStoredText(m, out);
    // The text ends with its one zero byte.
    FUZZ_CHECK(!out.empty() && out.back() == '\0');
    FUZZ_CHECK(out.find('\0') == out.size() - 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzQuietLog();
    SetMainAddress(FtnAddress(2, 5020, 1, 0));
    AddAka(FtnAddress(1, 1, 1, 0), FtnAddress(1, FtnAddress::kAny, FtnAddress::kAny, FtnAddress::kAny));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    FuzzedDataProvider fdp(data, size);
    // Switches come from the input's end, so text seeds keep their start.
    gSettings.forceIntl = fdp.ConsumeBool();
    gSettings.useOwnZone = fdp.ConsumeBool() || gSettings.forceIntl;  // as the start-up sets them
    const std::string text = fdp.ConsumeRemainingBytesAsString();

    Message m;
    m.ParseText(text);
    CheckMessage(m);
    Dump(m);
    FUZZ_CHECK(m.KludgeBlock().find('\0') == std::string::npos);
    (void)m.CountLoops(text.substr(0, 8));
    const bool hadKludges = !KludgeText(m).empty();

    const std::string first = Written(m);
    CheckMessage(m);

    // What we write reads back into the same lines (the kludges as normalised).
    Message again;
    again.ParseText(first);
    CheckMessage(again);
    if (KnownAddress(m.fromAddr) && KnownAddress(m.toAddr)) {
        FUZZ_CHECK(SameLines(m, hadKludges, again));
        FUZZ_CHECK(again.echomail == m.echomail);
    }
    (void)Written(again);

    AddVia(again);
    CheckMessage(again);
    (void)Written(again);

    gSettings = Settings();
    return 0;
}
