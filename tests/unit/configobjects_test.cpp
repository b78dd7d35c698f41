/*
 * Builds ScanDirs, mask groups, masks and actions directly in code and checks their log dumps,
 * their packed flags and the rules that refuse bad values. Dumps are captured by LoggedToFile,
 * which runs a block at a given log level and returns the text for an exact comparison. The rule
 * tests pass a check function and its arguments to CheckError and compare the message, where an
 * empty string means the value was accepted. Settings come from a TestRun, so a test can show how
 * a ScanDir's own value and the global one work together.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "action.h"
#include "cfgbuild.h"
#include "ftndata.h"
#include "log.h"
#include "logcapture.h"
#include "mask.h"
#include "msgbase.h"
#include "scandir.h"
#include "settings.h"
#include "nullbase.h"
#include "testrun.h"
#include "template.h"
#include "testutil.h"

namespace {

// Gives the dump a fixed base name without a message base on disk.
class NamedBase : public NullBase {
public:
    explicit NamedBase(std::string name) : name_(std::move(name)) {}
    // The reference is to a member, so it is valid as long as this object lives.
    const std::string& BaseName() override { return name_; }

private:
    std::string name_;
};

// Two dump tests use this mask and expect the same text for it, so a change here must be made in
// both.
std::unique_ptr<Mask> SampleMask(ScanDir* owner) {
    auto m = std::make_unique<Mask>(owner);
    m->fromName = "*";
    m->fromAddr = Addr("2:5020/*");
    m->toName = "Sysop";
    m->toAddr = Addr("@");
    m->subject = "~urgent";
    // The letters are set in the order p, c, k, x but are printed as +x+p-c-k: the dump follows
    // its own letter order, and the loop count comes last.
    m->SetFlag('p', kFlagSet);
    m->SetFlag('c', kFlagClear);
    m->SetFlag('k', kFlagClear);
    m->SetFlag('x', kFlagSet);
    m->SetLoop(3, kFlagSet);
    return m;
}


}  // namespace

TEST(ConfigObjects, MaskDumps) {
    ScanDir dir;
    auto plain = SampleMask(&dir);
    auto empty = std::make_unique<Mask>(&dir);
    empty->kind = MaskKind::Star;
    empty->fromName = empty->toName = empty->subject = "*";
    empty->fromAddr = empty->toAddr = Addr("*");
    auto unset = std::make_unique<Mask>(&dir);
    // An Unset kind is printed with an internal error mark in front of the mask, so the dump goes
    // on instead of stopping.
    unset->kind = MaskKind::Unset;
    unset->fromAddr = unset->toAddr = Addr("!1:2/3.4");

    KludgeMask kludge(&dir);
    kludge.kind = MaskKind::Star;
    kludge.name = "\x01MSGID:";
    kludge.value = "2:5020/*";
    kludge.count = MaskCount(5, true);
    BodyMask body(&dir);
    body.kind = MaskKind::Plus;
    body.text = "!~spam";
    // The byte count is left alone and is printed as a star, as is the untouched count of the last
    // mask.
    body.lines = MaskCount(100, false);
    KludgeMask anyCount(&dir);

    std::string dump = LoggedToFile(5, [&] {
        // The casts give the list one element type, which the different mask classes would not
        // have by themselves.
        for (const MaskBase* m : {static_cast<const MaskBase*>(plain.get()), static_cast<const MaskBase*>(empty.get()),
                                  static_cast<const MaskBase*>(unset.get()), static_cast<const MaskBase*>(&kludge),
                                  static_cast<const MaskBase*>(&body), static_cast<const MaskBase*>(&anyCount)}) {
            // Print writes neither the start of the log line nor its end, so the caller supplies
            // both.
            gLog.Line(105);
            m->Print(gLog);
            gLog << '\n';
        }
    });
    EXPECT_EQ(dump,
              "Mask: \"*\" 2:5020/* \"Sysop\" @:@/@.@ \"~urgent\" +x+p-c-k+3\n"
              "*Mask: \"*\" *:*/*.* \"*\" *:*/*.* \"*\" *\n"
              "--==(InternalError)==--Mask: \"\" !1:2/3.4 \"\" !1:2/3.4 \"\" *\n"
              "*KludgeMask: \"\x01MSGID:\" \"2:5020/*\" !5\n"
              "+BodyMask: \"!~spam\" 100 *\n"
              "KludgeMask: \"\" \"\" *\n");
    EXPECT_STREQ(plain->Name(), "Mask");
    EXPECT_STREQ(kludge.Name(), "KludgeMask");
    EXPECT_STREQ(body.Name(), "BodyMask");
}

