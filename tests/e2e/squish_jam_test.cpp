// Squish ("$") and JAM ("@") areas through the real program: scans, the
// numbering while messages are deleted, rewriting, storing new messages,
// areas made on demand, and other programs changing an area mid-scan.
// Areas are made and read back with our msgapi library directly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ftndata.h"
#include "logcapture.h"
#include "message.h"
#include "msgapi.h"
#include "msgdir.h"
#include "run_pondel.h"

namespace {

namespace fs = std::filesystem;
using namespace msgapi;

const std::string kHead = "Address: 2:5020/1\nLogFile: \"pondel.log\"\nLogLevel: 2\n";
// The same with the diagnostic lines.
const std::string kDebugHead = "Address: 2:5020/1\nLogFile: \"pondel.log\"\nLogLevel: 5\n";

struct Kind {
    const char* name;  // test name part
    char prefix;       // '$' or '@'
    const char* fixtureDir;
};
const Kind kSquish{"Squish", '$', "squish"};
const Kind kJam{"Jam", '@', "jam"};

// '$' selects Squish; any other character falls through to the JAM value.
uint16_t TypeOf(char prefix) { return prefix == '$' ? 0x102 : 0x108; }

// Tests fill this by position, so the order of the fields matters: {"S1"} sets the subject and
// leaves the rest at their defaults, which describe mail from 2:5020/2 to 2:5020/1.
struct In {
    std::string subj;
    std::string ctrl = "\x01MSGID: 2:5020/2 1";
    std::string text = "Body line\r";
    NETADDR orig{2, 5020, 2, 0};
    NETADDR dest{2, 5020, 1, 0};
};

struct Stored {
    std::string from, to, subj, orig, dest, ctrl, text;
};

std::string AddrText(const NETADDR& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
           std::to_string(a.point);
}

// Clearing first leaves no old bytes behind the text, and size - 1 keeps room for the final NUL: a
// 40-character name in a 36-byte field is cut to 35.
void CopyField(char* field, size_t size, const std::string& text) {
    memset(field, 0, size);
    memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// An area holding msgs, written as a tosser would (without Pondel).
void MakeArea(const std::string& path, char prefix, const std::vector<In>& msgs) {
    fs::create_directories(fs::path(path).parent_path());
    MsgOpenApi(nullptr);
    // MSGAREA_CRIFNEC creates the area if it is absent and otherwise opens the present one, so a
    // call on an existing path appends, and an empty msgs just makes an empty area.
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, TypeOf(prefix));
    ASSERT_NE(a, nullptr) << path << " code " << msgapierr;
    for (const In& in : msgs) {
        HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
        ASSERT_NE(m, nullptr);
        XMSG x;
        CopyField(x.from, sizeof x.from, "Joe User");
        CopyField(x.to, sizeof x.to, "Sysop");
        CopyField(x.subj, sizeof x.subj, in.subj);
        x.orig = in.orig;
        x.dest = in.dest;
        x.date_written = MakeStamp(2024, 3, 10, 12, 0, 0);
        std::string text = in.text;
        // The lengths count the final NUL: the default text of 10 characters is passed as 11.
        ASSERT_EQ(MsgWriteMsg(m, 0, &x, text.c_str(), static_cast<uint32_t>(text.size() + 1),
                              static_cast<uint32_t>(text.size() + 1), static_cast<uint32_t>(in.ctrl.size() + 1),
                              in.ctrl.c_str()),
                  0);
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
}

// Every message the library can open, in number order.
std::vector<Stored> ReadArea(const std::string& path, char prefix) {
    std::vector<Stored> out;
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, TypeOf(prefix));
    EXPECT_NE(a, nullptr) << path << " code " << msgapierr;
    if (!a) return out;
    for (uint32_t n = 1; n <= MsgGetHighMsg(a); ++n) {
        HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
        if (!m) continue;
        uint32_t cl = MsgGetCtrlLen(m), tl = MsgGetTextLen(m);
        // One byte more than the reported length keeps the buffer valid when a part is empty; the
        // resize below cuts it back.
        std::string ctrl(cl + 1, '\0'), text(tl + 1, '\0');
        XMSG x;
        EXPECT_NE(MsgReadMsg(m, &x, 0, tl, text.data(), cl, ctrl.data()), 0xFFFFFFFFu);
        MsgCloseMsg(m);
        ctrl.resize(cl);
        text.resize(tl);
        // A field filled to its last byte has no NUL, so strnlen limits the read to the field size
        // of 36 or 72.
        out.push_back({std::string(x.from, strnlen(x.from, 36)), std::string(x.to, strnlen(x.to, 36)),
                       std::string(x.subj, strnlen(x.subj, 72)), AddrText(x.orig), AddrText(x.dest), ctrl, text});
    }
    MsgCloseArea(a);
    return out;
}

std::vector<std::string> Subjects(const std::vector<Stored>& msgs) {
    std::vector<std::string> s;
    for (const Stored& m : msgs) s.push_back(m.subj);
    return s;
}

std::vector<In> Five() { return {{"S1"}, {"S2"}, {"S3"}, {"S4"}, {"S5"}}; }

// Runs one test body for both area formats, with the prefix taken from GetParam. Area gives the
// path on disk for the library, Base the prefixed name for the configuration: for "net" under
// Squish the second is "$net". Run has to come before Logged, as it loads log_.
class SquishJam : public ::testing::TestWithParam<Kind> {
protected:
    std::string Area(const std::string& rel) const { return dir_ / rel; }
    std::string Base(const std::string& rel) const { return std::string(1, GetParam().prefix) + rel; }
    RunResult Run(const std::string& config, int exitCode = 0, std::map<std::string, std::string> env = {},
                  const std::string& head = kHead) {
        WriteFile(dir_ / "pondel.cfg", head + config);
        // emplace does not replace a present key, so a variable set by the test wins over the
        // fixed clock.
        for (const auto& e : kFixedClock) env.emplace(e.first, e.second);
        RunResult r = RunPondel(dir_.path(), {}, env);
        EXPECT_EQ(r.exitCode, exitCode) << r.out;
        log_ = WithoutDates(ReadFile(dir_ / "pondel.log"));
        return r;
    }
    bool Logged(const std::string& line) const { return HasLine(log_, line); }

