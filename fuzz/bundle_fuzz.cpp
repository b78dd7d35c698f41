// Routing one fixed message into an outbound whose bundle (.out) already
// holds arbitrary bytes: the old mail is either left alone (bundle refused)
// or kept whole in front of the new message.
#include <sys/stat.h>
#include <unistd.h>

#include "entries.h"
#include "fuzzutil.h"
#include "message.h"
#include "msgtext.h"
#include "outbound.h"
#include "packet.h"
#include "station.h"

namespace {

unsigned Word(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// What the bundle writer accepts to append to: a type 2 header and a terminator.
bool IsAppendable(const std::string& b) {
    return b.size() >= kMinPacketSize && Word(b, 18) == 2 && b[b.size() - 2] == '\0' && b.back() == '\0';
}

// One packed message starting at pos, followed by the terminator and nothing else.
bool IsOnePackedMessage(const std::string& b, size_t pos) {
    if (pos + 34 > b.size() || Word(b, pos) != 2) return false;
    pos += 34;
    for (int field = 0; field < 4; ++field) {  // to, from, subject, text
        size_t end = b.find('\0', pos);
        if (end == std::string::npos) return false;
        pos = end + 1;
    }
    return pos + 2 == b.size() && Word(b, pos) == 0;
}

Message FixedMessage(bool attach) {
    Message msg;
    msg.fromAddr = FtnAddress(2, 5020, 1, 0);
    msg.toAddr = FtnAddress(2, 463, 68, 0);
    msg.SetFromName("Sysop One");
    msg.SetToName("Node Two");
    msg.date = FtsDate("07 Mar 00  14:05:09");
    msg.SetBody("Hello there.\r");
    if (attach) {
        msg.att = true;
        msg.SetSubject("file.zip");
    } else {
        msg.SetSubject("hello");
    }
    return msg;
}

}  // namespace

int FuzzBundle(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    const std::string old = FuzzBytes(data, size);
    const std::string root = FuzzDir() + "/out";
    const std::string inbound = FuzzDir() + "/in";
    EmptyDir(FuzzDir());
    mkdir(root.c_str(), 0755);
    mkdir(inbound.c_str(), 0755);
    Setup setup;
    setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
    Settings& settings = setup.settings;
    settings.outbound = root + "/";
    settings.fileInbound = inbound + "/";
    // Switches from the size, so that packet seeds keep every byte.
    const bool attach = size & 1;
    settings.addToNullPkt = size & 2;
    Station station(setup);
    Outbound outbound(station);
    FUZZ_CHECK(WriteBytes(inbound + "/file.zip", "zip"));

    const std::string bundle = root + "/01cf0044.out";
    const std::string flow = root + "/01cf0044.flo";
    const std::string oldFlow = "/in/old.zip\r\n";
    FUZZ_CHECK(WriteBytes(bundle, old));
    FUZZ_CHECK(WriteBytes(flow, oldFlow));

    PKT link(outbound);
    FUZZ_CHECK(link.SetAddress(FtnAddress(2, 463, 68, 0)));
    Message msg = FixedMessage(attach);
    const RouteResult rc = link.RouteMessage(msg, static_cast<int>(Flavour::Normal), "1.msg", settings.fileInbound, nullptr);
    link.Close();

    const std::string now = ReadBytes(bundle);
    const std::string nowFlow = ReadBytes(flow);
    if (old.empty() && settings.addToNullPkt) {
        FUZZ_CHECK(rc == RouteResult::Done);
        FUZZ_CHECK(IsAppendable(now) && IsOnePackedMessage(now, kPacketHeaderSize));
    } else if (old.empty()) {
        FUZZ_CHECK(rc == RouteResult::NullBundle);
    } else if (IsAppendable(old)) {
        FUZZ_CHECK(rc == RouteResult::Done);
        // Fresh header, the old messages unchanged, ours over the old terminator.
        FUZZ_CHECK(now.size() > old.size());
        FUZZ_CHECK(Word(now, 18) == 2);
        FUZZ_CHECK(now.compare(kPacketHeaderSize, old.size() - 2 - kPacketHeaderSize, old, kPacketHeaderSize,
                               old.size() - 2 - kPacketHeaderSize) == 0);
        FUZZ_CHECK(IsOnePackedMessage(now, old.size() - 2));
    } else {
        FUZZ_CHECK(rc == RouteResult::InvalidBundle);
    }
    if (rc == RouteResult::Done) {
        FUZZ_CHECK(nowFlow == (attach ? oldFlow + "^" + inbound + "/file.zip\r\n" : oldFlow) ||
                   nowFlow == (attach ? oldFlow + inbound + "/file.zip\r\n" : oldFlow));
    } else {
        FUZZ_CHECK(now == old);
        FUZZ_CHECK(nowFlow == oldFlow);
    }
    // No busy flag, probe or temporary file is left behind.
    for (const std::string& name : Names(root))
        FUZZ_CHECK(name == "01cf0044.out" || name == "01cf0044.flo");

    return 0;
}
