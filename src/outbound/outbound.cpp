#include "outbound.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "attachsafety.h"
#include "busyflag.h"
#include "clock.h"
#include "crash.h"
#include "fileutil.h"
#include "flowfile.h"
#include "log.h"
#include "message.h"
#include "platform.h"
#include "runctl.h"
#include "runtag.h"

namespace {

unsigned Number(int32_t component) {
    return FtnAddress::IsNumber(component) ? static_cast<unsigned>(component & 0xFFFF) : 0;
}

bool ValidFlavour(int flavour) {
    return flavour >= static_cast<int>(Flavour::Direct) && flavour <= static_cast<int>(Flavour::Normal);
}

// The outbound root as it is on disk, without a trailing separator.
std::string OutboundRoot(const Settings& settings) {
    std::string root = StripTrailingSeparator(NativePath(settings.outbound));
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

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string LowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HasDirectory(const std::string& name) {
    return name.find_first_of("/\\:") != std::string::npos;
}

}  // namespace

namespace {

// Links that may stay bound: two descriptors each, with room left for the rest of the run.
size_t LinksTheLimitAllows() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    const rlim_t spare = 64;
    if (limit.rlim_cur <= spare + 32) return 16;
    return std::min<size_t>(4096, static_cast<size_t>((limit.rlim_cur - spare) / 2));
}

}  // namespace

Outbound::Outbound(Station& station, const DiskInterface& disk)
    : station(station), disk(disk), maxLinks_(LinksTheLimitAllows()) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) cwd_ = cwd;
}

std::string Outbound::Absolute(const std::string& path) const {
    if (path.empty() || path[0] == '/' || cwd_.empty()) return AbsolutePath(path);
    // Made for every routed message: one string, put together in place.
    std::string out;
    out.reserve(cwd_.size() + 1 + path.size());
    out += cwd_;
    out += '/';
    const size_t start = out.size();
    out += std::string_view(path).substr(path.compare(0, 2, "./") == 0 || path.compare(0, 2, ".\\") == 0 ? 2 : 0);
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\\', '/');
    return out;
}

PKT* Outbound::Link(const FtnAddress& address) {
    CheckPoint = 61080;
    // Bound links are let go now and then, so that the mailer is never shut out for long.
    // Each holds a descriptor on its flag: their number stays well below the limit.
    const time_t now = CurrentTime();
    const bool stopWaiting = signalsHeld_ && ++sinceSignalCheck_ >= kSignalCheck && (sinceSignalCheck_ = 0, StopSignalWaiting());
    if (!links_.empty() && (stopWaiting || now - boundSince_ >= kHoldSeconds || links_.size() >= maxLinks_))
        ReleaseLinks();  // a stop signal that waited arrives here
    else if (unlinks_.Pending() >= kBatch + kBatchPerLink * links_.size() && unlinks_.Idle())
        Commit();  // while the helper still syncs the last batch, this one grows
    // Found by address, so a bound link costs no name work per message.
    const std::array<int32_t, 4> key{address.zone, address.net, address.node,
                                     address.point == FtnAddress::kNotGiven ? 0 : address.point};
    auto found = links_.find(key);
    if (found != links_.end()) return found->second.get();
    auto fresh = std::make_unique<PKT>(*this);
    if (!fresh->SetAddress(address)) return nullptr;
    if (links_.empty()) boundSince_ = now;
    if (!signalsHeld_) {
        DeferStopSignals(savedMask_);
        signalsHeld_ = true;
    }
    PKT* link = fresh.get();
    links_.emplace(key, std::move(fresh));
    return link;
}

Outbound::~Outbound() { ReleaseLinks(); }

void Outbound::SettleEndedFlags() {
    CheckPoint = 61082;
    const std::string root = OutboundRoot(station.setup.settings);
    if (root.empty()) return;
    std::vector<std::string> dirs{root};
    const size_t slash = root.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".") : root.substr(0, slash);
    const std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
    std::vector<std::string> names;
    if (ListDirectory(parent, name + ".*", names))
        for (const std::string& n : names) dirs.push_back(parent + "/" + n);
    for (size_t i = 0, zones = dirs.size(); i < zones; ++i) {
        names.clear();
        if (ListDirectory(dirs[i], "*.pnt", names))
            for (const std::string& n : names) dirs.push_back(dirs[i] + "/" + n);
    }
    for (const std::string& dir : dirs) {
        if (!IsDirectory(dir)) continue;
        names.clear();
        if (!ListDirectory(dir, "*.bsy", names)) continue;
        for (const std::string& flag : names) {
            if (!IsEndedRunFlag(dir + "/" + flag)) continue;
            // Taken over as routing would take it (its mail settled), then let go.
            PKT link(*this);
            if (link.SetBase(dir + "/" + flag.substr(0, flag.size() - 4))) link.CreateBusyFlag();
        }
    }
}