TEST(ConfigObjects, FlagFieldsArePackedTwoBitsALetter) {
    Mask m(nullptr);
    EXPECT_EQ(m.FlagText(), "*");
    EXPECT_EQ(m.loopCount, -1);
    m.SetFlag('g', kFlagSet);
    m.SetFlag('x', kFlagClear);
    m.SetFlag('a', kFlagClear);
    m.SetLoop(2, kFlagSet);
    // Set is 1 and clear is 2. The 0x10 is the 2 of x moved up three bits, and the 0x80 is the 2
    // of a moved up six. A field need not start at an even bit, so its place cannot be worked out
    // by doubling an index.
    EXPECT_EQ(m.flags[0], 0x01);
    EXPECT_EQ(m.flags[1], 0x10);
    EXPECT_EQ(m.flags[2], 0x80);
    EXPECT_EQ(m.flags[7], 0x02);
    // The old value must be wiped first: adding the bits of 1 to the stored 2 would give 3, which
    // is neither set nor clear.
    m.SetFlag('a', kFlagSet);  // a later letter overwrites
    EXPECT_EQ(m.Flag('a'), kFlagSet);
    EXPECT_EQ(m.FlagText(), "+g-x+a+2");
    // A letter outside the list is refused through the return value.
    EXPECT_FALSE(m.SetFlag('z', kFlagSet));
    EXPECT_EQ(std::string(Mask::Letters()).size(), 28u);
    // Each letter is tried alone on a new mask, so a field that overlaps another letter or the
    // loop sign would show up in the text or in LoopMode.
    for (const char* p = Mask::Letters(); *p; ++p) {
        Mask one(nullptr);
        one.SetFlag(*p, kFlagClear);
        EXPECT_EQ(one.FlagText(), std::string("-") + *p);
        EXPECT_EQ(one.LoopMode(), 0);
    }
}

