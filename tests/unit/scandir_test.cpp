// The ScanDir engine, the actions on messages and bad-message handling,
// driven through a scripted base so that every outcome of a base call can
// be chosen.
#include "scandir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "action.h"
#include "actions.h"
#include "badmsg.h"
#include "cfgreader.h"
#include "cfgstatements.h"
#include "config.h"
#include "scanlist.h"
#include "clock.h"
#include "log.h"
#include "logcapture.h"
#include "mask.h"
#include "message.h"
#include "msgdir.h"
#include "recode.h"
#include "runctl.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"
#include "msgtext.h"

namespace {

// One stored message of the scripted base.
struct Stored {
    std::string toName;
    std::string body = "text\r";
    enum { Good, Locked, Bad } state = Good;
    std::string raw = "raw bytes";
    bool rawFails = false;
};

// An in-memory message base whose results are set through public fields and whose calls are
// recorded in others. Messages stay in the vector when deleted; their index goes into gone_, and
// Rewind and Next step over them. The flags make single operations fail, so a test can look at
// what its caller does next.
class ScriptedBase : public MessageBase {
public:
    std::vector<Stored> messages;
    std::vector<Message> saved;         // SaveMsg
    std::vector<Message> rewritten;     // RewriteMsg
    std::vector<std::string> rawSaved;  // WriteRaw
    std::vector<std::string> deleted;  // names of deleted messages
    std::vector<std::string> read;     // names read successfully
    int opens = 0, closes = 0, renumbers = 0;
    bool openResult = true;
    bool saveFails = false, deleteFails = false, rewriteFails = false, renumberFails = false;
    // -1 means no limit. With 1 the first SaveMsg succeeds and the second fails, since one message
    // is saved by then.
    int saveFailsAfter = -1;  // SaveMsg fails once this many were saved
    std::string name = "scripted/";