void Outbound::ReleaseLinks() {
    CheckPoint = 61081;
    Commit();
    WaitForUnlinks();
    if (!syncFailed_)
        for (auto& [name, link] : links_) link->TrimRecord(unlinks_.Done());
    links_.clear();
    if (signalsHeld_) {
        signalsHeld_ = false;
        RestoreSignalMask(savedMask_);
    }
}

bool Outbound::Commit() {
    CheckPoint = 61083;
    // A batch still deleting goes on while this one syncs.
    if (unlinks_.Idle()) WaitForUnlinks();
    if (!syncFailed_)
        for (auto& [name, link] : links_) link->TrimRecord(unlinks_.Done());
    // The helper syncs every bundle written since the last commit, then deletes.
    std::vector<int> fds;
    std::vector<std::string> dirs;
    bool joined = true;
    for (auto& [name, link] : links_) joined = link->HandOverSync(fds, dirs) && joined;
    if (!joined) {
        // Messages that are not part of their packets must stay in their bases.
        unlinks_.DropPending();
        NoteSyncFailed();
    }
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    const uint64_t batch = unlinks_.Start(std::move(fds), std::move(dirs));
    for (auto& [name, link] : links_) link->StartedUnlinks(batch);
    return !syncFailed_;
}

void Outbound::WaitForUnlinks() {
    bool failedSync = false;
    for (const auto& [path, error] : unlinks_.Wait(&failedSync)) {
        // Taken away meanwhile by someone else: what we wanted.
        if (error == ENOENT) continue;
        gLog.Line(100) << "Error deleting message " << path << ", Errno: " << error << '\n';
    }
    if (failedSync) NoteSyncFailed();
}

void Outbound::NoteSyncFailed() {
    if (syncFailed_) return;
    // From now on the records stay whole: the links settle them when released.
    syncFailed_ = true;
    gLog.Line(100) << "Unable to put the outbound on disk, Errno: " << errno << ": routed messages stay in their bases"
                   << '\n';
}

Outbound::KnownFlags* Outbound::Known(const std::string& dir) {
    auto found = known_.find(dir);
    return found == known_.end() ? nullptr : &found->second;
}

Outbound::KnownFlags& Outbound::Learn(const std::string& dir) {
    KnownFlags& flags = known_[dir];
    std::vector<std::string> names;
    if (ListDirectory(dir.empty() ? "." : dir, "*", names))
        for (const std::string& name : names) flags.emplace(LowerCase(name), name);
    return flags;
}

void Outbound::SweepOnce(const std::string& dir) {
    if (swept_.insert(dir).second) RemoveEndedRunTemps(dir.empty() ? "." : dir);
}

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

bool OutboundConfigured(const Settings& settings) {
    if (!settings.outbound.empty()) return true;
    gLog.Line(105) << "PKT: Outbound directory not specified." << '\n';
    return false;
}

// What routing makes of an attempt to open the bundle.
RouteResult RouteResultOf(BundleResult opened) {
    switch (opened) {
    case BundleResult::New:
    case BundleResult::Append: return RouteResult::Done;
    case BundleResult::Null: return RouteResult::NullBundle;
    case BundleResult::Invalid: return RouteResult::InvalidBundle;
    case BundleResult::Error: return RouteResult::Error;
    }
    return RouteResult::Error;
}

}  // namespace