TEST(ConfigObjects, ScanDirDumpWithGroups) {
    ScanDir dir;
    dir.base = std::make_unique<NamedBase>("/fido/netmail/");
    dir.renumber = true;
    dir.flagFile = "!stop.flg";
    ASSERT_TRUE(dir.SetMaxAge(14));
    // The second call fails and changes nothing, so the dump below still shows 14.
    EXPECT_FALSE(dir.SetMaxAge(20));
    ASSERT_TRUE(dir.SetLoopStr("pondel"));
    // An end of 0 is a single moment and is printed as one time. The Ignore action below has both
    // ends and is printed as a range.
    dir.schedule.Add({static_cast<uint32_t>(LocalTime(2024, 3, 6, 10)), 0});

    MaskGroup& group = dir.NewGroup();
    group.AddMask(SampleMask(&dir));
    auto route = std::make_unique<Action>(&dir, nullptr, nullptr);
    // The dump shows a Route action as "Unknown" and an action whose kind was not set as "Error!",
    // so the two can be told apart. An empty schedule is printed as "Always".
    route->kind = ActionKind::Route;
    group.AddAction(std::move(route));
    auto ignore = std::make_unique<Action>(&dir, nullptr, nullptr);
    ignore->kind = ActionKind::Ignore;
    ignore->schedule.Add(
        {static_cast<uint32_t>(LocalTime(2024, 3, 6, 10)), static_cast<uint32_t>(LocalTime(2024, 3, 6, 12))});
    group.AddAction(std::move(ignore));
    auto bad = std::make_unique<Action>(&dir, nullptr, nullptr);
    // A group may have an action and no mask; its dump then goes straight to the action.
    dir.NewGroup().AddAction(std::move(bad));

    EXPECT_EQ(LoggedToFile(5, [&] { dir.Print(); }),
              "------------------------------------\n"
              "ScanDir.Print()\n"
              "Base: '/fido/netmail/'\n"
              "Renumber: YES\n"
              "Unpack: NO\n"
              "MaxAge: 14\n"
              "MaxAttachSize: 0\n"
              "LoopStr: 'pondel'\n"
              "FileInbound: '--NONE--'\n"
              "FlagFile: '!stop.flg'\n"
              "Times: #06 Mar 24  10:00:00# \n"
              "--\n"
              "Mask: \"*\" 2:5020/* \"Sysop\" @:@/@.@ \"~urgent\" +x+p-c-k+3\n"
              "Action: Unknown\n"
              "--\n"
              "Always\n"
              "--\n"
              "Action: Ignore\n"
              "--\n"
              "#06 Mar 24  10:00:00-06 Mar 24  12:00:00# \n"
              "--\n"
              "Action: Error!\n"
              "--\n"
              "Always\n"
              "--\n"
              "------------------------------------\n");
}

TEST(ConfigObjects, PseudoScanDirDumpWithoutGroups) {
    ScanDir dir;
    // Nothing but the hook is set, so the dump shows the defaults: --NONE-- for absent texts and
    // base, 0 for the limits.
    dir.hook = RouteHook::BeforeRoute;
    EXPECT_EQ(LoggedToFile(5, [&] { dir.Print(); }),
              "------------------------------------\n"
              "ScanDir.Print()\n"
              "Base: '--NONE--'\n"
              "Renumber: NO\n"
              "Unpack: NO\n"
              "MaxAge: 0\n"
              "MaxAttachSize: 0\n"
              "LoopStr: '--NONE--'\n"
              "FileInbound: '--NONE--'\n"
              "FlagFile: '--NONE--'\n"
              "Times: Always\n"
              "--\n"
              "ScanDir without masks and actions\n"
              "------------------------------------\n");
    // The level is lowered inside the block, after LoggedToFile has been given 5. At 4 the whole
    // dump is left out, headings included.
    EXPECT_TRUE(LoggedToFile(5, [&] { gLog.SetLevel(4); dir.Print(); }).empty());
}

TEST(ConfigObjects, PerScanDirSettingsFallBackToGlobal) {
    TestRun run_;
    run_.setup.settings.maxAge = 30;
    run_.setup.settings.maxAttachSize = 1000;
    run_.setup.settings.loopStr = "global";
    run_.setup.settings.fileInbound = "/in/";
    ScanDir dir;
    // With no value of its own the ScanDir reports the global one. Once its own is set, that one
    // takes over and the global is not consulted.
    EXPECT_EQ(dir.MaxAgeInForce(run_.settings()), 30u);
    EXPECT_EQ(dir.MaxAttachSizeInForce(run_.settings()), 1000u);
    EXPECT_EQ(dir.LoopStrInForce(run_.settings()), "global");
    EXPECT_EQ(dir.FileInboundInForce(run_.settings()), "/in/");
    EXPECT_TRUE(dir.SetMaxAge(7));
    EXPECT_TRUE(dir.SetMaxAttachSize(50));
    EXPECT_TRUE(dir.SetLoopStr("own"));
    EXPECT_TRUE(dir.SetFileInbound("/own/"));
    // Each local setting can be given once. The refused calls leave the first value in place, as
    // the checks below show.
    EXPECT_FALSE(dir.SetMaxAttachSize(60));
    EXPECT_FALSE(dir.SetLoopStr("x"));
    EXPECT_FALSE(dir.SetFileInbound("/x/"));
    EXPECT_EQ(dir.MaxAgeInForce(run_.settings()), 7u);
    EXPECT_EQ(dir.MaxAttachSizeInForce(run_.settings()), 50u);
    EXPECT_EQ(dir.LoopStrInForce(run_.settings()), "own");
    EXPECT_EQ(dir.FileInboundInForce(run_.settings()), "/own/");
}

