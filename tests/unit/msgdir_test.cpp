/*
 * Runs MSGBASE against a temporary directory of numbered *.msg files, with a FaultyDisk in between
 * that fails on request. A test places files with Put, lets Rewind list them, and then reads,
 * rewrites, deletes, saves or renumbers relative to the current message. Files put there after
 * Rewind are unknown to that listing, which several tests use to play another program at work.
 * After each step the directory itself is checked, so that leftovers and overwritten files are
 * noticed. MsgNumberOf and PresenceMap, which decide what counts as a message, are tested on their
 * own first.
 */
#include "msgdir.h"
#include "deferredunlinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "faultydisk.h"
#include "ftndata.h"
#include "log.h"
#include "logcapture.h"
#include "message.h"
#include "msgtext.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Gives the whole file, header included, unlike MsgFileText in the message tests.
std::string Shared(const std::string& relative) { return ReadFile(std::string(SHARED_DIR) + "/data/msg/" + relative); }

// A stored message: header fields as given, then text.
std::string MakeMsg(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& text) {
    // No zero byte is added after the text, so a test that wants one must supply it.
    return MsgHeaderBytes({.fromName = from, .toName = to, .subject = subject, .date = "01 Jan 05  00:00:00"}) + text;
}

class MsgDirTest : public ::testing::Test {
protected:
    // Set alone gives no position; each test calls Rewind once its files are in place.
    void SetUp() override { ASSERT_TRUE(base_.Set(tmp_.path(), BaseMode::Scan)); }
    // SetFindsOrMakesTheDirectory changes this option, so it is put back after every test.
    void TearDown() override { run_.setup.settings.createMissingBase = false; }
    std::string Dir() const { return tmp_.path() + "/"; }
    void Put(const std::string& name, const std::string& bytes) { WriteFile(Dir() + name, bytes); }
    std::string Get(const std::string& name) const { return ReadFile(Dir() + name); }
    // Rewind, then the numbers Next walks.
    std::vector<uint32_t> Walk() {
        std::vector<uint32_t> numbers;
        if (!base_.Rewind()) return numbers;
        // Rewind already stands on the first message, so its number is taken before the first
        // Next.
        do numbers.push_back(base_.Current());
        while (base_.Next());
        return numbers;
    }

    TempDir tmp_;
    FaultyDisk disk_;  // the base's disk: fails where a test says
    TestRun run_;
    // The base is built from run_.station and disk_, so both must be declared before it. Members
    // are destroyed in reverse order, which lets the base go first.
    MSGBASE base_{run_.station, disk_};
};

Message SampleMessage() {
    Message m;
    m.SetFromName("Sysop One");
    m.SetToName("Node Two");
    m.SetSubject("hello");
    // The sender has a point and the receiver has none, so a round trip covers both forms.
    m.fromAddr = FtnAddress(2, 5020, 1, 7);
    m.toAddr = FtnAddress(2, 5020, 2, 0);
    m.date = FtsDate(std::string_view("07 Mar 05  14:05:09"));
    m.pvt = m.loc = true;
    m.SetBody("line1\rline2\r");
    return m;
}

}  // namespace

