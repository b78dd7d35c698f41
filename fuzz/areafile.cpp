/*
 * Builds a message base on disk from real fixture files, with one of them replaced by the input,
 * and runs it through MSGAPI. The input's first byte chooses the file to replace; the others come
 * from a cache that reads each fixture once. The base is then read through with one rewrite and
 * one deletion, given a new message, read again and closed. A base that will not open is a normal
 * outcome, not a failed check.
 */
#include "areafile.h"

#include <string>
#include <vector>

#include "apibase.h"
#include "fuzzutil.h"
#include "message.h"
#include "station.h"

namespace {

struct AreaFile {
    const char* extension;
    const char* fixture;  // under the shared data directory
};

// Every file the library reads, in a valid form taken from a real base.
const std::vector<AreaFile>& Files(BaseKind kind) {
    static const std::vector<AreaFile> squish = {
        {".sqd", "fixtures/msgapi/squish/netmail.sqd"},
        {".sqi", "fixtures/msgapi/squish/netmail.sqi"},
        {".sql", "data/squish/ru.linux.chainik.sql"},
    };
    static const std::vector<AreaFile> jam = {
        {".jhr", "fixtures/msgapi/jam/netmail.jhr"},
        {".jdt", "fixtures/msgapi/jam/netmail.jdt"},
        {".jdx", "fixtures/msgapi/jam/netmail.jdx"},
        {".jlr", "data/jam/crashmail-toss/netmail.jlr"},
    };
    return kind == BaseKind::Jam ? jam : squish;
}

// The reference holds only until another path is loaded, since growing the vector can move its
// strings; FuzzAreaFile copies the bytes at once.
const std::string& Fixture(const char* path) {
    static std::vector<std::pair<std::string, std::string>> loaded;
    for (const auto& [name, bytes] : loaded)
        if (name == path) return bytes;
    std::string bytes = ReadBytes(std::string(SHARED_DIR) + "/" + path);
    // An empty or unreadable fixture aborts the run, except for .jlr and .sql paths, which may be
    // empty.
    if (bytes.empty() && std::string(path).find(".jlr") == std::string::npos &&
        std::string(path).find(".sql") == std::string::npos)
        FuzzFail(__FILE__, __LINE__, path);  // no real base to start from
    loaded.emplace_back(path, std::move(bytes));
    return loaded.back().second;
}

Message NewMessage() {
    Message msg;
    msg.fromAddr = FtnAddress(2, 5020, 1, 0);
    msg.toAddr = FtnAddress(2, 463, 68, 0);
    msg.SetFromName("Sysop");
    msg.SetToName("Someone");
    msg.SetSubject("Hello");
    msg.ParseText("\x01MSGID: 2:5020/1 12345678\rHello\r");
    return msg;
}

}  // namespace

int FuzzAreaFile(BaseKind kind, const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    FuzzQuietLog();
    FuzzOpenMsgApi();
    EmptyDir(FuzzDir());
    const std::vector<AreaFile>& files = Files(kind);
    // The modulo keeps any byte in range: with the four JAM files, 6 gives index 2, the .jdx.
    const size_t mutated = data[0] % files.size();
    const std::string path = FuzzDir() + "/area";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = i == mutated ? FuzzBytes(data + 1, size - 1) : Fixture(files[i].fixture);
        FUZZ_CHECK(WriteBytes(path + files[i].extension, bytes));
    }

    Setup setup;
    setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
    Station station(setup);
    MSGAPI base(kind, station);
    if (!base.Set((kind == BaseKind::Jam ? "@" : "$") + path, BaseMode::Scan) || !base.Open()) return 0;
    // Every message read; the first rewritten, the second deleted, one added.
    unsigned read = 0, steps = 0;
    if (base.Rewind()) {
        do {
            Message m;
            // Here continue jumps to the loop condition, so an unreadable message still counts as
            // a step and the walk moves on.
            if (!base.ReadMsg(m)) continue;
            (void)base.MessageName();
            if (++read == 1) (void)base.RewriteMsg(m);
            if (read == 2) (void)base.DeleteMsg();
        } while (++steps < 512 && base.Next());
    }
    Message fresh = NewMessage();
    (void)base.SaveMsg(fresh);
    if (base.Rewind()) {
        // A fresh count gives this pass its own limit of 512 steps, so a damaged base whose Next()
        // keeps succeeding cannot hang the run.
        steps = 0;
        do {
            Message m;
            (void)base.ReadMsg(m);
        } while (++steps < 512 && base.Next());
    }
    FUZZ_CHECK(base.Close());
    return 0;
}
