/*
 * Checks how @ variables in a text are replaced with values from a message, the settings and a
 * scan directory, and how the actions use the result. Plain strings go through ExpandText, while
 * template files go through SetFile, SetMessages, Render and Output, in that order. The action
 * tests build an Action by hand, run it on the fixture's message and then look at the files, the
 * captured log or the messages that a recording base received. That base can be told to fail,
 * which opens the way to the error paths.
 */
#include "template.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "action.h"
#include "actions.h"
#include "cfgreader.h"
#include "ftndata.h"
#include "log.h"
#include "logcapture.h"
#include "mask.h"
#include "message.h"
#include "msgbase.h"
#include "msgtext.h"
#include "nodelist.h"
#include "nodelistcfg.h"
#include "ownaddr.h"
#include "scandir.h"
#include "settings.h"
#include "nullbase.h"
#include "testrun.h"
#include "testutil.h"

namespace {

// A base that records what the actions hand it.
class RecordingBase : public NullBase {
public:
    RecordingBase() = default;
    bool Open() override { return openResult; }
    bool Close() override {
        ++closes;
        return true;
    }
    // The copy is stored before the result is given, so a save that reports failure still adds to
    // the saved list. Counts in the tests rely on this.
    bool SaveMsg(Message& msg) override {
        saved.push_back(msg);
        return saveOk;
    }
    bool RewriteMsg(Message& msg) override {
        rewritten.push_back(msg);
        return rewriteOk;
    }
    const std::string& MessageName() override { return messageName; }
    const std::string& BaseName() override { return baseName; }
    // Results that the calls above report. A test flips one of them to make that step fail.
    bool openResult = true;
    bool saveOk = true;
    bool rewriteOk = true;
    int closes = 0;
    std::vector<Message> saved, rewritten;
    std::string messageName = "msg-7";
    std::string baseName = "replies/";
};

// Google Test builds a new fixture for each test, so a test may change the message and the
// settings without affecting the next one.
class TemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.addresses.SetMain(FtnAddress(2, 5020, 1000, 0));
        // The first address is used towards the second. The message is addressed to 2:5020/1000,
        // so @MyAddr gives 2:5020/1001 for it, and the main address when there is no message.
        run_.setup.addresses.AddAka(FtnAddress(2, 5020, 1001, 0), FtnAddress(2, 5020, 1000, 0));
        run_.setup.settings.sysopName = "Sysop Name";
        run_.setup.settings.origin = "My Station";
        run_.setup.settings.tearline = "My Tear";
        run_.setup.settings.maxAge = 14;
        run_.setup.settings.maxAttachSize = 5000;
        run_.setup.settings.loopStr = "loop";
        run_.setup.settings.fileInbound = tmp_ / "in/";
        mkdir((tmp_ / "in").c_str(), 0777);
        // The subject names a.zip and missing.zip, but just this one is created, so @MsgAttachSize
        // comes to 100.
        WriteFile(tmp_ / "in/a.zip", std::string(100, 'a'));

        // The bars come out as line ends. The parts are told apart by their form: control lines
        // before the text, then the body, the tearline, the origin and the routing lines, each of
        // which has its own variable.
        msg_.ParseText(T("^AMSGID: 2:5020/1 12345678|^AREPLY: 2:5020/2 abcd|Hello body|line2|"
                         "--- tear| * Origin: Place (2:5020/1)|SEEN-BY: 5020/1|^APATH: 5020/1|"
                         "^AVia 2:5020/1 loop|"));
        msg_.SetFromName("Alice Sender");
        msg_.SetToName("Bob");
        msg_.SetSubject("a.zip missing.zip");
        msg_.fromAddr = FtnAddress(2, 5020, 1, 0);
        msg_.toAddr = FtnAddress(2, 5020, 1000, 0);
        // One minute more than three full days: @MsgAge gives 3 and would need almost another day
        // to turn into 4.
        msg_.date = time(nullptr) - 3 * 86400 - 60;
        msg_.pvt = true;
        msg_.att = true;
        msg_.SetRoutedVia("2:5020/9");
    }
    void TearDown() override {
    }

    // The file has to be written before SetFile, which refuses a path that does not exist. The
    // same message is passed for both arguments of SetMessages, and a null pointer means that
    // there is none.
    std::string Render(const std::string& content, const Message* current) {
        WriteFile(tmp_ / "t.tpl", content);
        Template t;
        EXPECT_TRUE(t.SetFile(tmp_ / "t.tpl"));
        t.SetMessages(current, current);
        EXPECT_TRUE(t.Render(run_.context));
        return t.Output();
    }

    TempDir tmp_;
    TestRun run_;
    Message msg_;
};

