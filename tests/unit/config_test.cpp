// What reading a configuration builds: ScanDirs with their options and
// schedules, mask groups, masks with their flags, actions, and the settings
// whose scope depends on their place in the file.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <string>

#include "action.h"
#include "cfgstatements.h"
#include "config.h"
#include "scanlist.h"
#include "configfixture.h"
#include "fileutil.h"
#include "log.h"
#include "runbases.h"
#include "mask.h"
#include "nodelist.h"
#include "nodelistcfg.h"
#include "ownaddr.h"
#include "password.h"
#include "scandir.h"
#include "settings.h"
#include "testutil.h"

namespace {

// Tests here compare the objects left in config_ after a read. They use paths relative to the test
// directory, such as "net" for a ScanDir.
class ConfigBuild : public ConfigFileTest {
protected:
    void SetUp() override {
        ConfigFileTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it must be
        // checked here before dir_ is used.
        if (HasFatalFailure()) return;
        WriteFile(dir_ / "ts", "");
        ASSERT_EQ(mkdir((dir_ / "net").c_str(), 0755), 0);
    }

    // This hides the base Read and puts a valid Address line in front, so line numbers in reports
    // are one higher than in the text a test passes.
    bool Read(const std::string& text) { return ConfigFileTest::Read("Address: 2:5020/1\n" + text); }

    /// The last line of the error report, without the caret's indent.
    std::string Message() const {
        size_t caret = out_.rfind("^ ");
        // The caret and its space take two characters and the final newline one, which gives the 2
        // and the 3. For "   ^ abc\n" the size is 9 and the caret is at 3, so three characters are
        // kept: "abc".
        return caret == std::string::npos ? out_ : out_.substr(caret + 2, out_.size() - caret - 3);
    }

    static const Mask& HeaderMask(const ScanDir& s, size_t group, size_t index) {
        // Both at() and the reference cast throw on a wrong index or mask type, so a mistake fails
        // the test instead of reading a wrong object.
        return dynamic_cast<const Mask&>(*s.groups.at(group)->masks.at(index));
    }
};

TEST_F(ConfigBuild, MasksAndActionsFormGroups) {
    // A mask that follows an action opens a new group, so +Mask starts the second one. Masks in a
    // row share a group, and so do actions in a row; blank and comment lines change nothing.
    ASSERT_TRUE(Read("ScanDir: \"net\"\n"
                     "Mask: * * * * * *\n*Mask: * * * * * *\n"
                     "Action: Delete\nAction: Ignore\n"
                     "\n\\ comment lines do not end a group\n"
                     "+Mask: * * * * * *\nAction: Display \"x\"\n"))
        << out_;
    ASSERT_EQ(config_.scans.All().size(), 1u);
    const ScanDir& s = *config_.scans.All()[0];
    ASSERT_EQ(s.groups.size(), 2u);
    EXPECT_EQ(s.groups[0]->masks.size(), 2u);
    EXPECT_EQ(s.groups[0]->actions.size(), 2u);
    EXPECT_EQ(s.groups[1]->masks.size(), 1u);
    EXPECT_EQ(s.groups[1]->actions.size(), 1u);
    EXPECT_EQ(s.groups[0]->masks[0]->kind, MaskKind::Plain);
    EXPECT_EQ(s.groups[0]->masks[1]->kind, MaskKind::Star);
    EXPECT_EQ(s.groups[1]->masks[0]->kind, MaskKind::Plus);
    EXPECT_EQ(s.groups[0]->actions[0]->kind, ActionKind::Delete);
    EXPECT_EQ(s.groups[0]->actions[1]->kind, ActionKind::Ignore);
    EXPECT_EQ(s.groups[1]->actions[0]->text, "x");
    // The action points back at the ScanDir that holds it, so the address of the ScanDir must stay
    // the same after the action is built.
    EXPECT_EQ(s.groups[1]->actions[0]->scanDir, &s);
}

struct FlagCase {
    const char* name;
    std::string flags;
    std::map<char, int> expected;  // letters not named stay 0
    // -1 when the mask has no loop count.
    int32_t loop;
    // Sign of the loop count, in the coding of the letters: 0 for none, 1 for set, 2 for clear.
    int loopMode;
};

class ConfigBuildFlags : public ConfigBuild, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ConfigBuildFlags, SignsStayInForceUntilTheNextSign) {
    const FlagCase& c = GetParam();
    // MaxAge and MaxAttachSize come first because the letters g and A are refused in a mask when
    // neither a global nor a local value exists. The EveryLetter case uses both.
    ASSERT_TRUE(Read("MaxAge: 5\nMaxAttachSize: 100\nScanDir: \"net\"\nMask: * * * * * " + c.flags + "\n")) << out_;
    const Mask& m = HeaderMask(*config_.scans.All()[0], 0, 0);
    // Going through all the letters, not just the expected ones, also catches a flag that was set
    // by mistake.
    for (const char* l = Mask::Letters(); *l; ++l) {
        auto it = c.expected.find(*l);
        EXPECT_EQ(m.Flag(*l), it == c.expected.end() ? 0 : it->second) << *l;
    }
    EXPECT_EQ(m.loopCount, c.loop);
    EXPECT_EQ(m.LoopMode(), c.loopMode);
}