TEST(MsgNumberOf, TakesOnlyDigitsDotMsgInOneToTwoToThe32) {
    // Leading zeros do not count against the range, so a long run of them before 12 still gives
    // 12. The largest number is 4294967295; one more is refused and does not wrap to 0. Zero
    // itself, signs, blanks and a second dot are refused as well.
    struct Case { const char* name; bool ok; uint32_t n; };
    const Case cases[] = {
        {"1.msg", true, 1},           {"5.MSG", true, 5},          {"5.Msg", true, 5},
        {"007.msg", true, 7},         {"4294967295.msg", true, 4294967295u},
        {"000000000000000000012.msg", true, 12},
        {"0.msg", false, 0},          {"00.MSG", false, 0},        {"ABC.MSG", false, 0},
        {".MSG", false, 0},           {"5.TXT", false, 0},         {"5.old.msg", false, 0},
        {"5.msgx", false, 0},         {"-1.msg", false, 0},        {" 5.msg", false, 0},
        {"4294967296.msg", false, 0}, {"99999999999999999999999.msg", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t n = 0;
        EXPECT_EQ(MsgNumberOf(c.name, n), c.ok) << c.name;
        // The number is compared only for accepted names; what n holds after a refusal is left
        // open.
        if (c.ok) {
            EXPECT_EQ(n, c.n) << c.name;
        }
    }
}

TEST(PresenceMapTest, OneEntryPerNumberPlainLowerCaseNameWins) {
    PresenceMap map;
    // Number 7 is added before 5, yet entry 0 below is 5: Finish leaves the entries in order of
    // number. Of the three names for 5 the plain lower-case one stays, and the other two are
    // returned.
    map.Add(7, "7.MSG");
    map.Add(5, "5.MSG");
    map.Add(5, "5.msg");
    map.Add(5, "05.msg");
    map.Add(4294967295u, "4294967295.msg");
    std::vector<std::string> losers = map.Finish();
    // Sorted so that the check does not depend on the order in which the losers are returned.
    std::sort(losers.begin(), losers.end());
    EXPECT_EQ(losers, (std::vector<std::string>{"05.msg", "5.MSG"}));
    ASSERT_EQ(map.Size(), 3u);  // memory by files found, not by the highest number
    EXPECT_EQ(map.FileName(0), "5.msg");
    EXPECT_EQ(map.FileName(1), "7.MSG");
    EXPECT_EQ(map.Highest(), 4294967295u);
    for (size_t i = 0; i < map.Size(); ++i) {  // the name the open takes is the same
        // The longest plain name, "4294967295.msg", has 14 characters, so 16 bytes hold it with
        // its terminator.
        std::array<char, 16> buf;
        EXPECT_EQ(map.FileName(i, buf), map.FileName(i));
    }
    // A renamed entry gets the plain lower-case name; the old ".MSG" spelling is gone. Number 6
    // still fits between its neighbours 5 and 4294967295.
    map.Rename(1, 6);
    EXPECT_EQ(map.FileName(1), "6.msg");
}

TEST_F(MsgDirTest, WalksOneThreeSevenAndRenumbersToOneTwoThree) {
    const std::string one = Shared("pointmaster-trunk/1.msg");
    const std::string three = Shared("pointmaster-trunk/3.msg");
    const std::string seven = Shared("pointmaster-trunk/71.msg");
    Put("1.msg", one);
    Put("3.msg", three);
    Put("7.MSG", seven);

    ASSERT_TRUE(base_.Rewind());
    EXPECT_EQ(base_.Current(), 1u);
    EXPECT_EQ(base_.MessageName(), Dir() + "1.msg");
    ASSERT_TRUE(base_.Next());
    EXPECT_EQ(base_.Current(), 3u);
    ASSERT_TRUE(base_.Next());
    EXPECT_EQ(base_.Current(), 7u);
    EXPECT_EQ(base_.MessageName(), Dir() + "7.MSG");  // as it is on disk
    // Walking off the end clears the position: Current becomes 0, which is no valid message
    // number.
    EXPECT_FALSE(base_.Next());
    EXPECT_EQ(base_.Current(), 0u);

    // Message 1 already has its number and needs no rename. File 3 has to move to 2 before 7 can
    // take 3, or the second rename would meet an existing file.
    std::string log = Logged(5, [&] { EXPECT_TRUE(base_.Renumber()); });
    EXPECT_NE(log.find("Do Renumber for base '" + Dir() + "'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Rename '" + Dir() + "3.msg' to '" + Dir() + "2.msg'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Rename '" + Dir() + "7.MSG' to '" + Dir() + "3.msg'\n"), std::string::npos) << log;
    EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
    EXPECT_EQ(Get("2.msg"), three);
    EXPECT_EQ(Get("3.msg"), seven);
    EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(MsgDirTest, RenumberNeverOverwritesAFileItDidNotList) {
    Put("1.msg", "one");
    Put("3.msg", "three");
    Put("3.MSG", "THREE");  // same number in another case: left for a later scan
    Put("4.msg", "four");
    // 3.msg wins the listing and becomes 2.msg, so by the list number 3 is free for 4.msg. On disk
    // 3.MSG still holds that number, so 4.msg stays where it is and the call still succeeds.
    EXPECT_TRUE(base_.Renumber());
    EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"1.msg", "2.msg", "3.MSG", "4.msg"}));
    EXPECT_EQ(Get("2.msg"), "three");
    EXPECT_EQ(Get("3.MSG"), "THREE");
    EXPECT_EQ(Get("4.msg"), "four");
}

TEST_F(MsgDirTest, ListingIgnoresNamesThatAreNoMessageNumbers) {
    for (const char* name : {"0.MSG", "ABC.MSG", ".MSG", "5.TXT", "5.old.msg", "4294967296.msg"}) Put(name, "x");
    Put("5.msg", "x");
    std::string log = Logged(5, [&] { EXPECT_EQ(Walk(), (std::vector<uint32_t>{5})); });
    // A number too big for 32 bits gets a log line of its own, because the file looks like a
    // message but will not be scanned.
    EXPECT_NE(log.find("File '" + Dir() + "4294967296.msg' has a message number out of range, skipped."),
              std::string::npos) << log;
    EXPECT_NE(log.find("File '5 is a number. Add to list.\n"), std::string::npos) << log;
}

