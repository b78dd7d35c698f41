// Processing seen from outside: the real program scans real *.MSG
// directories through mask groups and actions; the tests look at the
// directories, the log and the exit code afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ftndata.h"
#include "logcapture.h"
#include "message.h"
#include "msgdir.h"
#include "peers.h"
#include "run_pondel.h"

namespace {

namespace fs = std::filesystem;

// RunWith puts these lines in front of the config it is given, so a test passes just its own part.
// Log opens "pondel.log" by this name, so the two must change together. A test that needs another
// LogLevel has to write the whole config itself.
const std::string kHead = "Address: 2:5020/1\nLogFile: \"pondel.log\"\nLogLevel: 2\n";

// The defaults make a complete message, and a test sets just the fields its masks look at.
// Designated initializers must follow the order of declaration, so moving a field breaks calls
// such as {.to = "Sysop", .orig = "2:5020/3"}.
struct Msg {
    std::string to = "Sysop";
    std::string from = "Joe User";
    std::string orig = "2:5020/2";
    std::string dest = "2:5020/1";
    std::string subj = "hello";
    std::string body = "first line\nsecond line";
};

// A stored message written by the peers' own tool.
void MakeMsg(const std::string& path, const Msg& m) {
    // Starts as a failure, so the check below cannot pass on a code that was never set.
    int rc = -1;
    std::string out = FtnFile({"mkmsg", path, "--from", m.from, "--to", m.to, "--orig", m.orig, "--dest", m.dest,
                               "--subj", m.subj, "--attr", "PVT,LOCAL", "--body", m.body},
                              &rc);
    // A fatal assertion leaves just this function, which must return void for it. The calling test
    // records the failure but runs on without the message.
    ASSERT_EQ(rc, 0) << "ftnfile.py failed: " << out;
}

// mkdir creates one level and its result is not looked at, so a parent has to be listed before its
// child.
void MakeDirs(const TempDir& dir, std::initializer_list<const char*> names) {
    for (const char* n : names) mkdir((dir / n).c_str(), 0755);
}

using Names = std::vector<std::string>;

// The log file without the date in front of each line.
std::string Log(const TempDir& dir) { return WithoutDates(ReadFile(dir / "pondel.log")); }

// Each call overwrites pondel.cfg and leaves everything else in dir alone, so a test can run the
// program several times over the same bases with another config, other arguments or another clock.
RunResult RunWith(const TempDir& dir, const std::string& config, std::vector<std::string> args = {},
              std::map<std::string, std::string> env = {}) {
    WriteFile(dir / "pondel.cfg", kHead + config);
    return RunPondel(dir.path(), args, env);
}

// The third field of the mask is compared with the addressee regardless of case: "Sysop Name"
// takes 1.msg and also 3.msg, which is written to "SYSOP NAME".
TEST(Processing, MaskGroupMovesMailForTheSysop) {
    TempDir dir;
    MakeDirs(dir, {"net", "sysop"});
    MakeMsg(dir / "net/1.msg", {.to = "Sysop Name"});
    MakeMsg(dir / "net/2.msg", {.to = "Somebody Else"});
    MakeMsg(dir / "net/3.msg", {.to = "SYSOP NAME"});
    RunResult r = RunWith(dir,
                          "ScanDir: \"net\"\n"
                          "Mask: * * \"Sysop Name\" * * *\n"
                          "Action: Move \"sysop\"\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(FilesIn(dir / "net"), Names{"2.msg"});
    // Moved messages get the next number of the target base and do not keep their own: net/3.msg
    // arrives as sysop/2.msg.
    EXPECT_EQ(FilesIn(dir / "sysop"), (Names{"1.msg", "2.msg"}));
    const std::string log = Log(dir);
    EXPECT_TRUE(HasLine(log, "Scanning message base net/")) << log;
    EXPECT_TRUE(HasLine(log, "Move msg net/1.msg to sysop/")) << log;
    EXPECT_TRUE(HasLine(log, "Move msg net/3.msg to sysop/")) << log;
    std::vector<Message> moved = ReadMsgDir(dir / "sysop");
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_STREQ(moved[0].toName, "Sysop Name");
    // Lines are stored with "\r" as their end, and the last line has one too, although the body
    // given to MakeMsg ends without a line break.
    EXPECT_EQ(*moved[0].body, "first line\rsecond line\r");
}

// 1.msg matches the "*Mask" group, is copied and still goes on to the next group, which moves it.
// 2.msg matches from the second group on. That plain group ends the processing of both, so the
// third one, though it matches everything, gets nothing.
TEST(Processing, StarGroupGoesOnPlainGroupEnds) {
    TempDir dir;
    MakeDirs(dir, {"net", "copy", "all", "never"});
    MakeMsg(dir / "net/1.msg", {.to = "Sysop"});
    MakeMsg(dir / "net/2.msg", {.to = "Other"});
    RunResult r = RunWith(dir,
                          "ScanDir: \"net\"\n"
                          "*Mask: * * \"Sysop\" * * *\n"
                          "Action: Copy \"copy\"\n"
                          "Mask: * * * * * *\n"
                          "Action: Move \"all\"\n"
                          "Mask: * * * * * *\n"
                          "Action: Move \"never\"\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(FilesIn(dir / "copy"), Names{"1.msg"});
    EXPECT_EQ(FilesIn(dir / "all"), (Names{"1.msg", "2.msg"}));
    EXPECT_TRUE(FilesIn(dir / "never").empty());
    EXPECT_TRUE(FilesIn(dir / "net").empty());
}

// A "+Mask" narrows the mask before it, and a further plain Mask opens an alternative: (to Sysop
// and from 2:5020/2) or to Boss. 2.msg is to Sysop but comes from 2:5020/3, so neither side takes
// it.
TEST(Processing, PlusMasksFormAlternatives) {
    TempDir dir;
    MakeDirs(dir, {"net", "hit"});
    MakeMsg(dir / "net/1.msg", {.to = "Sysop", .orig = "2:5020/2"});  // first alternative
    MakeMsg(dir / "net/2.msg", {.to = "Sysop", .orig = "2:5020/3"});  // "+" mask fails
    MakeMsg(dir / "net/3.msg", {.to = "Boss", .orig = "2:5020/3"});   // second alternative
    RunResult r = RunWith(dir,
                          "ScanDir: \"net\"\n"
                          "Mask: * * \"Sysop\" * * *\n"
                          "+Mask: * 2:5020/2 * * * *\n"
                          "Mask: * * \"Boss\" * * *\n"
                          "Action: Move \"hit\"\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(FilesIn(dir / "net"), Names{"2.msg"});
    std::vector<Message> hit = ReadMsgDir(dir / "hit");
    ASSERT_EQ(hit.size(), 2u);
    EXPECT_EQ(hit[0].fromAddr.Text(), "2:5020/2");
    EXPECT_STREQ(hit[1].toName, "Boss");
}

// An action that fails ends more than its own message: the rest of the base and the ScanDirs
// behind it are left undone. The exit code is 1, unlike the 255 of a bad message in BadMessages
// below.
TEST(Processing, FailingMoveStopsTheWholeRunWithExitOne) {
    TempDir dir;
    MakeDirs(dir, {"net", "full", "later", "other"});
    MakeMsg(dir / "net/1.msg", {});
    MakeMsg(dir / "net/2.msg", {});
    MakeMsg(dir / "later/1.msg", {});
    // The highest possible number is taken: no new message fits in "full".
    WriteFile(dir / "full/4294967295.msg", ReadFile(dir / "net/1.msg"));
    RunResult r = RunWith(dir,
                          "ScanDir: \"net\"\n"
                          "Mask: * * * * * *\n"
                          "Action: Move \"full\"\n"
                          "ScanDir: \"later\"\n"
                          "Mask: * * * * * *\n"
                          "Action: Move \"other\"\n");
    EXPECT_EQ(r.exitCode, 1);
    const std::string log = Log(dir);
    EXPECT_TRUE(HasLine(log, "Error writing message net/1.msg to full/")) << log;
    EXPECT_EQ(log.find("net/2.msg"), std::string::npos) << log;  // never reached
    EXPECT_EQ(log.find("Scanning message base later/"), std::string::npos) << log;
    // The source is still there after the failed move, so no mail is lost when the target cannot
    // take it.
    EXPECT_EQ(FilesIn(dir / "net"), (Names{"1.msg", "2.msg"}));
    EXPECT_EQ(FilesIn(dir / "later"), Names{"1.msg"});
    EXPECT_TRUE(FilesIn(dir / "other").empty());
}

std::string NumberedLines(int from, int count, const char* eol) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += "line " + std::to_string(i) + eol;
    return text;
}

// Returns the value of the first kludge of exactly this name that has one, or an empty string. The
// name includes the leading \x01 and the colon, as in "\x01MSGID:".
std::string KludgeValue(const Message& m, const std::string& name) {
    for (const Kludge& k : m.kludges)
        if (k.name == name && k.value) return *k.value;
    return "";
}

// 25 lines by 10 make parts of 10, 10 and 5 lines. The second message has exactly 10 and must stay
// whole: the limit itself is still allowed.
TEST(Processing, SplitTwentyFiveLinesByTen) {
    TempDir dir;
    MakeDirs(dir, {"net"});
    MakeMsg(dir / "net/1.msg", {.body = NumberedLines(1, 25, "\n")});
    MakeMsg(dir / "net/2.msg", {.to = "Short", .body = NumberedLines(1, 10, "\n")});
    RunResult r = RunWith(dir,
                          "ScanDir: \"net\" Renumber\n"
                          "Mask: * * * * * *\n"
                          "Action: Split 10\n");
    EXPECT_EQ(r.exitCode, 0);
    const std::string log = Log(dir);
    EXPECT_TRUE(HasLine(log, "Split message net/1.msg")) << log;
    EXPECT_TRUE(HasLine(log, "   Message splitted to 3 Parts")) << log;
    EXPECT_EQ(log.find("Split message net/2.msg"), std::string::npos) << log;
    // The ten-line message stays; the parts follow it after renumbering.
    std::vector<Message> all = ReadMsgDir(dir / "net");
    // One whole message and three parts. The check is fatal because the lines below index up to
    // all[3].
    ASSERT_EQ(all.size(), 4u);
    EXPECT_STREQ(all[0].toName, "Short");
    std::vector<std::string> ids;
    for (int part = 1; part <= 3; ++part) {
        // all[0] is the unsplit message, so part n is found at index n.
        const Message& m = all[static_cast<size_t>(part)];
        EXPECT_EQ(KludgeValue(m, "\x01SPLITTED:"), "By Pondel. Part " + std::to_string(part) + " of 3");
        const int lines = part < 3 ? 10 : 5;
        // Part 3, for example, starts at line (3 - 1) * 10 + 1 = 21 and has 5 lines, so no line is
        // lost or repeated between parts.
        EXPECT_EQ(*m.body, NumberedLines((part - 1) * 10 + 1, lines, "\r"));
        EXPECT_STREQ(m.toName, "Sysop");
        ids.push_back(KludgeValue(m, "\x01MSGID:"));
    }
    // All three pairs are compared, since two unequal neighbours would still allow the first and
    // last to be the same. Missing MSGIDs fail here too, as KludgeValue gives an empty string for
    // each.
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_EQ(FilesIn(dir / "net"), (Names{"1.msg", "2.msg", "3.msg", "4.msg"}));
}

TEST(Processing, RecodeThroughATableFile) {
    TempDir dir;
    MakeDirs(dir, {"net"});
    MakeMsg(dir / "net/1.msg", {.to = "anna", .from = "carla", .subj = "banana", .body = "a cat"});
    // Each row maps one byte to another, in hexadecimal, decimal or octal notation: 99 is "c" and
    // 0103 is octal for 67, "C". Bytes without a row stay as they are, and the "#" line is
    // skipped.
    WriteFile(dir / "table.txt", "# lower a to upper A\n0x61 0x41\n99 0103\n");
    RunResult r = RunWith(dir,
                          "ScanDir: \"net\"\n"
                          "Mask: * * * * * *\n"
                          "Action: Recode \"table.txt\"\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(HasLine(Log(dir), "Recode msg net/1.msg"));
    std::vector<Message> all = ReadMsgDir(dir / "net");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_STREQ(all[0].toName, "AnnA");
    EXPECT_STREQ(all[0].fromName, "CArlA");
    EXPECT_STREQ(all[0].subject, "bAnAnA");
    EXPECT_EQ(*all[0].body, "A CAt\r");
}

// Sets both the access and the modification time.
void SetMTime(const std::string& path, time_t t) {
    struct utimbuf times {t, t};
    utime(path.c_str(), &times);
}

// The modification time of "ts" tells the program when it last ran, and it carries over from one
// RunAt to the next. The calls within a test therefore depend on their order, and their times must
// go forward.
class Schedules : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDirs(dir, {"net"});
        MakeMsg(dir / "net/1.msg", {});
        WriteFile(dir / "ts", "");
        SetMTime(dir / "ts", LocalTime(2024, 3, 6, 9, 0));  // the previous run
    }
    // One run at hour:minute; true when the base was scanned.
    bool RunAt(const std::string& config, int hour, int minute, std::vector<std::string> args = {}) {
        // A line left by the run before must not answer for this one. On the first call there is
        // no log yet and the failing unlink does no harm.
        unlink((dir / "pondel.log").c_str());
        RunResult r =
            RunWith(dir, "TimeStampFile: \"ts\"\n" + config, args, ClockAt(LocalTime(2024, 3, 6, hour, minute)));
        EXPECT_EQ(r.exitCode, 0) << r.out;
        const std::string log = Log(dir);
        const bool scanned = HasLine(log, "Scanning message base net/");
        // Exactly one of the two lines has to be there: a run that logs both, or neither, fails
        // here.
        EXPECT_NE(scanned, HasLine(log, "Skip base 'net/' by Time.")) << log;
        return scanned;
    }
    TempDir dir;
};

// A single moment is due when it lies between the last run and this one. At 9:59 it is still
// ahead; at 10:05 it has passed since 9:59; at 10:10 it lies before the last run.
TEST_F(Schedules, SingleMomentRunsOncePerPassing) {
    const std::string config = "ScanDir: \"net\" Daily 10:00\nMask: * * * * * *\nAction: Ignore\n";
    EXPECT_FALSE(RunAt(config, 9, 59));
    EXPECT_TRUE(RunAt(config, 10, 5));
    EXPECT_FALSE(RunAt(config, 10, 10));  // the last run (10:05) was after the moment
    // With "-t" the base is scanned at the very time that was refused a line above.
    EXPECT_TRUE(RunAt(config, 10, 10, {"-t"}));
}

// The span between two runs includes its end but not its start: 10:00 counts for the run at 10:00
// and no longer for the one at 10:30.
TEST_F(Schedules, RunStartedAtTheMomentIsItsOnlyRun) {
    const std::string config = "ScanDir: \"net\" Daily 10:00\nMask: * * * * * *\nAction: Ignore\n";
    EXPECT_TRUE(RunAt(config, 10, 0));    // started by a scheduler at 10:00:00
    EXPECT_FALSE(RunAt(config, 10, 30));  // the moment was the last run's, not this one's
}

// Inside a window the last run does not matter, so three runs in a row all scan. Both ends belong
// to it: 12:00 is in, 12:01 is out.
TEST_F(Schedules, WindowRunsOnEveryRunInside) {
    const std::string config = "ScanDir: \"net\" Daily 10:00-12:00\nMask: * * * * * *\nAction: Ignore\n";
    EXPECT_FALSE(RunAt(config, 9, 30));
    EXPECT_TRUE(RunAt(config, 10, 0));
    EXPECT_TRUE(RunAt(config, 11, 0));
    EXPECT_TRUE(RunAt(config, 12, 0));
    EXPECT_FALSE(RunAt(config, 12, 1));
}

// A schedule in brackets belongs to its one action. At 13:00 the first Flag is passed over, and
// the second still creates its file.
TEST_F(Schedules, ActionScheduleLeavesTheRestOfTheGroup) {
    const std::string config =
        "ScanDir: \"net\"\nMask: * * * * * *\n"
        "Action: Flag \"inside.flg\" [Daily 10:00-12:00]\n"
        "Action: Flag \"always.flg\"\n";
    unlink((dir / "pondel.log").c_str());
    RunResult r = RunWith(dir, "TimeStampFile: \"ts\"\n" + config, {}, ClockAt(LocalTime(2024, 3, 6, 13, 0)));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(PathExists(dir / "inside.flg"));
    EXPECT_TRUE(PathExists(dir / "always.flg"));
}

// One form of the ScanDir's Flag option, with the state of go.flg before and after the run.
struct FlagCase {
    const char* option;   // the ScanDir's Flag text
    bool fileThere;       // go.flg exists before the run
    bool scanned;
    bool fileAfter;
};

class FlagFiles : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagFiles, GateTheScan) {
    const FlagCase& c = GetParam();
    TempDir dir;
    MakeDirs(dir, {"net", "out"});
    MakeMsg(dir / "net/1.msg", {});
    if (c.fileThere) WriteFile(dir / "go.flg", "");
    RunResult r = RunWith(dir, std::string("ScanDir: \"net\" Flag \"") + c.option +
                                   "\"\nMask: * * * * * *\nAction: Move \"out\"\n");
    EXPECT_EQ(r.exitCode, 0);
    const std::string log = Log(dir);
    EXPECT_EQ(FilesIn(dir / "out").size(), c.scanned ? 1u : 0u) << log;
    // Compared in both directions: the skip line must appear when the base is passed over and must
    // be absent when it is scanned.
    EXPECT_EQ(HasLine(log, "Skip base 'net/' by Flag."), !c.scanned) << log;
    EXPECT_EQ(PathExists(dir / "go.flg"), c.fileAfter);
}

// A plain name needs the file and leaves it, "!" needs it to be absent, and "#" needs it and
// removes it after the scan. The last row finds go.flg under a name in capitals.
INSTANTIATE_TEST_SUITE_P(Forms, FlagFiles,
                         ::testing::Values(FlagCase{"go.flg", true, true, true},
                                           FlagCase{"go.flg", false, false, false},
                                           FlagCase{"!go.flg", true, false, true},
                                           FlagCase{"!go.flg", false, true, false},
                                           FlagCase{"#go.flg", true, true, false},
                                           FlagCase{"#go.flg", false, false, false},
                                           FlagCase{"#GO.FLG", true, true, false}));

struct BadCase {
    const char* setting;  // "" for none
    int exitCode;
    const char* line;
    bool badStays;        // net/2.msg still there
    // 1.msg comes before the bad message and 3.msg after it, so 1 means that the run stopped at
    // the bad one and 2 that it went on.
    size_t moved;         // good messages moved to out/
};

class BadMessages : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadMessages, EachMode) {
    const BadCase& c = GetParam();
    TempDir dir;
    MakeDirs(dir, {"net", "out", "bad"});
    MakeMsg(dir / "net/1.msg", {});
    const std::string junk = "not a message at all";
    WriteFile(dir / "net/2.msg", junk);
    MakeMsg(dir / "net/3.msg", {});
    RunResult r = RunWith(dir, std::string(c.setting) +
                                   "ScanDir: \"net\"\nMask: * * * * * *\nAction: Move \"out\"\n");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    const std::string log = Log(dir);
    EXPECT_TRUE(HasLine(log, c.line)) << log;
    EXPECT_EQ(PathExists(dir / "net/2.msg"), c.badStays);
    EXPECT_EQ(FilesIn(dir / "out").size(), c.moved);
    // Looks in the setting alone, because the full config contains "Move" in every case through
    // its action.
    if (std::string(c.setting).find("Move") != std::string::npos) {
        ASSERT_EQ(FilesIn(dir / "bad"), Names{"1.msg"});
        // The bad file is moved byte for byte, although it cannot be read as a message, and gets a
        // new number in the target.
        EXPECT_EQ(ReadFile(dir / "bad/1.msg"), junk);
    } else {
        EXPECT_TRUE(FilesIn(dir / "bad").empty());
    }
}