// In "-a +b c" the minus gives a the value 2, then the plus holds for b and also for c, which get
// 1. In "p -3" the digit is a loop count, so the minus gives mode 2 and count 3. In "k -k" the
// second mention replaces the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigBuildFlags,
    ::testing::Values(FlagCase{"Star", "*", {}, -1, 0},
                      FlagCase{"MinusCarriesOver", "-a b", {{'a', 2}, {'b', 2}}, -1, 0},
                      FlagCase{"PlainThenMinus", "a -b c", {{'a', 1}, {'b', 2}, {'c', 2}}, -1, 0},
                      FlagCase{"PlusResets", "-a +b c", {{'a', 2}, {'b', 1}, {'c', 1}}, -1, 0},
                      FlagCase{"LaterLetterWins", "k -k", {{'k', 2}}, -1, 0},
                      FlagCase{"KeywordLettersAreFlags", "Exit", {{'E', 1}, {'x', 1}, {'i', 1}, {'t', 1}}, -1, 0},
                      FlagCase{"LoopCount", "p -3", {{'p', 1}}, 3, 2},
                      FlagCase{"EveryLetter", "aAbcdeEfghijklLmnopqrsStuvxy",
                               {{'a', 1}, {'A', 1}, {'b', 1}, {'c', 1}, {'d', 1}, {'e', 1}, {'E', 1},
                                {'f', 1}, {'g', 1}, {'h', 1}, {'i', 1}, {'j', 1}, {'k', 1}, {'l', 1},
                                {'L', 1}, {'m', 1}, {'n', 1}, {'o', 1}, {'p', 1}, {'q', 1}, {'r', 1},
                                {'s', 1}, {'S', 1}, {'t', 1}, {'u', 1}, {'v', 1}, {'x', 1}, {'y', 1}},
                               -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigBuild, HeaderMaskFieldsAndAddresses) {
    // The fields are sender name, sender address, recipient name, recipient address, subject and
    // flags. The same sign can be a name or an address, depending on its place: the second mask
    // has % as a recipient name.
    ASSERT_TRUE(Read("ScanDir: \"net\"\nMask: \"Joe*\" !2:*/*.* % 1:2/3.* \"~hello\" *\n"
                     "Mask: $ @ % * * *\n")) << out_;
    const Mask& m = HeaderMask(*config_.scans.All()[0], 0, 0);
    EXPECT_EQ(m.fromName, "Joe*");
    EXPECT_EQ(m.toName, "%");
    EXPECT_EQ(m.subject, "~hello");
    EXPECT_EQ(m.fromAddr.Text(), "!2:*/*.*");
    EXPECT_EQ(m.toAddr.Text(), "1:2/3.*");
    const Mask& n = HeaderMask(*config_.scans.All()[0], 0, 1);
    EXPECT_EQ(n.fromName, "$");
    EXPECT_EQ(n.fromAddr.Text(), "@:@/@.@");
    EXPECT_EQ(n.toName, "%");
    EXPECT_EQ(n.toAddr.Text(), "*:*/*.*");
    EXPECT_EQ(n.subject, "*");
}

TEST_F(ConfigBuild, KludgeAndBodyMaskCounts) {
    ASSERT_TRUE(Read("ScanDir: \"net\"\n*KludgeMask: \"MSGID\" * !3\n+BodyMask: \"text\" * 65535\n")) << out_;
    const auto& masks = config_.scans.All()[0]->groups.at(0)->masks;
    const auto& k = dynamic_cast<const KludgeMask&>(*masks.at(0));
    EXPECT_EQ(k.kind, MaskKind::Star);
    EXPECT_EQ(k.name, "MSGID");
    EXPECT_EQ(k.value, "*");
    // The exclamation mark is kept as a bit beside the number, so !3 still holds its 3.
    EXPECT_EQ(k.count, 3 | kMaskCountNot);
    const auto& b = dynamic_cast<const BodyMask&>(*masks.at(1));
    EXPECT_EQ(b.kind, MaskKind::Plus);
    // The star has a value of its own, apart from 65535, which is the greatest ordinary count and
    // is stored as it stands.
    EXPECT_EQ(b.lines, kMaskCountAny);
    EXPECT_EQ(b.bytes, 65535);
}

TEST_F(ConfigBuild, ScanDirOptionsAndHooks) {
    // The two hook ScanDirs come before the Poll action, which receives pointers to both. The
    // directory "net" appears twice and still makes two ScanDirs, so four are expected.
    ASSERT_TRUE(Read("ScanDir: @BeforeRoute Flag \"b.flg\"\nScanDir: @AfterRoute\n"
                     "Outbound: \"out\"\nScanDir: \"net\" Renumber Unpack Flag \"!stop\"\n"
                     "Mask: * * * * * *\nAction: Poll Crash 2:5020/2\n"
                     "ScanDir: \"net\" Renumber\n"))
        << out_;
    ASSERT_EQ(config_.scans.All().size(), 4u);
    const ScanDir& before = *config_.scans.All()[0];
    EXPECT_EQ(before.hook, RouteHook::BeforeRoute);
    // A hook has no message base, so code that walks all ScanDirs must expect a null base.
    EXPECT_EQ(before.base, nullptr);
    EXPECT_EQ(before.flagFile, "b.flg");
    EXPECT_EQ(config_.scans.BeforeRoute(), &before);
    EXPECT_EQ(config_.scans.AfterRoute(), config_.scans.All()[1].get());
    const ScanDir& net = *config_.scans.All()[2];
    EXPECT_TRUE(net.renumber);
    EXPECT_TRUE(net.unpack);
    EXPECT_EQ(net.flagFile, "!stop");
    ASSERT_NE(net.base, nullptr);
    const Action& poll = *net.groups.at(0)->actions.at(0);
    EXPECT_EQ(poll.kind, ActionKind::Poll);
    EXPECT_EQ(poll.flavour, kFlavourCrash);
    // The address was written without a point, which is stored as 0.
    EXPECT_EQ(poll.address, FtnAddress(2, 5020, 2, 0));
    EXPECT_EQ(poll.beforeRoute, &before);
    EXPECT_EQ(poll.afterRoute, config_.scans.All()[1].get());
    // Options belong to one statement: the second "net" has Renumber but does not inherit Unpack
    // from the first.
    EXPECT_TRUE(config_.scans.All()[3]->renumber);
    EXPECT_FALSE(config_.scans.All()[3]->unpack);
}

TEST_F(ConfigBuild, DailyScheduleEntries) {
    ASSERT_TRUE(Read("TimeStampFile: \"ts\"\nScanDir: \"net\" Daily 10:00 23:00-01:00 p.06:00\n")) << out_;
    // Entries hold seconds since the epoch, counted from the start of the day, so 10:00 becomes t
    // + 36000. An end of 0 marks a single moment.
    const uint32_t t = static_cast<uint32_t>(DayStart());
    // The range 23:00-01:00 crosses midnight and is split in two: 82800 to the last second of the
    // day, and 0 to 3659, because the closing minute is included. The item p.06:00 repeats every
    // six hours from midnight, giving 0, 21600, 43200 and 64800.
    const std::vector<ScheduleEntry> expected = {
        {t + 36000, 0},
        {t + 82800, t + 86399},
        {t, t + 3600 + 59},
        {t, 0},
        {t + 21600, 0},
        {t + 43200, 0},
        {t + 64800, 0},
    };
    const auto& got = config_.scans.All()[0]->schedule.Entries();
    // The sizes must agree before the loop, which indexes both lists by the same i.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].STime, expected[i].STime) << i;
        EXPECT_EQ(got[i].ETime, expected[i].ETime) << i;
    }
}