    TempDir dir_;
    std::string log_;
};

// gtest puts this into the test name, so it must be unique per parameter and made of letters,
// digits or underscores.
std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return info.param.name; }

// ---- Scanning ----

struct FixtureRow {
    const char* subj;
    const char* from;
    const char* to;
    const char* squishTo;  // where Squish differs (its INTL names another node)
};

// Checks a stored fixture area message by message: row i must come out as the i-th message read
// from out, so the order of rows is part of the check.
TEST_P(SquishJam, FixtureAreaScansIntoMsgFiles) {
    const Kind& k = GetParam();
    fs::create_directories(dir_ / "area");
    fs::create_directories(dir_ / "out");
    // The list covers both formats; extensions the current fixture lacks are skipped.
    for (const char* ext : {".sqd", ".sqi", ".jhr", ".jdt", ".jdx"}) {
        std::string src = std::string(SHARED_DIR) + "/fixtures/msgapi/" + k.fixtureDir + "/netmail" + ext;
        if (fs::exists(src)) fs::copy_file(src, dir_ / ("area/netmail" + std::string(ext)));
    }
    fs::permissions(dir_ / "area", fs::perms::owner_all, fs::perm_options::add);
    for (auto& e : fs::directory_iterator(dir_ / "area"))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    // The configuration names the area in other letter case.
    Run("ScanDir: \"" + Base("AREA/NetMail") + "\"\nMask: * * * * * *\nAction: Copy \"out\"\n");

    const std::vector<FixtureRow> rows = {
        {"Plain netmail between points", "2:5020/1042.7", "1:234/56.3", nullptr},
        {"Re: \x8f\xe0\xa8\xa2\xa5\xe2", "1:234/56.3", "2:5020/1042.7", nullptr},
        {"Routed via two hubs", "2:5020/100", "2:5020/1042.7", nullptr},
        {"Empty body", "2:5020/1042.7", "1:234/56.3", nullptr},
        {"NODELIST.Z24 PNT5020.ZIP", "2:5020/1042.7", "1:234/56.3", nullptr},
        {"Urgent", "2:5020/1042.7", "1:234/56.3", "1:234/57.3"},
    };
    std::vector<Message> out = ReadMsgDir(dir_ / "out");
    ASSERT_EQ(out.size(), rows.size()) << log_;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].subj);
        EXPECT_STREQ(out[i].subject, rows[i].subj);
        EXPECT_EQ(out[i].fromAddr.Text(), rows[i].from);
        // Urgent goes to node 57 in the Squish area and to node 56 in the JAM one; a null squishTo
        // means both formats agree.
        EXPECT_EQ(out[i].toAddr.Text(), k.prefix == '$' && rows[i].squishTo ? rows[i].squishTo : rows[i].to);
        const std::string n = std::to_string(i + 1);
        EXPECT_TRUE(Logged("Copy msg " + Base("AREA/NetMail") + "#" + n + "(" + n + ") to out/")) << log_;
    }
    EXPECT_EQ(*out[0].body, "Hello Bob,\rthis is a plain netmail between two points.\r");
    EXPECT_TRUE(out[3].empty);
    EXPECT_TRUE(out[3].lok);
    EXPECT_EQ(out[2].CountLoops("2:5020/100 @"), 1);
    // The scanned area is left as it was.
    EXPECT_EQ(ReadArea(Area("area/netmail"), k.prefix).size(), 6u);
}