TEST_F(TemplateTest, EveryVariable) {
    // Empty files will do, as @Nodelists shows just the file names, without their directory and in
    // the order they were added.
    WriteFile(tmp_ / "NODELIST.123", "");
    WriteFile(tmp_ / "points.txt", "");
    Configuration config;
    ConfigReader reader(config);
    ASSERT_TRUE(AddNodelist(reader, tmp_ / "NODELIST.123", kNoNodelistZone));
    ASSERT_TRUE(AddNodelist(reader, tmp_ / "points.txt", kNoNodelistZone));
    run_.nodelists = NodeLists(config.nodelists, "", NodelistChecks());
    const std::string date = FtsDate(msg_.date);
    // "~" starts a regular expression instead of a literal.
    const std::string now = "~\\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2}";
    // Without a message most of its variables read Unknown, but size and line count read 0.
    // @MsgSize includes the line ends: "Hello body" and "line2" give 10 + 1 + 5 + 1 = 17.
    // @MsgOrigin, @MsgTearline and @MsgVias alter the marks, as in "-+- tear" and "SEEN+BY", so
    // that a quoted copy no longer has the form of a control line. The variants with an N keep the
    // marks as they were.
    struct Row {
        const char* name;
        std::string withMessage;
        std::string noMessage;
    } rows[] = {
        {"Nodelists", "NODELIST.123, points.txt", "NODELIST.123, points.txt"},
        {"ToName", "Bob", "Unknown"},
        {"FromName", "Alice Sender", "Unknown"},
        {"Subject", "a.zip missing.zip", "Unknown"},
        {"MsgHeader",
         "From: Alice Sender (2:5020/1)\nTo  : Bob (2:5020/1000)\nSubj: a.zip missing.zip\nDate: " + date +
             "\nAttr: Pvt Att",
         "Unknown"},
        {"MsgKludges", "@MSGID: 2:5020/1 12345678\n@REPLY: 2:5020/2 abcd", "Unknown"},
        {"MsgVias", "SEEN+BY: 5020/1\n@PATH: 5020/1\n@Via 2:5020/1 loop", "Unknown"},
        {"MsgAttr", "Pvt Att", "Unknown"},
        {"Sysop", "Sysop Name", "Sysop Name"},
        {"FromAddr", "2:5020/1", "Unknown"},
        {"ToAddr", "2:5020/1000", "Unknown"},
        {"MyAddr", "2:5020/1001", "2:5020/1000"},
        {"MsgBody", "Hello body\rline2", "Unknown"},
        {"MsgDate", date, "Unknown"},
        {"Date", now, now},
        {"MsgAge", "3", "Unknown"},
        {"MaxAge", "14", "14"},
        {"MsgOrigin", " + Origin: Place (2:5020/1)", "Unknown"},
        {"MsgTearline", "-+- tear", "Unknown"},
        {"MsgNOrigin", " * Origin: Place (2:5020/1)", "Unknown"},
        {"MsgNTearline", "--- tear", "Unknown"},
        {"MsgAttachSize", "100", "Unknown"},
        {"MaxAttachSize", "5000", "5000"},
        {"Origin", " * Origin: My Station (2:5020/1)", " * Origin: My Station (2:5020/1000)"},
        {"Tearline", "--- My Tear", "--- My Tear"},
        {"MsgLoops", "1", "Unknown"},
        {"MsgAreaName", "Unknown", "Unknown"},
        {"MsgSize", "17", "0"},
        {"MsgLines", "2", "0"},
        {"MsgRoutedVia", "2:5020/9", "Unknown"},
        {"MsgID", "2:5020/1 12345678", "Unknown"},
        {"MsgReply", "2:5020/2 abcd", "Unknown"},
    };
    // A row that gets lost, or one that is added, has to be matched here, so the table cannot
    // shrink unnoticed.
    ASSERT_EQ(std::size(rows), 32u);
    for (const Row& row : rows) {
        // The closing bracket ends the name because it is not a letter. Both brackets are cut off
        // again below, and the size check there keeps size() - 2 from wrapping around on a short
        // result.
        const std::string text = std::string("[@") + row.name + "]";
        for (const Message* m : {static_cast<const Message*>(&msg_), static_cast<const Message*>(nullptr)}) {
            const std::string& want = m != nullptr ? row.withMessage : row.noMessage;
            std::string got = ExpandText(run_.context, text, m);
            ASSERT_GE(got.size(), 2u);
            got = got.substr(1, got.size() - 2);
            if (!want.empty() && want[0] == '~')
                EXPECT_TRUE(std::regex_match(got, std::regex(want.substr(1)))) << row.name << ": " << got;
            else
                EXPECT_EQ(got, want) << row.name << (m != nullptr ? " with message" : " without message");
        }
    }
}