TEST_F(MsgDirTest, EmptyDirectoryHasNoPosition) {
    std::string log = Logged(5, [&] { EXPECT_FALSE(base_.Rewind()); });
    EXPECT_NE(log.find("Max message number is: 0\n"), std::string::npos) << log;
    EXPECT_FALSE(base_.Next());
    // 0 stands for "no current message", which works because no file can have number 0.
    EXPECT_EQ(base_.Current(), 0u);
}

TEST_F(MsgDirTest, OneNumberWhateverTheCaseOfItsFileName) {
    Put("5.MSG", MakeMsg("Upper", "B", "", "Upper\r"));
    Put("5.msg", MakeMsg("Lower", "B", "", "Lower\r"));
    std::string log = Logged(5, [&] { EXPECT_EQ(Walk(), (std::vector<uint32_t>{5})); });
    EXPECT_NE(log.find("File '" + Dir() + "5.MSG' has the number of another file, skipped."), std::string::npos);

    ASSERT_TRUE(base_.Rewind());
    Message m;
    ASSERT_TRUE(base_.ReadMsg(m));
    EXPECT_STREQ(m.fromName, "Lower");
    // A new number is never one that exists in another case.
    Put("6.MSG", "x");
    // The listing ends at 5, but 6.MSG appeared afterwards. The search for a new number has to see
    // it in its other case, so the message is saved as 7, and the scan position stays at 5.
    Message saved = SampleMessage();
    ASSERT_TRUE(base_.SaveMsg(saved));
    EXPECT_TRUE(PathExists(Dir() + "7.msg"));
    EXPECT_EQ(base_.Current(), 5u);
}

TEST_F(MsgDirTest, ActsOnTheFileThatExistsInAnyCase) {
    Put("5.MSG", MakeMsg("Upper", "B", "", "Text\r"));
    ASSERT_TRUE(base_.Rewind());
    Message m;
    ASSERT_TRUE(base_.ReadMsg(m));
    m.SetSubject("changed");
    ASSERT_TRUE(base_.RewriteMsg(m));
    // The rewrite keeps the spelling found on disk; a new 5.msg beside 5.MSG would be a second
    // file with the same number.
    EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"5.MSG"}));
    // Another program renames it after the listing: still the same message.
    fs::rename(Dir() + "5.MSG", Dir() + "5.msg");
    // The listing still holds the old spelling, so reading, and deleting below, must look for the
    // number in any case and not for the stored name alone.
    ASSERT_TRUE(base_.ReadMsg(m));
    EXPECT_STREQ(m.subject, "changed");
    EXPECT_TRUE(base_.DeleteMsg());
    EXPECT_TRUE(FilesIn(tmp_.path()).empty());
}

TEST_F(MsgDirTest, SaveMsgSkipsNumbersThatAppearedSinceRewind) {
    for (int n = 1; n <= 7; ++n) Put(std::to_string(n) + ".msg", Shared("pointmaster-trunk/" + std::to_string(n) + ".msg"));
    ASSERT_TRUE(base_.Rewind());
    Put("8.MSG", "written by another program");
    Message m = SampleMessage();
    // The listing ends at 7 and 8 is taken by now, so the message becomes 9. It joins the listing
    // and the running scan reaches it, while 8 stays unlisted until the next Rewind.
    ASSERT_TRUE(base_.SaveMsg(m));
    EXPECT_TRUE(PathExists(Dir() + "9.msg"));
    EXPECT_EQ(Get("8.MSG"), "written by another program");
    EXPECT_EQ(base_.Current(), 1u);
    // The scan reaches the saved message, not the unknown one.
    std::vector<uint32_t> seen;
    while (base_.Next()) seen.push_back(base_.Current());
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 9}));
}

TEST_F(MsgDirTest, NumbersNearTwoToThe32NeverWrap) {
    Put("4294967295.msg", MakeMsg("A", "B", "", "Text\r"));
    ASSERT_TRUE(base_.Rewind());
    EXPECT_EQ(base_.Highest(), 4294967295u);
    Message m = SampleMessage();
    // The next number after 4294967295 would wrap to 0, so both ways of storing must fail and
    // leave the directory alone. Renumbering then brings the message down to 1.
    EXPECT_FALSE(base_.SaveMsg(m));
    EXPECT_FALSE(base_.WriteRaw("raw"));
    EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"4294967295.msg"}));
    EXPECT_TRUE(base_.Renumber());
    EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"1.msg"}));
}

