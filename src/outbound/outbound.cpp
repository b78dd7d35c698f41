#include "outbound.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "attachsafety.h"
#include "crash.h"
#include "fileutil.h"
#include "flowfile.h"
#include "log.h"
#include "message.h"
#include "ownaddr.h"
#include "platform.h"
#include "runctl.h"
#include "settings.h"

namespace {

unsigned Number(int32_t component) {
    return FtnAddress::IsNumber(component) ? static_cast<unsigned>(component & 0xFFFF) : 0;
}

bool ValidFlavour(int flavour) {
    return flavour >= static_cast<int>(Flavour::Direct) && flavour <= static_cast<int>(Flavour::Normal);
}

// The outbound root as it is on disk, without a trailing separator.
std::string OutboundRoot() {
    std::string root = StripTrailingSeparator(NativePath(gSettings.outbound));
    return root.empty() ? root : FindOnDisk(root);
}

// Every directory along path, the missing ones created with the names given.
void MakeDirectories(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (!IsDirectory(dir)) mkdir(dir.c_str(), 0777);
    }
}

bool HasDirectory(const std::string& name) {
    return name.find_first_of("/\\:") != std::string::npos;
}

// ---------------------------------------------------------------- busy flags
//
// Our flag's text: the process id on the first line, as binkd writes its own,
// then "Pondel " and the run tag, which tells our flags from anyone else's
// and says whether the run that made it still lives. While a routed message
// is in flight a record follows:
//   Bundle <old length, or "new"> <bundle path>
//   Message <dev> <ino> <size> <mtime s> <mtime ns> <message file>   (when it is a file)
//   End

std::string FlagIdentity() {
    return std::to_string(getpid()) + "\nPondel " + RunTag() + "\n";
}