// Log lines show a message as #first(current): the number it had when the scan began and the one
// it has now. Of five messages, deleting S2 and S3 moves S4 from 4 to 2 and S5 from 5 to 3. The
// starred masks let later masks see the same message, so the last one copies even the deleted ones
// to seen.
TEST_P(SquishJam, DeleteDuringScanFollowsTheNumbering) {
    const Kind& k = GetParam();
    MakeArea(Area("net"), k.prefix, Five());
    fs::create_directories(dir_ / "seen");
    Run("ScanDir: \"" + Base("net") + "\"\n"
        "*Mask: * * * * \"S2\" *\nAction: Delete\n"
        // A second delete of the same message must not take the one after it.
        "*Mask: * * * * \"S2\" *\nAction: Delete\nAction: Rewrite * * * * \"X\" *\n"
        "*Mask: * * * * \"S3\" *\nAction: Delete\n"
        "*Mask: * * * * \"S5\" *\nAction: Delete\n"
        "Mask: * * * * * *\nAction: Copy \"seen\"\n");
    // S3 takes number 2 when S2 goes; S5 is number 3 after S3 went too.
    const std::string b = Base("net");
    EXPECT_TRUE(Logged("Delete msg " + b + "#2(2)")) << log_;
    EXPECT_TRUE(Logged("Delete msg " + b + "#3(2)")) << log_;
    EXPECT_TRUE(Logged("Delete msg " + b + "#5(3)")) << log_;
    EXPECT_TRUE(Logged("Message " + b + "#2(2) is no longer in its base; Rewrite passed over.")) << log_;
    EXPECT_EQ(Subjects(ReadArea(Area("net"), k.prefix)), (std::vector<std::string>{"S1", "S4"}));
    std::vector<Message> seen = ReadMsgDir(dir_ / "seen");
    ASSERT_EQ(seen.size(), 5u);  // every message visited once
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(std::string(seen[i].subject), "S" + std::to_string(i + 1));
}

// In Rewrite a * keeps the old value, so just the recipient name and the subject change, while
// both addresses, point 3 included, must survive.
TEST_P(SquishJam, RewriteReplacesInPlace) {
    const Kind& k = GetParam();
    MakeArea(Area("net"), k.prefix,
             {{"S1"}, {"S2", "\x01MSGID: 2:5020/2 2\x01PID: Tosser 1", "no final CR", {2, 5020, 2, 3}, {1, 234, 56, 0}}});
    Run("ScanDir: \"" + Base("net") + "\"\n*Mask: * * * * \"S2\" *\nAction: Rewrite * * \"New Name\" * \"Rewritten\" *\n");
    std::vector<Stored> back = ReadArea(Area("net"), k.prefix);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].subj, "S1");
    const Stored& s = back[1];
    EXPECT_EQ(s.subj, "Rewritten");
    EXPECT_EQ(s.to, "New Name");
    EXPECT_EQ(s.orig, "2:5020/2.3");
    EXPECT_EQ(s.dest, "1:234/56.0");
    // The control part holds kludges led by \x01 and not ended by CR, unlike the lines of a
    // message file, so a CR here would mean the two forms were mixed up.
    EXPECT_EQ(s.ctrl.find('\r'), std::string::npos) << s.ctrl;
    EXPECT_EQ(s.ctrl.substr(0, 1), "\x01");
    EXPECT_TRUE(Contains(s.ctrl, "\x01PID: Tosser 1")) << s.ctrl;
    EXPECT_TRUE(Contains(s.ctrl, "\x01MSGID: 2:5020/2 2")) << s.ctrl;
    // The source text has 11 characters; the twelfth is the CR added when the message is stored.
    EXPECT_EQ(s.text.substr(0, 12), "no final CR\r");
}