TEST_F(MsgDirTest, ReadsRealMessagesOfOtherSoftware) {
    struct Case {
        const char* file;
        const char* from;
        const char* to;
        const char* subject;
        const char* fromAddr;
        const char* toAddr;
        uint16_t attr;
        uint32_t timesRead, replyTo;
        const char* bodyStart;
        size_t vias;
    };
    const Case cases[] = {
        {"crashmail-toss/3.msg", "Alice Sender", "Bob Receiver", "from a point", "2:5020/2.3", "2:5020/1",
         0x0009, 0, 0, "Netmail written by crashwrite for the test data.\rSecond line.\r", 0},
        {"crashmail-toss/4.msg", "Carl Zone3", "Bob Receiver", "other zone", "3:633/280", "2:5020/1",
         0x0009, 0, 0, "Netmail written", 0},
        // CR LF text: a line after LF is no ^A line and no tail line, so the header
        // ends at the first LF and Origin and tearline stay in the body.
        {"pointmaster-trunk/1.msg", "Andrew Kornilov", "pm", "", "777:1998/34", "777:1998/1",
         0x0101, 1, 0, "\nFMPT 234\r\n\x01MSGID:", 0},
        {"pointmaster-trunk/12.msg", "Anton A. Arapov", "PointMaster", "", "777:1998/911", "777:1998/1",
         0x0000, 2, 0, "\n\x8f\xe0", 0},
        {"pointmaster-trunk/13.msg", "Dan Kovalchuk", "PointMaster", "Automatically generated message",
         "777:1998/17", "777:1998/1", 0x0001, 0, 0, "Hi, PointMaster!\r", 2},
        {"pointmaster-trunk/71.msg", "zmitry@mail.ru", "Andrew", "Re: icq", "2:5020/128", "2:5045/52.11",
         0x0001, 2, 43, " +0300\r\x01RFC-Message-ID:", 9},
    };
    // Every round overwrites 1.msg, so Rewind is called again to list the file anew.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = Shared(c.file);
        Put("1.msg", bytes);
        ASSERT_TRUE(base_.Rewind());
        Message m;
        ASSERT_TRUE(base_.ReadMsg(m));
        EXPECT_STREQ(m.fromName, c.from);
        EXPECT_STREQ(m.toName, c.to);
        EXPECT_STREQ(m.subject, c.subject);
        EXPECT_EQ(m.fromAddr.Text(), c.fromAddr);
        EXPECT_EQ(m.toAddr.Text(), c.toAddr);
        EXPECT_EQ(m.AttrWord(), c.attr);
        EXPECT_EQ(m.timesRead, c.timesRead);
        EXPECT_EQ(m.replyTo, c.replyTo);
        // The date field starts at offset 144 and has 20 bytes, of which 19 are text. Formatting
        // the parsed date must give the same text back.
        EXPECT_EQ(FtsDate(m.date), bytes.substr(144, 19));
        ASSERT_TRUE(m.body.has_value());
        // Only the beginning is compared; the expected text holds no zero byte, so strlen gives
        // its full length.
        EXPECT_EQ(m.body->substr(0, strlen(c.bodyStart)), c.bodyStart);
        EXPECT_EQ(m.vias.size(), c.vias);
        EXPECT_FALSE(m.kludges.empty());
    }
}

TEST_F(MsgDirTest, HeaderBytesSurviveReadAndRewrite) {
    for (const char* dir : {"crashmail-toss", "pointmaster-msg", "pointmaster-trunk"}) {
        for (const auto& e : fs::directory_iterator(std::string(SHARED_DIR) + "/data/msg/" + dir)) {
            SCOPED_TRACE(e.path().string());
            std::string before = ReadFile(e.path().string());
            Put("1.msg", before);
            ASSERT_TRUE(base_.Rewind());
            Message m;
            ASSERT_TRUE(base_.ReadMsg(m));
            ASSERT_TRUE(base_.RewriteMsg(m));
            std::string after = Get("1.msg");
            ASSERT_GE(after.size(), MsgHeader::kSize);
            // Text fields up to their zero byte (what follows it is other programs' garbage).
            for (auto [offset, size] : {std::pair{0, 36}, {36, 36}, {72, 72}, {144, 20}}) {
                // c_str stops the comparison at the first zero in each field, and the size given
                // to the constructor stops it at the end of a field without one.
                EXPECT_STREQ(std::string(before, offset, size).c_str(), std::string(after, offset, size).c_str());
            }
            // The text fields take 36 + 36 + 72 + 20 = 164 bytes, and the other 26 complete the
            // 190-byte header. These must match exactly.
            EXPECT_EQ(after.substr(164, 26), before.substr(164, 26));  // words and headerExtra
        }
    }
}

