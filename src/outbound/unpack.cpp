/*
 * Moves netmail waiting in the outbound back into a message base. DoRepack walks the root and the
 * zone directories, DoRepackDir handles the point directories and files of each, and
 * DoRepackBundle takes the link's busy flag before a file is unpacked. UnpackPacketFile stores the
 * messages one by one through UnpackMessage and deletes the packet after a flush; UnpackAPkt has
 * it do the same for packets a flow file lists. bundle_ and flow_ tell MarkAttachedSent which flow
 * file, or which list already in memory, holds the lines of attached files.
 */
#include "unpack.h"

#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "attachsafety.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "message.h"
#include "msgbase.h"
#include "msgtext.h"
#include "packetread.h"
#include "platform.h"
#include "wildmatch.h"

namespace {

constexpr const char* kFlavourLetters = "fcdohFCDOH";

// The last component's extension of a directory given with a trailing separator.
std::string DirExtension(const std::string& dir) {
    // The path is cut to its last component first, or a dot in a parent directory would pass for
    // the extension: "/ftn.d/out/" gives "", "/ftn/out.002/" gives "002".
    std::string name = StripTrailingSeparator(dir);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsHexDigit(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void Unpacker::DoRepack() {
    CheckPoint = 63001;
    const std::string root = StripTrailingSeparator(NativePath(Global().outbound));
    gLog.Line(105) << "--==( DoRepack )==--" << '\n';
    gLog.Line(105) << "DoRepack started. Outbound directory: '" << root << "'." << '\n';
    target_.Rewind();
    // Each packet's messages reach the disk together, before the packet goes.
    target_.DeferSync(true);
    const std::string onDisk = FindOnDisk(root);
    struct stat st;
    const int rc = stat(onDisk.c_str(), &st);
    if (rc != 0 || !S_ISDIR(st.st_mode)) {
        gLog.Line(105) << "DoRepack: Outbound is not a directory???" << '\n';
        gLog.Line(105) << "          rc == " << rc << '\n';
        gLog.Line(105) << "          statb.st_mode == " << (rc == 0 ? static_cast<unsigned>(st.st_mode) : 0u) << '\n';
    } else {
        DoRepackDir(onDisk + "/");
    }
    // Zone directories: the root's name with an extension, beside it.
    CheckPoint = 63002;
    // For a root of "/ftn/out" the parent is "/ftn/" and the mask "out.*", so "/ftn/out.002" is
    // found; a root without a slash is looked up in "./".
    size_t slash = onDisk.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string("./") : onDisk.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? onDisk : onDisk.substr(slash + 1);
    std::vector<std::string> zones;
    if (!ListDirectory(parent, name + ".*", zones)) {
        gLog.Line(105) << "DoRepack: Unable to open '" << parent << "', exit." << '\n';
    } else {
        for (const std::string& zone : zones)
            if (IsDirectory(parent + zone)) DoRepackDir(parent + zone + "/");
    }
    target_.DeferSync(false);
    gLog.Line(105) << "--==( End DoRepack )==--" << '\n';
}

void Unpacker::DoRepackDir(const std::string& dir) {
    CheckPoint = 63010;
    gLog.Line(105) << "DoRepackDir: " << dir << '\n';
    if (dir.empty()) return;
    const std::string ext = DirExtension(dir);
    const bool point = ext.size() >= 3 && strncasecmp(ext.c_str(), "pnt", 3) == 0;
    // No extension is accepted as the root, "pnt" as a point directory and three leading hex
    // digits as a zone: "out.002" goes on, "out.bak" is refused at the k.
    if (!ext.empty() && !point && !(ext.size() >= 3 && IsHexDigit(ext[0]) && IsHexDigit(ext[1]) && IsHexDigit(ext[2])))
        return;  // not a directory of the outbound
    std::vector<std::string> names;
    if (!point && ListDirectory(dir, "*.pnt", names)) {
        for (const std::string& n : names)
            if (IsDirectory(dir + n)) DoRepackDir(dir + n + "/");
    }
    gLog.Line(105) << "Unpack dir " << dir << " by mask *.?ut" << '\n';
    names.clear();
    if (ListDirectory(dir, "*.?ut", names)) {
        for (const std::string& n : names)
            if (IsRegularFile(dir + n)) DoRepackBundle(dir + n);
    }
    // Flow files are visited only for the APKT packets they list; without an APKT directory
    // UnpackAPkt would return at once.
    if (Global().apktDir.empty()) return;
    gLog.Line(105) << "Unpack dir " << dir << " by mask *.?lo" << '\n';
    names.clear();
    if (ListDirectory(dir, "*.?lo", names)) {
        for (const std::string& n : names)
            if (IsRegularFile(dir + n)) DoRepackBundle(dir + n);
    }
}

void Unpacker::DoRepackBundle(const std::string& file) {
    CheckPoint = 63020;
    gLog.Line(105) << "DoRepackBundle.Name == " << file << '\n';
    const size_t dot = file.rfind('.');
    // The masks let any character stand before "ut" or "lo"; only the letters in kFlavourLetters
    // go on, so "x.fut" is unpacked and "x.zut" is left.
    if (dot == std::string::npos || dot + 1 >= file.size() || strchr(kFlavourLetters, file[dot + 1]) == nullptr)
        return;
    bundle_ = file;
    PKT link(outbound_);
    link.SetBase(file.substr(0, dot));
    switch (link.TakeLinkFlag()) {
        case PKT::FlagResult::NoProbe:
        case PKT::FlagResult::Failed:
            gLog.Line(101) << "Unable to create temp file '" << file << "'" << '\n';
            return;
        case PKT::FlagResult::Busy:
            gLog.Line(101) << "Packet " << file << " is locked." << '\n';
            return;
        case PKT::FlagResult::Taken:
            break;
    }
    const char last = file.back();
    // A name ending in t is a bundle, unpacked first; UnpackAPkt follows unless that failed. The
    // busy flag stays held over both steps.
    if (last == 't' || last == 'T') {
        if (UnpackPacketFile(file)) UnpackAPkt(file);
    } else {
        UnpackAPkt(file);
    }
    link.Close();
}

// True also comes back for a file that cannot be opened or measured, or is too short: it is logged
// and left in place. False means a message was not read or stored, or the flush failed, and the
// caller then stops working on this link.
bool Unpacker::UnpackPacketFile(const std::string& file) {
    CheckPoint = 63030;
    FILE* packet = IsRegularFile(file) ? fopen(file.c_str(), "rb") : nullptr;
    if (packet == nullptr) {
        gLog.Line(100) << "Unable to open " << file << '\n';
        return true;
    }
    struct stat st;
    if (fstat(fileno(packet), &st) != 0) {
        gLog.Line(100) << "Error reading " << file << '\n';
        fclose(packet);
        return true;
    }
    if (st.st_size == 0 || st.st_size < 60) {
        if (st.st_size == 0)
            gLog.Line(101) << "Packet " << file << " have null size. Skipped." << '\n';
        else
            gLog.Line(100) << "Packet " << file << " is wrong." << '\n';
        fclose(packet);
        return true;
    }
    gLog.Line(102) << "Unpack " << file << '\n';
    // The header names the link, not the messages: it is passed over.
    if (fseeko(packet, static_cast<off_t>(kPacketHeaderBytes), SEEK_SET) != 0) {
        gLog.Line(100) << "Error reading " << file << '\n';
        fclose(packet);
        return true;
    }
    CheckPoint = 63031;
    for (;;) {
        uint16_t type;
        // A type word precedes each message. 0x0000 ends the loop, 0x0002 starts a message, and
        // 0x0102 has the right low byte but is not 2, so the packet is reported as destroyed and
        // stays on disk.
        if (!ReadPacketWord(packet, type) || (type & 0xFF) != 2) break;  // the terminator, or the end
        if (type != 2 || !UnpackMessage(packet)) {
            if (type != 2) gLog.Line(100) << "   Error: Destroyed packet." << '\n';
            fclose(packet);
            return false;
        }
    }
    fclose(packet);
    if (!target_.Flush()) return false;  // the messages may not be on disk: the packet stays
    if (unlink(file.c_str()) != 0) gLog.Line(100) << "Unable to delete " << file << ", Errno: " << errno << '\n';
    return true;
}

bool Unpacker::UnpackMessage(FILE* packet) {
    CheckPoint = 63040;
    Message msg;
    if (ReadPackedMessage(packet, msg) != PackedRead::Read) {
        gLog.Line(100) << "   Error: Destroyed packet." << '\n';
        return false;
    }
    const Setup& setup = outbound_.station.setup;
    if (setup.settings.useOwnZone) msg.FillOwnZones(setup.addresses);
    RemoveOwnVia(msg, msg.vias, setup.addresses);
    RemoveOwnVia(msg, msg.kludges, setup.addresses);
    CheckPoint = 63041;
    if (!target_.SaveMsg(msg)) {
        gLog.Line(100) << "   Unable to write message to base " << target_.BaseName() << '\n';
        return false;
    }
    return !msg.att || MarkAttachedSent(msg);
}

bool Unpacker::MarkAttachedSent(const Message& msg) {
    CheckPoint = 63042;
    FlowList own(outbound_.disk);
    // While UnpackAPkt has a list loaded, the marks go into that one, which it writes at its end;
    // a separate copy written here would be overwritten by it. Otherwise the flow file of bundle_
    // is read, changed and written back within this call.
    FlowList* list = flow_;
    if (list == nullptr) {
        if (!own.ReadFlowFile(bundle_)) return false;
        list = &own;
    }
    for (const std::string& name : AttachedNames(msg))
        list->MarkFlowLineSent(AttachedFlowPath(name, Global().fileInbound));
    return list != &own || own.WriteFlowFile(bundle_);
}

void Unpacker::UnpackAPkt(const std::string& name) {
    CheckPoint = 63050;
    gLog.Line(105) << "Unpack APkt " << name << '\n';
    if (Global().apktDir.empty()) return;
    FlowList list(outbound_.disk);
    if (!list.ReadFlowFile(name)) {
        gLog.Line(100) << "Unable to read ?lo file" << '\n';
        gLog.Line(100) << "Name == " << name << '\n';
        return;
    }
    // A copy: marking lines sent changes the list being walked.
    const std::vector<std::string> lines = list.Lines();
    // flow_ points at a local list, so both ways out of the loop reset it before the list is
    // destroyed.
    flow_ = &list;
    for (const std::string& line : lines) {
        // A line starting with "~" is passed over as already dealt with; a leading "#" or "^" is
        // an instruction to the mailer and is cut off to leave the path: "^/apkt/1.pkt" gives
        // "/apkt/1.pkt".
        if (line.empty() || line[0] == '~') continue;
        const std::string path = (line[0] == '#' || line[0] == '^') ? line.substr(1) : line;
        if (!FileInAPkt(path)) continue;
        if (!UnpackPacketFile(path)) {
            flow_ = nullptr;
            list.Release();
            return;
        }
        list.MarkFlowLineSent(path);
    }
    flow_ = nullptr;
    if (!list.WriteFlowFile(name)) {
        gLog.Line(100) << "Unable to save ?lo file" << '\n';
        gLog.Line(100) << "Name == " << name << '\n';
    }
}

bool Unpacker::FileInAPkt(const std::string& path) const {
    gLog.Line(105) << "_FileInAPKT: Check '" << path << "' in APKT dir?" << '\n';
    // Both sides are made absolute before comparing, so a relative and a full name can match. Only
    // files directly in the directory count: "/apkt/sub/1.pkt" lies in "/apkt/sub", which is not
    // "/apkt".
    const std::string native = AbsolutePath(NativePath(path));
    const size_t slash = native.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : native.substr(0, slash);
    const std::string apkt = AbsolutePath(StripTrailingSeparator(NativePath(Global().apktDir)));
    if (dir.size() != apkt.size() || strcasecmp(dir.c_str(), apkt.c_str()) != 0) return false;
    gLog.Line(105) << "_FileInAPKT: Check '" << path << "' is a PKT?" << '\n';
    const size_t dot = native.rfind('.');
    // The last dot must come after the last slash and begin ".pkt" in either case: "1.PKT" passes,
    // "1.pkt.bak" does not.
    if (dot == std::string::npos || dot < slash || strcasecmp(native.c_str() + dot, ".pkt") != 0) return false;
    gLog.Line(105) << "_FileInAPKT: Ok. '" << path << "' is a PKT." << '\n';
    return true;
}