    // False means there is nothing to visit, either because the base is empty or because every
    // message in it is deleted.
    bool Rewind() override {
        pos_ = 0;
        Skip();
        return pos_ < messages.size();
    }
    bool Set(const std::string&, BaseMode) override { return true; }
    bool Next() override {
        ++pos_;
        Skip();
        return pos_ < messages.size();
    }
    // A caller tells the two kinds of failure apart by errno: EACCES means locked, 0 means the
    // message itself is bad. That is why errno is set explicitly in both branches.
    bool ReadMsg(Message& msg) override {
        // Cleared before the state is looked at, so a failed read leaves no text of the previous
        // message behind.
        msg.Clear();
        const Stored& s = messages[pos_];
        if (s.state == Stored::Locked) {
            errno = EACCES;
            return false;
        }
        if (s.state == Stored::Bad) {
            errno = 0;
            return false;
        }
        msg.SetToName(s.toName);
        msg.SetFromName("Sender");
        msg.SetSubject("subject");
        msg.SetBody(s.body);
        // Reached on success alone, so the size of read tells how many messages a scan really got
        // hold of.
        read.push_back(MessageName());
        return true;
    }
    bool CurrentGone() override {
        return std::find(gone_.begin(), gone_.end(), pos_) != gone_.end();
    }
    bool RewriteMsg(Message& msg) override {
        if (rewriteFails) return false;
        rewritten.push_back(msg);
        return true;
    }
    // The position does not move, so the deleted message stays the current one until Next.
    // ReadMsg, ReadRaw and MessageName therefore still work on it.
    bool DeleteMsg() override {
        if (deleteFails) return false;
        deleted.push_back(MessageName());
        gone_.push_back(pos_);
        return true;
    }
    bool SaveMsg(Message& msg) override {
        if (saveFails) return false;
        // The cast keeps the comparison signed, and the first half of the condition lets -1 switch
        // the limit off.
        if (saveFailsAfter >= 0 && static_cast<int>(saved.size()) >= saveFailsAfter) return false;
        std::string text;
        // The text is thrown away. The call is made for its effect on msg, which is recorded
        // afterwards, so tests see the message as it stands after storing.
        AppendStoredText(msg, station_, text);  // normalises, as a real store does
        saved.push_back(msg);
        return true;
    }
    void Reset() override {}
    bool ReadRaw(std::string& block) override {
        if (messages[pos_].rawFails) return false;
        block = messages[pos_].raw;
        return true;
    }
    bool WriteRaw(const std::string& block) override {
        if (saveFails) return false;
        rawSaved.push_back(block);
        return true;
    }
    const std::string& MessageName() override {
        // Names count from 1 while pos_ counts from 0, so the first message is "scripted/1.msg".
        // The returned reference is to a shared buffer that the next call overwrites.
        nameBuffer_ = name + std::to_string(pos_ + 1) + ".msg";
        return nameBuffer_;
    }
    const std::string& BaseName() override { return name; }
    bool Renumber() override {
        ++renumbers;
        return !renumberFails;
    }
    bool CanWrite() override { return true; }
    bool CanScan() override { return true; }
    bool Open() override {
        // Counted even when the result is a failure, so opens and closes can differ when
        // openResult is false.
        ++opens;
        return openResult;
    }
    bool Close() override {
        ++closes;
        return true;
    }

private:
    void Skip() {
        // a deleted message is not visited again
        while (pos_ < messages.size() && IsGone(pos_)) ++pos_;
    }
    bool IsGone(size_t i) const {
        for (size_t g : gone_)
            if (g == i) return true;
        return false;
    }
    size_t pos_ = 0;
    std::vector<size_t> gone_;
    std::string nameBuffer_;
    // Must be declared before station_, which is constructed from it, because members are
    // initialised in order of declaration.
    Setup setup_;
    Station station_{setup_};
};

// Leaves every field but the addressee wide open, so toName alone decides a match and ToMask("*")
// takes any message.
std::unique_ptr<Mask> ToMask(const char* toName, MaskKind kind = MaskKind::Plain) {
    auto mask = std::make_unique<Mask>(nullptr);
    FtnAddress any;
    any.ParseText("*");
    mask->fromAddr = mask->toAddr = any;
    mask->fromName = mask->subject = "*";
    mask->toName = toName;
    mask->kind = kind;
    return mask;
}

// Sets up a ScanDir with a scripted base and helpers to add groups and actions to it. The base
// belongs to scan; the raw pointer is kept so that tests can script it and read its records after
// the move.
class ScanDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skip keeps a bad message from ending the test program, which Exit mode would do.
        run_.setup.settings.badMessages = BadMessageMode::Skip;
        auto owned = std::make_unique<ScriptedBase>();
        base = owned.get();
        scan.base = std::move(owned);
    }

    // A group with one mask and the given actions.
    MaskGroup& Group(std::unique_ptr<MaskBase> mask) {
        MaskGroup& g = scan.NewGroup();
        g.AddMask(std::move(mask));
        return g;
    }
    Action& AddAction(MaskGroup& g, ActionKind kind) {
        // The action is tied to scan. The reference taken below stays valid after the move,
        // because only the owning pointer changes hands.
        auto action = std::make_unique<Action>(&scan, nullptr, nullptr);
        action->kind = kind;
        Action& ref = *action;
        g.AddAction(std::move(action));
        return ref;
    }
    // A Flag action creates its file when it runs, so the file's existence shows afterwards
    // whether a group was reached.
    Action& FlagAction(MaskGroup& g, const std::string& file) {
        Action& a = AddAction(g, ActionKind::Flag);
        a.file = file;
        return a;
    }

    ScanDir scan;
    ScriptedBase* base = nullptr;
    TempDir dir;
    TestRun run_;  // no TempMail or BadMessages base
};

// The first two groups both match Sysop. The star group runs and lets the search go on, the plain
// one runs and ends it, so the third file is not made.
TEST_F(ScanDirTest, StarGroupLetsLaterGroupsRunPlainGroupStops) {
    base->messages = {{"Sysop"}};
    FlagAction(Group(ToMask("Sysop", MaskKind::Star)), dir / "star");
    FlagAction(Group(ToMask("*")), dir / "plain");
    FlagAction(Group(ToMask("*")), dir / "never");
    EXPECT_TRUE(scan.Scan(run_.context));
    EXPECT_TRUE(PathExists(dir / "star"));
    EXPECT_TRUE(PathExists(dir / "plain"));
    EXPECT_FALSE(PathExists(dir / "never"));
}

TEST_F(ScanDirTest, NonMatchingGroupIsPassedOver) {
    base->messages = {{"Other"}};
    FlagAction(Group(ToMask("Sysop")), dir / "sysop");
    FlagAction(Group(ToMask("*")), dir / "rest");
    EXPECT_TRUE(scan.Scan(run_.context));
    EXPECT_FALSE(PathExists(dir / "sysop"));
    EXPECT_TRUE(PathExists(dir / "rest"));
}

TEST_F(ScanDirTest, FailingActionStopsTheScanAndClosesTheBase) {
    base->messages = {{"A"}, {"B"}, {"C"}};
    base->deleteFails = true;
    AddAction(Group(ToMask("*")), ActionKind::Delete);
    std::string log = LoggedToFile(5, [&] { EXPECT_FALSE(scan.Scan(run_.context)); });
    EXPECT_EQ(base->read.size(), 1u);  // B and C are never read
    EXPECT_EQ(base->opens, 1);
    // The base has to be closed on the failure path too, just as after a complete scan.
    EXPECT_EQ(base->closes, 1);
    EXPECT_TRUE(HasLine(log, "Error deleting message scripted/1.msg")) << log;
}