TEST_F(ConfigBuild, WeeklyAndItemlessSchedules) {
    // A weekly range covers its last day in full, so 3-4 ends 86399 seconds after the start of day
    // 4. Without items, Daily gives one entry at the start of today and Weekly one at the start of
    // day 0.
    ASSERT_TRUE(Read("ScanDir: \"net\"\nMask: * * * * * *\n"
                     "Action: Delete [ Weekly 2 3-4 ]\nAction: Ignore [ Daily ]\nAction: Ignore [ Weekly ]\n"))
        << out_;
    const auto& actions = config_.scans.All()[0]->groups.at(0)->actions;
    const uint32_t sunday = static_cast<uint32_t>(DayStart(0));
    const auto& weekly = actions.at(0)->schedule.Entries();
    ASSERT_EQ(weekly.size(), 2u);
    EXPECT_EQ(weekly[0].STime, static_cast<uint32_t>(DayStart(2)));
    EXPECT_EQ(weekly[0].ETime, 0u);
    EXPECT_EQ(weekly[1].STime, static_cast<uint32_t>(DayStart(3)));
    EXPECT_EQ(weekly[1].ETime, static_cast<uint32_t>(DayStart(4)) + 86399);
    ASSERT_EQ(actions.at(1)->schedule.Size(), 1u);
    EXPECT_EQ(actions.at(1)->schedule[0].STime, static_cast<uint32_t>(DayStart()));
    ASSERT_EQ(actions.at(2)->schedule.Size(), 1u);
    EXPECT_EQ(actions.at(2)->schedule[0].STime, sunday);
}