TEST_F(TemplateTest, ReferencesAreReadAsLongestLetterRuns) {
    // The whole run of letters after @ is looked up, whatever its case. "@ToNames" therefore stays
    // as it is and does not become "Bobs", while the digit in "@ToName1" ends the name and gives
    // "Bob1". A double @ is used up as one literal @, so the name after it is not expanded.
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"@FromName @fromaddr", "Alice Sender 2:5020/1"},
        {"@NoSuchName stays", "@NoSuchName stays"},
        {"a@@b", "a@b"},
        {"user@ToName", "userBob"},
        {"@ToName1", "Bob1"},
        {"@ToName_x", "Bob_x"},
        {"@1 @ end@", "@1 @ end@"},
        {"@@ToName", "@ToName"},
        {"@ToNames", "@ToNames"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandText(run_.context, c.text, &msg_), c.want) << c.text;
}

TEST_F(TemplateTest, OriginAndTearlineOfAMessageWithout) {
    Message bare;
    bare.ParseText(T("Just text|"));
    bare.fromAddr = FtnAddress(2, 5020, 7, 1);
    // The plain variables are empty when the message has no such line, while the N variants fall
    // back to a default text. The default origin ends with the sender's address, here 2:5020/7.1.
    EXPECT_EQ(ExpandText(run_.context, "[@MsgOrigin][@MsgTearline]", &bare), "[][]");
    EXPECT_EQ(ExpandText(run_.context, "@MsgNOrigin", &bare), " * Origin: Default Pondel origin. (2:5020/7.1)");
    EXPECT_EQ(ExpandText(run_.context, "@MsgNTearline", &bare), "--- Pondel 3.01/386");
    EXPECT_EQ(ExpandText(run_.context, "@MsgID @MsgReply", &bare), "Unknown Unknown");
    EXPECT_EQ(ExpandText(run_.context, "[@MsgBody]", &bare), "[Just text]");
    // An absent body has to expand like an empty one, so the optional must be tested before it is
    // read.
    bare.body.reset();
    EXPECT_EQ(ExpandText(run_.context, "[@MsgBody]", &bare), "[]");
    // With both settings empty, the tearline falls back to the default, but the origin keeps its
    // empty text. That is why two spaces stand before the address.
    run_.setup.settings.tearline.clear();
    run_.setup.settings.origin.clear();
    EXPECT_EQ(ExpandText(run_.context, "@Tearline|@Origin", &bare), "--- Pondel 3.01/386| * Origin:  (2:5020/7.1)");
}

TEST_F(TemplateTest, SettingsOfTheScanDirComeFirst) {
    // A limit of 0 counts as not set and reads NA, and an empty loop string finds no loops.
    run_.setup.settings.maxAge = 0;
    run_.setup.settings.maxAttachSize = 0;
    run_.setup.settings.loopStr.clear();
    EXPECT_EQ(ExpandText(run_.context, "@MaxAge @MaxAttachSize @MsgLoops", &msg_), "NA NA 0");
    ScanDir dir;
    EXPECT_EQ(ExpandText(run_.context, "@MaxAge @MaxAttachSize", &msg_, ExpandQuoting::None, &dir), "NA NA");
    dir.SetMaxAge(30);
    dir.SetMaxAttachSize(700);
    // The MSGID and the origin line hold this address as well as the Via line, yet the count is 1
    // and not 3.
    dir.SetLoopStr("2:5020/1");
    EXPECT_EQ(ExpandText(run_.context, "@MaxAge @MaxAttachSize @MsgLoops", &msg_, ExpandQuoting::None, &dir), "30 700 1");
}

