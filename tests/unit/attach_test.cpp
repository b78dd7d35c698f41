/*
 * Checks the handling of files named in a message's subject: splitting the names, finding and
 * sizing the files, copying, moving and deleting them, and rewriting the subject to their new
 * paths. Names of a message from outside must stay within FileInbound, while a local message may
 * use full paths. Later tests run the same work through Action objects, with a ScanDir supplying
 * its own inbound and FakeBase recording what would be written to the message base. Log text is
 * captured and compared too, since a skipped file shows up there and not in the return value.
 */
#include "attach.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "action.h"
#include "actions.h"
#include "log.h"
#include "logcapture.h"
#include "message.h"
#include "msgbase.h"
#include "platform.h"
#include "scandir.h"
#include "scansettings.h"
#include "settings.h"
#include "nullbase.h"
#include "testrun.h"
#include "testutil.h"

namespace {

// Records rewrites; everything else as an unusable base.
class FakeBase : public NullBase {
public:
    bool RewriteMsg(Message& msg) override {
        // Counts and records the attempt before giving the result, so a test can also examine a
        // rewrite that was told to fail.
        ++rewrites;
        subject = msg.subject;
        return rewriteOk;
    }
    const std::string& MessageName() override { return name; }
    std::string name = "msg-7";
    std::string subject;
    int rewrites = 0;
    bool rewriteOk = true;
};

// Each test gets its own directory with an inbound "in" and a target "out". The setting carries a
// closing slash while in_ and out_ do not, so expected paths add "/" themselves.
class AttachTest : public ::testing::Test {
protected:
    void SetUp() override {
        in_ = tmp_ / "in";
        out_ = tmp_ / "out";
        mkdir(in_.c_str(), 0777);
        mkdir(out_.c_str(), 0777);
        run_.setup.settings.fileInbound = in_ + "/";
        run_.setup.settings.setViaAlways = false;
    }

    // Read from the settings at each call, so a test may change skipHiddenFiles halfway through.
    HiddenFiles Hidden() { return run_.settings().skipHiddenFiles ? HiddenFiles::Skip : HiddenFiles::Count; }

    // Builds a file-attach message. loc is false by default, which makes it a message from outside
    // and limits its files to the inbound.
    Message Msg(const std::string& subject, bool loc = false) {
        Message m;
        m.SetSubject(subject);
        m.att = true;
        m.loc = loc;
        return m;
    }