TEST_F(ScanDirTest, BaseThatCannotBeOpenedFails) {
    base->openResult = false;
    AddAction(Group(ToMask("*")), ActionKind::Ignore);
    EXPECT_FALSE(scan.Scan(run_.context));
    // A base that did not open must not be closed either.
    EXPECT_EQ(base->closes, 0);
}

// A route section has no base of its own. Scanning it directly is a successful no-op, not an
// error.
TEST_F(ScanDirTest, PseudoScanDirWithoutBaseSucceeds) {
    ScanDir pseudo;
    pseudo.hook = RouteHook::BeforeRoute;
    EXPECT_TRUE(pseudo.Scan(run_.context));
}

struct FlagCase {
    const char* flagFile;  // "X" stands for the test directory
    bool fileThere;
    bool scanned;
    bool fileAfter;
};

// No prefix means scan if the file exists, '!' scan if it does not, '#' scan if it exists and
// delete it afterwards. An empty name sets no condition. A skipped base still counts as a
// successful scan.
TEST_F(ScanDirTest, FlagFileForms) {
    const FlagCase cases[] = {
        {"", false, true, false},
        {"X/go.flg", true, true, true},
        {"X/go.flg", false, false, false},
        {"!X/go.flg", true, false, true},
        {"!X/go.flg", false, true, false},
        {"#X/go.flg", true, true, false},  // deleted after the scan
        {"#X/go.flg", false, false, false},
        {"#X/GO.FLG", true, true, false},  // found whatever its case
    };
    for (const FlagCase& c : cases) {
        TempDir here;
        std::string flag = c.flagFile;
        // Replaces the first X only, so a prefix character in front of it stays where it is.
        if (flag.find('X') != std::string::npos) flag.replace(flag.find('X'), 1, here.path());
        if (c.fileThere) WriteFile(here / "go.flg", "");
        ScanDir s;
        auto owned = std::make_unique<ScriptedBase>();
        ScriptedBase* b = owned.get();
        b->messages = {{"A"}};
        s.base = std::move(owned);
        s.flagFile = flag;
        // A mask without actions is enough: messages get read, which is what the scanned column
        // checks.
        s.NewGroup().AddMask(ToMask("*"));
        std::string log = LoggedToFile(5, [&] { EXPECT_TRUE(s.Scan(run_.context)); });
        EXPECT_EQ(!b->read.empty(), c.scanned) << c.flagFile << " " << c.fileThere;
        EXPECT_EQ(PathExists(here / "go.flg"), c.fileAfter) << c.flagFile << " " << c.fileThere;
        EXPECT_EQ(HasLine(log, "Skip base 'scripted/' by Flag."), !c.scanned) << log;
        // Close is called once whether the flag let the scan run or not.
        EXPECT_EQ(b->closes, 1);
    }
}

TEST_F(ScanDirTest, ScheduleOutsideItsTimeSkips) {
    const uint32_t now = static_cast<uint32_t>(CurrentTime());
    base->messages = {{"A"}};
    scan.NewGroup().AddMask(ToMask("*"));
    // The window opens an hour from now, far enough that the time the test takes cannot matter.
    // The second half uses a window from an hour ago to an hour ahead.
    scan.schedule.Add({now + 3600, now + 7200});
    std::string log = LoggedToFile(5, [&] { EXPECT_TRUE(scan.Scan(run_.context)); });
    EXPECT_TRUE(HasLine(log, "Skip base 'scripted/' by Time.")) << log;
    EXPECT_TRUE(base->read.empty());
    EXPECT_EQ(base->closes, 1);

    ScanDir inside;
    auto owned = std::make_unique<ScriptedBase>();
    ScriptedBase* b = owned.get();
    b->messages = {{"A"}};
    inside.base = std::move(owned);
    inside.NewGroup().AddMask(ToMask("*"));
    inside.schedule.Add({now - 3600, now + 3600});
    EXPECT_TRUE(inside.Scan(run_.context));
    EXPECT_EQ(b->read.size(), 1u);
}

