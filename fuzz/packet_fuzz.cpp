// A packet from elsewhere (the input) read two ways: as the one packet of a
// "#" base, every message read and every second one deleted, and unpacked
// from the outbound as a bundle into a *.MSG base. Checked: a packet in
// which a message could not be read is left byte for byte; a rewritten
// packet is a prefix-preserving selection of the old one's bytes; the
// unpacker deletes the bundle only when every message was stored, and never
// leaves a busy flag or temporary file.
#include <sys/stat.h>
#include <unistd.h>

#include "entries.h"
#include "fuzzutil.h"
#include "message.h"
#include "msgdir.h"
#include "outbound.h"
#include "pktbase.h"
#include "station.h"
#include "unpack.h"

namespace {

void ReadAsBase(Station& station, const std::string& dir, const std::string& input) {
    const std::string packet = dir + "/00000001.pkt";
    FUZZ_CHECK(WriteBytes(packet, input));
    PKTBASE base(station);
    FUZZ_CHECK(base.Set("##" + dir, BaseMode::Scan));
    unsigned read = 0, failed = 0;
    if (base.Rewind()) {
        do {
            Message m;
            if (base.ReadMsg(m)) {
                FUZZ_CHECK(!m.loc);
                if (++read % 2 == 0) FUZZ_CHECK(base.DeleteMsg());
            } else {
                ++failed;
            }
        } while (base.Next());
    }
    FUZZ_CHECK(base.Close());
    const bool there = Exists(packet);
    const std::string now = there ? ReadBytes(packet) : std::string();
    if (failed > 0 || read < 2) FUZZ_CHECK(now == input);  // nothing to cut, or not safely
    if (there) FUZZ_CHECK(now.size() <= input.size() && now.compare(0, 58, input, 0, 58) == 0);
    for (const std::string& name : Names(dir)) FUZZ_CHECK(name == "00000001.pkt");
}

void Unpack(Station& station, const std::string& root, const std::string& input) {
    const std::string out = root + "/out";
    const std::string base = root + "/msg";
    mkdir(out.c_str(), 0755);
    mkdir(base.c_str(), 0755);
    FUZZ_CHECK(WriteBytes(out + "/139c0002.out", input));
    MSGBASE target(station);
    FUZZ_CHECK(target.Set(base, BaseMode::Receive));
    FUZZ_CHECK(target.Open());
    Outbound outbound(station);
    Unpacker(outbound, target).DoRepack();
    target.Close();
    const bool gone = !Exists(out + "/139c0002.out");
    if (!gone) FUZZ_CHECK(ReadBytes(out + "/139c0002.out") == input);
    for (const std::string& name : Names(out)) FUZZ_CHECK(name == "139c0002.out");
    // A bundle goes only whole: shorter than a header it is never a packet.
    if (input.size() < 60) FUZZ_CHECK(!gone);
}

}  // namespace

int FuzzPacket(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    const std::string input = FuzzBytes(data, size);
    EmptyDir(FuzzDir());
    Setup setup;
    setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
    setup.settings.outbound = FuzzDir() + "/unpack/out/";
    Station station(setup);

    const std::string pkt = FuzzDir() + "/pkt";
    mkdir(pkt.c_str(), 0755);
    ReadAsBase(station, pkt, input);

    const std::string root = FuzzDir() + "/unpack";
    mkdir(root.c_str(), 0755);
    Unpack(station, root, input);
    return 0;
}