TEST_F(ConfigBuild, ScopeOfPerScanDirSettingsFollowsThePlaceInTheFile) {
    ASSERT_EQ(mkdir((dir_ / "in").c_str(), 0755), 0);
    // A setting before the first ScanDir is global and one after it belongs to that ScanDir.
    // MaxAge is therefore 7 globally and 3 locally without counting as a duplicate, and
    // MaxAttachSize leaves the global value at 0.
    ASSERT_TRUE(Read("MaxAge: 7\nFileInbound: \"in\"\nLoopStr: \"loop\"\nScanDir: \"net\"\nMaxAge: 3\n"
                     "FileInbound: \"in/\"\nMaxAttachSize: 10\n"))
        << out_;
    EXPECT_EQ(config_.setup.settings.maxAge, 7u);
    // The path gains a closing slash when it has none; the local "in/" already ends in one and
    // does not get a second.
    EXPECT_EQ(config_.setup.settings.fileInbound, "in/");
    EXPECT_EQ(config_.setup.settings.loopStr, "loop");
    EXPECT_EQ(config_.setup.settings.maxAttachSize, 0);
    const ScanDir& s = *config_.scans.All()[0];
    EXPECT_EQ(s.maxAge, 3u);
    EXPECT_EQ(s.fileInbound, "in/");
    EXPECT_EQ(s.maxAttachSize, 10u);
    EXPECT_FALSE(s.HasLoopStr());

    Fresh();
    // Within one ScanDir a second MaxAge is refused, even with an equal value.
    EXPECT_FALSE(Read("ScanDir: \"net\"\nMaxAge: 3\nMaxAge: 3\n"));
    EXPECT_EQ(Message(), "MaxAge for this ScanDir already defined.");
}

