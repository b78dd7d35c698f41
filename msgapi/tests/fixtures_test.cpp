// The areas the real smapi library made (shared/fixtures/msgapi) read as
// their expected.json says, and the same messages written by this library
// give the same files.
#include <gtest/gtest.h>

#include "internal.h"
#include "support.h"

using namespace msgapi;
using namespace mt;

namespace {

// A type of its own, and not a bare string, so that the operator below can decide how the test
// framework prints the parameter.
struct FixtureCase {
    std::string area;  // e.g. "squish/netmail"
};

std::ostream& operator<<(std::ostream& o, const FixtureCase& c) { return o << c.area; }

class FixtureRead : public ::testing::TestWithParam<FixtureCase> {};

// With base 16, stoul takes the digits with or without a leading 0x; it throws if the text does
// not start with a number.
uint16_t HexType(const std::string& s) { return static_cast<uint16_t>(std::stoul(s, nullptr, 16)); }

// Opens a copy of the recorded area in the same mode and with the same type as the recording, then
// compares the counts, the result of opening single numbers, and every field of every listed
// message.
TEST_P(FixtureRead, ReadsAsExpectedJsonSays) {
    const std::string area = GetParam().area;
    Json exp = LoadJson(FixtureDir() + "/" + area + ".expected.json");
    bool squish = exp["format"].str == "squish";
    TempDir tmp;
    std::string base = tmp / "area";
    // The test works on a copy, so nothing the library does to the open area reaches the shared
    // fixture.
    CopyArea(FixtureDir() + "/" + area, base, squish ? SquishExts() : JamExts());
    uint16_t type = HexType(exp["opened_with_type"].str);

    EXPECT_EQ(MsgValidate(type, base.c_str()), exp["validate"].Int());
    // Plants a value other than 0, so the check after the open proves that a successful open sets
    // msgapierr itself.
    msgapierr = 77;
    HAREA a = MsgOpenArea(base.c_str(), static_cast<uint16_t>(exp["open_mode"].Int()), type);
    ASSERT_NE(a, nullptr) << msgapierr;
    EXPECT_EQ(msgapierr, 0);
    EXPECT_EQ(MsgGetHighMsg(a), exp["high_msg"].Int());
    EXPECT_EQ(MsgGetNumMsg(a), exp["num_msg"].Int());

    // Probes test only whether a message number can be opened; the error code is compared only
    // where the open failed.
    for (const Json& p : exp["probes"].arr) {
        HMSG m = MsgOpenMsg(a, MOPEN_READ, static_cast<uint32_t>(p["number"].Int()));
        EXPECT_EQ(m != nullptr, p["opened"].b);
        if (!m) {
            EXPECT_EQ(msgapierr, p["msgapierr"].Int());
        }
        if (m) MsgCloseMsg(m);
    }

    for (const Json& e : exp["messages"].arr) {
        uint32_t n = static_cast<uint32_t>(e["number"].Int());
        SCOPED_TRACE(area + " message " + std::to_string(n));
        ReadBack r = ReadMessage(a, n);
        ASSERT_EQ(r.ok, e["opened"].b) << r.err;
        if (!r.ok) {
            EXPECT_EQ(r.err, e["msgapierr"].Int());
            continue;
        }
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(MsgMsgnToUid(a, n), e["uid"].Int());
        EXPECT_EQ(r.ctrlLen, e["ctrl_len"].Int());
        EXPECT_EQ(r.textLen, e["text_len"].Int());
        EXPECT_EQ(r.ret, e["read_return"].Int());
        EXPECT_EQ(Hex32(r.hdr.attr), e["attr"].str);
        EXPECT_EQ(Field(r.hdr.from, 36), e["from"].str);
        EXPECT_EQ(Field(r.hdr.to, 36), e["to"].str);
        EXPECT_EQ(Field(r.hdr.subj, 72), e["subj"].str);

        // Two pairs of addresses are recorded: the ones in the header as read, and the ones that
        // result once the control lines have been applied to them.
        std::string origHeader = e["orig_header"].str, destHeader = e["dest_header"].str;
        std::string orig = e["orig"].str, dest = e["dest"].str;
        if (area == "jam/netmail108" && n == 1) {
            // The one recorded fault visible in a fixture: smapi parses the MSGID
            // address (the sender's) into dest; this library puts it into orig.
            ASSERT_EQ(origHeader, "0:0/0.0");
            // These asserts pin the recorded values, so the swap cannot hide a later change in the
            // fixture.
            ASSERT_EQ(destHeader, "2:5020/1042.7");
            std::swap(origHeader, destHeader);
            std::swap(orig, dest);
        }
        EXPECT_EQ(Addr(r.hdr.orig), origHeader);
        EXPECT_EQ(Addr(r.hdr.dest), destHeader);
        // ConvertControlInfo changes the addresses it is given, so it works on copies that start
        // from the header's values.
        NETADDR o = r.hdr.orig, d = r.hdr.dest;
        ConvertControlInfo(r.ctrl.c_str(), &o, &d);
        EXPECT_EQ(Addr(o), orig);
        EXPECT_EQ(Addr(d), dest);

        EXPECT_EQ(Date(r.hdr.date_written), e["date_written"].str);
        EXPECT_EQ(Date(r.hdr.date_arrived), e["date_arrived"].str);
        EXPECT_EQ(Field(r.hdr.ftsc_date, 20), e["ftsc_date"].str);
        EXPECT_EQ(r.hdr.utc_ofs, e["utc_ofs"].Int());
        EXPECT_EQ(r.hdr.replyto, e["replyto"].Int());
        for (int i = 0; i < 9; ++i) EXPECT_EQ(r.hdr.replies[i], e["replies"][i].Int()) << i;
        EXPECT_EQ(r.hdr.umsgid, e["umsgid"].Int());
        EXPECT_EQ(r.ctrl, e["ctrl"].str);
        EXPECT_EQ(r.text, e["text"].str);
    }
    EXPECT_EQ(MsgCloseArea(a), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRead,
                         ::testing::Values(FixtureCase{"squish/netmail"}, FixtureCase{"squish/empty"},
                                           FixtureCase{"jam/netmail"}, FixtureCase{"jam/netmail108"},
                                           FixtureCase{"jam/empty"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "squish/netmail" becomes "squish_netmail".
                             std::string n = info.param.area;
                             for (char& c : n)
                                 if (c == '/') c = '_';
                             return n;
                         });

// ---- the checksums of the format notes ---------------------------------------------

TEST(Checksums, SquishHashAndJamCrcGiveTheDocumentedValues) {
    // All letters of this name are bytes from 0x80 up, so the expected values are met only if the
    // checksums do not depend on whether char is signed.
    const std::string ivan = "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2";
    EXPECT_EQ(SquishHash("Bob Point"), 0x54778054u);
    EXPECT_EQ(SquishHash("Alice Point"), 0x177F80D4u);
    EXPECT_EQ(SquishHash(ivan), 0x79A4CBF2u);
    EXPECT_EQ(JamCrc("Bob Point"), 0x08AAACA7u);
    EXPECT_EQ(JamCrc("Alice Point"), 0xCFF811FFu);
    EXPECT_EQ(JamCrc(ivan), 0x644FB553u);
    EXPECT_EQ(JamCrc("1:234/56.3 6a1b2c3d"), 0x96ABA281u);
    EXPECT_EQ(JamCrc(""), 0xFFFFFFFFu);
}

TEST(Checksums, RealSquishAreaHashesAreReproduced) {
    std::string sqi = ReadFile(SharedDir() + "/data/squish/ru.linux.chainik.sqi");
    std::string sqd = ReadFile(SharedDir() + "/data/squish/ru.linux.chainik.sqd");
    // An index record is 12 bytes, and the loop below reads exactly 1834 of them without a bounds
    // check of its own.
    ASSERT_EQ(sqi.size(), 1834u * 12);
    auto g32 = [](const std::string& s, size_t o) {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data() + o);
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
    };
    for (size_t i = 0; i < 1834; ++i) {
        uint32_t ofs = g32(sqi, i * 12), hash = g32(sqi, i * 12 + 8);
        uint32_t attr = g32(sqd, ofs + 28);
        // The recipient is 40 bytes into the XMSG, after the 28-byte frame header. strnlen stops
        // at a NUL or after 36 bytes, so a completely filled field does not run on into the
        // subject.
        std::string to(sqd.data() + ofs + 28 + 40, strnlen(sqd.data() + ofs + 28 + 40, 36));
        // The top bit of the stored hash is the read flag: a hash of 0x54778054 is stored as
        // 0xD4778054 once the message has been read.
        uint32_t h = SquishHash(to) | ((attr & MSGREAD) ? 0x80000000u : 0);
        ASSERT_EQ(Hex32(h), Hex32(hash)) << "record " << i;
    }
}

// ---- writing the same seven messages gives the same files --------------------------

struct Input {
    XMSG hdr;
    // Both strings are written with their full size(), so a closing NUL that belongs to the stored
    // bytes has to be part of them.
    std::string ctrl, text;
};

/// The seven netmails as they were given to the library, recovered from the
/// Squish fixture (which stores them byte for byte, the killed one included).
std::vector<Input> FixtureInputs() {
    std::string sqd = ReadFile(FixtureDir() + "/squish/netmail.sqd");
    Json sq = LoadJson(FixtureDir() + "/squish/netmail.expected.json");
    std::vector<Input> in(7);
    // Copies the header field by field from its offsets in the file, so the result does not depend
    // on how the compiler lays out XMSG in memory. The umsgid at 214 is returned beside the
    // header, because it decides the message's place in the list.
    auto parseXmsg = [&](size_t at) {
        const auto* p = reinterpret_cast<const uint8_t*>(sqd.data() + at);
        auto g16 = [&](int o) { return static_cast<uint16_t>(p[o] | (p[o + 1] << 8)); };
        auto g32 = [&](int o) { return static_cast<uint32_t>(g16(o) | (g16(o + 2) << 16)); };
        XMSG x;
        // Takes MSGUID off, so the header is handed in without that bit.
        x.attr = g32(0) & ~MSGUID;
        memcpy(x.from, p + 4, 36);
        memcpy(x.to, p + 40, 36);
        memcpy(x.subj, p + 76, 72);
        x.orig = NETADDR{g16(148), g16(150), g16(152), g16(154)};
        x.dest = NETADDR{g16(156), g16(158), g16(160), g16(162)};
        x.date_written = Stamp{g16(164), g16(166)};
        x.date_arrived = Stamp{g16(168), g16(170)};
        x.utc_ofs = static_cast<int16_t>(g16(172));
        x.replyto = g32(174);
        for (int i = 0; i < 9; ++i) x.replies[i] = g32(178 + 4 * i);
        uint32_t umsgid = g32(214);
        memcpy(x.ftsc_date, p + 218, 20);
        return std::make_pair(umsgid, x);
    };
    for (const Json& f : sq["files"]["frames_in_file_order"].arr) {
        size_t ofs = static_cast<size_t>(f["offset"].Int());
        auto [umsgid, x] = parseXmsg(ofs + 28);
        // Frames are listed in file order, so the place comes from the umsgid: id 4 goes to in[3].
        // at() throws for an id outside 1 to 7, and also for 0, which wraps to a huge index.
        Input& i = in.at(umsgid - 1);
        i.hdr = x;
        if (f["frame_type"].Int() == 0) {
            i.ctrl = f["stored_ctrl"].str;
            i.text = f["stored_text"].str;
        } else {  // the killed message: its bytes stay in the free frame
            i.ctrl = std::string("\x01MSGID: 2:5020/1042.7 0000dead") + '\0';
            i.text = std::string("To be killed.\r") + '\0';
            // Confirms that the two literals match what is still in the free frame, behind the
            // 28-byte frame header and the 238-byte XMSG.
            EXPECT_EQ(sqd.substr(ofs + 28 + 238, i.ctrl.size() + i.text.size()), i.ctrl + i.text);
        }
    }
    return in;
}

// Takes its input by value because MsgWriteMsg gets a pointer to a header it could change; the
// caller's list stays as it was. Header, control data and text go in with one call, so the total
// length and the text length are the same number.
int WriteInput(HAREA a, Input in) {
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    if (!m) return -1;
    uint32_t tl = static_cast<uint32_t>(in.text.size());
    int rc = MsgWriteMsg(m, 0, &in.hdr, in.text.data(), tl, tl, static_cast<uint32_t>(in.ctrl.size()), in.ctrl.data());
    MsgCloseMsg(m);
    return rc;
}

// Has to be called on the handle that did the kill, before it is closed: the recorded numbers
// describe what that same handle sees afterwards.
void CheckAfterKill(HAREA a, const Json& exp) {
    const Json& ak = exp["after_kill_same_handle"];
    EXPECT_EQ(MsgGetHighMsg(a), ak["after_kill"]["high_msg"].Int());
    EXPECT_EQ(MsgGetNumMsg(a), ak["after_kill"]["num_msg"].Int());
    for (const Json& n : ak["numbers"].arr) {
        HMSG m = MsgOpenMsg(a, MOPEN_READ, static_cast<uint32_t>(n["number"].Int()));
        SCOPED_TRACE("number " + std::to_string(n["number"].Int()));
        ASSERT_EQ(m != nullptr, n["opened"].b);
        if (!m) {
            EXPECT_EQ(msgapierr, n["msgapierr"].Int());
            continue;
        }
        XMSG h;
        // Null buffers with length 0 ask for the header alone; 0xFFFFFFFF is the error return.
        EXPECT_NE(MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr), 0xFFFFFFFFu);
        EXPECT_EQ(Field(h.subj, 72), n["subj"].str);
        MsgCloseMsg(m);
    }
}

// Zeroes the bytes from from up to but not including to, and stops at the end of a shorter string.
// The length stays the same, so files of different size still compare as unequal.
std::string Masked(std::string bytes, size_t from, size_t to) {
    for (size_t i = from; i < to && i < bytes.size(); ++i) bytes[i] = 0;
    return bytes;
}

// Repeats the recorded session: create, write seven messages, kill the fourth. The files are
// compared only after the close, and the free frame of the killed message has to match too.
TEST(FixtureWrite, SquishGivesTheSameFilesAsSmapi) {
    std::vector<Input> in = FixtureInputs();
    Json exp = LoadJson(FixtureDir() + "/squish/netmail.expected.json");
    TempDir tmp;
    std::string base = tmp / "netmail";
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x102);
    ASSERT_NE(a, nullptr) << msgapierr;
    EXPECT_EQ(msgapierr, 0);  // smapi leaves 5 here
    for (const Input& i : in) ASSERT_EQ(WriteInput(a, i), 0) << msgapierr;
    EXPECT_EQ(MsgGetHighMsg(a), exp["after_kill_same_handle"]["before_kill"]["high_msg"].Int());
    ASSERT_EQ(MsgKillMsg(a, 4), 0) << msgapierr;
    CheckAfterKill(a, exp);
    ASSERT_EQ(MsgCloseArea(a), 0);