bool WriteAllAt(int fd, const std::string& data, off_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes flag, which must not exist, with content whole from its first moment
// (written aside, then linked into place), so that a kill never leaves an
// empty flag nobody can judge. fd stays open on it.
bool PlaceFlag(const std::string& flag, const std::string& content, int& fd) {
    std::string temp = RunTempName(flag);
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool written = WriteAllAt(fd, content, 0);
    int err = errno;
    if (written && link(temp.c_str(), flag.c_str()) == 0) {
        unlink(temp.c_str());
        return true;
    }
    if (written) err = errno;
    unlink(temp.c_str());
    close(fd);
    fd = -1;
    if (!written || (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS)) {
        errno = err;
        return false;
    }
    // No hard links on this file system: exclusive creation, then the text.
    fd = open(flag.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (WriteAllAt(fd, content, 0)) return true;
    err = errno;
    unlink(flag.c_str());
    close(fd);
    fd = -1;
    errno = err;
    return false;
}

// A flag's text taken apart; ours only when it has our form.
struct FlagText {
    bool ours = false;
    long pid = 0;
    std::string tag;
    std::string record;  // the in-flight record, when it was written whole
};

FlagText ParseFlagText(const std::string& text) {
    FlagText f;
    size_t line1 = text.find('\n');
    if (line1 == std::string::npos || line1 == 0 || line1 > 10) return f;
    std::string pid = text.substr(0, line1);
    if (!AllDigits(pid)) return f;
    static const std::string kMark = "Pondel ";
    size_t line2 = text.find('\n', line1 + 1);
    if (line2 == std::string::npos || text.compare(line1 + 1, kMark.size(), kMark) != 0) return f;
    f.tag = text.substr(line1 + 1 + kMark.size(), line2 - line1 - 1 - kMark.size());
    // The tag names the same process as the first line.
    if (f.tag.compare(0, pid.size() + 1, pid + ".") != 0) return f;
    f.pid = strtol(pid.c_str(), nullptr, 10);
    f.ours = true;
    std::string record = text.substr(line2 + 1);
    static const std::string kEnd = "End\n";
    if (record.size() >= kEnd.size() && record.compare(record.size() - kEnd.size(), kEnd.size(), kEnd) == 0)
        f.record = record;
    return f;
}

struct InFlight {
    std::string bundle;
    bool newBundle = false;
    long long oldLength = 0;
    bool hasMessage = false;
    unsigned long long dev = 0, ino = 0, size = 0, mtimeSec = 0, mtimeNsec = 0;
    std::string message;
};

bool ParseInFlight(const std::string& record, InFlight& r) {
    size_t pos = 0;
    bool haveBundle = false;
    while (pos < record.size()) {
        size_t end = record.find('\n', pos);
        if (end == std::string::npos) return false;
        std::string line = record.substr(pos, end - pos);
        pos = end + 1;
        char length[24] = {};
        int used = 0;
        if (line == "End") return haveBundle;
        if (sscanf(line.c_str(), "Bundle %23s %n", length, &used) == 1 && used > 0) {
            r.newBundle = strcmp(length, "new") == 0;
            if (!r.newBundle && !AllDigits(length)) return false;
            r.oldLength = r.newBundle ? 0 : atoll(length);
            r.bundle = line.substr(static_cast<size_t>(used));
            haveBundle = !r.bundle.empty();
        } else if (sscanf(line.c_str(), "Message %llu %llu %llu %llu %llu %n", &r.dev, &r.ino, &r.size, &r.mtimeSec,
                          &r.mtimeNsec, &used) == 5 && used > 0) {
            r.message = line.substr(static_cast<size_t>(used));
            r.hasMessage = !r.message.empty();
        } else {
            return false;
        }
    }
    return false;
}

bool SameMessageFile(const struct stat& st, const InFlight& r) {
    return S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_dev) == r.dev &&
           static_cast<unsigned long long>(st.st_ino) == r.ino && static_cast<unsigned long long>(st.st_size) == r.size &&
           static_cast<unsigned long long>(st.st_mtim.tv_sec) == r.mtimeSec &&
           static_cast<unsigned long long>(st.st_mtim.tv_nsec) == r.mtimeNsec;
}

// Whether the message file of the record is still in its base, under its
// name or renamed within its directory (a renumbering).
bool MessageStillThere(const InFlight& r) {
    struct stat st;
    if (lstat(r.message.c_str(), &st) == 0 && SameMessageFile(st, r)) return true;
    size_t slash = r.message.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : r.message.substr(0, slash);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        if (lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && SameMessageFile(st, r)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// An ended run's message in flight: while it is still in its base, it comes
// back out of the bundle, so that it goes exactly once.
void SettleInFlight(const std::string& record) {
    CheckPoint = 61035;
    InFlight r;
    if (!ParseInFlight(record, r) || !r.hasMessage || !MessageStillThere(r)) return;
    if (r.newBundle) {
        if (unlink(r.bundle.c_str()) == 0)
            gLog.Line(105) << "Message " << r.message << " taken back: '" << r.bundle << "' deleted" << '\n';
        return;
    }
    int fd = open(r.bundle.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size >= r.oldLength;
    // The old end: its terminator back where the message began, then the old length.
    if (ok && r.oldLength >= 2) ok = WriteAllAt(fd, std::string(2, '\0'), static_cast<off_t>(r.oldLength - 2));
    if (ok) ok = ftruncate(fd, static_cast<off_t>(r.oldLength)) == 0;
    close(fd);
    if (ok)
        gLog.Line(105) << "Message " << r.message << " taken back out of '" << r.bundle << "'" << '\n';
    else
        gLog.Line(105) << "Unable to take message " << r.message << " back out of '" << r.bundle << "'" << '\n';
}

// The flag existing names: when it is a flag of an ended Pondel run, it is
// replaced by ours (flag) carrying its record, and true. fd stays open on ours.
bool TakeEndedFlag(const std::string& existing, const std::string& flag, int& fd, std::string& record) {
    CheckPoint = 61034;
    int old = open(existing.c_str(), O_RDONLY | O_CLOEXEC);
    if (old < 0) return false;
    char buffer[8192];
    ssize_t n = read(old, buffer, sizeof buffer);
    FlagText text = ParseFlagText(n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string());
    if (!text.ours || !RunTagEnded(text.tag)) {
        close(old);
        return false;
    }
    // Moved aside first, so that what goes is surely the flag just judged.
    std::string aside = RunTempName(existing);
    struct stat judged, moved;
    if (rename(existing.c_str(), aside.c_str()) != 0) {
        close(old);
        return false;
    }
    bool same = fstat(old, &judged) == 0 && lstat(aside.c_str(), &moved) == 0 && judged.st_dev == moved.st_dev &&
                judged.st_ino == moved.st_ino;
    close(old);
    if (!same) {
        // A new flag took the name meanwhile: it goes back.
        if (link(aside.c_str(), existing.c_str()) == 0) unlink(aside.c_str());
        return false;
    }
    if (!PlaceFlag(flag, FlagIdentity() + text.record, fd)) {
        gLog.Line(105) << "CreateBusyFlag: '" << flag << "' taken meanwhile, Errno: " << errno << '\n';
        unlink(aside.c_str());
        return false;
    }
    unlink(aside.c_str());
    gLog.Line(100) << "Busy flag '" << existing << "' of ended Pondel process " << text.pid << " removed." << '\n';
    record = text.record;
    return true;
}

// The busy and call flags of file in dir, in any letter case: one listing.
void FindFlags(const std::string& dir, const std::string& file, std::string& busy, bool& call) {
    busy.clear();
    call = false;
    std::string bsy = file + ".bsy";
    std::string csy = file + ".csy";
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        if (busy.empty() && strcasecmp(e->d_name, bsy.c_str()) == 0) busy = e->d_name;
        if (strcasecmp(e->d_name, csy.c_str()) == 0) call = true;
    }
    closedir(d);
}

// Temporary files of ended runs go once per directory and run.
void SweepOnce(const std::string& dir) {
    static std::set<std::string> swept;
    if (swept.insert(dir).second) RemoveEndedRunTemps(dir.empty() ? "." : dir);
}

}  // namespace

std::string AttachedFlowPath(const std::string& name, const std::string& fileInbound) {
    std::string path = name;
    if (!HasDirectory(name) && !fileInbound.empty()) {
        std::string inbound = NativePath(fileInbound);
        if (inbound.back() != '/') inbound += '/';
        path = inbound + name;
    }
    return AbsolutePath(FindOnDisk(path));
}

namespace {

bool OutboundConfigured() {
    if (!gSettings.outbound.empty()) return true;
    gLog.Line(105) << "PKT: Outbound directory not specified." << '\n';
    return false;
}

}  // namespace

std::string OutboundBaseName(const FtnAddress& address) {
    CheckPoint = 61001;
    char part[64];
    std::string root = OutboundRoot();
    if (gSettings.useAso) {
        snprintf(part, sizeof part, "/%u.%u.%u.%u", Number(address.Zone()), Number(address.net),
                 Number(address.node), Number(address.point));
        return root + part;
    }
    std::string base = root;
    if (Number(address.Zone()) != Number(MainAddress().Zone())) {
        snprintf(part, sizeof part, ".%03x", Number(address.Zone()));
        base += part;
    }
    snprintf(part, sizeof part, "/%04x%04x", Number(address.net), Number(address.node));
    base += part;
    if (Number(address.point) != 0) {
        snprintf(part, sizeof part, ".pnt/0000%04x", Number(address.point));
        base += part;
    }
    return base;
}

const char* BundleExtension(int flavour) {
    static const char* const kExtensions[] = {".dut", ".cut", ".hut", ".out"};
    return ValidFlavour(flavour) ? kExtensions[flavour] : "";
}

const char* FlowExtension(int flavour) {
    static const char* const kExtensions[] = {".dlo", ".clo", ".hlo", ".flo"};
    return ValidFlavour(flavour) ? kExtensions[flavour] : "";
}

namespace {
// A mailer told to send a directory or a device fails the session; only
// regular files (or names not there yet) go into a flow file.
bool NamesOtherThanFile(const std::string& path, const Message& msg, const std::string& messageName) {
    if (!FileExists(path) || IsRegularFile(path)) return false;
    gLog.Line(100) << "Attached file '" << path << "' of message "
                   << (messageName.empty() ? msg.fromAddr.Text() : messageName) << " is not a regular file. Left out."
                   << '\n';
    return true;
}
}  // namespace

std::vector<std::string> AttachedFlowLines(const Message& msg, const std::string& fileInbound,
                                           const std::string& messageName) {
    CheckPoint = 61010;
    std::vector<std::string> lines;
    const char* prefix = msg.kfs ? "^" : (msg.tfs ? "#" : "");
    for (const std::string& name : AttachedNames(msg)) {
        std::string path = AttachedFlowPath(name, fileInbound);
        if (AttachedPathAllowed(msg, path, fileInbound, messageName) && !NamesOtherThanFile(path, msg, messageName))
            lines.push_back(prefix + path);
    }
    return lines;
}

// ---------------------------------------------------------------- PKT

bool PKT::SetAddress(const FtnAddress& address) {
    CheckPoint = 61020;
    Close();
    if (!address.IsDefined() || address.HasMask()) return false;
    // Without zone, net or node the mail would sit under a name no mailer
    // sends from (a zone directory ".000") while its message is deleted.
    if (address.zone == FtnAddress::kNotGiven || address.net == FtnAddress::kNotGiven ||
        address.node == FtnAddress::kNotGiven) {
        gLog.Line(105) << "PKT.SetAddress: incomplete address " << address << '\n';
        return false;
    }
    address_ = address;
    if (address_.point == FtnAddress::kNotGiven) address_.point = 0;
    bound_ = true;
    return true;
}

void PKT::Close() {
    bundle_.Close();
    RemoveBusyFlag();
    bound_ = false;
    address_.Clear();
}

bool PKT::CreateBusyFlag() {
    CheckPoint = 61030;
    if (!busyFlag_.empty()) return true;
    if (!bound_) return false;
    // Stop signals wait while a flag is held: when they come, none is left behind.
    DeferStopSignals(savedMask_);
    signalsDeferred_ = true;
    if (TakeFlag()) return true;
    ResumeSignals();
    return false;
}

void PKT::ResumeSignals() {
    if (!signalsDeferred_) return;
    signalsDeferred_ = false;
    RestoreSignalMask(savedMask_);
}

bool PKT::TakeFlag() {
    std::string base = OutboundBaseName(address_);
    MakeDirectories(base);
    size_t slash = base.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : base.substr(0, slash);
    std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
    SweepOnce(dir);

    // The probe shows that the directories are there and writable.
    CheckPoint = 61031;
    std::string probe = base + ".ftr";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        gLog.Line(105) << "CreateBusyFlag: unable to create '" << probe << "', Errno: " << errno << '\n';
        return false;
    }
    close(fd);
    unlink(probe.c_str());

    CheckPoint = 61032;
    // Someone's busy flag in any letter case, or binkd's call flag (a session
    // with this link is being set up), keeps us off the link; a flag of an
    // ended Pondel run does not.
    std::string flag = base + ".bsy";
    std::string existing;
    bool call;
    FindFlags(dir, file, existing, call);
    if (call) {
        gLog.Line(105) << "CreateBusyFlag: '" << base << ".csy' exists" << '\n';
        return false;
    }
    std::string record;
    std::string identity = FlagIdentity();
    if (!existing.empty()) {
        std::string path = dir.empty() ? existing : dir + "/" + existing;
        if (!TakeEndedFlag(path, flag, fd, record)) {
            gLog.Line(105) << "CreateBusyFlag: '" << path << "' exists" << '\n';
            return false;
        }
    } else if (!PlaceFlag(flag, identity, fd)) {
        gLog.Line(105) << "CreateBusyFlag: '" << flag << "' exists or cannot be made, Errno: " << errno << '\n';
        return false;
    }
    busyFlag_ = flag;
    flagFd_ = fd;
    flagIdentityLength_ = identity.size();
    flagSlot_ = HoldFlag(flag);
    if (!record.empty()) {
        // Until it is settled, the record stays on a crash, now in our flag.
        CheckPoint = 61033;
        SetFlagInFlight(flagSlot_, true);
        SettleInFlight(record);
        if (ftruncate(flagFd_, static_cast<off_t>(flagIdentityLength_)) == 0)
            SetFlagInFlight(flagSlot_, false);
        else
            gLog.Line(105) << "CreateBusyFlag: unable to clear '" << flag << "', Errno: " << errno << '\n';
    }
    // binkd may have started a call while the flag was being made.
    if (FileExists(base + ".csy")) {
        gLog.Line(105) << "CreateBusyFlag: call flag '" << base << ".csy' exists" << '\n';
        RemoveBusyFlag();
        return false;
    }
    return true;
}

void PKT::RemoveBusyFlag() {
    if (busyFlag_.empty()) return;
    ReleaseFlag(flagSlot_);
    flagSlot_ = -1;
    if (unlink(busyFlag_.c_str()) != 0)
        gLog.Line(105) << "RemoveBusyFlag: unable to delete '" << busyFlag_ << "', Errno: " << errno << '\n';
    close(flagFd_);
    flagFd_ = -1;
    busyFlag_.clear();
    ResumeSignals();
}

void PKT::RecordInFlight(const std::string& messageName) {
    CheckPoint = 61055;
    std::string record = "Bundle " + (bundle_.MakesNewFile() ? std::string("new") : std::to_string(bundle_.OldLength())) +
                         " " + AbsolutePath(bundle_.Name()) + "\n";
    struct stat st;
    if (!messageName.empty() && messageName.find('\n') == std::string::npos &&
        stat(messageName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        char ids[128];
        snprintf(ids, sizeof ids, "Message %llu %llu %llu %llu %llu ", static_cast<unsigned long long>(st.st_dev),
                 static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                 static_cast<unsigned long long>(st.st_mtim.tv_sec), static_cast<unsigned long long>(st.st_mtim.tv_nsec));
        record += ids + AbsolutePath(messageName) + "\n";
    }
    record += "End\n";
    // Cut back to the identity first: a kill in between leaves no half record.
    if (ftruncate(flagFd_, static_cast<off_t>(flagIdentityLength_)) != 0 ||
        !WriteAllAt(flagFd_, record, static_cast<off_t>(flagIdentityLength_))) {
        gLog.Line(105) << "PKT: unable to write into '" << busyFlag_ << "', Errno: " << errno << '\n';
        return;
    }
    SetFlagInFlight(flagSlot_, true);
}

int PKT::OpenBundle(int flavour) {
    CheckPoint = 61040;
    bool apkt = flavour == static_cast<int>(Flavour::ApktBundle);
    if (!bound_ || (!apkt && !ValidFlavour(flavour))) return kRouteError;
    if (apkt && gSettings.apktDir.empty()) return kRouteError;
    if (!apkt) flavour_ = flavour;
    if (!CreateBusyFlag()) return kRouteBusy;

    CheckPoint = 61041;
    int rc = apkt ? bundle_.OpenUnique(gSettings.apktDir)
                  : bundle_.Open(OutboundBaseName(address_) + BundleExtension(flavour), gSettings.addToNullPkt);
    if (rc != kBundleNew && rc != kBundleAppend) RemoveBusyFlag();
    return rc;
}

int PKT::RouteMessage(Message& msg, int flavour, const std::string& messageName,
                      const std::string& fileInbound) {
    CheckPoint = 61050;
    if (!bound_ || !ValidFlavour(flavour) || !OutboundConfigured()) return kRouteError;
    if (!CreateBusyFlag()) return kRouteBusy;
    int rc = RouteLocked(msg, flavour, messageName, fileInbound);
    bundle_.Close();
    // Routed: the flag stays until the caller has dealt with the message.
    if (rc != kRouteDone) RemoveBusyFlag();
    return rc;
}

int PKT::RouteLocked(Message& msg, int flavour, const std::string& messageName,
                     const std::string& fileInbound) {
    CheckPoint = 61051;
    flavour_ = flavour;  // an APKT packet too is listed in the flow file of this flavour
    bool apkt = msg.att && !gSettings.apktDir.empty();
    int rc = OpenBundle(apkt ? static_cast<int>(Flavour::ApktBundle) : flavour);
    if (rc != kBundleNew && rc != kBundleAppend) return rc;
    RecordInFlight(messageName);

    CheckPoint = 61052;
    FlowList flow;
    std::string flowName = OutboundBaseName(address_) + FlowExtension(flavour);
    if (msg.att) {
        if (!flow.ReadFlowFile(flowName)) return kRouteAttachError;
        for (const std::string& line : AttachedFlowLines(msg, fileInbound, messageName)) flow.AddFlowLine(line);
    }

    CheckPoint = 61053;
    if (!bundle_.Write(msg, OwnAddressFor(address_), address_, PacketPasswordFor(address_))) return kRouteError;
    // The mailer does not share our working directory.
    if (apkt) flow.AddFlowLine("^" + AbsolutePath(bundle_.Name()));

    CheckPoint = 61054;
    if (msg.att && !flow.WriteFlowFile(flowName)) {
        // Without its files the message must not leave: take it out again.
        if (!bundle_.Undo())
            gLog.Line(105) << "PKT: unable to take the message out of '" << bundle_.Name() << "' again" << '\n';
        return kRouteAttachError;
    }
    return kRouteDone;
}

int PKT::Poll(int flavour) {
    CheckPoint = 61060;
    if (!bound_ || !ValidFlavour(flavour) || !OutboundConfigured()) return kRouteError;
    flavour_ = flavour;
    if (!CreateBusyFlag()) return kRouteBusy;

    CheckPoint = 61061;
    std::string name = FindOnDisk(OutboundBaseName(address_) + FlowExtension(flavour));
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        int error = errno;
        RemoveBusyFlag();
        gLog.Line(105) << "PKT.Poll: Unbale to create/open '" << name << "', Errno: " << error << '\n';
        return kRouteError;
    }
    close(fd);
    RemoveBusyFlag();
    return kRouteDone;
}

bool CheckOutboundSettings(bool unpack) {
    CheckPoint = 61070;
    if (!unpack) return true;
    if (gSettings.outbound.empty()) {
        gLog.Line(100) << "Outbound directory not specified." << '\n';
        return false;
    }
    if (gSettings.tempMail.empty()) {
        gLog.Line(100) << "TempMail base not specified." << '\n';
        return false;
    }
    return true;
}
