/*
 * Keeps a binary index of the configured nodelists current on disk, loads its tree and answers
 * address questions from it. LoadIndex drives the first half: CompareInfos holds the file's header
 * against the wanted nodelists, CompileIndex rebuilds the file when they differ, and ReadTree
 * loads the tree behind the header into root_. LookupAddress and IsUnder then only read root_, and
 * before a load they find no net. The halves also share checksOff_: AgeCheck sets it while the
 * index is compared or written, and from then on LookupAddress takes any address as listed.
 */
#include "nodelist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checkpoint.h"
#include "log.h"
#include "platform.h"

namespace {

constexpr uint32_t kNone = IndexTree::kNone;

bool Failed(const char* message) {
    gLog.Line(100) << message << '\n';
    return false;
}

// Returns true, unlike Failed: to CompareInfos an unreadable index is a reason to rebuild, not an
// error to pass on.
bool ReadError() {
    gLog.Line(100) << "Error reading index file." << '\n';
    return true;
}

void DumpInfo(const NodelistInfo& info) {
    gLog.Line(105) << "NName : " << info.name << '\n';
    gLog.Line(105) << "NTime : " << static_cast<long long>(info.time) << '\n';
    gLog.Line(105) << "Zone  : " << info.zone << '\n';
}

void ReportChange(const NodelistInfo& wanted, const NodelistInfo& stored) {
    gLog.Line(105) << "NodeLists::CompileNeed. memcmp failed. Nodelist changed." << '\n';
    gLog.Line(105) << "--Information should be:" << '\n';
    DumpInfo(wanted);
    gLog.Line(105) << "--Information in index file:" << '\n';
    DumpInfo(stored);
}

// A name of our own beside the index, so that two instances compiling at
// once never write into the same file.
FILE* CreateTemporary(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL refuses a name that exists instead of writing into it; the second round is for
        // the retry after the unlink below.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FILE* f = fdopen(fd, "wb");
            if (f == nullptr) close(fd);
            return f;
        }
        if (errno != EEXIST) return nullptr;
        unlink(path.c_str());  // left by a run of ours that died with this pid
    }
    return nullptr;
}

// Everything on disk before the name is switched over.
bool Finish(FILE* f) {
    // fflush must come first: fsync only sees what has left the stdio buffer.
    const bool flushed = fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first in the expression so that f is closed even when flushing failed.
    return fclose(f) == 0 && flushed;
}

}  // namespace

NodeLists::NodeLists(std::vector<NodelistInfo> infos, std::string indexFile, NodelistChecks checks)
    : infos_(std::move(infos)), indexFile_(std::move(indexFile)), checks_(checks) {}

bool NodeLists::LoadIndex(time_t now) {
    CheckPoint = 52101;
    // Without nodelists there is no index to load; root_ stays empty and FindNet answers kNone.
    if (infos_.empty()) return true;
    if (CompileNeed(now) && !CompileIndex(now)) return false;
    CheckPoint = 52102;
    return ReadTree();
}

bool NodeLists::ReadTree() {
    FILE* f = fopen(FindOnDisk(indexFile_).c_str(), "rb");
    if (f == nullptr) return Failed("Unable to open index file.");
    // The tree's place depends on the number of nodelists, so the file must hold as many records
    // as infos_; CompareInfos has checked that, or WriteHeader has just written it.
    const long long offset = TreeOffset(infos_.size());
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || fseeko(f, offset, SEEK_SET) != 0) {
        fclose(f);
        return Failed("Unable to seek in index file.");
    }
    IndexTree tree;
    const bool loaded = tree.Read(f, static_cast<long long>(st.st_size) - offset);
    fclose(f);
    if (!loaded) return Failed("Unable to load index file.");
    // Assigned only after a complete load, so a failed read leaves the former root_ as it was.
    root_ = std::move(tree);
    return true;
}

bool NodeLists::CompileNeed(time_t now) {
    CheckPoint = 52110;
    const std::string path = FindOnDisk(indexFile_);
    if (!FileExists(path)) {
        gLog.Line(102) << "Index file not found. Create new index file." << '\n';
        return true;
    }
    FILE* f = fopen(path.c_str(), "r+b");
    if (f == nullptr) {
        gLog.Line(100) << "Unable to open index file." << '\n';
        return true;
    }
    const bool need = CompareInfos(f, now);
    fclose(f);
    return need;
}