TEST(ConfigObjects, RuleAAddressChecks) {
    struct Case { const char* address; bool inMask, inAction; };
    // The signs $ and % refer to a message being handled and are valid in actions; #, & and !
    // select addresses and are valid in masks. An address without a zone, such as 5020/1, fails in
    // both.
    const Case cases[] = {
        {"2:5020/1", true, true},      {"2:5020/1.5", true, true},    {"*", true, true},
        {"*:*/*.*", true, true},       {"2:5020/*", true, true},      {"@", true, true},
        {"#", true, false},            {"2:5020/1.&", true, false},   {"!2:5020/*", true, false},
        {"$", false, true},            {"%", false, true},            {"%.0", false, true},
        {"5020/1", false, false},      {"1", false, false},
    };
    for (const Case& c : cases) {
        FtnAddress a = Addr(c.address);
        EXPECT_EQ(MaskAddressValid(a, false), c.inMask) << c.address;
        EXPECT_EQ(MaskAddressValid(a, true), c.inAction) << c.address;
    }
    FtnAddress bigNumber = Addr("2:5020/1");
    // The field is set directly to reach the range check, since address parts may not exceed
    // 65535.
    bigNumber.net = 70000;
    EXPECT_FALSE(MaskAddressValid(bigNumber, false));
    FtnAddress noPoint = Addr("2:5020/1");
    // A mask may leave the point out, but an action needs it filled in.
    noPoint.point = FtnAddress::kNotGiven;
    EXPECT_TRUE(MaskAddressValid(noPoint, false));
    EXPECT_FALSE(MaskAddressValid(noPoint, true));

    EXPECT_EQ(CheckError(CheckFromAddress, Addr("$"), false), "Invalid 'From' Address.");
    EXPECT_EQ(CheckError(CheckFromAddress, Addr("$"), true), "");
    // The two flags after the address say whether it belongs to an action and whether a nodelist
    // is present. # and & need the nodelist in a mask; in an action & is refused even with one.
    EXPECT_EQ(CheckError(CheckToAddress, Addr("%"), false, true), "Invalid 'To' Address.");
    EXPECT_EQ(CheckError(CheckToAddress, Addr("#"), false, false), "You can't use '#' mask without nodelist.");
    EXPECT_EQ(CheckError(CheckToAddress, Addr("#"), false, true), "");
    EXPECT_EQ(CheckError(CheckToAddress, Addr("2:5020/1.&"), false, false), "You can't use '&' mask without nodelist.");
    EXPECT_EQ(CheckError(CheckToAddress, Addr("2:5020/1.&"), true, true), "Invalid 'To' Address.");
}