TEST_F(ScanDirTest, MomentRunsOnceUnlessExpired) {
    const uint32_t now = static_cast<uint32_t>(CurrentTime());
    base->messages = {{"A"}};
    scan.NewGroup().AddMask(ToMask("*"));
    // An end of 0 makes this a single moment, not a span. It is due once it has passed and the
    // last run came before it: with the moment at now - 600, a last run at now - 300 has already
    // covered it, while 0 has not.
    scan.schedule.Add({now - 600, 0});
    run_.context.lastTime = now - 300;  // the last run came after the moment
    EXPECT_TRUE(scan.Scan(run_.context));
    EXPECT_TRUE(base->read.empty());
    run_.context.lastTime = 0;  // "-t"
    EXPECT_TRUE(scan.Scan(run_.context));
    EXPECT_EQ(base->read.size(), 1u);
}

// With no message to visit the scan ends early but successfully. The '#' file therefore stays for
// a later scan, and renumbering is left out as well.
TEST_F(ScanDirTest, EmptyBaseNeitherRenumbersNorDeletesTheHashFlag) {
    WriteFile(dir / "go.flg", "");
    scan.flagFile = "#" + dir / "go.flg";
    scan.renumber = true;
    scan.NewGroup().AddMask(ToMask("*"));
    std::string log = LoggedToFile(5, [&] { EXPECT_TRUE(scan.Scan(run_.context)); });
    EXPECT_TRUE(HasLine(log, "Base is empty.")) << log;
    EXPECT_EQ(base->renumbers, 0);
    EXPECT_TRUE(PathExists(dir / "go.flg"));
    EXPECT_EQ(base->closes, 1);
}

// No group is added, so reading would be pointless and no message is touched, yet the renumbering
// asked for still takes place.
TEST_F(ScanDirTest, NoMasksStillRenumbers) {
    base->messages = {{"A"}};
    scan.renumber = true;
    std::string log = LoggedToFile(5, [&] { EXPECT_TRUE(scan.Scan(run_.context)); });
    EXPECT_TRUE(HasLine(log, "No masks in scandir.")) << log;
    EXPECT_TRUE(HasLine(log, "Renumber message base scripted/")) << log;
    EXPECT_TRUE(base->read.empty());
    EXPECT_EQ(base->renumbers, 1);
}

TEST_F(ScanDirTest, UnpackIntoTheScannedBaseThenScanIt) {
    base->messages = {{"A"}};
    scan.unpack = true;
    scan.NewGroup().AddMask(ToMask("*"));
    std::string log = LoggedToFile(5, [&] { EXPECT_TRUE(scan.Scan(run_.context)); });
    EXPECT_TRUE(HasLine(log, "Unpack outbound to scripted/")) << log;
    EXPECT_EQ(base->read.size(), 1u);
}

// The messages themselves were handled, but a failure in the closing renumber step still makes the
// whole scan fail.
TEST_F(ScanDirTest, FailedRenumberFails) {
    base->messages = {{"A"}};
    base->renumberFails = true;
    scan.renumber = true;
    scan.NewGroup().AddMask(ToMask("*"));
    EXPECT_FALSE(scan.Scan(run_.context));
    EXPECT_EQ(base->closes, 1);
}

TEST_F(ScanDirTest, LockedMessageIsLeftAndTheScanGoesOn) {
    base->messages = {{"A"}, {"B", "x\r", Stored::Locked}, {"C"}};
    AddAction(Group(ToMask("*")), ActionKind::Ignore);
    std::string log = LoggedToFile(5, [&] { EXPECT_TRUE(scan.Scan(run_.context)); });
    EXPECT_TRUE(HasLine(log, "Message scripted/2.msg Locked by another process.")) << log;
    // A and C were read. The locked message between them neither ends the scan nor turns its
    // result into a failure.
    EXPECT_EQ(base->read.size(), 2u);
}

// line is a part of the expected log text, deleted says whether the original goes, and moved is
// the number of messages expected in the bad-message base.
struct BadCase {
    BadMessageMode mode;
    bool rawFails;
    bool storeFails;
    const char* line;
    bool deleted;
    size_t moved;
};