bool NodeLists::CompareInfos(FILE* f, time_t now) {
    CheckPoint = 52111;
    char word[4];
    if (fread(word, sizeof word, 1, f) != 1) return ReadError();
    if (GetLe32(word) != IndexSignature) {
        gLog.Line(100) << "Index file from old version of Pondel. Recompile need." << '\n';
        return true;
    }
    if (fread(word, sizeof word, 1, f) != 1) return ReadError();
    const uint32_t count = GetLe32(word);
    if (count != infos_.size()) {
        gLog.Line(102) << "Some nodelists is changed. Recompile need." << '\n';
        return true;
    }
    char record[kInfoRecordSize];
    // Records are compared by position, so the same nodelists in another order also ask for a
    // rebuild.
    for (const NodelistInfo& info : infos_) {
        if (fread(record, sizeof record, 1, f) != 1) return ReadError();
        // Done before the comparison, so that age counts for an index that is otherwise up to
        // date.
        AgeCheck(info, now, true);
        if (memcmp(InfoRecord(info).data(), record, sizeof record) != 0) {
            ReportChange(info, InfoFromRecord(record));
            gLog.Line(102) << "Some nodelists is changed. Recompile need." << '\n';
            return true;
        }
    }
    return false;
}

void NodeLists::AgeCheck(const NodelistInfo& info, time_t now, bool withTimes) {
    if (checks_.maxAge < 0 || checksOff_) return;
    const long long age = static_cast<long long>(now) - static_cast<long long>(info.time);
    // With maxAge 100, a list stamped 1000 still passes at 1100 and is too old at 1101. A time in
    // the future gives a negative age and passes. The first list that is too old turns the checks
    // off for all of them, and the test of checksOff_ above keeps this from being logged again.
    if (age <= checks_.maxAge) return;
    gLog.Line(102) << "Nodelist '" << info.name << "' too old." << '\n';
    gLog.Line(102) << "Checking existance in nodelists turned off." << '\n';
    checksOff_ = true;
    if (withTimes) {
        gLog.Line(105) << "Time  : " << static_cast<long long>(now) << '\n';
        gLog.Line(105) << "NTime : " << static_cast<long long>(info.time) << '\n';
    }
    gLog.Line(105) << "Age   : " << age << '\n';
    gLog.Line(105) << "MaxAge: " << checks_.maxAge << '\n';
}