std::string OutboundBaseName(const Setup& setup, const FtnAddress& address) {
    CheckPoint = 61001;
    char part[64];
    std::string root = OutboundRoot(setup.settings);
    if (setup.settings.useAso) {
        snprintf(part, sizeof part, "/%u.%u.%u.%u", Number(address.Zone()), Number(address.net),
                 Number(address.node), Number(address.point));
        return root + part;
    }
    std::string base = root;
    if (Number(address.Zone()) != Number(setup.addresses.Main().Zone())) {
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
    base_ = OutboundBaseName(Own(), address_);
    bound_ = true;
    return true;
}

bool PKT::SetBase(const std::string& base) {
    Close();
    if (base.empty()) return false;
    base_ = base;
    bound_ = true;
    return true;
}

void PKT::Close() {
    CloseBundle();
    keptFlavour_ = -1;
    if (!record_.empty()) {
        // Messages still recorded: their mail could not be synced, or their
        // deletes not made. Those still in their bases come back out of the
        // bundle, as the next run would do after a crash.
        SettleInFlight(record_);
        CutRecord(0);
    }
    record_.clear();
    recordWritten_ = 0;
    startedMarks_.clear();
    RemoveBusyFlag();
    bound_ = false;
    address_.Clear();
    base_.clear();
}

bool PKT::CreateBusyFlag() { return TakeLinkFlag() == FlagResult::Taken; }

PKT::FlagResult PKT::TakeLinkFlag() {
    CheckPoint = 61030;
    if (!busyFlag_.empty()) return FlagResult::Taken;
    if (!bound_) return FlagResult::Busy;
    // Stop signals wait while the flag is made and recorded: the exit routine
    // then finds it in the held slots and removes it.
    const bool deferredHere = !signalsDeferred_;
    if (deferredHere) DeferSignals();
    const FlagResult result = TakeFlag();
    if (deferredHere) ResumeSignals();
    return result;
}

void PKT::DeferSignals() {
    if (signalsDeferred_) return;
    DeferStopSignals(savedMask_);
    signalsDeferred_ = true;
}

void PKT::LeftInBase() {
    CheckPoint = 61056;
    if (lastRecordLength_ > 0 && lastRecordLength_ <= record_.size()) CutRecord(record_.size() - lastRecordLength_);
    lastRecordLength_ = 0;
}

void PKT::CutRecord(size_t length) {
    if (length >= record_.size()) return;
    // A run stopped by a signal meanwhile leaves the flag: a record cut short there
    // only means a message may be sent twice, never that one is lost.
    if (length < recordWritten_) {
        if (flagFd_ < 0 || ftruncate(flagFd_, static_cast<off_t>(flagIdentityLength_ + length)) != 0) {
            gLog.Line(105) << "PKT: unable to clear '" << busyFlag_ << "', Errno: " << errno << '\n';
            return;
        }
        recordWritten_ = length;
    }
    record_.resize(length);
    for (auto& mark : startedMarks_) mark.second = std::min(mark.second, length);
    if (record_.empty()) SetFlagInFlight(flagSlot_, false);
}

void PKT::StartedUnlinks(uint64_t batch) {
    if (record_.size() > (startedMarks_.empty() ? 0 : startedMarks_.back().second))
        startedMarks_.emplace_back(batch, record_.size());
}

void PKT::TrimRecord(uint64_t doneBatch) {
    // Lines of deleted messages do no harm (a crash settles only the last
    // messages still in their bases): they go when the record is done, or
    // when they pile up.
    size_t marks = 0;
    while (marks < startedMarks_.size() && startedMarks_[marks].first <= doneBatch) ++marks;
    if (marks == 0) return;
    const size_t doneUpTo = startedMarks_[marks - 1].second;
    if (doneUpTo >= record_.size()) {
        CutRecord(0);
        startedMarks_.clear();
        return;
    }
    if (doneUpTo < kTrimAbove) return;
    // The flag is replaced whole: cut in place, a kill could leave it without
    // the lines still needed.
    std::string rest = record_.substr(doneUpTo);
    int fd = -1, error = 0;
    const std::string temp = RunTempName(busyFlag_);
    unlink(temp.c_str());
    if (!PlaceFlag(temp, FlagIdentity() + rest, fd, &error) || rename(temp.c_str(), busyFlag_.c_str()) != 0) {
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        return;  // the longer record stays: still right
    }
    close(flagFd_);
    flagFd_ = fd;
    record_ = std::move(rest);
    recordWritten_ = record_.size();
    startedMarks_.erase(startedMarks_.begin(), startedMarks_.begin() + static_cast<std::ptrdiff_t>(marks));
    for (auto& mark : startedMarks_) mark.second -= doneUpTo;
}

bool PKT::SyncMail() {
    WriteRecord();  // a failure leaves a message that may go twice after a crash, never one lost
    if (bundle_.Sync()) return true;
    gLog.Line(105) << "PKT: unable to sync '" << bundle_.Name() << "', Errno: " << errno << '\n';
    return false;
}

void PKT::CloseBundle() {
    if (!bundle_.IsOpen()) return;
    // The helper may be syncing this bundle: its descriptor stays open till then.
    outbound_.WaitForUnlinks();
    WriteRecord();  // closing joins the appended messages
    if (bundle_.Unsynced() && !record_.empty() && !SyncMail()) {
        // Not on disk, or not even joined to the packet: what waits to be
        // deleted stays in its base, and the records say what to take back.
        outbound_.Unlinks().DropPending();
        outbound_.NoteSyncFailed();
    }
    bundle_.Close();
}

std::string PKT::OnDisk(const std::string& path) {
    const std::string dir = DirectoryOf(path);
    const std::string file = path.substr(path.rfind('/') + 1);
    Outbound::KnownFlags* known = outbound_.Known(path.find('/') == std::string::npos ? std::string() : dir);
    if (known == nullptr) return FindOnDisk(path);
    auto found = known->find(LowerCase(file));
    return found == known->end() ? path : (path.find('/') == std::string::npos ? found->second : dir + "/" + found->second);
}

void PKT::KnowName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (Outbound::KnownFlags* known = outbound_.Known(dir)) known->emplace(LowerCase(file), file);
}