// The original may be deleted only after its copy is stored. When the raw bytes cannot be read,
// Move falls back to skipping; when the store fails, the move is logged but the message stays.
TEST_F(ScanDirTest, BadMessageModes) {
    const BadCase cases[] = {
        {BadMessageMode::Skip, false, false, "Skip bad message scripted/1.msg", false, 0},
        {BadMessageMode::Delete, false, false, "Delete bad message scripted/1.msg", true, 0},
        {BadMessageMode::Move, false, false, "Move bad message scripted/1.msg to ", true, 1},
        {BadMessageMode::Move, true, false, "Skip bad message scripted/1.msg", false, 0},
        {BadMessageMode::Move, false, true, "Move bad message scripted/1.msg to ", false, 0},
    };
    for (const BadCase& c : cases) {
        TempDir badDir;
        const std::string badPath = badDir / "bad";
        mkdir(badPath.c_str(), 0755);
        Configuration config;
        ConfigReader reader(config);
        // Runs while the directory still exists, so that the setting is accepted. For the failing
        // store the directory is taken away later.
        ASSERT_TRUE(SetBadMessages(reader, c.mode, c.mode == BadMessageMode::Move ? badPath : ""));
        ScriptedBase scanned;
        scanned.messages = {{"A", "", Stored::Bad}};
        scanned.messages[0].rawFails = c.rawFails;
        // Places the base on its first message. HandleBadMessage is called directly here, without
        // a scan that would do this.
        scanned.Rewind();
        // Root writes anywhere, so a store fails here by losing its directory.
        if (c.storeFails) rmdir(badPath.c_str());
        std::string log = LoggedToFile(5, [&] { HandleBadMessage(scanned, c.mode, config.bases.badMessages.get()); });
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(scanned.deleted.size(), c.deleted ? 1u : 0u) << c.line;
        if (c.mode == BadMessageMode::Move && !c.storeFails) {
            // Opens the target as a real message directory and reads the bytes back, so the copy
            // is checked on disk. Next returning false then proves there is exactly one.
            MSGBASE check{run_.station};
            ASSERT_TRUE(check.Set(badPath, BaseMode::Scan));
            std::string raw;
            if (c.moved == 1) {
                ASSERT_TRUE(check.Rewind());
                EXPECT_TRUE(check.ReadRaw(raw));
                EXPECT_EQ(raw, "raw bytes");
                EXPECT_FALSE(check.Next());
            } else {
                EXPECT_FALSE(check.Rewind());
            }
        }
    }
}

TEST_F(ScanDirTest, BadMessageInExitModeEndsWith255) {
    run_.setup.settings.badMessages = BadMessageMode::Exit;
    ScriptedBase scanned;
    scanned.messages = {{"A", "", Stored::Bad}};
    scanned.Rewind();
    // EXPECT_EXIT runs the call in a child process, so the exit with 255 does not end the test
    // program itself.
    EXPECT_EXIT(HandleBadMessage(scanned, BadMessageMode::Exit, nullptr), ::testing::ExitedWithCode(255), "");
}

TEST_F(ScanDirTest, DoWithRouteRunsGroupsOnTheLentBase) {
    ScanDir pseudo;
    pseudo.hook = RouteHook::AfterRoute;
    auto mask = ToMask("*");
    pseudo.NewGroup().AddMask(std::move(mask));
    auto del = std::make_unique<Action>(&pseudo, nullptr, nullptr);
    del->kind = ActionKind::Delete;
    pseudo.CurrentGroup()->AddAction(std::move(del));
    // lent lives on the stack and stays owned by the test, so the section must let go of it
    // without destroying it.
    ScriptedBase lent;
    lent.messages = {{"A"}};
    lent.Rewind();
    Message m;
    lent.ReadMsg(m);
    EXPECT_TRUE(pseudo.DoWithRoute(run_.context, lent, m));
    EXPECT_EQ(lent.deleted.size(), 1u);
    // Succeeds only if the first call left the section without a base; otherwise it would fail as
    // the nested call in the next test does.
    EXPECT_TRUE(pseudo.DoWithRoute(run_.context, lent, m));  // the base was given back
}

TEST_F(ScanDirTest, DoWithRouteNestedIsAnInternalError) {
    // A Route inside the section would call it again while it runs; a
    // section that holds a base of its own stands for that here.
    Message m;
    ScriptedBase lent;
    std::string log = LoggedToFile(5, [&] { EXPECT_FALSE(scan.DoWithRoute(run_.context, lent, m)); });
    EXPECT_TRUE(HasLine(log, "Internal error. ScanDir::DoWithRoute _Base != NULL")) << log;
}

TEST_F(ScanDirTest, DoWithRouteHonoursTheFlagButNotTheSchedule) {
    ScanDir pseudo;
    pseudo.hook = RouteHook::BeforeRoute;
    pseudo.flagFile = dir / "missing.flg";
    ScriptedBase lent;
    Message m;
    // A flag that does not fit makes the section do nothing and still return true, so the routing
    // around it goes on.
    std::string log = LoggedToFile(5, [&] { EXPECT_TRUE(pseudo.DoWithRoute(run_.context, lent, m)); });
    EXPECT_TRUE(HasLine(log, "Wrong flag for this base.")) << log;

    ScanDir timed;
    timed.hook = RouteHook::BeforeRoute;
    const uint32_t now = static_cast<uint32_t>(CurrentTime());
    // The same future window makes Scan skip a base, but here the group runs, as the flag file
    // shows.
    timed.schedule.Add({now + 3600, now + 7200});
    FlagAction(timed.NewGroup(), dir / "ran");
    timed.CurrentGroup()->AddMask(ToMask("*"));
    EXPECT_TRUE(timed.DoWithRoute(run_.context, lent, m));
    EXPECT_TRUE(PathExists(dir / "ran"));
}

}  // namespace

