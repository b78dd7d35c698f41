// Generated output in whole runs: new messages, notes, report files, called
// programs, Display lines, and attached files moved by their message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

// 2024-03-13 12:00:00 UTC.
const std::map<std::string, std::string> kClock = {{"PONDEL_TEST_NOW", "1710331200"}, {"TZ", "UTC"}};
const std::string kHead = "Address: 2:5020/1\nLogLevel: 2\nLogFile: \"pondel.log\"\n";

enum Attr : unsigned { kPvt = 0x1, kFile = 0x10, kLocal = 0x100 };

void PutWord(std::string& b, size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void PutText(std::string& b, size_t at, const std::string& text) { b.replace(at, text.size(), text); }

// A stored message from "Vasya Pupkin", 2:5020/77, to toName at 2:5020/1.
std::string StoredMsg(const std::string& toName, const std::string& subject, unsigned attr = kPvt,
                      const std::string& body = "Hello there.\rSecond line.\r") {
    std::string b(190, '\0');
    PutText(b, 0, "Vasya Pupkin");
    PutText(b, 36, toName);
    PutText(b, 72, subject);
    PutText(b, 144, "13 Mar 24  11:00:00");
    PutWord(b, 166, 1);    // to node
    PutWord(b, 168, 77);   // from node
    PutWord(b, 172, 5020); // from net
    PutWord(b, 174, 5020); // to net
    PutWord(b, 186, attr);
    b += "\x01INTL 2:5020/1 2:5020/77\r\x01MSGID: 2:5020/77 12345678\r";
    b += body;
    b += "--- GoldED\r * Origin: Far away (2:5020/77)\rSEEN-BY: 5020/1\r";
    b += '\0';
    return b;
}

// Header field at offset (zero-terminated) and the text after the header.
std::string Field(const std::string& msg, size_t at, size_t size) {
    std::string f = msg.substr(at, size);
    return f.substr(0, f.find('\0'));
}
std::string Text(const std::string& msg) { return msg.size() > 190 ? msg.substr(190) : std::string(); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TemplateRun : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_ / "net"); }
    void Put(const std::string& name, const std::string& bytes) {
        fs::create_directories(fs::path(dir_ / name).parent_path());
        WriteFile(dir_ / name, bytes);
    }
    RunResult Run(const std::string& config) {
        Put("pondel.cfg", kHead + config);
        RunResult r = RunPondel(dir_.path(), {}, kClock);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        return r;
    }
    std::string File(const std::string& name) const { return ReadFile(dir_ / name); }
    bool Exists(const std::string& name) const { return PathExists(dir_ / name); }
    TempDir dir_;
};

}  // namespace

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
    EXPECT_TRUE(Has(r.out, "Create new msg in reply/\n")) << r.out;
    ASSERT_TRUE(Exists("reply/1.msg")) << r.out;
    EXPECT_FALSE(Exists("net/1.msg"));
    const std::string reply = File("reply/1.msg");
    EXPECT_EQ(Field(reply, 0, 36), "Pondel");
    EXPECT_EQ(Field(reply, 36, 36), "Vasya Pupkin");
    EXPECT_EQ(Field(reply, 72, 72), "Re: Are you there?");
    const std::string text = Text(reply);
    EXPECT_TRUE(Has(text, "\x01MSGID: 2:5020/1 ")) << text;
    EXPECT_TRUE(Has(text, "Dear Vasya Pupkin,\r"
                          "there is no \"Nobody\" at 2:5020/1. Your message was:\r"
                          "From: Vasya Pupkin (2:5020/77)\r"
                          "To  : Nobody (2:5020/1)\r"
                          "Subj: Are you there?\r"
                          "Date: 13 Mar 24  11:00:00\r"
                          "Attr: Pvt\r"))
        << text;
    // The listed kludges cannot pass for real ones.
    EXPECT_TRUE(Has(text, "\r@INTL 2:5020/1 2:5020/77\r@MSGID: 2:5020/77 12345678\r")) << text;
    EXPECT_TRUE(Has(text, "\rHello there.\rSecond line.\r * Origin: Test Station (2:5020/1)\r")) << text;
}