bool PKT::HandOverSync(std::vector<int>& fds, std::vector<std::string>& dirs) {
    if (!bundle_.IsOpen() || !bundle_.Unsynced()) return true;
    const bool renamed = bundle_.Renamed();
    WriteRecord();
    // Joined and its header written now; the helper puts it all on disk.
    if (!bundle_.JoinForSync()) {
        gLog.Line(105) << "PKT: unable to join the messages to '" << bundle_.Name() << "', Errno: " << errno << '\n';
        return false;
    }
    fds.push_back(bundle_.Fd());
    if (renamed) dirs.push_back(DirectoryOf(bundle_.Name()));
    return true;
}

void PKT::ResumeSignals() {
    if (!signalsDeferred_) return;
    signalsDeferred_ = false;
    RestoreSignalMask(savedMask_);
}

PKT::FlagResult PKT::TakeFlag() {
    const std::string& base = base_;
    size_t slash = base.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : base.substr(0, slash);
    std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
    Outbound::KnownFlags* known = outbound_.Known(dir);
    if (known == nullptr) {
        // A directory first used by this run: made when missing, swept, probed, listed.
        MakeDirectories(base);
        outbound_.SweepOnce(dir);
        // The probe shows that the directories are there and writable.
        CheckPoint = 61031;
        std::string probe = base + ".ftr";
        int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            gLog.Line(105) << "CreateBusyFlag: unable to create '" << probe << "', Errno: " << errno << '\n';
            return FlagResult::NoProbe;
        }
        close(fd);
        unlink(probe.c_str());
        known = &outbound_.Learn(dir);
    }

    CheckPoint = 61032;
    // Someone's busy flag in any letter case, or binkd's call flag (a session
    // with this link is being set up), keeps us off the link; a flag of an
    // ended Pondel run does not. The listing says where to look; the disk
    // says whether it is still there.
    std::string flag = base + ".bsy";
    const std::string key = LowerCase(file) + ".bsy";
    auto onDisk = [&](const std::string& lowerName) {
        auto found = known->find(lowerName);
        if (found == known->end()) return std::string();
        const std::string name = found->second;
        if (FileExists(dir.empty() ? name : dir + "/" + name)) return name;
        known->erase(found);
        return std::string();
    };
    std::string existing = onDisk(key);
    if (!onDisk(LowerCase(file) + ".csy").empty()) {
        gLog.Line(105) << "CreateBusyFlag: '" << base << ".csy' exists" << '\n';
        return FlagResult::Busy;
    }
    int fd = -1;
    std::string record;
    std::string identity = FlagIdentity();
    if (!existing.empty()) {
        std::string path = dir.empty() ? existing : dir + "/" + existing;
        if (!TakeEndedFlag(path, flag, fd, record)) {
            gLog.Line(105) << "CreateBusyFlag: '" << path << "' exists" << '\n';
            return FlagResult::Busy;
        }
    } else if (int error = 0; !PlaceFlag(flag, identity, fd, &error)) {
        if (error == EEXIST) {
            gLog.Line(105) << "CreateBusyFlag: '" << flag << "' exists" << '\n';
            return FlagResult::Busy;
        }
        // Not someone else's link: the disk refuses (full, read-only). Said plainly.
        gLog.Line(100) << "CreateBusyFlag: unable to make '" << flag << "', Errno: " << error << '\n';
        return FlagResult::Failed;
    }
    if (!existing.empty() && LowerCase(existing) == key) known->erase(key);
    (*known)[key] = file + ".bsy";
    busyFlag_ = flag;
    flagDir_ = dir;
    flagKey_ = key;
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
        return FlagResult::Busy;
    }
    return FlagResult::Taken;
}