    // Byte for byte, except the base name field (smapi leaves it zero after the first update).
    std::string ours = ReadFile(base + ".sqd"), theirs = ReadFile(FixtureDir() + "/squish/netmail.sqd");
    EXPECT_EQ(Masked(ours, 24, 104), Masked(theirs, 24, 104));
    EXPECT_EQ(ReadFile(base + ".sqi"), ReadFile(FixtureDir() + "/squish/netmail.sqi"));
}

TEST(FixtureWrite, JamGivesTheSameFilesAsSmapi) {
    std::vector<Input> in = FixtureInputs();
    // The JAM area was written with full header addresses for messages 3 and 7 (README).
    in[2].hdr.orig = A(2, 5020, 100, 0);
    // in is counted from 0, so in[2] is message 3 and in[6] is message 7.
    in[2].hdr.dest = A(2, 5020, 1042, 7);
    in[6].hdr.orig = A(2, 5020, 1042, 7);
    in[6].hdr.dest = A(1, 234, 56, 3);
    Json exp = LoadJson(FixtureDir() + "/jam/netmail.expected.json");
    TempDir tmp;
    std::string base = tmp / "netmail";
    // The project's type 0x108: with this library it stores what a tosser stores (0x008).
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x108);
    ASSERT_NE(a, nullptr) << msgapierr;
    for (const Input& i : in) ASSERT_EQ(WriteInput(a, i), 0) << msgapierr;
    EXPECT_EQ(MsgGetHighMsg(a), exp["after_kill_same_handle"]["before_kill"]["high_msg"].Int());
    ASSERT_EQ(MsgKillMsg(a, 4), 0) << msgapierr;
    CheckAfterKill(a, exp);
    ASSERT_EQ(MsgCloseArea(a), 0);

    // Byte for byte, except DateCreated and ModCounter of the header info.
    std::string ours = ReadFile(base + ".jhr"), theirs = ReadFile(FixtureDir() + "/jam/netmail.jhr");
    // Masks bytes 4 to 11, which are two 32-bit fields; the active count at 12 and everything
    // after it must be equal.
    EXPECT_EQ(Masked(ours, 4, 12), Masked(theirs, 4, 12));
    EXPECT_EQ(ReadFile(base + ".jdt"), ReadFile(FixtureDir() + "/jam/netmail.jdt"));
    EXPECT_EQ(ReadFile(base + ".jdx"), ReadFile(FixtureDir() + "/jam/netmail.jdx"));
}

