/*
 * Names and fills the outbound files of one link: its packet, its flow file and the busy flag held
 * while they change. SetAddress binds a PKT to an address; RouteMessage and Poll then take the
 * flag, work under it and drop it, while a successful OpenBundle keeps it until Close. Names are
 * built from OutboundBaseName plus an extension, except for packets made in the apkt directory.
 * For a message with files the flow file is read before the packet is written and saved after it,
 * so a failed save can still undo the packet.
 */
#include "outbound.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
#include "settings.h"

namespace {

// A component that is not a number becomes 0, and a number keeps its low 16 bits, so it fits the
// four hex digits used in file names.
unsigned Number(int32_t component) {
    return FtnAddress::IsNumber(component) ? static_cast<unsigned>(component & 0xFFFF) : 0;
}

// Guards the extension tables below, which are indexed by flavour: their order has to follow the
// enum from Direct to Normal.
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
    // Starts at 1 to skip the leading slash of an absolute path. What follows the last slash is a
    // file name and is not created. A failed mkdir is not reported here; the probe in
    // CreateBusyFlag then fails and logs it.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (!IsDirectory(dir)) mkdir(dir.c_str(), 0777);
    }
}

// Backslash and colon count as well, so a DOS path such as C:\FILES\A.ZIP is not looked for in the
// inbound.
bool HasDirectory(const std::string& name) {
    return name.find_first_of("/\\:") != std::string::npos;
}

}  // namespace

// A bare name is taken from the file inbound, any other name as it stands. The result is made
// absolute because whoever reads the flow file may run in another directory; if getcwd fails, a
// relative path stays relative.
std::string AttachedFlowPath(const std::string& name) {
    std::string path = name;
    if (!HasDirectory(name) && !gSettings.fileInbound.empty()) {
        std::string inbound = NativePath(gSettings.fileInbound);
        if (inbound.back() != '/') inbound += '/';
        path = inbound + name;
    }
    path = FindOnDisk(path);
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
    }
    return path;
}

namespace {

bool OutboundConfigured() {
    if (!gSettings.outbound.empty()) return true;
    gLog.Line(105) << "PKT: Outbound directory not specified." << '\n';
    return false;
}

}  // namespace

// For 2:5020/1042.5 the ASO form is root/2.5020.1042.5. The other form is
// root/139c0412.pnt/00000005, with .002 added to the root when the main address is in another
// zone. A point of 0 gives just root/139c0412.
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

std::vector<std::string> AttachedFlowLines(const Message& msg, const std::string& messageName) {
    CheckPoint = 61010;
    std::vector<std::string> lines;
    // The subject field may be filled to its last byte without a terminator, hence the bounded
    // length.
    std::string subject(msg.subject, strnlen(msg.subject, sizeof msg.subject));
    // The prefix tells the mailer what to do with a file once sent: ^ deletes it, # truncates it.
    // With both flags set, kfs wins.
    const char* prefix = msg.kfs ? "^" : (msg.tfs ? "#" : "");
    size_t pos = 0;
    // Names are separated by one or more blanks, so "A.ZIP  B.ZIP" gives two lines. A path that
    // AttachedPathAllowed refuses is left out and the others are still listed.
    while (pos < subject.size()) {
        size_t start = subject.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        size_t end = subject.find(' ', start);
        if (end == std::string::npos) end = subject.size();
        std::string path = AttachedFlowPath(subject.substr(start, end - start));
        if (AttachedPathAllowed(msg, path, gSettings.fileInbound, messageName)) lines.push_back(prefix + path);
        pos = end;
    }
    return lines;
}

// ---------------------------------------------------------------- PKT

bool PKT::SetAddress(const FtnAddress& address) {
    CheckPoint = 61020;
    // The former link is let go first, so a refused address leaves the PKT unbound and not still
    // on the old link.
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
    // An address without a point means the node itself.
    if (address_.point == FtnAddress::kNotGiven) address_.point = 0;
    bound_ = true;
    return true;
}

void PKT::Close() {
    // The packet is closed before the flag goes, so nobody who respects the flag meets a packet
    // still open here.
    bundle_.Close();
    RemoveBusyFlag();
    bound_ = false;
    address_.Clear();
}