// Follows one message from a .msg file into an area that does not exist yet. The stored form
// splits its text: MSGID moves to the control part, while the Via line stays in the text. The TOPT
// 4 kludge turns destination 2:5020/1 into 2:5020/1.4.
TEST_P(SquishJam, MoveStoresIntoAreaMadeOnDemand) {
    const Kind& k = GetParam();
    MsgFile in{.fromName = "Joe User", .toName = "Sysop", .subject = "Into the area",
               .date = "10 Mar 24  12:00:00", .origNet = 5020, .origNode = 2, .destNet = 5020, .destNode = 1,
               .text = T("^AMSGID: 2:5020/2 abc|^ATOPT 4|Hello|World|--- Ed|^AVia 2:5020/2 x")};
    WriteFile(dir_ / "net/1.msg", MsgFileBytes(in));
    Run("CreateMissingBase\nScanDir: \"net\"\nMask: * * * * * *\nAction: Move \"" + Base("Areas/NetMail") +
            "\"\n",
        0, {}, kDebugHead);
    EXPECT_TRUE(FilesIn(dir_ / "net").empty());
    // Files the program makes get lower-case names.
    const std::string made = Area("Areas/netmail");
    EXPECT_TRUE(PathExists(made + (k.prefix == '$' ? ".sqd" : ".jhr"))) << log_;
    std::vector<Stored> back = ReadArea(made, k.prefix);
    ASSERT_EQ(back.size(), 1u);
    const Stored& s = back[0];
    EXPECT_EQ(s.subj, "Into the area");
    EXPECT_EQ(s.from, "Joe User");
    EXPECT_EQ(s.orig, "2:5020/2.0");
    EXPECT_EQ(s.dest, "2:5020/1.4");
    EXPECT_EQ(s.ctrl.find('\r'), std::string::npos) << s.ctrl;
    EXPECT_TRUE(Contains(s.ctrl, "\x01MSGID: 2:5020/2 abc")) << s.ctrl;
    EXPECT_EQ(s.text.substr(0, 12), "Hello\rWorld\r") << s.text;
    EXPECT_TRUE(Contains(s.text, "--- Ed\r")) << s.text;
    EXPECT_TRUE(Contains(s.text, "\x01Via 2:5020/2 x\r")) << s.text;
    EXPECT_TRUE(Logged("Move msg net/1.msg to " + Base("Areas/NetMail"))) << log_;
}

TEST_P(SquishJam, BodyWithoutFinalCrGetsOne) {
    const Kind& k = GetParam();
    MakeArea(Area("net"), k.prefix, {{"S1", "\x01MSGID: 2:5020/2 1", "no end"}});
    fs::create_directories(dir_ / "copy");
    // With the target made beforehand, the run needs no CreateMissingBase.
    MakeArea(Area("copy/area"), k.prefix, {});
    Run("ScanDir: \"" + Base("net") + "\"\nMask: * * * * * *\nAction: Copy \"" + Base("copy/area") + "\"\n", 0, {},
        kDebugHead);
    std::vector<Stored> back = ReadArea(Area("copy/area"), k.prefix);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].text.substr(0, 7), "no end\r");
    if (k.prefix == '$') {  // JAM already ends every stored text with CR
        // The logged 100 is the character code of d, the last letter of "no end".
        EXPECT_TRUE(Logged("MSGAPI::WriteOneMsg: last char == '100'(d) ")) << log_;
        EXPECT_TRUE(Logged("MSGAPI::WriteOneMsg: Add tail newline. ")) << log_;
    }
}

// The first run must fail without leaving even the parent directory, or the second run could not
// show that CreateMissingBase makes both the directory and the area.
TEST_P(SquishJam, MissingAreaNeedsCreateMissingBase) {
    RunResult r = Run("ScanDir: \"" + Base("nowhere/net") + "\"\n", 255);
    EXPECT_FALSE(PathExists(Area("nowhere")));
    RunResult made = Run("CreateMissingBase\nScanDir: \"" + Base("nowhere/net") + "\"\n");
    EXPECT_TRUE(PathExists(Area(GetParam().prefix == '$' ? "nowhere/net.sqd" : "nowhere/net.jhr")));
    EXPECT_TRUE(ReadArea(Area("nowhere/net"), GetParam().prefix).empty());
}

// ---- Addresses ----

struct ZoneCase {
    const char* name;
    const char* setting;
    bool moved;
};
class SquishZones : public ::testing::TestWithParam<ZoneCase> {};