void PKT::RemoveBusyFlag() {
    if (busyFlag_.empty()) return;
    if (Outbound::KnownFlags* known = outbound_.Known(flagDir_)) known->erase(flagKey_);
    ReleaseFlag(flagSlot_);
    flagSlot_ = -1;
    if (unlink(busyFlag_.c_str()) != 0)
        gLog.Line(105) << "RemoveBusyFlag: unable to delete '" << busyFlag_ << "', Errno: " << errno << '\n';
    close(flagFd_);
    flagFd_ = -1;
    busyFlag_.clear();
    ResumeSignals();
}

size_t PKT::RecordInFlight(const std::string& messageName, const struct stat* file, long long offset,
                           bool newBundle, bool joinedAtOnce) {
    CheckPoint = 61055;
    if (file == nullptr || messageName.empty() || flagFd_ < 0) return 0;
    const std::string line =
        InFlightLine(offset, newBundle, *file, bundle_.AbsoluteName(), outbound_.Absolute(messageName));
    if (line.empty()) return 0;
    record_ += line;
    // An appended message joins its packet only when the bundle is synced or
    // closed, and its line is written then; one in a new packet is there at once.
    if (joinedAtOnce && !WriteRecord()) {
        record_.resize(record_.size() - line.size());
        return 0;
    }
    return line.size();
}

bool PKT::WriteRecord() {
    if (recordWritten_ >= record_.size() || flagFd_ < 0) return true;
    // In flight before the lines are there: the exit routine must not take the flag away under them.
    SetFlagInFlight(flagSlot_, true);
    if (!WriteAllAt(flagFd_, record_.substr(recordWritten_), static_cast<off_t>(flagIdentityLength_ + recordWritten_))) {
        gLog.Line(105) << "PKT: unable to write into '" << busyFlag_ << "', Errno: " << errno << '\n';
        if (recordWritten_ == 0) SetFlagInFlight(flagSlot_, false);
        return false;
    }
    recordWritten_ = record_.size();
    return true;
}

RouteResult PKT::OpenBundle(int flavour) {
    CheckPoint = 61040;
    bool apkt = flavour == static_cast<int>(Flavour::ApktBundle);
    if (!bound_ || !address_.IsDefined() || (!apkt && !ValidFlavour(flavour))) return RouteResult::Error;
    const Settings& settings = Own().settings;
    if (apkt && settings.apktDir.empty()) return RouteResult::Error;
    if (!apkt) flavour_ = flavour;
    if (const FlagResult flag = TakeLinkFlag(); flag != FlagResult::Taken)
        return flag == FlagResult::Failed ? RouteResult::Error : RouteResult::Busy;

    CheckPoint = 61041;
    BundleResult opened =
        apkt ? bundle_.OpenUnique(settings.apktDir)
             : bundle_.OpenFound(OnDisk(base_ + BundleExtension(flavour)), settings.addToNullPkt);
    if (opened == BundleResult::New || opened == BundleResult::Append) KnowName(bundle_.Name());
    RouteResult rc = RouteResultOf(opened);
    if (rc != RouteResult::Done) RemoveBusyFlag();
    return rc;
}