TEST(ConfigObjects, FlagLetterChecks) {
    TestRun run_;
    // Zero counts as not defined, so both limits start out missing.
    run_.setup.settings.maxAge = 0;
    run_.setup.settings.maxAttachSize = 0;
    ScanDir dir;
    // The text starts with the closing quote, since each case adds the letter in front of it.
    const std::string onlyMask = "' flag only in 'Mask:'.";
    struct Case { char letter; bool inAction; std::string want; };
    const Case cases[] = {
        {'p', false, ""},
        {'p', true, ""},
        {'e', true, "You can use 'e" + onlyMask},
        {'E', true, "You can use 'E" + onlyMask},
        {'x', true, "You can use 'x" + onlyMask},
        {'e', false, ""},
        {'g', true, "You can use 'g" + onlyMask},
        {'A', true, "You can use 'A" + onlyMask},
        {'g', false, "Not one (global or local) MaxAge is not defined."},
        {'A', false, "Not one (global or local) MaxAttachSize is not defined."},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckError(CheckFlagLetter, c.letter, c.inAction, &dir, run_.settings()), c.want) << c.letter;

    dir.SetMaxAge(3);
    EXPECT_EQ(CheckError(CheckFlagLetter, 'g', false, &dir, run_.settings()), "");
    // The place is checked before the limit: g is refused in an action although MaxAge is now
    // defined.
    EXPECT_EQ(CheckError(CheckFlagLetter, 'g', true, &dir, run_.settings()), "You can use 'g" + onlyMask);
    // Either source is enough: g was satisfied by the ScanDir's own MaxAge, and A is satisfied by
    // the global size.
    run_.setup.settings.maxAttachSize = 100;
    EXPECT_EQ(CheckError(CheckFlagLetter, 'A', false, &dir, run_.settings()), "");

    Mask m(&dir);
    EXPECT_EQ(CheckError(CheckLoopFlag, false, m), "");
    EXPECT_EQ(CheckError(CheckLoopFlag, true, m), "You can use 'loop flag" + onlyMask);
    // The first count is accepted while the mask has none. Once one is stored, a further one is
    // refused, whatever its sign.
    m.SetLoop(2, kFlagClear);
    EXPECT_EQ(CheckError(CheckLoopFlag, false, m), "Only one loop count should be in mask.");
}

TEST(ConfigObjects, MaskStatementChecks) {
    Mask m(nullptr);
    KludgeMask k(nullptr);
    BodyMask b(nullptr);
    ScanDir dir;
    // The check takes the statement's name from the mask, so the three kinds give three messages
    // from one function.
    EXPECT_EQ(CheckError(CheckMaskScanDir, m, nullptr), "'Mask:' without 'ScanDir:'");
    EXPECT_EQ(CheckError(CheckMaskScanDir, k, nullptr), "'KludgeMask:' without 'ScanDir:'");
    EXPECT_EQ(CheckError(CheckMaskScanDir, b, nullptr), "'BodyMask:' without 'ScanDir:'");
    EXPECT_EQ(CheckError(CheckMaskScanDir, b, &dir), "");
    EXPECT_EQ(CheckError(CheckMaskNumber, 65535), "");
    EXPECT_EQ(CheckError(CheckMaskNumber, 65536), "Parameter shoul be less that 65535");
    // The negation bit lies far above 65535, the greatest count allowed, so it cannot mix with the
    // number.
    EXPECT_EQ(MaskCount(7, true), 7 | 0x8000000);
    EXPECT_EQ(MaskCountText(MaskCount(65535, true)), "!65535");
    // A count of 0 is an ordinary number and is printed as such, not as a star.
    EXPECT_EQ(MaskCountText(MaskCount(0, false)), "0");
}