TEST(FixtureWrite, NewAreasLookLikeSmapis) {
    TempDir tmp;
    std::string sq = tmp / "empty", jm = tmp / "jempty";
    HAREA a = MsgOpenArea(sq.c_str(), MSGAREA_CREATE, 0x102);
    ASSERT_NE(a, nullptr);
    MsgCloseArea(a);
    a = MsgOpenArea(jm.c_str(), MSGAREA_CREATE, 0x108);
    ASSERT_NE(a, nullptr);
    MsgCloseArea(a);
    EXPECT_EQ(Masked(ReadFile(sq + ".sqd"), 24, 104), Masked(ReadFile(FixtureDir() + "/squish/empty.sqd"), 24, 104));
    EXPECT_EQ(ReadFile(sq + ".sqi"), "");
    // Only DateCreated is masked here, so the ModCounter of a new area has to match as well.
    EXPECT_EQ(Masked(ReadFile(jm + ".jhr"), 4, 8), Masked(ReadFile(FixtureDir() + "/jam/empty.jhr"), 4, 8));
    EXPECT_EQ(ReadFile(jm + ".jdt"), "");
    EXPECT_EQ(ReadFile(jm + ".jdx"), "");
    struct stat st;
    ASSERT_EQ(stat((sq + ".sqd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0006, 0u);  // netmail: no access for others
}

}  // namespace