// The index is written under a temporary name and renamed into place, so a
// run that starts meanwhile loads the old index or the new one, never half.
bool NodeLists::CompileIndex(time_t now) {
    CheckPoint = 52120;
    const std::string target = FindOnDisk(indexFile_);
    // Built from target, so both names lie in one directory and rename can replace the index in
    // one step.
    const std::string temporary = target + "." + std::to_string(getpid()) + ".tmp";
    FILE* f = CreateTemporary(temporary);
    if (f == nullptr) return Failed("Unable to create index file.");
    const bool written = WriteIndex(f, now);
    CheckPoint = 52121;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        // WriteIndex has logged its own failures; only a failed rename still needs a message.
        if (written) Failed("Unable to replace index file.");
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Writes and closes f, whatever happens.
bool NodeLists::WriteIndex(FILE* f, time_t now) {
    // Reserves the room up to the tree with zeros; WriteHeader comes back to fill it once the tree
    // is written.
    const std::string zeros(static_cast<size_t>(TreeOffset(infos_.size())), '\0');
    if (fwrite(zeros.data(), zeros.size(), 1, f) != 1) {
        fclose(f);
        return Failed("Unable to write temporary header to index file.");
    }
    CheckPoint = 52122;
    bool ok = true;
    {
        // One compiler takes all the lists in order, so a node in a later list replaces an earlier
        // entry that is not a hub. The block frees its tree before the header is written.
        NodelistCompiler compiler;
        for (const NodelistInfo& info : infos_)
            if (!(ok = compiler.CompileNodelist(info))) break;
        const char* failure = nullptr;
        if (ok && !WriteTree(f, compiler.Zones(), failure)) ok = Failed(failure);
    }
    if (ok) ok = WriteHeader(f, now);
    if (!ok) {
        fclose(f);
        return false;
    }
    // Finish closes f on failure too, so there is no fclose here.
    if (!Finish(f)) return Failed("Unable to write index file.");
    return true;
}

bool NodeLists::WriteHeader(FILE* f, time_t now) {
    CheckPoint = 52123;
    if (fseeko(f, 0, SEEK_SET) != 0) return Failed("Unable to set pointer to begin of index file.");
    char word[4];
    PutLe32(word, IndexSignature);
    if (fwrite(word, sizeof word, 1, f) != 1) return Failed("Unable to write signature to index file.");
    PutLe32(word, static_cast<uint32_t>(infos_.size()));
    if (fwrite(word, sizeof word, 1, f) != 1) return Failed("Unable to write Nodelist counter to index file.");
    for (const NodelistInfo& info : infos_) {
        // Checked here as well, because a rebuild for a missing index never went through
        // CompareInfos.
        AgeCheck(info, now, false);
        if (fwrite(InfoRecord(info).data(), kInfoRecordSize, 1, f) != 1)
            return Failed("Unable to write Nodelist information to index file.");
    }
    return true;
}

// ---- The two questions ----

uint32_t NodeLists::FindNet(const FtnAddress& address) const {
    if (!root_) return kNone;
    const uint32_t zone = root_->Find(root_->Zones(), address.Zone());
    if (zone == kNone) return kNone;
    return root_->Find(root_->Children(zone), address.net);
}

int32_t NodeLists::LookupAddress(const FtnAddress& address) const {
    if (checksOff_) return ListedAnyway;
    const uint32_t net = FindNet(address);
    // The soft check forgives an unknown zone or net only; an unknown node in a listed net is
    // still refused below.
    if (net == kNone) return checks_.softCheck ? ListedAnyway : kNotListed;
    if (SameNumber(address.node, 0)) return ListedAnyway;  // the host of a listed net
    const uint32_t node = root_->Find(root_->Children(net), address.node);
    if (node == kNone) return kNotListed;
    const NodelistKey key = root_->Key(node);
    if (SameNumber(address.point, 0)) return key;
    const IndexTree::Level points = root_->Children(node);
    // The answer is the node's key, never the point's. If a node lists points 1 and 2, point 3
    // passes only with Never; if it lists none, point 3 passes with Never and Soft but not with
    // Hard.
    switch (checks_.checkPoints) {
        case CheckPointsMode::Never:
            return key;
        case CheckPointsMode::Hard:
            return root_->Find(points, address.point) != kNone ? key : kNotListed;
        case CheckPointsMode::Soft:
            return points.count == 0 || root_->Find(points, address.point) != kNone ? key : kNotListed;
    }
    return key;
}

bool NodeLists::IsUnder(const FtnAddress& address, const FtnAddress& mask) const {
    const int32_t listed = LookupAddress(address);
    // The named node itself is under the mask even when unlisted; its points must pass
    // LookupAddress.
    if (SameNumber(address.Zone(), mask.Zone()) && SameNumber(address.net, mask.net) &&
        SameNumber(address.node, mask.node))
        return SameNumber(address.point, 0) || listed != kNotListed;
    if (listed == kNotListed || !SameNumber(address.Zone(), mask.Zone()) || !root_) return false;
    const uint32_t zone = root_->Find(root_->Zones(), mask.Zone());
    if (zone == kNone) return false;
    const IndexTree::Level nets = root_->Children(zone);
    const uint32_t net = root_->Find(nets, mask.net);
    if (net == kNone) return false;
    // Only node 0 of a region's net stands for the region; its other nodes are treated as hubs of
    // that net below.
    if (KeyIs(root_->Key(net), NodeKind::Region) && SameNumber(mask.node, 0))
        return UnderRegion(nets, net, address);
    if (!SameNumber(address.net, mask.net)) return false;
    return UnderHostOrHub(root_->Children(net), address, mask);
}

// A host covers its nodes before the first hub, a hub those up to the next hub.
bool NodeLists::UnderHostOrHub(IndexTree::Level nodes, const FtnAddress& address, const FtnAddress& mask) const {
    // Relies on the nodes keeping their nodelist order. With 1, 2, hub 10, 11, hub 20, 21, the
    // host covers 1 and 2, and hub 10 covers only 11.
    uint32_t i = nodes.begin;
    if (!SameNumber(mask.node, 0)) {
        // A mask node that is not a hub covers nothing beyond itself, which IsUnder has already
        // dealt with.
        const uint32_t hub = root_->FindHub(nodes, mask.node);
        if (hub == kNone) return false;
        i = hub + 1;
    }
    for (const uint32_t end = nodes.begin + nodes.count; i < end; ++i) {
        const NodelistKey key = root_->Key(i);
        if (KeyIs(key, NodeKind::Hub)) return false;
        if (SameNumber(key, address.node)) return true;
    }
    return false;
}

// A region covers its own net and the nets after it up to the next region.
bool NodeLists::UnderRegion(IndexTree::Level nets, uint32_t region, const FtnAddress& address) const {
    for (uint32_t i = region, end = nets.begin + nets.count; i < end; ++i) {
        const NodelistKey key = root_->Key(i);
        // The starting entry is a region too and must be exempt, or the walk would end at once.
        // With region 50, nets 501 and 502, then region 51, mask 50 covers 50, 501 and 502.
        if (i != region && KeyIs(key, NodeKind::Region)) return false;
        if (!SameNumber(key, address.net)) continue;
        // The node is looked up again because LookupAddress may have answered ListedAnyway without
        // finding it, as it does when checks are off.
        return SameNumber(address.node, 0) || root_->Find(root_->Children(i), address.node) != kNone;
    }
    return false;
}

// ---- From the settings ----

NodelistChecks ChecksFrom(const Settings& settings) {
    NodelistChecks checks;
    checks.softCheck = settings.softCheckInNodelists;
    checks.checkPoints = settings.checkPoints;
    // A setting of 0 means no limit, which AgeCheck knows as a negative maxAge; passed on as 0 it
    // would make a list too old after one second.
    checks.maxAge = settings.maxNodelistAge == 0 ? -1 : static_cast<long long>(settings.maxNodelistAge);
    return checks;
}