TEST_F(TemplateTest, AttachSizeOfAMessageWithoutAttachedFiles) {
    // With the attach flag off, the subject is not taken as a list of files. The size is 0 and
    // nothing is logged, even though no inbound directory is set.
    msg_.att = false;
    run_.setup.settings.fileInbound.clear();
    EXPECT_EQ(Logged(2, [&] { EXPECT_EQ(ExpandText(run_.context, "@MsgAttachSize", &msg_), "0"); }), "");
}

TEST_F(TemplateTest, EchomailAreaName) {
    Message echo;
    echo.ParseText(T("AREA:SU.GENERAL|^AMSGID: 2:5020/1 1|text|"));
    EXPECT_EQ(ExpandText(run_.context, "@MsgAreaName", &echo), "SU.GENERAL");
}

TEST_F(TemplateTest, BodyListingDropsCrBesideLf) {
    Message m;
    // A CR on either side of an LF is dropped, so both "\r\n" and "\n\r" become one "\n". The lone
    // CR between c and d stays, and the last line end is removed.
    m.SetBody(std::string("a\r\nb\n\rc\rd\r\n"));
    EXPECT_EQ(ExpandText(run_.context, "[@MsgBody]", &m), "[a\nb\nc\rd]");
}

TEST_F(TemplateTest, RenderTurnsCrIntoLfAndBodyEndsWithTheTemplateLine) {
    // @MsgBody brings no final line end of its own, so the newline of its template line closes it
    // and no blank line appears before the tearline.
    EXPECT_EQ(Render("Dear @FromName,\n@MsgBody\n@MsgNTearline\n", &msg_),
              "Dear Alice Sender,\nHello body\nline2\n--- tear\n");
}

TEST_F(TemplateTest, LongTemplateLinesAreExpandedPieceByPiece) {
    // The 5000 letters have to come out without a gap or an added break, and the line after them
    // must still be expanded.
    std::string line(5000, 'x');
    EXPECT_EQ(Render(line + "\n@ToName\n", &msg_), line + "\nBob\n");
}

TEST_F(TemplateTest, RenderFailures) {
    Template none;
    EXPECT_NE(Logged(2, [&] { EXPECT_FALSE(none.Render(run_.context)); }).find("Template file not set\n"), std::string::npos);

    WriteFile(tmp_ / "gone.tpl", "x");
    // SetFile looks at the file just once. Render has to check again, because the file can vanish
    // between the two calls.
    Template gone;
    ASSERT_TRUE(gone.SetFile(tmp_ / "gone.tpl"));
    unlink((tmp_ / "gone.tpl").c_str());
    EXPECT_NE(Logged(2, [&] { EXPECT_FALSE(gone.Render(run_.context)); })
                  .find("Template file '" + tmp_ / "gone.tpl" + "' is not exists.\n"),
              std::string::npos);

    // Permission bits do not stop root from opening a file, so this case would not fail there and
    // is left out.
    if (geteuid() != 0) {
        WriteFile(tmp_ / "locked.tpl", "x");
        Template locked;
        ASSERT_TRUE(locked.SetFile(tmp_ / "locked.tpl"));
        chmod((tmp_ / "locked.tpl").c_str(), 0);
        EXPECT_NE(Logged(2, [&] { EXPECT_FALSE(locked.Render(run_.context)); })
                      .find("Unable to open template file '" + tmp_ / "locked.tpl" + "'\n"),
                  std::string::npos);
    }
    EXPECT_FALSE(none.SetFile(tmp_ / "missing.tpl"));
    EXPECT_FALSE(none.SetFile(tmp_.path()));
}

TEST_F(TemplateTest, TemplateNamedInCapitalsIsFoundInLowerCase) {
    WriteFile(tmp_ / "note.tpl", "@ToName");
    Template t;
    ASSERT_TRUE(t.SetFile(tmp_ / "NOTE.TPL"));
    t.SetMessages(&msg_, &msg_);
    ASSERT_TRUE(t.Render(run_.context));
    EXPECT_EQ(t.Output(), "Bob");
}

