// Squish and JAM areas whose files are arbitrary bytes: every message opened
// and read, one killed and one written, never a crash or a hang.
#include <vector>

#include "entries.h"
#include "fuzzinput.h"
#include "fuzzutil.h"
#include "msgapi.h"

using namespace msgapi;

namespace {
// Opens messages 1 up to the area's highest number, at most 64, so a damaged area that reports a
// huge count still finishes quickly. Numbers that cannot be opened are skipped, and what the read
// returns is ignored.
void ReadAll(HAREA area) {
    const uint32_t high = MsgGetHighMsg(area);
    for (uint32_t n = 1; n <= high && n <= 64; ++n) {
        HMSG m = MsgOpenMsg(area, MOPEN_READ, n);
        if (m == nullptr) continue;
        XMSG header;
        const uint32_t ctrl = MsgGetCtrlLen(m);
        const uint32_t text = MsgGetTextLen(m);
        // The lengths come from damaged files, or are 0xFFFFFFFF on failure, so the buffers stop
        // at 65537 bytes. Comparing before adding 1 keeps 0xFFFFFFFF from wrapping to 0, and the
        // spare byte keeps size() - 1 valid for an empty part.
        std::vector<char> c(ctrl < 65536 ? ctrl + 1 : 65537), t(text < 65536 ? text + 1 : 65537);
        MsgReadMsg(m, &header, 0, static_cast<uint32_t>(t.size() - 1), t.data(),
                   static_cast<uint32_t>(c.size() - 1), c.data());
        MsgCloseMsg(m);
    }
}
}  // namespace

int FuzzMsgarea(const uint8_t* data, size_t size) {
    FuzzOpenMsgApi();
    FuzzInput in(data, size);
    const bool jam = in.ConsumeBool();
    const char* const squish[] = {".sqd", ".sqi", ".sql"};
    const char* const jamFiles[] = {".jhr", ".jdt", ".jdx", ".jlr"};
    EmptyDir(FuzzDir());
    const std::string base = FuzzDir() + "/area";
    const char* const* ext = jam ? jamFiles : squish;
    const int files = jam ? 4 : 3;
    for (int i = 0; i < files; ++i) {
        // The last file, .sql or .jlr, takes whatever input is left.
        const std::string bytes = i + 1 < files ? in.ConsumeRandomLengthString(1 << 16) : in.ConsumeRemainingBytesAsString();
        FUZZ_CHECK(WriteBytes(base + ext[i], bytes));
    }
    const uint16_t type = (jam ? MSGTYPE_JAM : MSGTYPE_SQUISH) | MSGTYPE_NOTH;
    HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, type);
    if (area == nullptr) return 0;
    ReadAll(area);
    MsgKillMsg(area, 1);
    HMSG m = MsgOpenMsg(area, MOPEN_CREATE, 0);
    if (m != nullptr) {
        XMSG header{};
        const char text[] = "Hello\r";
        // The text length equals the total, so this call commits at once instead of buffering.
        MsgWriteMsg(m, 0, &header, text, sizeof text - 1, sizeof text - 1, 0, nullptr);
        MsgCloseMsg(m);
    }
    ReadAll(area);
    MsgCloseArea(area);
    return 0;
}