TEST_F(ConfigBuild, ActionsStoreTheirValues) {
    WriteFile(dir_ / "t.tpl", "Hello\n");
    // Numbers may be hexadecimal, decimal or octal, by their prefix: 0x80 to 0xE0 maps 128 to 224,
    // and 0141 to 0142 maps 97 to 98. The line with 65 alone leaves 65 mapped to itself.
    WriteFile(dir_ / "koi.tbl", "0x80 0xE0\n65\n0 66\n# comment\n0141 0142 # octal\n");
    ASSERT_TRUE(Read("ScanDir: \"net\"\nMask: * * * * * *\n"
                     "Action: Move \"net\"\nAction: Rewrite \"Sysop\" @ % * \"Re: %subj\" -k\n"
                     "Action: NewMsg \"t.tpl\" \"net\" $ @ * $ * p\n"
                     "Action: WriteFile \"t.tpl\" \"out.txt\"\nAction: Call \"t.tpl\" \"f\" \"cmd f\"\n"
                     "Action: Call \"run it\"\nAction: Route Hold %.0\nAction: Split 10\n"
                     "Action: Recode \"koi.tbl\"\nAction: ChangePath \"" + std::string(72, 'p') + "\"\n"
                     "Action: CopyAttach \"net\"\nAction: Flag \"a.flg\"\n"))
        << out_;
    // The indexes below follow the order of the Action lines, so a new action should go at the
    // end, or the numbers must be shifted.
    const auto& a = config_.scans.All()[0]->groups.at(0)->actions;
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[0]->kind, ActionKind::Move);
    EXPECT_NE(a[0]->base, nullptr);
    EXPECT_EQ(a[1]->kind, ActionKind::Rewrite);
    ASSERT_NE(a[1]->spec, nullptr);
    EXPECT_EQ(a[1]->spec->fromName, "Sysop");
    EXPECT_EQ(a[1]->spec->Flag('k'), 2);
    EXPECT_EQ(a[2]->kind, ActionKind::NewMsg);
    EXPECT_NE(a[2]->tmpl, nullptr);
    EXPECT_NE(a[2]->base, nullptr);
    ASSERT_NE(a[2]->spec, nullptr);
    EXPECT_EQ(a[2]->spec->Flag('p'), 1);
    EXPECT_EQ(a[3]->kind, ActionKind::WriteFile);
    EXPECT_EQ(a[3]->file, "out.txt");
    EXPECT_EQ(a[4]->kind, ActionKind::Call);
    EXPECT_EQ(a[4]->file, "f");
    EXPECT_EQ(a[4]->text, "cmd f");
    EXPECT_EQ(a[5]->text, "run it");
    // With one string, Call keeps it as the command and has no template. With three, they are the
    // template, the file and the command.
    EXPECT_EQ(a[5]->tmpl, nullptr);
    EXPECT_EQ(a[6]->flavour, kFlavourHold);
    // The point 0 written in %.0 is left out of the text, while the other three parts are filled
    // with %.
    EXPECT_EQ(a[6]->address.Text(), "%:%/%");
    EXPECT_EQ(a[7]->lines, 10);
    ASSERT_NE(a[8]->recode, nullptr);
    EXPECT_EQ((*a[8]->recode)[128], 224);
    EXPECT_EQ((*a[8]->recode)[65], 65);
    EXPECT_EQ((*a[8]->recode)[0141], 0142);
    // 72 characters is the longest path that ChangePath accepts.
    EXPECT_EQ(a[9]->file.size(), 72u);
    EXPECT_EQ(a[10]->kind, ActionKind::CopyAttach);
    EXPECT_EQ(a[11]->file, "a.flg");
}

TEST_F(ConfigBuild, RecodeLineWithFirstValueAbove255Fails) {
    // The first number is the byte to be replaced, so 300 cannot be used. The message counts lines
    // in the table, not in the configuration.
    WriteFile(dir_ / "bad.tbl", "1 2\n300 1\n");
    EXPECT_FALSE(Read("ScanDir: \"net\"\nMask: * * * * * *\nAction: Recode \"bad.tbl\"\n"));
    EXPECT_EQ(Message(), "bad.tbl: Error in line 2.");
}