TEST_F(TemplateTest, WriteToCreatesOrAppends) {
    Template t;
    t.ExpandLine(run_.context, "one\n");
    ASSERT_TRUE(t.WriteTo(tmp_ / "out.txt", Template::kCreate));
    // Appending finds the existing lower-case file instead of making a second one. WriteTo leaves
    // the output in place, so the same line can be written again until Reset.
    ASSERT_TRUE(t.WriteTo(tmp_ / "OUT.TXT", Template::kAppend));
    EXPECT_EQ(ReadFile(tmp_ / "out.txt"), "one\none\n");
    EXPECT_FALSE(PathExists(tmp_ / "OUT.TXT"));
    ASSERT_TRUE(t.WriteTo(tmp_ / "out.txt", Template::kCreate));
    EXPECT_EQ(ReadFile(tmp_ / "out.txt"), "one\n");
    t.Reset();
    EXPECT_EQ(t.Output(), "");

    std::string log = Logged(2, [&] {
        EXPECT_FALSE(t.WriteTo(tmp_ / "no/dir/x", Template::kCreate));
        EXPECT_FALSE(t.WriteTo(tmp_ / "no/dir/x", Template::kAppend));
        EXPECT_FALSE(t.WriteTo(tmp_.path(), Template::kCreate));
    });
    EXPECT_NE(log.find("Unable to create file '" + tmp_ / "no/dir/x" + "'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to append to file '" + tmp_ / "no/dir/x" + "'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to create file '" + tmp_.path() + "'\n"), std::string::npos) << log;
    // On Linux this device can be opened, but writing to it reports a full disk. The output was
    // emptied by Reset above, so it needs some text for the write to fail.
    if (PathExists("/dev/full")) {
        t.ExpandLine(run_.context, "x");
        EXPECT_NE(Logged(2, [&] { EXPECT_FALSE(t.WriteTo("/dev/full", Template::kCreate)); })
                      .find("Unable to write to file '/dev/full'\n"),
                  std::string::npos);
    }
}

TEST_F(TemplateTest, SetBodyOfUsesCrLineEnds) {
    Template t;
    t.ExpandLine(run_.context, "a\nb\n");
    Message m;
    t.SetBodyOf(m);
    ASSERT_TRUE(m.body.has_value());
    EXPECT_EQ(*m.body, "a\rb\r");
    EXPECT_FALSE(m.empty);
}

TEST_F(TemplateTest, ShellQuotingMakesEveryValueOneNeutralWord) {
    // In shell mode, characters outside a small set become underscores and the value is wrapped in
    // single quotes. The rest of the command, such as ">out", stays as configured.
    msg_.SetSubject("; rm -rf ~");
    EXPECT_EQ(ExpandText(run_.context, "echo @Subject >out", &msg_, ExpandQuoting::Shell), "echo '_ rm -rf _' >out");
    msg_.SetSubject("it's");
    EXPECT_EQ(ExpandText(run_.context, "echo @Subject @@ @Nothing", &msg_, ExpandQuoting::Shell), "echo 'it_s' @ @Nothing");
    EXPECT_EQ(ShellQuote(""), "''");
    // ShellQuote changes no character of the value: it closes the quotes, adds an escaped quote
    // and opens them again. ShellNeutral replaces characters and adds no quotes.
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    // The byte \xc0 is kept, and the 23 characters from \x01 to # become one underscore each, so
    // the length does not change.
    EXPECT_EQ(ShellNeutral("a-Z 0.9,:/_+=@%\xc0\x01\n$`\"'\\;&|<>(){}[]*?~!#"),
              "a-Z 0.9,:/_+=@%\xc0" + std::string(23, '_'));
}