TEST_F(MsgDirTest, HeaderTextFieldsStopAtZeroOrFieldSizeMinusOne) {
    // The sender and subject fill their fields with no room for a zero, so one character of each
    // is lost on reading: 36 become 35 and 72 become 71. The receiver's text goes on after its
    // zero, and that rest must not appear in the name.
    std::string bytes = MakeMsg(std::string(36, 'F'), std::string("Bob\0garbage-garbage", 19), std::string(72, 'S'), "");
    ASSERT_EQ(bytes.size(), MsgHeader::kSize);
    Put("1.msg", bytes);
    ASSERT_TRUE(base_.Rewind());
    Message m;
    ASSERT_TRUE(base_.ReadMsg(m));
    EXPECT_EQ(std::string(m.fromName), std::string(35, 'F'));
    EXPECT_STREQ(m.toName, "Bob");
    EXPECT_EQ(std::string(m.subject), std::string(71, 'S'));
    EXPECT_TRUE(m.empty);  // exactly 190 bytes: no body, no kludges
    EXPECT_FALSE(m.body.has_value());
    EXPECT_TRUE(m.kludges.empty());
    EXPECT_TRUE(m.vias.empty());
}

// Files that end just before, at and just after the end of the first read.
TEST_F(MsgDirTest, TextAroundTheFirstReadSizeComesWhole) {
    // At kMsgFirstRead + 1 a single byte is left for the second read, the smallest rest there can
    // be.
    for (size_t total : {kMsgFirstRead - 1, kMsgFirstRead, kMsgFirstRead + 1, kMsgFirstRead + 2}) {
        SCOPED_TRACE(total);
        std::string text = "Body ";
        // The text is what remains of total after the 190-byte header, less one byte for the CR
        // added next, so the file has exactly total bytes.
        text.resize(total - MsgHeader::kSize - 1, 'b');
        text += '\r';
        Put("1.msg", MakeMsg("A", "B", "S", text));
        ASSERT_TRUE(base_.Rewind());
        Message m;
        ASSERT_TRUE(base_.ReadMsg(m));
        EXPECT_EQ(m.body, std::optional<std::string>(text));
    }
}

