/*
 * Checks ApplyHeaderSpec, which rewrites a message header from a Mask whose fields hold markers,
 * wildcards or literal text. The tests start from Original() and a spec that KeepAll makes
 * neutral, then change just the fields under test, so an unexpected difference points to those
 * fields. Most calls pass one message as both source and target, a rewrite in place; one test
 * passes two messages, the way a new message is made from a processed one. The own addresses in
 * the fixture decide what "@" turns into.
 */
#include "headerspec.h"

#include <gtest/gtest.h>

#include <string>

#include "ftndata.h"
#include "mask.h"
#include "message.h"
#include "ownaddr.h"
#include "settings.h"
#include "testrun.h"

namespace {

// The two addresses lie in different nets and the names differ, so an exchange shows in the
// result. Three attributes are set so that a test can see which of them survive.
Message Original() {
    Message m;
    m.SetFromName("Alice");
    m.SetToName("Bob");
    m.SetSubject("Original subject");
    m.fromAddr = Addr("2:5020/2.7");
    m.toAddr = Addr("2:5030/1");
    m.pvt = true;
    m.loc = true;
    m.ks = true;
    return m;
}

// The header specification that changes nothing: every field "*".
void KeepAll(Mask& spec) {
    spec.fromName = spec.toName = spec.subject = "*";
    spec.fromAddr = Addr("*");
    spec.toAddr = Addr("*");
}

class HeaderSpecTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.addresses.SetMain(Addr("2:5020/1"));
        run_.setup.addresses.AddAka(Addr("2:5030/100"), Addr("2:5030/*"));
    }
    TestRun run_;
};

struct NameCase {
    const char* fromSpec;
    const char* toSpec;
    const char* from;
    const char* to;
};

TEST_F(HeaderSpecTest, NameMarkers) {
    // The long name is cut to 35 characters, which leaves the space after "thirty-five" at its
    // end.
    const NameCase cases[] = {
        {"*", "*", "Alice", "Bob"},
        {"$", "%", "Alice", "Bob"},  // "$" and "%" swap nothing
        {"%", "$", "Bob", "Alice"},  // the other way round they exchange the names
        {"Robot", "Sysop", "Robot", "Sysop"},
        {"", "", "", ""},
        {"A name far longer than thirty-five characters", "*",
         "A name far longer than thirty-five ", "Bob"},
    };
    for (const NameCase& c : cases) {
        Message m = Original();
        Mask spec(nullptr);
        KeepAll(spec);
        spec.fromName = c.fromSpec;
        spec.toName = c.toSpec;
        // Source and target are the same object, so the old names must be read before either is
        // overwritten. Otherwise the "%", "$" row would give Bob twice.
        ApplyHeaderSpec(run_.context, m, m, spec);
        EXPECT_STREQ(m.fromName, c.from) << c.fromSpec << " " << c.toSpec;
        EXPECT_STREQ(m.toName, c.to) << c.fromSpec << " " << c.toSpec;
    }
}

struct AddressCase {
    const char* fromSpec;
    const char* toSpec;
    const char* from;
    const char* to;
    bool renew;
};

TEST_F(HeaderSpecTest, AddressMarkersAndRenewMsgId) {
    const AddressCase cases[] = {
        {"*:*/*.*", "*:*/*.*", "2:5020/2.7", "2:5030/1", false},
        {"2:*/*.*", "*:*/*.*", "2:5020/2.7", "2:5030/1", false},
        {"*:*/*.0", "*:*/99", "2:5020/2", "2:5030/99", true},
        {"@", "*", "2:5030/100", "2:5030/1", true},       // own AKA for the old to-address
        {"*", "@", "2:5020/2.7", "2:5020/1", false},      // own address for the old from-address
        {"%", "$", "2:5030/1", "2:5020/2.7", true},       // exchanged
        {"$", "%", "2:5020/2.7", "2:5030/1", false},
        {"1:2/3", "4:5/6.7", "1:2/3", "4:5/6.7", true},
    };
    for (const AddressCase& c : cases) {
        Message m = Original();
        Mask spec(nullptr);
        KeepAll(spec);
        spec.fromAddr = Addr(c.fromSpec);
        spec.toAddr = Addr(c.toSpec);
        ApplyHeaderSpec(run_.context, m, m, spec);
        EXPECT_EQ(m.fromAddr.Text(), c.from) << c.fromSpec;
        EXPECT_EQ(m.toAddr.Text(), c.to) << c.toSpec;
        EXPECT_EQ(m.renewMsgId, c.renew) << c.fromSpec << " " << c.toSpec;
    }
}