TEST_F(ConfigBuild, OwnAddressesAndPasswords) {
    ASSERT_TRUE(Read("Aka: 2:5020/1.3 !2:*/*.*\nPassword: \"secret\" 2:*/*.*\nPassword: \"x\" 1:1/1\n")) << out_;
    // The Aka serves addresses outside zone 2, because its mask is negated. 1:1/1 therefore gets
    // 2:5020/1.3, while 2:1/1 falls back to the main address.
    EXPECT_EQ(config_.setup.addresses.For(FtnAddress(1, 1, 1, 0)), FtnAddress(2, 5020, 1, 3));
    EXPECT_EQ(config_.setup.addresses.For(FtnAddress(2, 1, 1, 0)), FtnAddress(2, 5020, 1, 0));
    ASSERT_NE(config_.setup.passwords.Find(FtnAddress(2, 463, 68, 0)), nullptr);
    // Passwords are stored in upper case. A lookup matches by mask, and without a match gives
    // null, so the result must be checked before use.
    EXPECT_EQ(*config_.setup.passwords.Find(FtnAddress(2, 463, 68, 0)), "SECRET");
    EXPECT_EQ(*config_.setup.passwords.Find(FtnAddress(1, 1, 1, 0)), "X");
    EXPECT_EQ(config_.setup.passwords.Find(FtnAddress(3, 1, 1, 0)), nullptr);
}

TEST_F(ConfigBuild, NodelistMaskTakesTheGreatestNumericExtension) {
    ASSERT_EQ(mkdir((dir_ / "nl").c_str(), 0755), 0);
    // The mask matches whatever the case, so nodelist.354 competes with NODELIST.347 and wins as
    // the greater number. ZIP is no number and is passed over. The name keeps the case found on
    // disk.
    WriteFile(dir_ / "nl/NODELIST.347", "");
    WriteFile(dir_ / "nl/nodelist.354", "");
    WriteFile(dir_ / "nl/NODELIST.ZIP", "");
    WriteFile(dir_ / "nl/pointlist", "");
    ASSERT_TRUE(Read("NodelistPath: \"nl\"\nNodelist: \"NODELIST.*\" 2\nNodelist: \"pointlist\"\n")) << out_;
    EXPECT_EQ(config_.setup.settings.nodelistPath, "nl/");
    ASSERT_EQ(config_.nodelists.size(), 2u);
    EXPECT_EQ(config_.nodelists[0].name, "nl/nodelist.354");
    EXPECT_EQ(config_.nodelists[0].zone, 2);
    EXPECT_EQ(config_.nodelists[1].name, "nl/pointlist");
    // A nodelist written without a zone gets 0.
    EXPECT_EQ(config_.nodelists[1].zone, 0);
}

TEST_F(ConfigBuild, SettingsWithDefaultsAndLastWins) {
    // Repeating these settings is allowed and the later value replaces the earlier, unlike
    // LogLevel, which may be set once. The test does not make a directory "bad" itself;
    // CreateMissingBase stands before the statement that names it.
    ASSERT_TRUE(Read("CheckPoints: Hard\nCheckPoints: Soft\nKillRoutedMessage: Never\nKillRoutedMessage: Flag\n"
                     "IndexFile: \"a.ndl\"\nIndexFile: \"b.ndl\"\nUTC: -12\nMaxNodelistAge: 2\n"
                     "CreateMissingBase\nBadMessages: Move \"bad\"\n"))
        << out_;
    EXPECT_EQ(config_.setup.settings.checkPoints, CheckPointsMode::Soft);
    EXPECT_EQ(config_.setup.settings.killRoutedMessage, KillRoutedMode::Flag);
    EXPECT_EQ(config_.setup.settings.indexFile, "b.ndl");
    EXPECT_EQ(config_.setup.settings.utcOffset, -12);
    // The age is written in days and kept in seconds: 2 becomes 172800.
    EXPECT_EQ(config_.setup.settings.maxNodelistAge, 2u * 86400u);
    EXPECT_EQ(config_.setup.settings.badMessages, BadMessageMode::Move);
    EXPECT_NE(config_.bases.badMessages.get(), nullptr);
    EXPECT_TRUE(config_.setup.settings.createMissingBase);
}

}  // namespace