// Routing deletes a message by name later only when the file read is the
// one there: the identity comes from the file as read, whole.
TEST_F(MsgDirTest, CurrentFileIsTheFileReadAndRefusesAChangedOne) {
    const std::string good = MakeMsg("A", "B", "S", "Body\r");
    struct Case {
        const char* what;
        std::function<void()> afterRead;
        bool known;
    };
    const Case cases[] = {
        {"untouched", [] {}, true},
        {"grown since", [&] { WriteFile(Dir() + "1.msg", good + "more"); }, false},
        {"status unknown", [&] { disk_.Inject(DiskOp::Fstat, {.error = EIO}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("1.msg", good);
        // Taken before the read, so that the inode reported later can be compared with that of the
        // file that was there.
        struct stat before {};
        ASSERT_EQ(stat((Dir() + "1.msg").c_str(), &before), 0);
        ASSERT_TRUE(base_.Rewind());
        Message m;
        ASSERT_TRUE(base_.ReadMsg(m));
        // The change comes between ReadMsg and CurrentFile, so CurrentFile has to look at the file
        // again. A different size or a failed status gives null, and then DeleteMsgLater refuses
        // as well.
        c.afterRead();
        const struct stat* st = base_.CurrentFile();
        DeferredUnlinks later;
        if (c.known) {
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(st->st_ino, before.st_ino);
            EXPECT_EQ(st->st_size, static_cast<off_t>(good.size()));
            EXPECT_TRUE(base_.DeleteMsgLater(later));
        } else {
            EXPECT_EQ(st, nullptr);
            EXPECT_FALSE(base_.DeleteMsgLater(later));  // the caller deletes it plainly, after a sync
        }
        // An injected failure must not reach the next case.
        disk_.Heal();
    }
}

TEST_F(MsgDirTest, EachReadFailureLogsItsLineAndIsNoLock) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string line;
    };
    const std::string good = MakeMsg("A", "B", "S", "\x01MSGID: 2:5020/1 12345678\rBody\r");
    // Longer than the first read: its rest is sought and read apart.
    const std::string longer =
        MakeMsg("A", "B", "S", "\x01MSGID: 2:5020/1 12345678\r" + std::string(kMsgFirstRead, 'b') + "\r");
    const Case cases[] = {
        {"shorter than the header", [&] { Put("1.msg", std::string(100, 'x')); },
         "Unable to read message header, Errno: 0\n"},
        {"size unknown",
         [&] {
             Put("1.msg", longer);
             disk_.Inject(DiskOp::Fstat, {.error = ESPIPE});
         },
         "Unable to seek to end of message, Errno: 29\n"},
        {"seek to the text fails",
         [&] {
             Put("1.msg", longer);
             disk_.Inject(DiskOp::Lseek, {.error = EIO, .whence = SEEK_SET});
         },
         "Unable to seek to begin of message, Errno: 5\n"},
        {"text read fails",
         [&] {
             Put("1.msg", longer);
             disk_.Inject(DiskOp::Read, {.error = EIO, .passFirst = 1});
         },
         "Unable to read message body, Errno: 5\n"},
        {"header read fails", [&] { disk_.Inject(DiskOp::Read, {.error = EIO}); },
         "Unable to read message header, Errno: 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("1.msg", good);
        ASSERT_TRUE(base_.Rewind());
        // The fault is arranged after Rewind, so it strikes the read and not the listing. The file
        // arranged by a case replaces the short one put there just before.
        c.arrange();
        Message m;
        // Starts at -1 so that the 0 expected below must come from ReadMsg. errno is copied inside
        // the lambda, before later calls can change it.
        int err = -1;
        std::string log = Logged(5, [&] {
            EXPECT_FALSE(base_.ReadMsg(m));
            err = errno;
        });
        // Zero tells the caller that the message is broken and not locked; a lock shows as EACCES,
        // as the next test checks. The real error number appears in the log line alone.
        EXPECT_EQ(err, 0);
        EXPECT_EQ(log, c.line);
        disk_.Heal();
    }
}

TEST_F(MsgDirTest, LockedMessageLeavesEaccesAndNoLine) {
    Put("1.msg", MakeMsg("A", "B", "S", "Body\r"));
    ASSERT_TRUE(base_.Rewind());
    // EACCES on open is how a locked message shows itself. It has to reach the caller in errno,
    // and nothing is logged.
    disk_.Inject(DiskOp::Open, {.error = EACCES});
    Message m;
    int err = 0;
    std::string log = Logged(5, [&] {
        EXPECT_FALSE(base_.ReadMsg(m));
        err = errno;
    });
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(log, "");
}

// A message taken away by another program, or one too big to hold, is no
// lock; the scan tells them apart by errno.
TEST_F(MsgDirTest, GoneAndOversizedMessagesFailWithTheirErrno) {
    Put("1.msg", MakeMsg("A", "B", "S", "Body\r"));
    ASSERT_TRUE(base_.Rewind());
    fs::remove(Dir() + "1.msg");
    Message m;
    int err = 0;
    std::string log = Logged(5, [&] {
        EXPECT_FALSE(base_.ReadMsg(m));
        err = errno;
    });
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(log, "");
    // CurrentGone separates a vanished file from other failures; further down it is false for the
    // oversized file, which is still there.
    EXPECT_TRUE(base_.CurrentGone());

    Put("2.msg", MakeMsg("A", "B", "S", "Body\r"));
    // One byte over the limit of 16777216 is enough for refusal. Both ReadMsg and ReadRaw check
    // it, and ReadRaw leaves its output empty.
    fs::resize_file(Dir() + "2.msg", kMaxMessageFile + 1);  // sparse: no disk used
    ASSERT_TRUE(base_.Rewind());
    log = Logged(5, [&] {
        EXPECT_FALSE(base_.ReadMsg(m));
        err = errno;
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(log, "Message file '" + Dir() + "2.msg' is larger than 16777216 bytes\n");
    std::string raw;
    EXPECT_FALSE(base_.ReadRaw(raw));
    EXPECT_TRUE(raw.empty());
    EXPECT_FALSE(base_.CurrentGone());
}

TEST_F(MsgDirTest, FullDiskNeverLeavesAHalfWrittenMessage) {
    const std::string original = Shared("pointmaster-trunk/3.msg");
    Put("1.msg", original);
    ASSERT_TRUE(base_.Rewind());
    Message m;
    ASSERT_TRUE(base_.ReadMsg(m));
    m.SetSubject("changed");
    // The limits let the write fail at once, inside the 190-byte header, and in the text behind
    // it. Rewriting, saving and raw writing must each clean up after themselves.
    for (size_t limit : {size_t{0}, size_t{100}, size_t{300}}) {
        SCOPED_TRACE(limit);
        disk_.FillAfter(limit);
        EXPECT_FALSE(base_.RewriteMsg(m));
        EXPECT_FALSE(base_.SaveMsg(m));
        EXPECT_FALSE(base_.WriteRaw(original));
        disk_.Heal();
        EXPECT_EQ(Get("1.msg"), original);
        EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"1.msg"}));  // no temp file, no new number
        // A failed save must not use up a number, or the listing would hold a message without a
        // file.
        EXPECT_EQ(base_.Highest(), 1u);
    }
}

TEST_F(MsgDirTest, RewriteReplacesInPlaceKeepingNameAndMode) {
    Put("1.MSG", Shared("pointmaster-trunk/3.msg"));
    // 0640 is set on purpose, so that a rewrite creating the file with default rights would be
    // noticed.
    chmod((Dir() + "1.MSG").c_str(), 0640);
    ASSERT_TRUE(base_.Rewind());
    Message m;
    ASSERT_TRUE(base_.ReadMsg(m));
    m.SetSubject("changed");
    ASSERT_TRUE(base_.RewriteMsg(m));
    EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"1.MSG"}));
    struct stat st;
    ASSERT_EQ(stat((Dir() + "1.MSG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    Message again;
    ASSERT_TRUE(base_.ReadMsg(again));
    EXPECT_STREQ(again.subject, "changed");
    EXPECT_EQ(again.fromAddr, m.fromAddr);
    EXPECT_EQ(*again.body, *m.body);
}

// Delete then Rewrite in one group, or a tosser taking the file away:
// the message must not come back.
TEST_F(MsgDirTest, RewriteNeverBringsBackADeletedMessage) {
    for (const char* name : {"1.msg", "2.msg"}) Put(name, MakeMsg("A", "B", name, "Body\r"));
    ASSERT_TRUE(base_.Rewind());
    Message m;
    ASSERT_TRUE(base_.ReadMsg(m));
    ASSERT_TRUE(base_.DeleteMsg());
    // The message is still in memory, but its file is gone, so writing it would create it anew.
    // RewriteMsg has to fail, both after the base's own delete and after an unlink behind its
    // back.
    EXPECT_FALSE(base_.RewriteMsg(m));
    ASSERT_TRUE(base_.Next());
    ASSERT_TRUE(base_.ReadMsg(m));
    ASSERT_EQ(unlink((Dir() + "2.msg").c_str()), 0);
    EXPECT_FALSE(base_.RewriteMsg(m));
    EXPECT_TRUE(FilesIn(tmp_.path()).empty());
}

TEST_F(MsgDirTest, DeleteTwiceThenNextReachesTheFollowingMessage) {
    for (const char* name : {"1.msg", "3.msg", "7.msg"}) Put(name, MakeMsg("A", "B", name, "Body\r"));
    ASSERT_TRUE(base_.Rewind());
    ASSERT_TRUE(base_.Next());
    EXPECT_TRUE(base_.DeleteMsg());
    EXPECT_FALSE(PathExists(Dir() + "3.msg"));
    Put("3.msg", "reappeared");  // the second call must not touch it
    // The base remembers that the current message is deleted, so the second call succeeds without
    // touching the disk. The position also survives, and Next goes on from 3 to 7.
    EXPECT_TRUE(base_.DeleteMsg());
    EXPECT_TRUE(PathExists(Dir() + "3.msg"));
    ASSERT_TRUE(base_.Next());
    EXPECT_EQ(base_.Current(), 7u);
}

TEST_F(MsgDirTest, RawBlockCopiesAFileByteForByte) {
    const std::string bytes = Shared("pointmaster-trunk/13.msg");  // no closing zero byte
    Put("4.msg", bytes);
    ASSERT_TRUE(base_.Rewind());
    std::string block;
    ASSERT_TRUE(base_.ReadRaw(block));
    EXPECT_EQ(block, bytes);

    TempDir badDir;
    MSGBASE bad{run_.station};
    ASSERT_TRUE(bad.Set(badDir.path(), BaseMode::Receive));
    // The result is ignored: the directory is empty, so Rewind returns false, yet storing works
    // and starts at 1.
    bad.Rewind();
    ASSERT_TRUE(bad.WriteRaw(block));
    EXPECT_EQ(ReadFile(badDir / "1.msg"), bytes);
    // The listing of base_ ends at 4, so the empty block becomes 5.msg.
    ASSERT_TRUE(base_.WriteRaw(std::string()));  // an empty block is an empty file
    EXPECT_EQ(Get("5.msg"), "");
}

TEST_F(MsgDirTest, SavedMessageReadsBackWithItsFields) {
    ASSERT_FALSE(base_.Rewind());
    Message m = SampleMessage();
    m.headerExtra[0] = 0x11223344;
    m.headerExtra[1] = 0x55667788;
    m.cost = 9;
    ASSERT_TRUE(base_.SaveMsg(m));
    EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"1.msg"}));
    // The two values are stored at offset 176 with the low byte first: 0x11223344 gives 44 33 22
    // 11.
    EXPECT_EQ(Get("1.msg").substr(176, 8), "\x44\x33\x22\x11\x88\x77\x66\x55");

    ASSERT_TRUE(base_.Rewind());
    Message r;
    ASSERT_TRUE(base_.ReadMsg(r));
    EXPECT_STREQ(r.fromName, "Sysop One");
    EXPECT_STREQ(r.toName, "Node Two");
    EXPECT_STREQ(r.subject, "hello");
    EXPECT_EQ(r.fromAddr.Text(), "2:5020/1.7");
    EXPECT_EQ(r.toAddr.Text(), "2:5020/2");
    EXPECT_EQ(r.date, m.date);
    EXPECT_EQ(r.AttrWord(), m.AttrWord());
    EXPECT_EQ(r.cost, 9u);
    EXPECT_EQ(r.headerExtra[0], 0x11223344u);
    EXPECT_EQ(r.headerExtra[1], 0x55667788u);
    EXPECT_EQ(r.body, std::optional<std::string>("line1\rline2\r"));
    // The sample carries no MSGID, so finding one here shows that saving added it.
    bool msgid = std::any_of(r.kludges.begin(), r.kludges.end(), [](const Kludge& k) { return k.name == "\x01MSGID:"; });
    EXPECT_TRUE(msgid);
}