// A Call whose command gets hostile message text through variables runs only
// the configured command, which receives each value as one neutral argument
// and the exact value in its environment.
TEST_F(TemplateTest, CallRunsNoCommandFromTheMessage) {
    const std::string out = tmp_ / "args";
    const std::string script = tmp_ / "show.sh";
    // Brackets around each argument show where words begin and end: a value split in two would add
    // a pair. The last pair holds the subject from the environment. The output path is built from
    // the script's own path, so the working directory does not matter.
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\" \"$PONDEL_SUBJECT\"; do printf '[%s]' \"$a\"; done > \"$0.out\"\n");
    chmod(script.c_str(), 0755);
    const char* hostile[] = {
        "$(touch pwned1)", "; touch pwned2", "`touch pwned3`", "' ; touch pwned4 '", "x | touch pwned5",
        "a\" ; touch pwned6 ; \"", "> pwned7", "&& touch pwned8 &", "\\'; touch pwned9",
    };
    NullBase base;
    for (const char* subject : hostile) {
        // A touch that did run would leave its file in the working directory, which is where the
        // checks below look.
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        Action action(nullptr, nullptr, nullptr);
        action.kind = ActionKind::Call;
        action.text = script + " @Subject @FromName";
        msg_.SetSubject(subject);
        Logged(2, [&] { EXPECT_TRUE(DoCall(run_.context, action, msg_, base)); });
        EXPECT_EQ(ReadFile(script + ".out"), "[" + ShellNeutral(subject) + "][Alice Sender][" + subject + "]")
            << subject;
        for (int i = 1; i <= 9; ++i)
            EXPECT_FALSE(PathExists(tmp_ / ("pwned" + std::to_string(i)))) << subject;
    }
    ASSERT_EQ(chdir("/"), 0);
}

// Quotes the configured command opens around a variable do not let the
// value out either.
TEST_F(TemplateTest, CallValueStaysLiteralInsideConfiguredQuotes) {
    const std::string subject = "$(touch p1)`touch p2`'\"; touch p3 \\";
    msg_.SetSubject(subject);
    Action action(nullptr, nullptr, nullptr);
    action.kind = ActionKind::Call;
    // The value stands bare, in double quotes, in single quotes, after a backslash, and after a
    // backslash in double quotes. Outside quotes the shell drops the configured backslash, but
    // inside double quotes it remains, hence "a\" in the result. As printf repeats its format for
    // each argument, six pairs of brackets prove six words.
    action.text = "printf '[%s]' @Subject \"@Subject\" 'x@Subject' \\@Subject \"a\\@Subject\" \"@@\" > out";
    NullBase base;
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    Logged(2, [&] { EXPECT_TRUE(DoCall(run_.context, action, msg_, base)); });
    const std::string neutral = ShellNeutral(subject);
    EXPECT_EQ(ReadFile(tmp_ / "out"),
              "[" + neutral + "][" + neutral + "][x" + neutral + "][" + neutral + "][a\\" + neutral + "][@]");
    for (const char* f : {"p1", "p2", "p3"}) EXPECT_FALSE(PathExists(tmp_ / f)) << f;
    ASSERT_EQ(chdir("/"), 0);
}