namespace {

// ---- The message actions ----

class MsgActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        scanned.messages = {{"Sysop"}};
        scanned.Rewind();
        scanned.ReadMsg(message);
    }

    // Replaces the previous action, so a reference from an earlier call is dead after this one.
    // message and scanned carry over, which lets a test run several actions in a row.
    Action& Make(ActionKind kind) {
        action = std::make_unique<Action>(nullptr, nullptr, nullptr);
        action->kind = kind;
        return *action;
    }
    // Returns the action's result and, if log is given, the text logged during this run alone.
    bool Run(std::string* log = nullptr) {
        bool ok = false;
        std::string text = LoggedToFile(5, [&] { ok = action->Execute(run_.context, message, scanned); });
        if (log != nullptr) *log = text;
        return ok;
    }

    ScriptedBase scanned;
    Message message;
    std::unique_ptr<Action> action;
    TempDir dir;
    TestRun run_;
};

std::string Lines(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += "line " + std::to_string(i) + "\r";
    return text;
}

// The kludge name includes the leading \x01 and the colon. A kludge without a value counts as no
// id, and so does a message without the kludge.
std::string MsgIdOf(const Message& m) {
    for (const Kludge& k : m.kludges)
        if (k.name == "\x01MSGID:" && k.value) return *k.value;
    return "";
}

// 25 lines at 10 each make parts of 10, 10 and 5. Every part starts with its own SPLITTED line,
// which does not count towards the 10. The original is deleted once the parts are saved.
TEST_F(MsgActionTest, SplitTwentyFiveLinesByTen) {
    message.SetBody(Lines(1, 25));
    Make(ActionKind::Split).lines = 10;
    std::string log;
    ASSERT_TRUE(Run(&log));
    ASSERT_EQ(scanned.saved.size(), 3u);
    EXPECT_EQ(*scanned.saved[0].body, "\x01SPLITTED: By Pondel. Part 1 of 3\r" + Lines(1, 10));
    EXPECT_EQ(*scanned.saved[1].body, "\x01SPLITTED: By Pondel. Part 2 of 3\r" + Lines(11, 10));
    EXPECT_EQ(*scanned.saved[2].body, "\x01SPLITTED: By Pondel. Part 3 of 3\r" + Lines(21, 5));
    EXPECT_EQ(scanned.deleted.size(), 1u);
    EXPECT_TRUE(HasLine(log, "Split message scripted/1.msg")) << log;
    EXPECT_TRUE(HasLine(log, "   Message splitted to 3 Parts")) << log;
    // Every part is a message of its own: three different MSGIDs.
    const std::string a = MsgIdOf(scanned.saved[0]), b = MsgIdOf(scanned.saved[1]),
                      c = MsgIdOf(scanned.saved[2]);
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    EXPECT_EQ(*message.body, Lines(1, 25));  // later actions see the whole message
}

// The limit is inclusive: exactly 10 lines still fit, so nothing is saved and nothing is deleted.
TEST_F(MsgActionTest, SplitLeavesShortMessagesAlone) {
    message.SetBody(Lines(1, 10));
    Make(ActionKind::Split).lines = 10;
    EXPECT_TRUE(Run());
    EXPECT_TRUE(scanned.saved.empty());
    EXPECT_TRUE(scanned.deleted.empty());
}

TEST_F(MsgActionTest, SplitWithoutFinalCarriageReturn) {
    message.SetBody(Lines(1, 20) + "tail");
    Make(ActionKind::Split).lines = 10;
    ASSERT_TRUE(Run());
    ASSERT_EQ(scanned.saved.size(), 3u);
    EXPECT_EQ(*scanned.saved[2].body, "\x01SPLITTED: By Pondel. Part 3 of 3\rtail");
}

TEST_F(MsgActionTest, SplitFailingPartWayKeepsTheOriginal) {
    message.SetBody(Lines(1, 25));
    Message::AddLine(message.kludges, "\x01MSGID: 2:5020/2 0badf00d");
    const std::string msgId = MsgIdOf(message);
    ASSERT_EQ(msgId, "2:5020/2 0badf00d");
    // Part 1 is stored and part 2 fails. The original must then stay in the base, and the message
    // in memory must get back both its body and its MSGID, since the split works on that same
    // object.
    scanned.saveFailsAfter = 1;
    Make(ActionKind::Split).lines = 10;
    std::string log;
    EXPECT_FALSE(Run(&log));
    EXPECT_TRUE(HasLine(log, "   Error writing splitted message.")) << log;
    EXPECT_TRUE(scanned.deleted.empty());
    EXPECT_EQ(*message.body, Lines(1, 25));
    EXPECT_EQ(MsgIdOf(message), msgId);
}