TEST_F(TemplateRun, AddNotePutsTheNoteOnTopOfTheMessage) {
    Put("net/1.msg", StoredMsg("Sysop", "Note me"));
    Put("note.tpl", "[Forwarded by @MyAddr on @Date]\n");
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\nAction: AddNote \"note.tpl\"\n");
    EXPECT_TRUE(Has(r.out, "Add note note.tpl to msg ")) << r.out;
    const std::string text = Text(File("net/1.msg"));
    EXPECT_TRUE(Has(text, "\r[Forwarded by 2:5020/1 on 13 Mar 2024 12:00:00]\rHello there.\rSecond line.\r")) << text;
    EXPECT_TRUE(Has(text, "\x01MSGID: 2:5020/77 12345678\r")) << text;
}

TEST_F(TemplateRun, WriteFileKeepsTheLastReportAppendToFileKeepsAll) {
    Put("net/1.msg", StoredMsg("Sysop", "First"));
    Put("net/2.msg", StoredMsg("Sysop", "Second"));
    Put("line.tpl", "@FromName -> @ToName: @Subject (@MsgLines lines)\n");
    Put("all.txt", "earlier\n");
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\n"
                      "Action: WriteFile \"line.tpl\" \"last.txt\"\n"
                      "Action: AppendToFile \"line.tpl\" \"all.txt\"\n");
    EXPECT_TRUE(Has(r.out, "Create file last.txt\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Append to file all.txt\n")) << r.out;
    EXPECT_EQ(File("last.txt"), "Vasya Pupkin -> Sysop: Second (2 lines)\n");
    EXPECT_EQ(File("all.txt"), "earlier\n"
                               "Vasya Pupkin -> Sysop: First (2 lines)\n"
                               "Vasya Pupkin -> Sysop: Second (2 lines)\n");
}

TEST_F(TemplateRun, CallHandsTheRenderedFileToAScript) {
    Put("net/1.msg", StoredMsg("Sysop", "$(touch pwned); touch pwned2"));
    Put("call.tpl", "Body of the message:\n@MsgBody\n");
    Put("script.sh", "cp \"$1\" got.txt\nprintf '%s\\n' \"$2\" > subject.txt\nexit 5\n");
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\n"
                      "Action: Call \"call.tpl\" \"input.txt\" \"sh script.sh input.txt @Subject\"\n");
    EXPECT_EQ(File("got.txt"), "Body of the message:\nHello there.\nSecond line.\n");
    EXPECT_EQ(File("subject.txt"), "$(touch pwned); touch pwned2\n");
    EXPECT_FALSE(Exists("input.txt"));
    EXPECT_FALSE(Exists("pwned"));
    EXPECT_FALSE(Exists("pwned2"));
    EXPECT_TRUE(Has(r.out, "Execute programm sh script.sh input.txt '$(touch pwned); touch pwned2'\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Done execution. Error code == 5\n")) << r.out;
}

TEST_F(TemplateRun, MoveAttachMovesTheFilesAndRewritesTheSubject) {
    fs::create_directories(dir_ / "files");
    Put("in/data.zip", "zip data");
    Put("secret.txt", "keep me");
    Put("net/1.msg", StoredMsg("Sysop", "data.zip", kPvt | kFile));
    Put("net/2.msg", StoredMsg("Sysop", "../secret.txt", kPvt | kFile));
    RunResult r = Run("FileInbound: \"in\"\nScanDir: \"net\"\nMask: * * * * * +a\nAction: MoveAttach \"files\"\n");
    EXPECT_TRUE(Has(r.out, "Move attached files in ")) << r.out;
    EXPECT_EQ(File("files/data.zip"), "zip data");
    EXPECT_FALSE(Exists("in/data.zip"));
    EXPECT_EQ(Field(File("net/1.msg"), 72, 72), "files/data.zip");
    // A message from elsewhere cannot make us move a file outside the inbound.
    EXPECT_EQ(File("secret.txt"), "keep me");
    EXPECT_FALSE(Exists("files/secret.txt"));
    EXPECT_EQ(Field(File("net/2.msg"), 72, 72), "../secret.txt");
    EXPECT_TRUE(Has(r.out, "Attached file '../secret.txt' of message ")) << r.out;
}

TEST_F(TemplateRun, DisplayLineOnTheConsoleAndInTheLog) {
    Put("net/1.msg", StoredMsg("Sysop", "Look"));
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\n"
                      "Action: Display \"Mail from @FromName (@FromAddr) to @ToName: @Subject\"\n");
    const std::string line = "Mail from Vasya Pupkin (2:5020/77) to Sysop: Look\n";
    EXPECT_TRUE(Has(r.out, line)) << r.out;
    EXPECT_TRUE(Has(File("pondel.log"), " " + line)) << File("pondel.log");
}