TEST(ConfigObjects, ActionChecks) {
    struct Case { const char* address; bool valid; };
    const Case cases[] = {
        {"2:5020/1", true}, {"2:5020/1.7", true}, {"%", true}, {"%.0", true},
        {"2:5020/*", false}, {"!2:5020/1", false}, {"@", false}, {"$", false}, {"*", false},
    };
    for (const Case& c : cases) {
        FtnAddress route = Addr(c.address);
        // The checks may change the address they are given, so each gets its own copy.
        FtnAddress poll = route;
        EXPECT_EQ(CheckError(CheckRouteAddress, route), c.valid ? "" : "Invalid routing address.") << c.address;
        EXPECT_EQ(CheckError(CheckPollAddress, poll), c.valid ? "" : "Invalid poll address.") << c.address;
    }
    FtnAddress noPoint = Addr("2:5020/1");
    noPoint.point = FtnAddress::kNotGiven;
    EXPECT_EQ(CheckError(CheckRouteAddress, noPoint), "");
    // A missing point is accepted and becomes 0 in the caller's address.
    EXPECT_EQ(noPoint.point, 0);

    ScanDir plain, before, after;
    before.hook = RouteHook::BeforeRoute;
    after.hook = RouteHook::AfterRoute;
    // The ScanDir is compared with both hooks, either of which may be null. Route is refused
    // inside a hook.
    EXPECT_EQ(CheckError(CheckRouteScanDir, &plain, &before, &after), "");
    const std::string inHook = "You can not use the Action Route in 'ScanDir: @AfterRoute|@BeforeRoute'";
    EXPECT_EQ(CheckError(CheckRouteScanDir, &before, &before, nullptr), inHook);
    EXPECT_EQ(CheckError(CheckRouteScanDir, &after, nullptr, &after), inHook);

    // The limit lies between 72 and 73 characters, and an empty path is accepted.
    EXPECT_EQ(CheckError(CheckChangePath, std::string(72, 'p')), "");
    EXPECT_EQ(CheckError(CheckChangePath, std::string(73, 'p')), "New path too long");
    EXPECT_EQ(CheckError(CheckChangePath, ""), "");
    EXPECT_EQ(CheckError(CheckSplitLines, 0), "Parameter 'Lines' should be positive integer between 1 and 65535");
    EXPECT_EQ(CheckError(CheckSplitLines, 1), "");
    EXPECT_EQ(CheckError(CheckSplitLines, 65535), "");
    EXPECT_EQ(CheckError(CheckSplitLines, 65536), "Parameter 'Lines' should be positive integer between 1 and 65535");
}

TEST(ConfigObjects, AttachDirectoryChecks) {
    TempDir dir;
    const std::string shortDir = dir.path();
    // The name alone has 80 characters, so the full path is too long for moving. The directory
    // must exist, or the check would report it as missing instead.
    const std::string longDir = dir / std::string(80, 'd');
    ASSERT_EQ(mkdir(longDir.c_str(), 0755), 0);
    EXPECT_EQ(CheckError(CheckMoveAttachDir, shortDir), "");
    EXPECT_EQ(CheckError(CheckMoveAttachDir, dir / "missing"), "Target directory not found.");
    EXPECT_EQ(CheckError(CheckMoveAttachDir, longDir), "New path too long");
    // Copying has no such length limit: the same directory is accepted.
    EXPECT_EQ(CheckError(CheckCopyAttachDir, longDir), "");
    EXPECT_EQ(CheckError(CheckCopyAttachDir, dir / "missing"), "Target directory not found.");
}

TEST(ConfigObjects, TemplatesBindOnlyReadableFiles) {
    TempDir dir;
    WriteFile(dir / "note.tpl", "Hello @FromName\n");
    ScanDir owner;
    Action action(&owner, nullptr, nullptr);
    EXPECT_EQ(CheckError(BindActionTemplate, action, dir / "none.tpl"), "Template file is not accesible.");
    // A failed bind leaves the action without a template. A directory is refused with the same
    // message as a missing file.
    EXPECT_EQ(action.tmpl, nullptr);
    EXPECT_EQ(CheckError(BindActionTemplate, action, dir.path()), "Template file is not accesible.");
    EXPECT_EQ(CheckError(BindActionTemplate, action, dir / "note.tpl"), "");
    ASSERT_NE(action.tmpl, nullptr);
    EXPECT_EQ(action.tmpl->FileName(), dir / "note.tpl");
    // The template gets the ScanDir of its action, not one passed separately.
    EXPECT_EQ(action.tmpl->GetScanDir(), &owner);
}

TEST(ConfigObjects, StubsDoNothing) {
    ScanDir dir;
    TestRun run;
    // Scanning an empty ScanDir counts as success.
    EXPECT_TRUE(dir.Scan(run.context));
    // There is no current group until NewGroup has been called, so callers must be ready for null.
    EXPECT_EQ(dir.CurrentGroup(), nullptr);
    MaskGroup& g = dir.NewGroup();
    EXPECT_EQ(dir.CurrentGroup(), &g);
}
