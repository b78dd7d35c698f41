// The attached-file names of a file-attach subject from elsewhere, checked
// against a FileInbound holding a file, a directory and a link out of it:
// a name the check lets through resolves inside the inbound.
#include <sys/stat.h>
#include <unistd.h>

#include "attachsafety.h"
#include "entries.h"
#include "fuzzutil.h"
#include "message.h"

int FuzzAttach(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    EmptyDir(FuzzDir());
    const std::string inbound = FuzzDir() + "/in";
    mkdir(inbound.c_str(), 0755);
    mkdir((inbound + "/Sub").c_str(), 0755);
    FUZZ_CHECK(WriteBytes(inbound + "/File.Txt", "x"));
    FUZZ_CHECK(symlink("/", (inbound + "/up").c_str()) == 0);
    // Relative names are taken from where the run stands: the inbound here.
    FUZZ_CHECK(chdir(inbound.c_str()) == 0);

    Message msg;
    msg.fromAddr = FtnAddress(2, 5020, 2, 0);
    msg.toAddr = FtnAddress(2, 5020, 1, 0);
    msg.SetSubject(FuzzBytes(data, size));
    const std::string root = ResolvedPath(inbound);
    for (const std::string& name : AttachedNames(msg)) {
        FUZZ_CHECK(!name.empty() && name.find(' ') == std::string::npos);
        if (!AttachedPathAllowed(msg, name, inbound + "/")) continue;
        const std::string resolved = ResolvedPath(name);
        FUZZ_CHECK(resolved.size() > root.size() + 1 && resolved.compare(0, root.size() + 1, root + "/") == 0);
    }
    return 0;
}
