/*
 * Checks which kind of base a name selects and what a caller may rely on when working through
 * MessageBase pointers. CreateMessageBase makes the object, Set ties it to a directory and Rewind
 * goes to the first message, after which Next, ReadMsg and MessageName work from that position.
 * Two bases can be in use side by side, each with a position of its own.
 */
#include "makebase.h"
#include "apibase.h"
#include "msgbase.h"

#include <gtest/gtest.h>

#include "log.h"
#include "message.h"
#include "msgdir.h"
#include "testutil.h"
#include "nullbase.h"
#include "pktbase.h"
#include "testrun.h"

TEST(CreateMessageBase, FirstCharacterChoosesTheKind) {
    TestRun run_;
    struct Case {
        const char* name;
        BaseKind kind;
    };
    // Names without one of the three marks fall to MsgDir, the empty name included.
    const Case cases[] = {
        {"$/fido/squish/netmail", BaseKind::Squish},
        {"@/fido/jam/netmail", BaseKind::Jam},
        {"#/fido/inbound", BaseKind::Packet},
        {"/fido/netmail", BaseKind::MsgDir},
        {"C:\\FIDO\\NETMAIL\\", BaseKind::MsgDir},
        {"", BaseKind::MsgDir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BaseKindOf(c.name), c.kind);
        std::unique_ptr<MessageBase> base = CreateMessageBase(c.name, run_.station);
        ASSERT_NE(base, nullptr);
        if (c.kind == BaseKind::MsgDir) {
            EXPECT_NE(dynamic_cast<MSGBASE*>(base.get()), nullptr);
            continue;
        }
        // Squish and Jam share one class, so the cast cannot tell them apart; the BaseKindOf check
        // above does.
        if (c.kind == BaseKind::Squish || c.kind == BaseKind::Jam) {
            EXPECT_NE(dynamic_cast<MSGAPI*>(base.get()), nullptr);
            continue;
        }
        EXPECT_NE(dynamic_cast<PKTBASE*>(base.get()), nullptr);
        EXPECT_TRUE(base->CanScan());
        EXPECT_FALSE(base->CanWrite());  // packets are only read
    }
}

TEST(MessageBase, MessageNameIsOneBufferRewrittenByTheNextCall) {
    TestRun run_;
    TempDir dir;
    WriteFile(dir / "1.msg", std::string(190, '\0'));
    WriteFile(dir / "2.msg", std::string(190, '\0'));
    std::unique_ptr<MessageBase> base = CreateMessageBase(dir.path(), run_.station);
    ASSERT_TRUE(base->Set(dir.path(), BaseMode::Scan));
    ASSERT_TRUE(base->Rewind());
    const std::string& first = base->MessageName();
    EXPECT_EQ(first, dir / "1.msg");
    ASSERT_TRUE(base->Next());
    const std::string& second = base->MessageName();
    // Both references name the same string, so a caller that needs the old name after Next must
    // copy it first.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first, dir / "2.msg");
    EXPECT_EQ(base->BaseName(), dir.path() + "/");
}

TEST(MessageBase, StoringIntoAnotherBaseKeepsTheScannedPosition) {
    TestRun run_;
    TempDir scanned, target;
    for (const char* name : {"1.msg", "2.msg", "3.msg"}) WriteFile(scanned / name, std::string(190, '\0') + "Body\r");
    std::unique_ptr<MessageBase> from = CreateMessageBase(scanned.path(), run_.station);
    std::unique_ptr<MessageBase> to = CreateMessageBase(target.path(), run_.station);
    ASSERT_TRUE(from->Set(scanned.path(), BaseMode::Scan));
    ASSERT_TRUE(to->Set(target.path(), BaseMode::Receive));
    // The result is ignored because the target is still empty, where Rewind returns false.
    to->Rewind();
    ASSERT_TRUE(from->Open());
    ASSERT_TRUE(from->Rewind());
    ASSERT_TRUE(from->Next());
    Message m;
    ASSERT_TRUE(from->ReadMsg(m));
    ASSERT_TRUE(to->Open());
    // The save goes to another directory while the scanned base is open on 2.msg, and must not
    // move it.
    ASSERT_TRUE(to->SaveMsg(m));
    EXPECT_TRUE(to->Close());
    EXPECT_EQ(from->MessageName(), scanned / "2.msg");
    ASSERT_TRUE(from->Next());
    EXPECT_EQ(from->MessageName(), scanned / "3.msg");
    EXPECT_TRUE(from->Close());
    EXPECT_TRUE(PathExists(target / "1.msg"));
}