RouteResult PKT::RouteMessage(Message& msg, int flavour, const std::string& messageName,
                              const std::string& fileInbound, const struct stat* file) {
    CheckPoint = 61050;
    lastRecordLength_ = 0;
    if (!bound_ || !address_.IsDefined() || !ValidFlavour(flavour) || !OutboundConfigured(Own().settings))
        return RouteResult::Error;
    if (const FlagResult flag = TakeLinkFlag(); flag != FlagResult::Taken)
        return flag == FlagResult::Failed ? RouteResult::Error : RouteResult::Busy;
    const size_t recordBefore = record_.size();
    RouteResult rc = RouteLocked(msg, flavour, messageName, fileInbound, file);
    if (rc == RouteResult::Done && keptFlavour_ >= 0) {
        bundle_.Keep();  // the next message to this link goes after this one
    } else {
        CloseBundle();
        keptFlavour_ = -1;
    }
    if (rc == RouteResult::Done) {
        lastRecordLength_ = record_.size() - recordBefore;
        return rc;
    }
    CutRecord(recordBefore);  // it stays in its base, and not in the bundle
    if (record_.empty()) RemoveBusyFlag();
    return rc;
}

RouteResult PKT::RouteLocked(Message& msg, int flavour, const std::string& messageName,
                             const std::string& fileInbound, const struct stat* file) {
    CheckPoint = 61051;
    flavour_ = flavour;  // an APKT packet too is listed in the flow file of this flavour
    bool apkt = msg.att && !Own().settings.apktDir.empty();
    // The bundle of the last message stays open while the link is bound; an
    // APKT packet holds one message.
    if (apkt || !bundle_.IsOpen() || keptFlavour_ != flavour) {
        CloseBundle();
        keptFlavour_ = -1;
        RouteResult rc = OpenBundle(apkt ? static_cast<int>(Flavour::ApktBundle) : flavour);
        if (rc != RouteResult::Done) return rc;
        if (!apkt) keptFlavour_ = flavour;
    }
    const bool fresh = bundle_.MakesNewFile() || bundle_.OldLength() < kMinPacketSize;
    RecordInFlight(messageName, file, fresh ? static_cast<long long>(kPacketHeaderSize) : bundle_.OldLength() - 2,
                   bundle_.MakesNewFile(), fresh);

    CheckPoint = 61052;
    FlowList flow(outbound_.disk);
    std::string flowName = base_ + FlowExtension(flavour);
    if (msg.att) {
        if (!flow.ReadFlowFile(flowName)) return RouteResult::AttachError;
        for (const std::string& line : AttachedFlowLines(msg, fileInbound, messageName)) flow.AddFlowLine(line);
    }

    CheckPoint = 61053;
    const Setup& own = Own();
    if (!bundle_.Write(msg, own.addresses.For(address_), address_, PacketPasswordFor(own.passwords, address_)))
        return RouteResult::Error;
    // The mailer does not share our working directory.
    if (apkt) flow.AddFlowLine("^" + AbsolutePath(bundle_.Name()));

    CheckPoint = 61054;
    if (msg.att && !flow.WriteFlowFile(flowName)) {
        // Without its files the message must not leave: take it out again.
        if (!bundle_.Undo())
            gLog.Line(105) << "PKT: unable to take the message out of '" << bundle_.Name() << "' again" << '\n';
        return RouteResult::AttachError;
    }
    return RouteResult::Done;
}

RouteResult PKT::Poll(int flavour) {
    CheckPoint = 61060;
    if (!bound_ || !address_.IsDefined() || !ValidFlavour(flavour) || !OutboundConfigured(Own().settings))
        return RouteResult::Error;
    flavour_ = flavour;
    // A link bound by routing keeps its flag; one taken here goes again.
    const bool held = !busyFlag_.empty();
    if (const FlagResult flag = TakeLinkFlag(); flag != FlagResult::Taken)
        return flag == FlagResult::Failed ? RouteResult::Error : RouteResult::Busy;

    CheckPoint = 61061;
    std::string name = FindOnDisk(base_ + FlowExtension(flavour));
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!held) RemoveBusyFlag();
    if (fd < 0) {
        gLog.Line(105) << "PKT.Poll: Unbale to create/open '" << name << "', Errno: " << error << '\n';
        return RouteResult::Error;
    }
    return RouteResult::Done;
}

bool CheckOutboundSettings(const Settings& settings, bool unpack) {
    CheckPoint = 61070;
    if (!unpack) return true;
    if (settings.outbound.empty()) {
        gLog.Line(100) << "Outbound directory not specified." << '\n';
        return false;
    }
    if (settings.tempMail.empty()) {
        gLog.Line(100) << "TempMail base not specified." << '\n';
        return false;
    }
    return true;
}