TEST_F(HeaderSpecTest, OwnAddressEqualToOldFromKeepsMsgId) {
    Message m = Original();
    // This is already the AKA that "@" yields for 2:5030/1, so the rewrite changes nothing. What
    // counts is the resulting address, not the presence of a marker.
    m.fromAddr = Addr("2:5030/100");
    Mask spec(nullptr);
    KeepAll(spec);
    spec.fromAddr = Addr("@");
    ApplyHeaderSpec(run_.context, m, m, spec);
    EXPECT_EQ(m.fromAddr.Text(), "2:5030/100");
    EXPECT_FALSE(m.renewMsgId);
}

TEST_F(HeaderSpecTest, RewriteChangesOnlyTheNamedAttributes) {
    Message m = Original();  // Pvt Loc K/S
    Mask spec(nullptr);
    KeepAll(spec);
    spec.SetFlag('c', kFlagSet);
    spec.SetFlag('k', kFlagClear);
    ApplyHeaderSpec(run_.context, m, m, spec);
    EXPECT_TRUE(m.cra);
    EXPECT_FALSE(m.ks);
    EXPECT_TRUE(m.pvt);
    EXPECT_TRUE(m.loc);
}

TEST_F(HeaderSpecTest, NewMessageGetsExactlyThePlusAttributes) {
    const Message source = Original();
    Message target;
    Mask spec(nullptr);
    KeepAll(spec);
    // Source and target differ here: "*" still brings over names and subject, but the source's
    // Pvt, Loc and K/S are not inherited.
    ApplyHeaderSpec(run_.context, source, target, spec);
    EXPECT_FALSE(target.pvt || target.loc || target.ks);
    EXPECT_STREQ(target.fromName, "Alice");
    EXPECT_STREQ(target.subject, "Original subject");

    Message second;
    spec.SetFlag('p', kFlagSet);
    // Clearing adds nothing to a new message: Loc stays off although the source has it.
    spec.SetFlag('l', kFlagClear);
    ApplyHeaderSpec(run_.context, source, second, spec);
    EXPECT_TRUE(second.pvt);
    EXPECT_FALSE(second.loc);
    EXPECT_FALSE(second.ks);
    // The processed message is not touched.
    EXPECT_TRUE(source.loc && source.ks);
}

TEST_F(HeaderSpecTest, SubjectExpandedAgainstTargetAndCut) {
    Message m = Original();
    Mask spec(nullptr);
    KeepAll(spec);
    spec.fromName = "Robot";
    // "@Subject" still means the old subject, while "@FromName" already gives the new name Robot,
    // so the names have to be written before the subject is expanded.
    spec.subject = "Re: @Subject from @FromName";
    ApplyHeaderSpec(run_.context, m, m, spec);
    EXPECT_STREQ(m.subject, "Re: Original subject from Robot");

    Message n = Original();
    spec.subject = std::string(100, 'x');
    ApplyHeaderSpec(run_.context, n, n, spec);
    EXPECT_EQ(std::string(n.subject), std::string(71, 'x'));

    Message k = Original();
    spec.subject = "*";
    ApplyHeaderSpec(run_.context, k, k, spec);
    EXPECT_STREQ(k.subject, "Original subject");
}

TEST_F(HeaderSpecTest, HostileSourceStaysInsideTheFields) {
    Message m = Original();
    std::string junk(300, '\xff');
    m.SetFromName(junk);
    m.SetToName(junk);
    m.SetSubject(junk);
    Mask spec(nullptr);
    KeepAll(spec);
    spec.fromName = "%";
    spec.toName = "$";
    // Expands to 71 + 1 + 71 + 1 + 35 = 179 characters, well over the 71 that fit, even though
    // each value alone has been cut to its field.
    spec.subject = "@Subject @Subject @FromName";
    ApplyHeaderSpec(run_.context, m, m, spec);
    EXPECT_EQ(std::string(m.fromName).size(), Message::kNameSize - 1);
    EXPECT_EQ(std::string(m.toName).size(), Message::kNameSize - 1);
    EXPECT_EQ(std::string(m.subject).size(), Message::kSubjectSize - 1);
}

}  // namespace