// A configured backslash before a value that is empty escapes what follows,
// as if the variable were not there; the values after it stay quoted.
TEST_F(TemplateTest, CallBackslashBeforeEmptyValueKeepsLaterValuesQuoted) {
    msg_.SetSubject("");
    msg_.SetFromName("x; touch p1; echo ");
    // The empty value adds no quotes after the backslash. With '' there, the first quote would be
    // escaped and the second would open a string that takes in the text after it.
    EXPECT_EQ(ExpandText(run_.context, "a \\@Subject @FromName", &msg_, ExpandQuoting::Shell), "a \\ 'x_ touch p1_ echo '");
    Action action(nullptr, nullptr, nullptr);
    action.kind = ActionKind::Call;
    action.text = "printf '[%s]' \\@Subject @FromName > out";
    NullBase base;
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    Logged(2, [&] { EXPECT_TRUE(DoCall(run_.context, action, msg_, base)); });
    // The backslash escapes the space after the empty value, so that space joins the sender's name
    // in one argument.
    EXPECT_EQ(ReadFile(tmp_ / "out"), "[ x_ touch p1_ echo ]");
    EXPECT_FALSE(PathExists(tmp_ / "p1"));
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(TemplateTest, CallWithTemplateWritesTheFileAndRemovesItAfterwards) {
    WriteFile(tmp_ / "call.tpl", "From @FromName\n");
    Action action(nullptr, nullptr, nullptr);
    action.kind = ActionKind::Call;
    action.tmpl = std::make_unique<Template>();
    ASSERT_TRUE(action.tmpl->SetFile(tmp_ / "call.tpl"));
    action.file = tmp_ / "input.txt";
    // The input file is removed after the command, so the command copies it to keep its content
    // for the check. The action still succeeds with exit code 3, which is just logged.
    action.text = "cp " + action.file + " " + tmp_ / "seen.txt; exit 3";
    NullBase base;
    std::string log = Logged(2, [&] { EXPECT_TRUE(DoCall(run_.context, action, msg_, base)); });
    EXPECT_NE(log.find("Execute programm cp "), std::string::npos) << log;
    EXPECT_NE(log.find("Done execution. Error code == 3\n"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(tmp_ / "seen.txt"), "From Alice Sender\n");
    EXPECT_FALSE(PathExists(action.file));
    EXPECT_EQ(action.tmpl->Output(), "");

    // A template that has gone fails the action before anything runs.
    unlink((tmp_ / "call.tpl").c_str());
    // The copy from the first run has to go, or it would look as if the command had run again.
    unlink((tmp_ / "seen.txt").c_str());
    Logged(2, [&] { EXPECT_FALSE(DoCall(run_.context, action, msg_, base)); });
    EXPECT_FALSE(PathExists(tmp_ / "seen.txt"));
}

}  // namespace

namespace {

// Writes the file first, since SetFile refuses a missing one. The check is an EXPECT because an
// ASSERT can only be used in a function that returns void, so a template comes back even when
// binding failed.
std::unique_ptr<Template> BoundTemplate(const std::string& path, const std::string& content) {
    WriteFile(path, content);
    auto t = std::make_unique<Template>();
    EXPECT_TRUE(t->SetFile(path));
    return t;
}

TEST_F(TemplateTest, NewMsgRendersIntoTheNewMessage) {
    Action action(nullptr, nullptr, nullptr);
    action.kind = ActionKind::NewMsg;
    action.tmpl = BoundTemplate(tmp_ / "new.tpl", "To @FromName from @MyAddr\n@MsgBody\n");
    auto target = std::make_unique<RecordingBase>();
    // The action takes over ownership of the base. This reference stays valid as long as the
    // action keeps it, and gives the test access to the recorded messages.
    RecordingBase& base = *target;
    action.base = std::move(target);
    action.spec = std::make_unique<Mask>(nullptr);
    action.spec->fromName = "Robot";
    // "$" stands for the sender of the message at hand, both here and in the address below, so the
    // new message goes to Alice Sender at 2:5020/1.
    action.spec->toName = "$";
    ASSERT_TRUE(action.spec->fromAddr.ParseText("@"));
    ASSERT_TRUE(action.spec->toAddr.ParseText("$"));
    action.spec->subject = "Re: @Subject";
    RecordingBase scanned;

    std::string log = Logged(2, [&] { EXPECT_TRUE(DoNewMsg(run_.context, action, msg_, scanned)); });
    EXPECT_NE(log.find("Create new msg in replies/\n"), std::string::npos) << log;
    ASSERT_EQ(base.saved.size(), 1u);
    const Message& made = base.saved[0];
    EXPECT_STREQ(made.toName, "Alice Sender");
    EXPECT_STREQ(made.fromName, "Robot");
    EXPECT_STREQ(made.subject, "Re: a.zip missing.zip");
    EXPECT_EQ(made.toAddr.Text(), "2:5020/1");
    ASSERT_TRUE(made.body.has_value());
    // MyAddr is the own address towards the new message's recipient.
    EXPECT_EQ(*made.body, "To Alice Sender from 2:5020/1000\rHello body\rline2\r");
    EXPECT_TRUE(made.renewMsgId);
    // The attributes of the message at hand are not carried over: it has both flags set, the new
    // one has neither.
    EXPECT_FALSE(made.pvt || made.att);
    EXPECT_EQ(base.closes, 1);
    EXPECT_EQ(action.tmpl->Output(), "");

    // The failed save is recorded too, which is why two messages are counted from here on. The
    // base is closed after a failure as well.
    base.saveOk = false;
    log = Logged(2, [&] { EXPECT_FALSE(DoNewMsg(run_.context, action, msg_, scanned)); });
    EXPECT_NE(log.find("Error writing new message msg-7\n"), std::string::npos) << log;
    EXPECT_EQ(base.closes, 2);

    base.openResult = false;
    log = Logged(2, [&] { EXPECT_FALSE(DoNewMsg(run_.context, action, msg_, scanned)); });
    EXPECT_NE(log.find("Error opening base 'replies/'\n"), std::string::npos) << log;
    EXPECT_EQ(base.saved.size(), 2u);

    base.openResult = true;
    // The base opens this time, but without the template nothing may be saved: the count of
    // messages stays at 2, while the closes go from 2 to 3.
    unlink((tmp_ / "new.tpl").c_str());
    log = Logged(2, [&] { EXPECT_FALSE(DoNewMsg(run_.context, action, msg_, scanned)); });
    EXPECT_NE(log.find("' is not exists.\n"), std::string::npos) << log;
    EXPECT_EQ(base.saved.size(), 2u);
    EXPECT_EQ(base.closes, 3);  // a base that did not open is not closed
}

TEST_F(TemplateTest, AddNoteGoesOnTopAndAFailedRewriteFails) {
    Action action(nullptr, nullptr, nullptr);
    action.kind = ActionKind::AddNote;
    action.tmpl = BoundTemplate(tmp_ / "note.tpl", "Note for @ToName\n");
    RecordingBase base;
    std::string log = Logged(2, [&] { EXPECT_TRUE(DoAddNote(run_.context, action, msg_, base)); });
    EXPECT_NE(log.find("Add note " + tmp_ / "note.tpl" + " to msg msg-7\n"), std::string::npos) << log;
    ASSERT_EQ(base.rewritten.size(), 1u);
    EXPECT_EQ(*base.rewritten[0].body, "Note for Bob\rHello body\rline2\r");

    Message bodiless;
    bodiless.SetToName("Nobody");
    // With no body to put the note on top of, the note becomes the whole body, and the message no
    // longer counts as empty.
    log = Logged(2, [&] { EXPECT_TRUE(DoAddNote(run_.context, action, bodiless, base)); });
    EXPECT_EQ(*bodiless.body, "Note for Nobody\r");
    EXPECT_FALSE(bodiless.empty);

    base.rewriteOk = false;
    log = Logged(2, [&] { EXPECT_FALSE(DoAddNote(run_.context, action, msg_, base)); });
    EXPECT_NE(log.find("Error rewriting message msg-7\n"), std::string::npos) << log;
}

TEST_F(TemplateTest, WriteFileFailsWhenTheFileCannotBeMade) {
    Action action(nullptr, nullptr, nullptr);
    action.kind = ActionKind::WriteFile;
    action.tmpl = BoundTemplate(tmp_ / "w.tpl", "@ToName\n");
    // Missing directories are not created, so the action fails. The log names the file before the
    // attempt and again in the error.
    action.file = tmp_ / "no/such/dir/report.txt";
    RecordingBase base;
    std::string log = Logged(2, [&] { EXPECT_FALSE(DoWriteFile(run_.context, action, msg_, base)); });
    EXPECT_NE(log.find("Create file " + action.file + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to create file '" + action.file + "'\n"), std::string::npos) << log;
    action.file = tmp_ / "report.txt";
    // Each action adds a single line, so what the first one rendered must not carry over into the
    // second.
    Logged(2, [&] {
        EXPECT_TRUE(DoWriteFile(run_.context, action, msg_, base));
        EXPECT_TRUE(DoAppendToFile(run_.context, action, msg_, base));
    });
    EXPECT_EQ(ReadFile(action.file), "Bob\nBob\n");
}

TEST_F(TemplateTest, DisplayWritesOneLineAndGoesOn) {
    Action action(nullptr, nullptr, nullptr);
    action.kind = ActionKind::Display;
    action.text = "Mail for @ToName @@ @Unknown";
    RecordingBase base;
    std::string log = Logged(2, [&] { EXPECT_TRUE(DoDisplay(run_.context, action, msg_, base)); });
    // The whole log is compared, so the text must be its only line. The double @ gives one, and
    // the unknown name stays as written.
    EXPECT_EQ(log, "Mail for Bob @ @Unknown\n");
}

}  // namespace