bool PKT::CreateBusyFlag() {
    CheckPoint = 61030;
    // Holding the flag already counts as success, which lets RouteMessage take it and OpenBundle
    // ask for it again.
    if (!busyFlag_.empty()) return true;
    if (!bound_) return false;
    std::string base = OutboundBaseName(address_);
    MakeDirectories(base);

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
    // with this link is being set up), keeps us off the link. One listing.
    std::string flag = base + ".bsy";
    size_t slash = base.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : base.substr(0, slash);
    std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
    std::vector<bool> taken = ExistInDirNoCase(dir, {file + ".bsy", file + ".csy"});
    if (taken[0] || taken[1]) {
        gLog.Line(105) << "CreateBusyFlag: '" << base << (taken[0] ? ".bsy" : ".csy") << "' exists" << '\n';
        return false;
    }
    // The listing above and this creation are separate steps. O_EXCL makes the open fail if
    // another program placed the same flag in between.
    fd = open(flag.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        gLog.Line(105) << "CreateBusyFlag: '" << flag << "' exists or cannot be made, Errno: " << errno << '\n';
        return false;
    }
    close(fd);
    // binkd may have started a call while the flag was being made.
    if (FileExists(base + ".csy")) {
        gLog.Line(105) << "CreateBusyFlag: call flag '" << base << ".csy' exists" << '\n';
        unlink(flag.c_str());
        return false;
    }
    // The name is stored only once the flag is ours, so RemoveBusyFlag cannot delete a flag that
    // another program made.
    busyFlag_ = flag;
    return true;
}

void PKT::RemoveBusyFlag() {
    if (busyFlag_.empty()) return;
    if (unlink(busyFlag_.c_str()) != 0)
        gLog.Line(105) << "RemoveBusyFlag: unable to delete '" << busyFlag_ << "', Errno: " << errno << '\n';
    // Forgotten even when the delete failed: removal is tried once, and a later CreateBusyFlag
    // looks at the disk again.
    busyFlag_.clear();
}

int PKT::OpenBundle(int flavour) {
    CheckPoint = 61040;
    bool apkt = flavour == static_cast<int>(Flavour::ApktBundle);
    if (!bound_ || (!apkt && !ValidFlavour(flavour))) return kRouteError;
    if (apkt && gSettings.apktDir.empty()) return kRouteError;
    // An apkt packet leaves flavour_ alone, since it still holds the flavour of the flow file that
    // will list the packet.
    if (!apkt) flavour_ = flavour;
    if (!CreateBusyFlag()) return kRouteBusy;

    CheckPoint = 61041;
    int rc = apkt ? bundle_.OpenUnique(gSettings.apktDir)
                  : bundle_.Open(OutboundBaseName(address_) + BundleExtension(flavour), gSettings.addToNullPkt);
    // A caller that gets an error code holds no flag. After success the flag stays until Close or
    // the end of RouteMessage.
    if (rc != kBundleNew && rc != kBundleAppend) RemoveBusyFlag();
    return rc;
}

int PKT::RouteMessage(Message& msg, int flavour, const std::string& messageName) {
    CheckPoint = 61050;
    if (!bound_ || !ValidFlavour(flavour) || !OutboundConfigured()) return kRouteError;
    if (!CreateBusyFlag()) return kRouteBusy;
    int rc = RouteLocked(msg, flavour, messageName);
    // RouteLocked can return at many points, so closing the packet and dropping the flag are done
    // here for all of them, in that order. Both also run when OpenBundle has already dropped the
    // flag.
    bundle_.Close();
    RemoveBusyFlag();
    return rc;
}

int PKT::RouteLocked(Message& msg, int flavour, const std::string& messageName) {
    CheckPoint = 61051;
    flavour_ = flavour;  // an APKT packet too is listed in the flow file of this flavour
    // Only messages with attached files go to the apkt directory, and only when one is configured;
    // the rest use the link's own packet.
    bool apkt = msg.att && !gSettings.apktDir.empty();
    int rc = OpenBundle(apkt ? static_cast<int>(Flavour::ApktBundle) : flavour);
    if (rc != kBundleNew && rc != kBundleAppend) return rc;

    CheckPoint = 61052;
    FlowList flow;
    std::string flowName = OutboundBaseName(address_) + FlowExtension(flavour);
    if (msg.att) {
        // Read before the message is written, so an unreadable flow file stops the routing while
        // the packet does not yet hold the message.
        if (!flow.ReadFlowFile(flowName)) return kRouteAttachError;
        for (const std::string& line : AttachedFlowLines(msg, messageName)) flow.AddFlowLine(line);
    }

    CheckPoint = 61053;
    if (!bundle_.Write(msg, OwnAddressFor(address_), address_, PacketPasswordFor(address_))) return kRouteError;
    // A packet in the apkt directory does not carry the link's name, so the flow file has to list
    // it, after the attached files; ^ has it deleted once sent.
    if (apkt) flow.AddFlowLine("^" + bundle_.Name());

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
    // Opening is all a poll needs: a missing flow file is created empty, and O_APPEND without
    // O_TRUNC leaves the lines of an existing one in place.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved first, because the unlink in RemoveBusyFlag may change errno before it is logged.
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
    // Without unpacking neither directory setting is demanded; with it both must be given, and the
    // first one missing is the one logged.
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