TEST_F(MsgActionTest, SplitWhoseDeleteFailsFails) {
    message.SetBody(Lines(1, 25));
    scanned.deleteFails = true;
    Make(ActionKind::Split).lines = 10;
    std::string log;
    EXPECT_FALSE(Run(&log));
    EXPECT_TRUE(HasLine(log, "   Error deleting splitted message.")) << log;
}

// stored and deleted count the messages expected in the target and gone from the source.
// openResult is 1 for success and 0 for failure.
struct StoreCase {
    ActionKind kind;
    int openResult;
    bool saveFails;
    const char* line;
    bool ok;
    size_t stored;
    size_t deleted;
};

TEST_F(MsgActionTest, MoveAndCopy) {
    const StoreCase cases[] = {
        {ActionKind::Move, 1, false, "Move msg scripted/1.msg to target/", true, 1, 1},
        {ActionKind::Copy, 1, false, "Copy msg scripted/1.msg to target/", true, 1, 0},
        {ActionKind::Move, 0, false, "Error opening base 'target/'", false, 0, 0},
        {ActionKind::Move, 1, true, "Error writing message scripted/1.msg to target/", false, 0, 0},
        {ActionKind::Copy, 1, true, "Error writing message scripted/1.msg to target/", false, 0, 0},
    };
    for (const StoreCase& c : cases) {
        // A new source for each case, so a deletion in one row cannot leave the next without a
        // message.
        ScriptedBase fresh;
        fresh.messages = {{"Sysop"}};
        fresh.Rewind();
        auto target = std::make_unique<ScriptedBase>();
        ScriptedBase* t = target.get();
        t->name = "target/";
        t->openResult = c.openResult;
        t->saveFails = c.saveFails;
        Action& a = Make(c.kind);
        a.base = std::move(target);
        bool ok = false;
        std::string log = LoggedToFile(5, [&] { ok = a.Execute(run_.context, message, fresh); });
        EXPECT_EQ(ok, c.ok) << c.line;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(t->saved.size(), c.stored) << c.line;
        EXPECT_EQ(fresh.deleted.size(), c.deleted) << c.line;
        // The target is closed if it was opened, after a failed save too, and is not closed when
        // opening failed.
        EXPECT_EQ(t->closes, c.openResult == 1 ? 1 : 0) << c.line;
    }
}

// Saving comes before deleting, so a failure here concerns the source alone. The target must be
// closed all the same.
TEST_F(MsgActionTest, MoveWhoseDeleteFailsFails) {
    scanned.deleteFails = true;
    auto target = std::make_unique<ScriptedBase>();
    ScriptedBase* t = target.get();
    Make(ActionKind::Move).base = std::move(target);
    std::string log;
    EXPECT_FALSE(Run(&log));
    EXPECT_TRUE(HasLine(log, "Error deleting message scripted/1.msg")) << log;
    EXPECT_EQ(t->closes, 1);
}

// Copy works from the message in memory, so it still has its content after an earlier action has
// deleted the stored one.
TEST_F(MsgActionTest, DeleteThenCopyStillCopies) {
    Make(ActionKind::Delete);
    std::string log;
    ASSERT_TRUE(Run(&log));
    EXPECT_TRUE(HasLine(log, "Delete msg scripted/1.msg")) << log;
    auto target = std::make_unique<ScriptedBase>();
    ScriptedBase* t = target.get();
    Make(ActionKind::Copy).base = std::move(target);
    ASSERT_TRUE(Run());
    ASSERT_EQ(t->saved.size(), 1u);
    EXPECT_STREQ(t->saved[0].toName, "Sysop");
}

TEST_F(MsgActionTest, RewriteAppliesTheSpecAndStores) {
    Action& a = Make(ActionKind::Rewrite);
    a.spec = std::make_unique<Mask>(nullptr);
    // "%" in the sender takes the old addressee and "$" in the addressee takes the old sender, so
    // the names change places. Both must be read from the message before either is overwritten.
    a.spec->fromName = "%";
    a.spec->toName = "$";
    a.spec->subject = "*";
    a.spec->fromAddr.ParseText("*");
    a.spec->toAddr.ParseText("*");
    // The 'p' flag is the one that sets pvt on the message.
    a.spec->SetFlag('p', kFlagSet);
    std::string log;
    ASSERT_TRUE(Run(&log));
    EXPECT_TRUE(HasLine(log, "Rewrite msg scripted/1.msg")) << log;
    ASSERT_EQ(scanned.rewritten.size(), 1u);
    EXPECT_STREQ(scanned.rewritten[0].fromName, "Sysop");
    EXPECT_STREQ(scanned.rewritten[0].toName, "Sender");
    EXPECT_TRUE(scanned.rewritten[0].pvt);

    scanned.rewriteFails = true;
    EXPECT_FALSE(Run(&log));
    EXPECT_TRUE(HasLine(log, "Error rewriting message scripted/1.msg")) << log;
}

