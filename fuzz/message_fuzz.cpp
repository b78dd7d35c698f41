// Message::ParseText on arbitrary text, the text written back (AppendStoredText,
// which normalises the kludges first), and a parse of that text again.

#include <cstring>

#include "entries.h"
#include "fuzzinput.h"
#include "fuzzutil.h"
#include "message.h"
#include "msgtext.h"
#include "station.h"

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

std::string Written(Message& m, Station& station) {
    std::string out;
    AppendStoredText(m, station, out);
    // The text ends with its one zero byte.
    FUZZ_CHECK(!out.empty() && out.back() == '\0');
    FUZZ_CHECK(out.find('\0') == out.size() - 1);
    return out;
}

}  // namespace

int FuzzMessage(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    FuzzInput fdp(data, size);
    // Switches come from the input's end, so text seeds keep their start.
    Setup setup;
    setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
    setup.addresses.AddAka(FtnAddress(1, 1, 1, 0), FtnAddress(1, FtnAddress::kAny, FtnAddress::kAny, FtnAddress::kAny));
    setup.settings.forceIntl = fdp.ConsumeBool();
    setup.settings.useOwnZone = fdp.ConsumeBool() || setup.settings.forceIntl;  // as the start-up sets them
    Station station(setup);
    const std::string text = fdp.ConsumeRemainingBytesAsString();

    Message m;
    m.ParseText(text);
    if (setup.settings.useOwnZone) m.FillOwnZones(setup.addresses);
    CheckMessage(m);
    Dump(m);
    FUZZ_CHECK(m.KludgeBlock().find('\0') == std::string::npos);
    (void)m.CountLoops(text.substr(0, 8));
    const bool hadKludges = !KludgeText(m).empty();

    const std::string first = Written(m, station);
    CheckMessage(m);

    // What we write reads back into the same lines (the kludges as normalised).
    Message again;
    again.ParseText(first);
    if (setup.settings.useOwnZone) again.FillOwnZones(setup.addresses);
    CheckMessage(again);
    if (KnownAddress(m.fromAddr) && KnownAddress(m.toAddr)) {
        FUZZ_CHECK(SameLines(m, hadKludges, again));
        FUZZ_CHECK(again.echomail == m.echomail);
    }
    (void)Written(again, station);

    AddVia(again, setup);
    CheckMessage(again);
    (void)Written(again, station);
    return 0;
}