// The first two rows expect the same, which pins Exit as the default.
INSTANTIATE_TEST_SUITE_P(
    Modes, BadMessages,
    ::testing::Values(BadCase{"", 255, "Message net/2.msg is bad. Exit.", true, 1},
                      BadCase{"BadMessages: Exit\n", 255, "Message net/2.msg is bad. Exit.", true, 1},
                      BadCase{"BadMessages: Skip\n", 0, "Skip bad message net/2.msg", true, 2},
                      BadCase{"BadMessages: Delete\n", 0, "Delete bad message net/2.msg", false, 2},
                      BadCase{"BadMessages: Move \"bad\"\n", 0, "Move bad message net/2.msg to bad/", false, 2}));

TEST(Processing, EmptyBaseAndNoMasksAtDumpLevel) {
    TempDir dir;
    MakeDirs(dir, {"empty", "net"});
    MakeMsg(dir / "net/1.msg", {});
    WriteFile(dir / "once.flg", "");
    // Written without RunWith, whose head would set LogLevel 2.
    WriteFile(dir / "pondel.cfg",
              "Address: 2:5020/1\nLogFile: \"pondel.log\"\nLogLevel: 5\n"
              "ScanDir: \"empty\" Renumber Flag \"#once.flg\"\n"
              "Mask: * * * * * *\nAction: Ignore\n"
              "ScanDir: \"net\"\n");
    RunResult r = RunPondel(dir.path(), {});
    EXPECT_EQ(r.exitCode, 0);
    const std::string log = Log(dir);
    EXPECT_TRUE(HasLine(log, "Base is empty.")) << log;
    EXPECT_EQ(log.find("Renumber message base empty/"), std::string::npos) << log;
    EXPECT_TRUE(PathExists(dir / "once.flg"));  // kept: the empty base was not scanned through
    EXPECT_TRUE(HasLine(log, "No masks in scandir.")) << log;
    EXPECT_EQ(FilesIn(dir / "net"), Names{"1.msg"});
}