TEST_F(MsgDirTest, HostileFilesAreReadWithoutHarm) {
    std::string garbage;
    // The formula gives 1 to 255, starting with 14 for i = 0, so no field in the header ends at a
    // zero.
    for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 255 + 1);  // no zero byte at all
    const std::string longKludge = "\x01X-LONG " + std::string(100000, 'k');
    struct Case {
        const char* what;
        std::string bytes;
        bool reads;
        bool sameText;  // rewriting keeps body and kludges (garbage gains a MSGID and a CR)
    };
    const Case cases[] = {
        {"empty file", "", false, false},
        {"header cut short", std::string(189, 'x'), false, false},
        {"binary garbage", garbage, true, false},
        {"no zero byte after the text", MakeMsg("A", "B", "S", "Body\rmore\r"), true, true},
        {"body of eight megabytes", MakeMsg("A", "B", "S", std::string(8 << 20, 'b') + '\r'), true, true},
        {"kludge longer than any working buffer", MakeMsg("A", "B", "S", longKludge + "\rBody\r"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("1.msg", c.bytes);
        ASSERT_TRUE(base_.Rewind());
        Message m;
        // Logged keeps the log lines of the failing cases out of the test output; their text is
        // not checked here.
        Logged(5, [&] { EXPECT_EQ(base_.ReadMsg(m), c.reads); });
        if (!c.reads) continue;
        // Even garbage that could be read must be writable and readable again; what it contains is
        // compared only where sameText is set.
        ASSERT_TRUE(base_.RewriteMsg(m));
        Message again;
        ASSERT_TRUE(base_.ReadMsg(again));
        if (!c.sameText) continue;
        EXPECT_EQ(again.body, m.body);
        EXPECT_EQ(again.kludges.size(), m.kludges.size());
    }
    // The long kludge line is stored whole, not cut.
    EXPECT_NE(Get("1.msg").find(longKludge + "\r"), std::string::npos);
}

TEST_F(MsgDirTest, SetFindsOrMakesTheDirectory) {
    fs::create_directories(Dir() + "Fido/NetMail");
    WriteFile(Dir() + "plainfile", "x");
    struct Case {
        std::string name;
        bool create;
        bool ok;
        std::string baseName;
    };
    // Backslashes count as slashes, and existing directories are found in any case, so the base
    // name takes the spelling on disk and ends in a slash. An existing plain file and an empty
    // name fail even when creating is allowed. After a failure the base name is empty.
    const Case cases[] = {
        {Dir() + "Fido/NetMail", false, true, Dir() + "Fido/NetMail/"},
        {Dir() + "fido\\netmail\\", false, true, Dir() + "Fido/NetMail/"},
        {Dir() + "missing", false, false, ""},
        {Dir() + "plainfile", true, false, ""},
        {Dir() + "new\\deep/base", true, true, Dir() + "new/deep/base/"},
        {"", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_.setup.settings.createMissingBase = c.create;
        // A new base for every case, so a name kept from an earlier Set cannot pass for the result
        // of this one.
        MSGBASE b{run_.station};
        Logged(5, [&] { EXPECT_EQ(b.Set(c.name, BaseMode::Receive), c.ok); });
        EXPECT_EQ(b.BaseName(), c.baseName);
    }
    // The missing parents were made too, not just the last directory.
    EXPECT_TRUE(fs::is_directory(Dir() + "new/deep/base"));
}
