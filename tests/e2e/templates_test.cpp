// Generated output in whole runs: new messages, notes, report files, called
// programs, Display lines, and attached files moved by their message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "ftndata.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

enum Attr : unsigned { kPvt = 0x1, kFile = 0x10, kLocal = 0x100 };

// A stored message from "Vasya Pupkin", 2:5020/77, to toName at 2:5020/1.
std::string StoredMsg(const std::string& toName, const std::string& subject, unsigned attr = kPvt,
                      const std::string& body = "Hello there.\rSecond line.\r") {
    // body goes between the kludges and the closing tear, origin and SEEN-BY lines, so it has to
    // end in CR or the tear line would run on from its last line. Tests rely on those closing
    // lines staying out of @MsgBody and @MsgLines.
    return MsgFileBytes({.fromName = "Vasya Pupkin",
                         .toName = toName,
                         .subject = subject,
                         .date = "13 Mar 24  11:00:00",
                         .origNet = 5020,
                         .origNode = 77,
                         .destNet = 5020,
                         .destNode = 1,
                         .attr = attr,
                         .text = "\x01INTL 2:5020/1 2:5020/77\r\x01MSGID: 2:5020/77 12345678\r" + body +
                                 "--- GoldED\r * Origin: Far away (2:5020/77)\rSEEN-BY: 5020/1\r"});
}

// SetUp makes net, the directory the tests scan, before the test body runs; the head given here
// comes before the test's own settings in pondel.cfg.
class TemplateRun : public PondelRunTest {
protected:
    TemplateRun() : PondelRunTest("Address: 2:5020/1\nLogLevel: 2\nLogFile: \"pondel.log\"\n") {}
    void SetUp() override { fs::create_directories(dir_ / "net"); }
};

}  // namespace

// The mail from Vasya Pupkin to Nobody must bring back a reply from Pondel to Vasya Pupkin. In the
// NewMsg line the words after the directory set sender, recipient and subject of the new message.
// Delete follows NewMsg, so the reply must exist and the mail must be gone.
TEST_F(TemplateRun, AutoReplyToTheSenderOfMailForAnUnknownUser) {
    fs::create_directories(dir_ / "reply");
    Put("net/1.msg", StoredMsg("Nobody", "Are you there?"));
    Put("reply.tpl",
        "Dear @FromName,\n"
        "there is no \"@ToName\" at @MyAddr. Your message was:\n"
        "@MsgHeader\n"
        "@MsgKludges\n"
        "\n"
        "@MsgBody\n"
        "@Origin\n");
    RunResult r = Run("Origin: \"Test Station\"\n"
                      "ScanDir: \"net\"\n"
                      "Mask: * * \"Nobody\" * * *\n"
                      "Action: NewMsg \"reply.tpl\" \"reply\" \"Pondel\" @ $ $ \"Re: @Subject\" +pl\n"
                      "Action: Delete\n");
    EXPECT_TRUE(Contains(r.out, "Create new msg in reply/\n")) << r.out;
    ASSERT_TRUE(Exists("reply/1.msg")) << r.out;
    EXPECT_FALSE(Exists("net/1.msg"));
    const std::string reply = File("reply/1.msg");
    EXPECT_EQ(ParseMsgFile(reply).fromName, "Pondel");
    EXPECT_EQ(ParseMsgFile(reply).toName, "Vasya Pupkin");
    EXPECT_EQ(ParseMsgFile(reply).subject, "Re: Are you there?");
    const std::string text = ParseMsgFile(reply).text;
    EXPECT_TRUE(Contains(text, "\x01MSGID: 2:5020/1 ")) << text;
    // Newlines of the template come out as CR, and the header fields describe the mail being
    // answered, not the reply.
    EXPECT_TRUE(Contains(text, "Dear Vasya Pupkin,\r"
                          "there is no \"Nobody\" at 2:5020/1. Your message was:\r"
                          "From: Vasya Pupkin (2:5020/77)\r"
                          "To  : Nobody (2:5020/1)\r"
                          "Subj: Are you there?\r"
                          "Date: 13 Mar 24  11:00:00\r"
                          "Attr: Pvt\r"))
        << text;
    // The listed kludges cannot pass for real ones.
    EXPECT_TRUE(Contains(text, "\r@INTL 2:5020/1 2:5020/77\r@MSGID: 2:5020/77 12345678\r")) << text;
    // @MsgBody supplies the two text lines without the old tear, origin and SEEN-BY lines, and the
    // break after it adds no blank line, so the reply's own origin follows directly.
    EXPECT_TRUE(Contains(text, "\rHello there.\rSecond line.\r * Origin: Test Station (2:5020/1)\r")) << text;
}

// The note goes below the leading kludges and above the first text line, and the message keeps its
// MSGID. @Date is the time of the run, 12:00:00 on the fixed clock, not the 11:00:00 in the
// message's header.
TEST_F(TemplateRun, AddNotePutsTheNoteOnTopOfTheMessage) {
    Put("net/1.msg", StoredMsg("Sysop", "Note me"));
    Put("note.tpl", "[Forwarded by @MyAddr on @Date]\n");
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\nAction: AddNote \"note.tpl\"\n");
    EXPECT_TRUE(Contains(r.out, "Add note note.tpl to msg ")) << r.out;
    const std::string text = ParseMsgFile(File("net/1.msg")).text;
    EXPECT_TRUE(Contains(text, "\r[Forwarded by 2:5020/1 on 13 Mar 2024 12:00:00]\rHello there.\rSecond line.\r"))
        << text;
    EXPECT_TRUE(Contains(text, "\x01MSGID: 2:5020/77 12345678\r")) << text;
}