// The message is stored with sender 0:5020/2 and destination 0:0/0. With UseOwnZone the mask for
// 2:5020/2 and 2:5020/1 matches and the message goes to own; without it the mask misses, which is
// still a normal run with exit code 0.
TEST_P(SquishZones, NetZeroNodeZeroIsForThisSystem) {
    TempDir dir;
    // No zone in the header and no kludge to give one; no destination at all.
    MakeArea(dir / "net", '$', {{"S1", "", "Body\r", {0, 5020, 2, 0}, {0, 0, 0, 0}}});
    WriteFile(dir / "pondel.cfg", kHead + GetParam().setting +
                                      "ScanDir: \"$net\"\nMask: * 2:5020/2 * 2:5020/1 * *\nAction: Move \"own\"\n");
    fs::create_directories(dir / "own");
    RunResult r = RunPondel(dir.path(), {}, kFixedClock);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(FilesIn(dir / "own").size(), GetParam().moved ? 1u : 0u) << ReadFile(dir / "pondel.log");
}

INSTANTIATE_TEST_SUITE_P(UseOwnZone, SquishZones,
                         ::testing::Values(ZoneCase{"On", "UseOwnZone\n", true}, ZoneCase{"Off", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Other programs ----

// A message that another program is rewriting is locked, never bad.
TEST(SquishShared, MessageBeingRewrittenIsLeftAlone) {
    TempDir dir;
    MakeArea(dir / "net", '$', {{"S1"}, {"S2"}, {"S3"}});
    // Mark the frame of message 2 as in update, as smapi does while rewriting.
    std::string sqi = ReadFile(dir / "net.sqi");
    std::string sqd = ReadFile(dir / "net.sqd");
    // An index entry takes 12 bytes, so message 2 starts at byte 12. Its frame offset is a 32-bit
    // value put together from two 16-bit words, low word first: 0x0400 and 1 would give 0x10400.
    uint32_t ofs = Word(sqi, 12) | (Word(sqi, 14) << 16);
    // Six 32-bit fields come before the frame type in a frame header, which puts it at byte 24.
    PutWord(sqd, ofs + 24, 3);
    WriteFile(dir / "net.sqd", sqd);
    fs::create_directories(dir / "out");
    // BadMessages: Delete makes a mix-up visible: a locked message taken for a bad one would be
    // deleted, and the comparison of net.sqd below would fail.
    WriteFile(dir / "pondel.cfg",
              kHead + "BadMessages: Delete\nScanDir: \"$net\"\nMask: * * * * * *\nAction: Copy \"out\"\n");
    RunResult r = RunPondel(dir.path(), {}, kFixedClock);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string log = WithoutDates(ReadFile(dir / "pondel.log"));
    EXPECT_TRUE(HasLine(log, "Message $net#2(2) Locked by another process.")) << log;
    EXPECT_FALSE(Contains(log, "bad message")) << log;
    EXPECT_EQ(ReadFile(dir / "net.sqd"), sqd);
    EXPECT_EQ(FilesIn(dir / "out").size(), 2u);
}

// Stands for another program (a tosser or an editor) that the scan starts
// through a Call action; run only that way.
TEST(SquishJamOtherProgram, DISABLED_KillAndAppend) {
    // The area and its format arrive through the environment, which the outer test sets for the
    // run and the called program inherits.
    const char* area = getenv("SQJ_AREA");
    const char* kind = getenv("SQJ_KIND");
    ASSERT_TRUE(area && kind);
    const uint16_t type = TypeOf(kind[0]);
    HAREA a = MsgOpenArea(area, MSGAREA_NORMAL, type);
    ASSERT_NE(a, nullptr);
    for (uint32_t n = 1; n <= MsgGetHighMsg(a); ++n) {
        HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
        if (!m) continue;
        XMSG x;
        // Zero lengths and null buffers ask for the header alone, enough to compare the subject.
        MsgReadMsg(m, &x, 0, 0, nullptr, 0, nullptr);
        MsgCloseMsg(m);
        // S3 is found by its subject, since its number depends on what was deleted before. The
        // loop stops at once because a kill shifts the numbers that follow.
        if (std::string(x.subj) == "S3") {
            ASSERT_EQ(MsgKillMsg(a, n), 0);
            break;
        }
    }
    // The handle is closed first, as MakeArea opens the same area again to append S5.
    MsgCloseArea(a);
    MakeArea(area, kind[0], {{"S5"}});
}

// The area goes through these states: S1 S2 S3 S4 at the start, S1 S2 S4 S5 after the Call, S1 S4
// S5 after the Delete. The scan must therefore cope with both the missing S3 and the S5 that was
// not there when it began.
TEST_P(SquishJam, OtherProgramKillsAndAppendsDuringTheScan) {
    const Kind& k = GetParam();
    MakeArea(Area("net"), k.prefix, {{"S1"}, {"S2"}, {"S3"}, {"S4"}});
    fs::create_directories(dir_ / "seen");
    char self[4096] = {};
    // readlink writes no final NUL; the zeroed buffer and the size less one supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The called program is this test binary itself, with a filter that picks the disabled test.
    // Call has to come before Delete, so that the area changes while S2 is still being handled.
    Run("BadMessages: Delete\nScanDir: \"" + Base("net") + "\"\n"
        "*Mask: * * * * \"S2\" *\n"
        "Action: Call \"%SQJ_SELF% --gtest_filter=SquishJamOtherProgram.DISABLED_KillAndAppend "
        "--gtest_also_run_disabled_tests >/dev/null\"\n"
        "Action: Delete\n"
        "Mask: * * * * * *\nAction: Copy \"seen\"\n",
        0, {{"SQJ_SELF", self}, {"SQJ_AREA", Area("net")}, {"SQJ_KIND", std::string(1, k.prefix)}});
    // S3 went while S2 was handled: its number is passed over; S5 is reached.
    EXPECT_EQ(Subjects(ReadArea(Area("net"), k.prefix)), (std::vector<std::string>{"S1", "S4", "S5"}));
    std::vector<std::string> seen;
    for (const Message& m : ReadMsgDir(dir_ / "seen")) seen.push_back(m.subject);
    EXPECT_EQ(seen, (std::vector<std::string>{"S1", "S2", "S4", "S5"})) << log_;
    EXPECT_FALSE(Contains(log_, "bad message")) << log_;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SquishJam, ::testing::Values(kSquish, kJam), KindName);

// ---- Real areas ----

struct RealArea {
    const char* name;
    char prefix;
    const char* dir;   // under shared/data
    const char* stem;
};

class RealAreas : public ::testing::TestWithParam<RealArea> {};

// The library's own reading serves as the expected result, so no message list is kept here. It is
// taken before the run, from a copy that may be written to.
TEST_P(RealAreas, EveryMessageScansAsTheLibraryReadsIt) {
    const RealArea& ra = GetParam();
    TempDir dir;
    std::string src = std::string(SHARED_DIR) + "/data/" + ra.dir;
    fs::create_directories(dir / "area");
    for (auto& e : fs::directory_iterator(src)) {
        fs::path to = fs::path(dir / "area") / e.path().filename();
        fs::copy_file(e.path(), to);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
    const std::string area = dir / ("area/" + std::string(ra.stem));
    std::vector<Stored> lib = ReadArea(area, ra.prefix);
    // An empty area would let the comparisons below pass without testing anything.
    ASSERT_FALSE(lib.empty());
    fs::create_directories(dir / "out");
    WriteFile(dir / "pondel.cfg", kHead + "ScanDir: \"" + std::string(1, ra.prefix) + "area/" + ra.stem +
                                      "\"\nMask: * * * * * *\nAction: Copy \"out\"\n");
    RunResult r = RunPondel(dir.path(), {}, kFixedClock);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<Message> out = ReadMsgDir(dir / "out");
    ASSERT_EQ(out.size(), lib.size());
    for (size_t i = 0; i < lib.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // ReadArea may return a field filled to its last byte, 72 or 36 characters, while the .msg
        // result keeps one byte for the NUL, so the expected text is cut to 71 or 35.
        EXPECT_EQ(std::string(out[i].subject), lib[i].subj.substr(0, 71));
        EXPECT_EQ(std::string(out[i].fromName), lib[i].from.substr(0, 35));
        EXPECT_EQ(std::string(out[i].toName), lib[i].to.substr(0, 35));
    }
    EXPECT_EQ(ReadArea(area, ra.prefix).size(), lib.size());  // scanning changed nothing
}

INSTANTIATE_TEST_SUITE_P(Data, RealAreas,
                         ::testing::Values(RealArea{"HptSquishEcho", '$', "squish", "ru.linux.chainik"},
                                           RealArea{"CrashmailJam", '@', "jam/crashmail-toss", "netmail"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