TEST_F(MsgActionTest, RecodeMapsTextAndNames) {
    Action& a = Make(ActionKind::Recode);
    a.recode = std::make_unique<RecodeTable>();
    // Starts from the identity map so that the single change after it, 'e' to 'E', is the only
    // effect to be seen. "Sender" becomes "SEndEr", which shows that header names are recoded
    // along with the body.
    for (int i = 0; i < 256; ++i) (*a.recode)[i] = static_cast<unsigned char>(i);
    (*a.recode)['e'] = 'E';
    message.SetBody("hello\r");
    std::string log;
    ASSERT_TRUE(Run(&log));
    EXPECT_TRUE(HasLine(log, "Recode msg scripted/1.msg")) << log;
    ASSERT_EQ(scanned.rewritten.size(), 1u);
    EXPECT_EQ(*scanned.rewritten[0].body, "hEllo\r");
    EXPECT_STREQ(scanned.rewritten[0].fromName, "SEndEr");

    scanned.rewriteFails = true;
    EXPECT_FALSE(Run(&log));
    EXPECT_TRUE(HasLine(log, "Error recoding message scripted/1.msg")) << log;
}

TEST_F(MsgActionTest, IgnoreLogsUnlessNoLogIgnore) {
    Make(ActionKind::Ignore);
    std::string log;
    EXPECT_TRUE(Run(&log));
    EXPECT_TRUE(HasLine(log, "Ignore msg scripted/1.msg")) << log;
    // The setting silences the log line and nothing else; the action still succeeds.
    run_.setup.settings.noLogIgnore = true;
    EXPECT_TRUE(Run(&log));
    EXPECT_EQ(log.find("Ignore msg"), std::string::npos) << log;
}

TEST_F(MsgActionTest, FlagMakesDirectoriesAndTruncates) {
    // Mixes both kinds of slash and names two directories that do not exist yet, so the path must
    // be converted and its parents made before the file.
    Make(ActionKind::Flag).file = dir.path() + "\\sub/deeper\\done.flg";
    std::string log;
    ASSERT_TRUE(Run(&log));
    EXPECT_TRUE(PathExists(dir / "sub/deeper/done.flg"));
    // Old content is written first, so the empty file afterwards proves that an existing flag is
    // truncated.
    WriteFile(dir / "sub/deeper/done.flg", "old");
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadFile(dir / "sub/deeper/done.flg"), "");

    // A plain file where a directory is needed makes the creation fail whatever rights the test
    // runs with.
    WriteFile(dir / "plainfile", "x");
    Make(ActionKind::Flag).file = dir / "plainfile/inside.flg";
    EXPECT_FALSE(Run(&log));
    EXPECT_TRUE(HasLine(log, "Error creating file " + dir / "plainfile/inside.flg")) << log;
}

TEST_F(MsgActionTest, DelFileNeverFails) {
    WriteFile(dir / "Gone.Flg", "x");
    // The file is found although its case differs, while the log shows the name as it was
    // configured.
    Make(ActionKind::DelFile).file = dir / "GONE.FLG";
    std::string log;
    EXPECT_TRUE(Run(&log));
    EXPECT_FALSE(PathExists(dir / "Gone.Flg"));
    EXPECT_TRUE(HasLine(log, "Delete file " + dir / "GONE.FLG")) << log;
    EXPECT_TRUE(Run());  // already gone
}

TEST_F(MsgActionTest, ActionOutsideItsScheduleIsPassedOver) {
    const uint32_t now = static_cast<uint32_t>(CurrentTime());
    // Outside its window the action is left undone but reports success, because a false result
    // would stop the scan. The second window, a minute either side of now, lets the same action
    // run.
    Make(ActionKind::Delete).schedule.Add({now + 3600, now + 7200});
    EXPECT_TRUE(Run());
    EXPECT_TRUE(scanned.deleted.empty());
    Make(ActionKind::Delete).schedule.Add({now - 60, now + 60});
    EXPECT_TRUE(Run());
    EXPECT_EQ(scanned.deleted.size(), 1u);
}

}  // namespace