// Both actions run once per message. WriteFile starts last.txt anew each time, so Second replaces
// First; AppendToFile keeps the line that was there before the run and adds two.
TEST_F(TemplateRun, WriteFileKeepsTheLastReportAppendToFileKeepsAll) {
    Put("net/1.msg", StoredMsg("Sysop", "First"));
    Put("net/2.msg", StoredMsg("Sysop", "Second"));
    Put("line.tpl", "@FromName -> @ToName: @Subject (@MsgLines lines)\n");
    Put("all.txt", "earlier\n");
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\n"
                      "Action: WriteFile \"line.tpl\" \"last.txt\"\n"
                      "Action: AppendToFile \"line.tpl\" \"all.txt\"\n");
    EXPECT_TRUE(Contains(r.out, "Create file last.txt\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Append to file all.txt\n")) << r.out;
    EXPECT_EQ(File("last.txt"), "Vasya Pupkin -> Sysop: Second (2 lines)\n");
    EXPECT_EQ(File("all.txt"), "earlier\n"
                               "Vasya Pupkin -> Sysop: First (2 lines)\n"
                               "Vasya Pupkin -> Sysop: Second (2 lines)\n");
}

// Call first renders call.tpl into input.txt, then runs the command and removes input.txt, which
// is why the script copies it to got.txt. The subject reaches the script in two forms: on the
// command line the characters $ ( ) ; each become _, while PONDEL_SUBJECT holds it unchanged.
TEST_F(TemplateRun, CallHandsTheRenderedFileToAScript) {
    Put("net/1.msg", StoredMsg("Sysop", "$(touch pwned); touch pwned2"));
    Put("call.tpl", "Body of the message:\n@MsgBody\n");
    Put("script.sh", "cp \"$1\" got.txt\nprintf '%s\\n' \"$2\" \"$PONDEL_SUBJECT\" > subject.txt\nexit 5\n");
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\n"
                      "Action: Call \"call.tpl\" \"input.txt\" \"sh script.sh input.txt @Subject\"\n");
    EXPECT_EQ(File("got.txt"), "Body of the message:\nHello there.\nSecond line.\n");
    EXPECT_EQ(File("subject.txt"), "__touch pwned__ touch pwned2\n$(touch pwned); touch pwned2\n");
    EXPECT_FALSE(Exists("input.txt"));
    // These files would appear if the shell ran the subject's text as commands.
    EXPECT_FALSE(Exists("pwned"));
    EXPECT_FALSE(Exists("pwned2"));
    EXPECT_TRUE(Contains(r.out, "Execute programm sh script.sh input.txt '__touch pwned__ touch pwned2'\n")) << r.out;
    // A failing command is reported with its code 5, yet Run still expects exit code 0 from the
    // program itself.
    EXPECT_TRUE(Contains(r.out, "Done execution. Error code == 5\n")) << r.out;
}

TEST_F(TemplateRun, MoveAttachMovesTheFilesAndRewritesTheSubject) {
    fs::create_directories(dir_ / "files");
    Put("in/data.zip", "zip data");
    Put("secret.txt", "keep me");
    Put("net/1.msg", StoredMsg("Sysop", "data.zip", kPvt | kFile));
    // Seen from the inbound directory in, this path leads to the secret.txt written above, so the
    // file is left alone for its location, not for being absent.
    Put("net/2.msg", StoredMsg("Sysop", "../secret.txt", kPvt | kFile));
    RunResult r = Run("FileInbound: \"in\"\nScanDir: \"net\"\nMask: * * * * * +a\nAction: MoveAttach \"files\"\n");
    EXPECT_TRUE(Contains(r.out, "Move attached files in ")) << r.out;
    EXPECT_EQ(File("files/data.zip"), "zip data");
    EXPECT_FALSE(Exists("in/data.zip"));
    EXPECT_EQ(ParseMsgFile(File("net/1.msg")).subject, "files/data.zip");
    // A message from elsewhere cannot make us move a file outside the inbound.
    EXPECT_EQ(File("secret.txt"), "keep me");
    EXPECT_FALSE(Exists("files/secret.txt"));
    EXPECT_EQ(ParseMsgFile(File("net/2.msg")).subject, "../secret.txt");
    EXPECT_TRUE(Contains(r.out, "Attached file '../secret.txt' of message ")) << r.out;
}

// The message with a subject of blanks has the lower number, so the moved data.zip of the second
// shows that the scan went on past it.
TEST_F(TemplateRun, AttachedMessageNamingNoFileDoesNotStopTheRun) {
    fs::create_directories(dir_ / "files");
    Put("in/data.zip", "zip data");
    Put("net/1.msg", StoredMsg("Sysop", "   ", kPvt | kFile));
    Put("net/2.msg", StoredMsg("Sysop", "data.zip", kPvt | kFile));
    RunResult r = Run("FileInbound: \"in\"\nScanDir: \"net\"\nMask: * * * * * +a\nAction: MoveAttach \"files\"\n");
    EXPECT_EQ(File("files/data.zip"), "zip data") << r.out;
    EXPECT_EQ(ParseMsgFile(File("net/2.msg")).subject, "files/data.zip");
    EXPECT_TRUE(Exists("net/1.msg"));
}

TEST_F(TemplateRun, DisplayLineOnTheConsoleAndInTheLog) {
    Put("net/1.msg", StoredMsg("Sysop", "Look"));
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\n"
                      "Action: Display \"Mail from @FromName (@FromAddr) to @ToName: @Subject\"\n");
    const std::string line = "Mail from Vasya Pupkin (2:5020/77) to Sysop: Look\n";
    EXPECT_TRUE(Contains(r.out, line)) << r.out;
    // The log puts the text after a lead of its own, so the check looks for a blank in front of
    // it.
    EXPECT_TRUE(Contains(File("pondel.log"), " " + line)) << File("pondel.log");
}