// A message written by someone hostile: full-width fields without their
// zero, control bytes, an endless kludge line. Nothing crashes and every
// stored field stays inside its width.
TEST(Processing, HostileMessageIsHandledSafely) {
    TempDir dir;
    MakeDirs(dir, {"net", "out"});
    // The fixed header of a stored message is 190 bytes. The loops fill names of 36 and 36, a
    // subject of 72 and a date of 20, up to offset 164; the other 26 bytes stay zero and the text
    // follows.
    std::string bytes(190, '\0');
    for (size_t i = 0; i < 36; ++i) bytes[i] = 'F';          // from-name, no terminator
    for (size_t i = 36; i < 72; ++i) bytes[i] = '\x7f';      // to-name
    for (size_t i = 72; i < 144; ++i) bytes[i] = '@';        // subject full of "@"
    for (size_t i = 144; i < 164; ++i) bytes[i] = '9';       // date
    bytes += "\x01INTL 99999:99999/99999 1:2/3\r\x01" + std::string(20000, 'K') + " v\r";
    bytes += "\x01MSGID: ../../etc/passwd 1\r";
    for (int i = 0; i < 30; ++i) bytes += "\x01SPLITTED: fake\r@FromName @Subject line\r";
    bytes += '\0';
    WriteFile(dir / "net/1.msg", bytes);
    // The new subject joins the old one of up to 72 bytes with two names of up to 36, so it cannot
    // fit its field and has to be cut. The "*" groups let the same message pass through Rewrite
    // and Split before it is copied.
    RunResult r = RunWith(dir,
                          "BadMessages: Skip\n"
                          "ScanDir: \"net\"\n"
                          "*KludgeMask: \"*\" \"*\" 2\n"
                          "Action: Rewrite \"%\" * \"$\" * \"Re: @Subject @FromName @ToName\" +p\n"
                          "*BodyMask: \"*@*\" 5 *\n"
                          "Action: Split 7\n"
                          "Mask: * * * * * *\n"
                          "Action: Copy \"out\"\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (const std::string& d : {dir / "net", dir / "out"}) {
        for (const Message& m : ReadMsgDir(d)) {
            // Strictly less, so that the closing zero fits into the field as well.
            EXPECT_LT(std::string(m.fromName).size(), Message::kNameSize);
            EXPECT_LT(std::string(m.toName).size(), Message::kNameSize);
            EXPECT_LT(std::string(m.subject).size(), Message::kSubjectSize);
        }
    }
    // Without a message in "out", the loop above could pass with nothing checked there.
    EXPECT_FALSE(FilesIn(dir / "out").empty());
    // Nothing was written next to the bases.
    EXPECT_EQ(FilesIn(dir.path()), (Names{"net", "out", "pondel.cfg", "pondel.log"}));
}

}  // namespace