    TempDir tmp_;
    TestRun run_;
    std::string in_, out_;
};

TEST_F(AttachTest, SubjectIsSplitAtRunsOfBlanks) {
    std::vector<std::string> names;
    auto collect = [&](const std::string& n) {
        names.push_back(n);
        return true;
    };
    EXPECT_TRUE(ForEachAttachedFile(Msg("  a.zip   b.arj "), collect));
    EXPECT_EQ(names, (std::vector<std::string>{"a.zip", "b.arj"}));
    names.clear();
    // A subject without a name gives false without calling the callback, the same result as a walk
    // that was stopped.
    EXPECT_FALSE(ForEachAttachedFile(Msg("    "), collect));
    EXPECT_FALSE(ForEachAttachedFile(Msg(""), collect));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(AttachedFilesExist(Msg("   "), run_.setup.settings.fileInbound, Hidden()));
    // -1 means that there was no file to measure, which differs from a total of 0; AttachSize is
    // unsigned and turns it into 0.
    EXPECT_EQ(AttachedFilesSize(Msg("   "), run_.setup.settings.fileInbound), -1);
    EXPECT_EQ(AttachSize(Msg("   "), run_.setup.settings.fileInbound), 0u);
    // The first failing name ends the walk.
    EXPECT_FALSE(ForEachAttachedFile(Msg("a b c"), [&](const std::string& n) {
        // The name is stored before the answer is given, so "b" is in the list although it ends
        // the walk, and "c" is never reached.
        names.push_back(n);
        return n != "b";
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

// A bare name is joined to the inbound; a name that already has a directory or a drive, even
// "D:a.zip", stays as it is. A separator is added only where the inbound lacks one: "C:\IN\" is
// used directly, "/in" gets a slash. With no inbound the name stays bare.
TEST_F(AttachTest, PathsOfNames) {
    run_.setup.settings.fileInbound = "C:\\IN\\";
    EXPECT_EQ(AttachedFilePath("a.zip", run_.setup.settings.fileInbound), "C:\\IN\\a.zip");
    EXPECT_EQ(AttachedFilePath("D:\\OUT\\a.zip", run_.setup.settings.fileInbound), "D:\\OUT\\a.zip");
    EXPECT_EQ(AttachedFilePath("D:a.zip", run_.setup.settings.fileInbound), "D:a.zip");
    EXPECT_EQ(AttachedFilePath("/x/a.zip", run_.setup.settings.fileInbound), "/x/a.zip");
    run_.setup.settings.fileInbound = "/in";
    EXPECT_EQ(AttachedFilePath("a.zip", run_.setup.settings.fileInbound), "/in/a.zip");
    run_.setup.settings.fileInbound.clear();
    EXPECT_EQ(AttachedFilePath("a.zip", run_.setup.settings.fileInbound), "a.zip");
}

// A section's own FileInbound is in force for its mail; without one the global one is.
TEST_F(AttachTest, FileInboundInForceOfASection) {
    // A section that sets nothing and no section at all both fall back to the global setting.
    ScanSettings own;
    EXPECT_EQ(FileInboundInForce(&own, run_.settings()), in_ + "/");
    EXPECT_EQ(FileInboundInForce(nullptr, run_.settings()), in_ + "/");
    ASSERT_TRUE(own.SetFileInbound("/own/"));
    EXPECT_EQ(FileInboundInForce(&own, run_.settings()), "/own/");
    // The inbound of a section can be set once; a second value is refused.
    EXPECT_FALSE(own.SetFileInbound("/again/"));
}

// Existence needs each named file, while the size adds up those that are found: "A.ZIP b.zip"
// gives 100 + 20 = 120, and "a.zip missing.zip" still gives 100.
TEST_F(AttachTest, ExistsAndSize) {
    WriteFile(in_ + "/a.zip", std::string(100, 'a'));
    WriteFile(in_ + "/b.zip", std::string(20, 'b'));
    WriteFile(in_ + "/.hidden", "h");
    mkdir((in_ + "/dir").c_str(), 0777);
    struct Case {
        std::string subject;
        bool exists;
        long long size;
    } cases[] = {
        {"a.zip", true, 100},
        {"A.ZIP b.zip", true, 120},          // found whatever the case
        {"a.zip missing.zip", false, 100},   // a missing file counts 0
        {"dir", false, 0},                   // not a regular file: counts as missing
        {".hidden", true, 1},
        {in_ + "/a.zip", true, 100},
    };
    for (const Case& c : cases) {
        Message m = Msg(c.subject);
        EXPECT_EQ(AttachedFilesExist(m, run_.setup.settings.fileInbound, Hidden()), c.exists) << c.subject;
        std::string log = Logged(2, [&] {
            EXPECT_EQ(AttachedFilesSize(m, run_.setup.settings.fileInbound), c.size) << c.subject;
            EXPECT_EQ(AttachSize(m, run_.setup.settings.fileInbound), c.size < 0 ? 0u : static_cast<unsigned>(c.size)) << c.subject;
        });
        // These queries stay silent about missing files; the copying, moving and deleting
        // functions do log them.
        EXPECT_EQ(log, "") << c.subject;
    }
    run_.setup.settings.skipHiddenFiles = true;
    EXPECT_FALSE(AttachedFilesExist(Msg(".hidden"), run_.setup.settings.fileInbound, Hidden()));
    // One skipped hidden file is enough to make the whole set count as incomplete.
    EXPECT_FALSE(AttachedFilesExist(Msg("a.zip .hidden"), run_.setup.settings.fileInbound, Hidden()));
    EXPECT_TRUE(AttachedFilesExist(Msg("a.zip"), run_.setup.settings.fileInbound, Hidden()));
}

TEST_F(AttachTest, BackslashesSeparateDirectoriesOfALocalMessage) {
    mkdir((tmp_ / "Sub").c_str(), 0777);
    WriteFile(tmp_ / "Sub/a.zip", "12345");
    // The path mixes both separators and differs in case from Sub/a.zip on disk, so finding it
    // takes both the conversion and a search that ignores case.
    std::string dos = tmp_ / "SUB\\A.ZIP";
    Message m = Msg(dos, true);
    EXPECT_TRUE(AttachedFilesExist(m, run_.setup.settings.fileInbound, Hidden()));
    EXPECT_EQ(AttachedFilesSize(m, run_.setup.settings.fileInbound), 5);
}

// Works on the text alone: none of these files is created. An empty path strips the directories,
// "/new" gets a separator added, and a path ending in a backslash is used as it stands. Names are
// joined again by single blanks.
TEST_F(AttachTest, ChangePathRewritesTheSubjectOnly) {
    Message m = Msg("C:\\IN\\a.zip D:\\X\\b.zip");
    ASSERT_TRUE(ChangeAttachedPaths(m, ""));
    EXPECT_STREQ(m.subject, "a.zip b.zip");
    ASSERT_TRUE(ChangeAttachedPaths(m, "/new"));
    EXPECT_STREQ(m.subject, "/new/a.zip /new/b.zip");
    ASSERT_TRUE(ChangeAttachedPaths(m, "D:\\X\\"));
    EXPECT_STREQ(m.subject, "D:\\X\\a.zip D:\\X\\b.zip");
    Message none = Msg("  ");
    // With no name in the subject there is nothing to change, which is reported as false.
    EXPECT_FALSE(ChangeAttachedPaths(none, "/x"));
}

TEST_F(AttachTest, NewSubjectOf72CharactersIsRefused) {
    // 1 + 59 + 1 = 61 characters, so a name of 10 gives a subject of 71, the longest accepted, and
    // a name of 11 gives 72.
    const std::string dir = "/" + std::string(59, 'd') + "/";  // 61 characters
    Message fits = Msg("abcdefghij");                            // 71 characters after the change
    ASSERT_TRUE(ChangeAttachedPaths(fits, dir));
    EXPECT_EQ(std::string(fits.subject), dir + "abcdefghij");
    Message longer = Msg("abcdefghijk");  // 72
    std::string log = Logged(2, [&] { EXPECT_FALSE(ChangeAttachedPaths(longer, dir)); });
    EXPECT_TRUE(Contains(log, "New subject too long. '" + dir + "abcdefghijk'\n")) << log;
    // A refused change leaves the old subject whole rather than cutting the new one short.
    EXPECT_STREQ(longer.subject, "abcdefghijk");
}

TEST_F(AttachTest, DeleteCopyAndMove) {
    WriteFile(in_ + "/a.zip", "a");
    WriteFile(in_ + "/b.zip", "b");
    // A missing file is logged and passed over; the copy as a whole still succeeds.
    std::string log = Logged(2, [&] { EXPECT_TRUE(CopyAttachedFiles(Msg("a.zip gone.zip"), run_.setup.settings.fileInbound, out_, "msg-1")); });
    EXPECT_EQ(ReadFile(out_ + "/a.zip"), "a");
    EXPECT_TRUE(PathExists(in_ + "/a.zip"));
    EXPECT_TRUE(Contains(log, "   Copy: '" + in_ + "/a.zip' ==> " + out_ + "/\n")) << log;
    EXPECT_TRUE(Contains(log, "   File not found: '" + in_ + "/gone.zip'\n")) << log;

    // Clears the target, so that the file found there later can only come from the move.
    unlink((out_ + "/a.zip").c_str());
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);  // short names keep the new subject below 72
    // On disk the second file is b.zip. It is found whatever the case, but arrives under the
    // spelling used in the subject, B.ZIP.
    Message m = Msg("a.zip  B.ZIP gone.zip");
    log = Logged(2, [&] { EXPECT_TRUE(MoveAttachedFiles(m, run_.setup.settings.fileInbound, "out", "msg-1")); });
    // The missing file gets the new path as well, and the double blank has become a single one.
    EXPECT_STREQ(m.subject, "out/a.zip out/B.ZIP out/gone.zip");
    EXPECT_EQ(ReadFile(out_ + "/a.zip"), "a");
    EXPECT_EQ(ReadFile(out_ + "/B.ZIP"), "b");
    EXPECT_FALSE(PathExists(in_ + "/a.zip"));
    EXPECT_FALSE(PathExists(in_ + "/b.zip"));
    EXPECT_TRUE(Contains(log, "   Move: '" + in_ + "/a.zip' ==> out/\n")) << log;

    // In a local message a name with a directory is taken relative to the working directory, here
    // out/, whereas the bare x.zip is still looked for in the inbound.
    log = Logged(2, [&] { EXPECT_TRUE(DeleteAttachedFiles(Msg("out/a.zip out\\b.zip x.zip", true), run_.setup.settings.fileInbound)); });
    EXPECT_FALSE(PathExists(out_ + "/a.zip"));
    EXPECT_FALSE(PathExists(out_ + "/B.ZIP"));  // found in another case
    EXPECT_TRUE(Contains(log, "   Delete: 'out/a.zip'\n")) << log;
    EXPECT_TRUE(Contains(log, "   File not found: '" + in_ + "/x.zip'\n")) << log;
    // The working directory belongs to the whole process, so leave tmp_ before its destructor
    // removes it.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(AttachTest, MoveStopsAtTheFileThatCannotBeWritten) {
    WriteFile(in_ + "/a.zip", "a");
    WriteFile(in_ + "/b.zip", "b");
    // A directory standing under the target's name makes the write fail whatever rights the test
    // runs with.
    mkdir((out_ + "/b.zip").c_str(), 0777);  // the second target cannot be written
    Message m = Msg("a.zip b.zip");
    std::string log = Logged(2, [&] { EXPECT_FALSE(MoveAttachedFiles(m, run_.setup.settings.fileInbound, out_)); });
    // The move works file by file and does not undo earlier ones: a.zip is already in out, b.zip
    // is still in the inbound, and the subject keeps the old names.
    EXPECT_EQ(ReadFile(out_ + "/a.zip"), "a");
    EXPECT_TRUE(PathExists(in_ + "/b.zip"));
    EXPECT_STREQ(m.subject, "a.zip b.zip");
    EXPECT_TRUE(Contains(log, "   Unable to move file '" + in_ + "/b.zip' to " + out_ + "/\n")) << log;
}

TEST_F(AttachTest, MoveWithTooLongSubjectMovesNothing) {
    WriteFile(in_ + "/a.zip", "a");
    // 70 characters for the directory, a slash and 5 for a.zip make 76, over the limit however
    // short the path of the temporary directory is.
    const std::string deep = out_ + "/" + std::string(70, 'd');
    mkdir(deep.c_str(), 0777);
    Message m = Msg("a.zip");
    std::string log = Logged(2, [&] { EXPECT_FALSE(MoveAttachedFiles(m, run_.setup.settings.fileInbound, deep)); });
    EXPECT_TRUE(Contains(log, "New subject too long. '" + deep + "/a.zip'\n")) << log;
    // The length of the new subject must be checked before the first file is touched, or the files
    // would move while the message still names their old place.
    EXPECT_TRUE(PathExists(in_ + "/a.zip"));
    EXPECT_STREQ(m.subject, "a.zip");
}

// A message from outside names files that are not its to touch.
TEST_F(AttachTest, RemoteMessageCannotReachOutsideFileInbound) {
    const std::string work = tmp_ / "work";
    mkdir(work.c_str(), 0777);
    WriteFile(tmp_ / "x", "parent");
    WriteFile(work + "/pondel.cfg", "config");
    WriteFile(tmp_ / "secret", "secret");
    // A link lies inside the inbound by name but leads outside, so comparing path texts is not
    // enough; the place it leads to counts.
    symlink((tmp_ / "secret").c_str(), (in_ + "/link.zip").c_str());
    WriteFile(in_ + "/ok.zip", "ok");
    // Relative names are resolved from here, so "../x" and "pondel.cfg" would really reach their
    // victims if they were let through.
    ASSERT_EQ(chdir(work.c_str()), 0);

    struct Case {
        std::string name;     // in the subject
        std::string victim;   // the file it reaches
        bool withInbound;
    } cases[] = {
        {tmp_ / "secret", tmp_ / "secret", true},
        {"../x", tmp_ / "x", true},
        {"..\\x", tmp_ / "x", true},
        {in_ + "/../x", tmp_ / "x", true},
        {work + "/pondel.cfg", work + "/pondel.cfg", true},
        {"link.zip", tmp_ / "secret", true},
        {"pondel.cfg", work + "/pondel.cfg", false},  // no FileInbound: every name refused
        {"ok.zip", in_ + "/ok.zip", false},
    };
    for (const Case& c : cases) {
        if (!c.withInbound) run_.setup.settings.fileInbound.clear();
        // The content is compared after the calls, which shows a victim that was deleted, moved or
        // overwritten.
        std::string before = ReadFile(c.victim);
        Message m = Msg(c.name);
        std::string log = Logged(2, [&] {
            EXPECT_FALSE(AttachedFilesExist(m, run_.setup.settings.fileInbound, Hidden(), "msg-3")) << c.name;
            // A refused name gives -1 where a missing file would count 0, so a refusal does not
            // look like an empty file.
            EXPECT_EQ(AttachedFilesSize(m, run_.setup.settings.fileInbound, "msg-3"), -1) << c.name;
            EXPECT_EQ(AttachSize(m, run_.setup.settings.fileInbound), 0u) << c.name;
            // Refused files are passed over and the three actions still report success, so one
            // such message does not stop the processing of others.
            EXPECT_TRUE(CopyAttachedFiles(m, run_.setup.settings.fileInbound, out_, "msg-3")) << c.name;
            EXPECT_TRUE(MoveAttachedFiles(m, run_.setup.settings.fileInbound, out_, "msg-3")) << c.name;
            EXPECT_TRUE(DeleteAttachedFiles(m, run_.setup.settings.fileInbound, "msg-3")) << c.name;
        });
        EXPECT_EQ(ReadFile(c.victim), before) << c.name;
        EXPECT_STREQ(m.subject, c.name.c_str());  // a refused file keeps its name
        // The log shows the path after the inbound was applied: a bare name such as link.zip
        // appears with in_ before it, the others as written in the subject.
        EXPECT_TRUE(
            Contains(log, "Attached file '" + c.name + "' of message msg-3 is outside FileInbound.") ||
            Contains(log, "Attached file '" + in_ + "/" + c.name + "' of message msg-3 is outside FileInbound."))
            << c.name << "\n" << log;
        EXPECT_FALSE(Contains(log, "   Copy: ") || Contains(log, "   Move: ") || Contains(log, "   Delete: ")) << log;
        std::vector<std::string> left;
        ASSERT_TRUE(ListDirectory(out_, "*", left));
        EXPECT_TRUE(left.empty()) << c.name;
        // Puts the inbound back for the next case and for the local message after the loop.
        run_.setup.settings.fileInbound = in_ + "/";
    }
    // The same names in a local message keep their full-path meaning.
    Message local = Msg(tmp_ / "secret", true);
    EXPECT_TRUE(AttachedFilesExist(local, run_.setup.settings.fileInbound, Hidden()));
    // The content "secret" is 6 bytes long: for a local message the same path is accepted and
    // measured.
    EXPECT_EQ(AttachedFilesSize(local, run_.setup.settings.fileInbound), 6);
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(AttachTest, RemoteMessageMayUseItsInbound) {
    WriteFile(in_ + "/a.zip", "aa");
    // The same file named twice, bare and by its full path within the inbound; both are accepted
    // and both counted, 2 + 2 = 4.
    Message m = Msg("a.zip " + in_ + "/a.zip");
    EXPECT_TRUE(AttachedFilesExist(m, run_.setup.settings.fileInbound, Hidden()));
    EXPECT_EQ(AttachedFilesSize(m, run_.setup.settings.fileInbound), 4);
    WriteFile(tmp_ / "s", "secret");
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    // The working directory holds a file s as well, but a bare name never refers to it. "./s" has
    // a directory part, so it does mean that file and is refused.
    Message move = Msg("s a.zip");  // a bare name lies in the inbound
    Message outside = Msg("./s a.zip");
    std::string log = Logged(2, [&] {
        // This move takes a.zip out of the inbound, so the next one finds neither of its files and
        // merely logs them.
        EXPECT_TRUE(MoveAttachedFiles(outside, run_.setup.settings.fileInbound, "out", "msg-4"));
        EXPECT_TRUE(MoveAttachedFiles(move, run_.setup.settings.fileInbound, "out", "msg-4"));
    });
    // The two results differ: a refused name stays as it was, while a missing file's name gets the
    // new path like a moved one.
    EXPECT_STREQ(outside.subject, "./s out/a.zip");
    EXPECT_STREQ(move.subject, "out/s out/a.zip");
    EXPECT_EQ(ReadFile(out_ + "/a.zip"), "aa");
    EXPECT_EQ(ReadFile(tmp_ / "s"), "secret");
    EXPECT_FALSE(PathExists(out_ + "/s"));
    EXPECT_TRUE(Contains(log, "   File not found: '" + in_ + "/s'\n")) << log;
    ASSERT_EQ(chdir("/"), 0);
}

// The system's own files are only looked at, never handed to anything that
// changes them: a regression here must not be able to damage the machine.
TEST_F(AttachTest, RemoteMessageCannotLookAtSystemFiles) {
    Message m = Msg("/etc/passwd");
    std::string log = Logged(2, [&] {
        EXPECT_FALSE(AttachedFilesExist(m, run_.setup.settings.fileInbound, Hidden(), "msg-5"));
        EXPECT_EQ(AttachedFilesSize(m, run_.setup.settings.fileInbound, "msg-5"), -1);
        EXPECT_TRUE(CopyAttachedFiles(m, run_.setup.settings.fileInbound, out_, "msg-5"));
    });
    EXPECT_FALSE(PathExists(out_ + "/passwd"));
    EXPECT_TRUE(Contains(log, "Attached file '/etc/passwd' of message msg-5 is outside FileInbound.")) << log;
    // The local flag alone lifts the limit; the message and its subject are unchanged.
    m.loc = true;
    EXPECT_TRUE(AttachedFilesExist(m, run_.setup.settings.fileInbound, Hidden()));
}

TEST_F(AttachTest, ActionsWorkOnlyOnAttachedMessagesAndUseTheirScanDirsInbound) {
    ScanDir dir;
    const std::string own = tmp_ / "own";
    mkdir(own.c_str(), 0777);
    dir.SetFileInbound(own + "/");
    // Files of the same name but different content in the two inbounds show which one an action
    // used.
    WriteFile(own + "/a.zip", "a");
    WriteFile(in_ + "/a.zip", "global");
    FakeBase base;

    Action copy(&dir, nullptr, nullptr);
    copy.kind = ActionKind::CopyAttach;
    copy.file = out_;
    Message plain = Msg("a.zip");
    // Without the attach flag the subject is ordinary text: the action succeeds and copies
    // nothing.
    plain.att = false;
    EXPECT_TRUE(DoCopyAttach(run_.context, copy, plain, base));
    EXPECT_FALSE(PathExists(out_ + "/a.zip"));

    Message m = Msg("a.zip");
    std::string log = Logged(2, [&] { EXPECT_TRUE(DoCopyAttach(run_.context, copy, m, base)); });
    EXPECT_EQ(ReadFile(out_ + "/a.zip"), "a");
    EXPECT_TRUE(Contains(log, "Copy attached files in msg-7 to " + out_ + "\n")) << log;
    EXPECT_EQ(run_.setup.settings.fileInbound, in_ + "/");  // nothing lent
    // Removes the copy, so the following move finds its target free.
    unlink((out_ + "/a.zip").c_str());

    Action move(&dir, nullptr, nullptr);
    move.kind = ActionKind::MoveAttach;
    move.file = out_;
    log = Logged(2, [&] { EXPECT_TRUE(DoMoveAttach(run_.context, move, m, base)); });
    EXPECT_TRUE(Contains(log, "Move attached files in msg-7 to " + out_ + "\n")) << log;
    // The fake base holds the subject as it was handed over for writing, which shows that the
    // action saved the message after the move. The same m, now naming a file in out_, goes on to
    // the path change below.
    EXPECT_EQ(base.subject, out_ + "/a.zip");
    EXPECT_FALSE(PathExists(own + "/a.zip"));
    EXPECT_EQ(run_.setup.settings.fileInbound, in_ + "/");  // nothing lent

    Action change(&dir, nullptr, nullptr);
    // file stays empty here, which means stripping the path; with "/x" below the same action
    // replaces it and logs a different line.
    change.kind = ActionKind::ChangePath;
    log = Logged(2, [&] { EXPECT_TRUE(DoChangePath(run_.context, change, m, base)); });
    EXPECT_TRUE(Contains(log, "Strip path to attached files in msg-7\n")) << log;
    EXPECT_EQ(base.subject, "a.zip");
    change.file = "/x";
    // A message that cannot be written back makes the action fail, in contrast to a missing file.
    base.rewriteOk = false;
    log = Logged(2, [&] { EXPECT_FALSE(DoChangePath(run_.context, change, m, base)); });
    EXPECT_TRUE(Contains(log, "Change path to attached files in msg-7 to /x\n")) << log;
    EXPECT_TRUE(Contains(log, "Error writing message with new subject msg-7\n")) << log;

    Action del(&dir, nullptr, nullptr);
    del.kind = ActionKind::DeleteAttach;
    Message inGlobal = Msg("a.zip");
    // The move took this file away, so it is put back for the delete. The file of the same name in
    // the global inbound must survive.
    WriteFile(own + "/a.zip", "again");
    log = Logged(2, [&] { EXPECT_TRUE(DoDeleteAttach(run_.context, del, inGlobal, base)); });
    EXPECT_TRUE(Contains(log, "Delete files attached to msg-7\n")) << log;
    EXPECT_FALSE(PathExists(own + "/a.zip"));
    EXPECT_EQ(ReadFile(in_ + "/a.zip"), "global");
}

// A file-attach message from outside may name no file at all; the actions
// have nothing to do then and processing goes on with the next message.
TEST_F(AttachTest, AttachedMessageThatNamesNoFileIsPassedOver) {
    // No inbound is set for this section, so the global one would apply if there were a name to
    // look up.
    ScanDir dir;
    FakeBase base;
    for (ActionKind kind :
         {ActionKind::DeleteAttach, ActionKind::CopyAttach, ActionKind::MoveAttach, ActionKind::ChangePath}) {
        Action action(&dir, nullptr, nullptr);
        action.kind = kind;
        action.file = kind == ActionKind::ChangePath ? "" : out_;
        for (const char* subject : {"", "   "}) {
            Message m = Msg(subject);
            // Goes through Execute, which picks the work by kind, so the dispatch is tested along
            // with the four actions.
            std::string log = Logged(2, [&] { EXPECT_TRUE(action.Execute(run_.context, m, base)) << static_cast<int>(kind); });
            // Not even the line announcing the action may appear, and the message is not written
            // again.
            EXPECT_EQ(log, "") << static_cast<int>(kind) << " '" << subject << "'";
            EXPECT_EQ(base.rewrites, 0);
        }
    }
}

}  // namespace
