// A stored message file (1.msg) read through MSGBASE, written back in
// place, and read again.
#include <cstring>
#include <unistd.h>

#include "entries.h"
#include "fuzzutil.h"
#include "message.h"
#include "msgdir.h"
#include "msgtext.h"
#include "station.h"

namespace {

// Net and node only: a zone or point missing from the header kludges is
// inferred on reading (own zone, MSGID), and what is written adds a MSGID
// that the next reading infers from instead; an FMPT/TOPT of 0 is not written.
bool SameNetNode(const FtnAddress& a, const FtnAddress& b) { return a.net == b.net && a.node == b.node; }

// Without kludges in a, body lines that turn into kludges (see SameLines)
// may set addresses and flags.
bool SameHeader(const Message& a, bool aHadKludges, const Message& b) {
    if (strcmp(a.subject, b.subject) != 0 || strcmp(a.fromName, b.fromName) != 0 ||
        strcmp(a.toName, b.toName) != 0 || a.AttrWord() != b.AttrWord() || a.date != b.date)
        return false;
    return !aHadKludges || (SameNetNode(a.fromAddr, b.fromAddr) && SameNetNode(a.toAddr, b.toAddr) &&
                            FlagsWords(a) == FlagsWords(b));
}

bool SameAddresses(const Message& a, const Message& b) {
    return a.fromAddr.Text() == b.fromAddr.Text() && a.toAddr.Text() == b.toAddr.Text();
}

}  // namespace

int FuzzMsgdir(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    const std::string dir = FuzzDir() + "/base";
    const std::string input = FuzzBytes(data, size);
    EmptyDir(dir);
    rmdir(dir.c_str());
    Setup setup;
    setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
    setup.settings.createMissingBase = true;
    setup.settings.useOwnZone = size & 1;  // from the size, so that every byte stays the file's
    Station station(setup);

    MSGBASE base(station);
    FUZZ_CHECK(base.Set(dir, BaseMode::Scan));
    FUZZ_CHECK(WriteBytes(dir + "/1.msg", input));
    FUZZ_CHECK(base.Rewind());
    FUZZ_CHECK(base.Current() == 1);

    std::string raw;
    FUZZ_CHECK(base.ReadRaw(raw));
    FUZZ_CHECK(raw == input);

    Message m;
    if (!base.ReadMsg(m)) {
        // Only a file shorter than its header cannot be read.
        FUZZ_CHECK(size < MsgHeader::kSize);
        return 0;
    }
    FUZZ_CHECK(size >= MsgHeader::kSize);
    Dump(m);

    // Written back in place, the message reads back the same. A second
    // write gives the same header and kludge lines, when its addresses are
    // known (body lines that became tail lines may then lose a second
    // tearline or Origin line, as normalising does).
    const bool hadKludges = !KludgeText(m).empty();
    FUZZ_CHECK(base.RewriteMsg(m));
    const std::string once = ReadBytes(dir + "/1.msg");
    Message back;
    FUZZ_CHECK(base.ReadMsg(back));
    const bool known = KnownAddress(m.fromAddr) && KnownAddress(m.toAddr);
    FUZZ_CHECK(!known || (SameHeader(m, hadKludges, back) && SameLines(m, hadKludges, back)));
    FUZZ_CHECK(base.RewriteMsg(back));
    const std::string twice = ReadBytes(dir + "/1.msg");
    Message third;
    FUZZ_CHECK(base.ReadMsg(third));
    FUZZ_CHECK(!known || !hadKludges || !SameAddresses(m, back) ||
               (twice.compare(0, MsgHeader::kSize, once, 0, MsgHeader::kSize) == 0 &&
                KludgeText(third) == KludgeText(back)));

    // A copy stored as a new message, raw and parsed.
    FUZZ_CHECK(base.WriteRaw(input));
    FUZZ_CHECK(base.SaveMsg(back));
    FUZZ_CHECK(Names(dir).size() == 3);
    FUZZ_CHECK(ReadBytes(dir + "/2.msg") == input);
    FUZZ_CHECK(ReadBytes(dir + "/3.msg") == ReadBytes(dir + "/1.msg"));

    return 0;
}
