/*
 * Walks the mail packets of a directory, or one packet file, as a base that can be read and
 * thinned out but not added to. Set picks the path, the sender mask and the password rule. Rewind
 * builds the list of packets and calls Next, which opens them in turn and parses one message at a
 * time into current_, where ReadMsg copies it from. DeleteMsg just marks an entry in messages_;
 * the file changes when ClosePacket(true) runs, on reaching the packet's end, on Rewind or on
 * Reset. It then leaves the packet, unlinks it or has RewritePacket build a smaller one.
 */
#include "pktbase.h"

#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "message.h"
#include "packetread.h"
#include "platform.h"

namespace {

constexpr size_t kTailBlock = 10240;
// Has no pkt extension, so a copy left behind by a crash is not picked up by the "*.pkt" listing
// in Rewind.
constexpr const char* kTempName = "TPKT.FTR";

// Each component may be a wildcard, absent or a 16-bit number, so 65535 passes while 65536 and
// other negative values fail. A negated mask is refused outright.
bool SenderMaskValid(const FtnAddress& mask) {
    if (mask.IsNegated()) return false;
    for (int32_t c : {mask.Zone(), mask.net, mask.node, mask.point}) {
        if (c == FtnAddress::kAny || c == FtnAddress::kNotGiven) continue;
        if (c < 0 || c > 0xFFFF) return false;
    }
    return true;
}

// The directory a packet lies in, "." for a bare name.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A slash at position 0 is the root itself; cutting there would give an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies [from, to) of in into out at out's position; to < 0 copies to the end.
bool CopyRange(int in, int out, long long from, long long to, bool& readFailed) {
    char buffer[kTailBlock];
    // pread takes its own offset, so the file position that the stdio stream of the same
    // descriptor relies on stays where it was. A range from 0 to 25000 is read as 10240, 10240 and
    // 4520 bytes.
    long long at = from;
    readFailed = false;
    while (to < 0 || at < to) {
        size_t want = sizeof buffer;
        if (to >= 0 && static_cast<long long>(want) > to - at) want = static_cast<size_t>(to - at);
        ssize_t n = pread(in, buffer, want, at);
        if (n < 0 && errno == EINTR) continue;
        // With a fixed end, running out of file means the packet is shorter than the recorded
        // offsets, which counts as a read failure. An open-ended copy simply stops there.
        if (n < 0 || (n == 0 && to >= 0)) {
            readFailed = true;
            return false;
        }
        if (n == 0) break;
        // write may take fewer bytes than asked, so the rest is offered again. A failure here
        // leaves readFailed false, which is how the caller chooses between its read and write
        // messages.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
    return true;
}

// Flushes the directory entry, so that a finished rename survives a power loss. Failures are
// ignored, as the new packet is already in place by then.
void SyncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

// Splits a name such as "##/in!*" into its parts: the second '#' turns password checks off, "/in"
// is the path and "*" the mask. Without a '!' the mask is "*". Reset comes first, so a refused
// name still closes the earlier base and applies its deletions.
bool PKTBASE::Set(const std::string& name, BaseMode mode) {
    CheckPoint = 44001;
    Reset();
    if (name.empty() || name[0] != '#' || mode == BaseMode::Receive) return false;
    size_t at = 1;
    if (name.size() > 1 && name[1] == '#') {
        checkPasswords_ = false;
        at = 2;
    }
    std::string path = name.substr(at);
    std::string mask = "*";
    // The last '!' separates the mask, so the path itself may contain that character when a mask
    // follows.
    size_t bang = path.rfind('!');
    if (bang != std::string::npos) {
        mask = path.substr(bang + 1);
        path.resize(bang);
    }
    gLog.Line(105) << "PKTBASE FTN Mask: '" << mask << "'" << '\n';
    if (!mask_.ParseText(mask) || !SenderMaskValid(mask_)) return false;

    CheckPoint = 44002;
    path = StripTrailingSeparator(FindOnDisk(NativePath(path)));
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        dir_ = path;
        gLog.Line(105) << "PKTBASE DirName: '" << dir_ << "'" << '\n';
    } else if (S_ISREG(st.st_mode)) {
        single_ = path;
        gLog.Line(105) << "PKTBASE PktName: '" << single_ << "'" << '\n';
    } else {
        gLog.Line(105) << "No one type" << '\n';
        return false;
    }
    // Rebuilt from the path as found on disk and the parsed mask, so it can differ from the name
    // passed in.
    baseName_ = std::string(checkPasswords_ ? "#" : "##") + (dir_.empty() ? single_ : dir_) + "!" + mask_.Text();
    return true;
}

void PKTBASE::Reset() {
    // Has to come before the fields are cleared, because pending deletions are carried out here. A
    // failed rewrite does not stop the reset.
    ClosePacket(true);
    mask_.Clear();
    checkPasswords_ = true;
    dir_.clear();
    single_.clear();
    listing_.clear();
    nextInListing_ = 0;
    listed_ = false;
    baseName_.clear();
}

bool PKTBASE::CanWrite() { return false; }

bool PKTBASE::Rewind() {
    CheckPoint = 44010;
    gLog.Line(105) << "------ Rewind for *.PKT --------" << '\n';
    // Deletions are applied before the directory is listed, so a packet that this removes does not
    // show up in the new listing.
    if (!ClosePacket(true)) return false;
    gLog.Line(105) << "------ _Close OK. --------" << '\n';
    listing_.clear();
    nextInListing_ = 0;
    listed_ = false;
    if (!dir_.empty()) {
        std::vector<std::string> names;
        if (!ListDirectory(dir_, "*.pkt", names)) {
            gLog.Line(105) << "Null from OpenDir." << '\n';
            return false;
        }
        for (const std::string& n : names) listing_.push_back(dir_ + "/" + n);
        listed_ = true;
    } else if (!single_.empty()) {
        listing_.push_back(single_);
    }
    return Next();
}

// Moves to the next readable message, crossing packet borders as needed. False means that the
// listing is used up or that rewriting a finished packet failed; in the second case the packet is
// closed, and another call goes on with the next name.
bool PKTBASE::Next() {
    CheckPoint = 44020;
    for (;;) {
        if (packet_ != nullptr) {
            // Taken before the signature word is read, so the range copied later for this message
            // includes its signature.
            const long long start = ftello(packet_);
            uint16_t type;
            if (!ReadPacketWord(packet_, type)) {
                gLog.Line(100) << "   Error: Unable to read signature from PKT '" << packetName_ << "'" << '\n';
                ClosePacket(false);
                continue;
            }
            if (type == 2) {
                // Read whole here: a message that cannot be read leaves its
                // packet as it is, and the scan goes on with the next packet.
                messages_.push_back(Entry{start, -1, true});
                if (ReadCurrent()) return true;
                ClosePacket(false);
                continue;
            }
            // Word 2 opens a message and 0 ends the packet. After anything else the position of
            // the next message is unknown, so the packet is closed with its deletion marks
            // dropped.
            if (type != 0) {
                gLog.Line(100) << "   Error: Wrong signature in PKT '" << packetName_ << "'" << '\n';
                ClosePacket(false);
                continue;
            }
            // Must be set before closing: ClosePacket unlinks a fully deleted packet just when its
            // end was seen.
            atEnd_ = true;
            if (!ClosePacket(true)) return false;
        }
        if (!OpenNextPacket()) return false;
    }
}

bool PKTBASE::OpenNextPacket() {
    while (nextInListing_ < listing_.size()) {
        // The index moves on before the open is tried, so a packet that fails or is skipped is not
        // tried again until the next Rewind.
        const std::string name = listing_[nextInListing_++];
        gLog.Line(105) << "New PKT == '" << name << "'" << '\n';
        if (OpenPacket(name) == Opened::Yes) return true;
    }
    if (listed_) gLog.Line(105) << "No more files from ReadDir in Next." << '\n';
    listing_.clear();
    nextInListing_ = 0;
    return false;
}

// Leaves the stream just behind the header, where Next expects the first signature. Failed and
// Skipped both make OpenNextPacket go on to the next name, and on either one packet_ is null.
PKTBASE::Opened PKTBASE::OpenPacket(const std::string& name) {
    CheckPoint = 44030;
    gLog.Line(105) << "_Open PKT '" << name << "'" << '\n';
    if (!ClosePacket(true)) return Opened::Failed;
    // Read only: the packet is written anew beside itself when messages go.
    packet_ = IsRegularFile(name) ? fopen(name.c_str(), "rb") : nullptr;
    if (packet_ == nullptr) {
        gLog.Line(100) << "   Error _open PKT '" << name << "'" << '\n';
        return Opened::Failed;
    }
    packetName_ = name;
    messages_.clear();
    atEnd_ = false;
    broken_ = false;

    unsigned char header[kPacketHeaderBytes];
    if (fread(header, 1, sizeof header, packet_) != sizeof header) {
        gLog.Line(100) << "   Error reading PKT header." << '\n';
        CloseFile();
        return Opened::Failed;
    }
    const PacketHeaderInfo info = ParsePacketHeader(header);
    if (!info.Accepted()) {
        gLog.Line(105) << "   " << unsigned{info.type} << ' ' << unsigned{info.capability} << ' '
                       << unsigned{info.capabilityCopy} << '\n';
        gLog.Line(100) << "   Error: destroyed header or unknown PKT format in PKT '" << name << "'" << '\n';
        gLog.Line(100) << "   PKT '" << name << "' skipped." << '\n';
        CloseFile();
        return Opened::Skipped;
    }
    gLog.Line(105) << "PKT from: " << info.sender << '\n';
    if (!(info.sender == mask_)) {
        CloseFile();
        gLog.Line(101) << "Sender of PKT '" << name << "' not match with " << mask_ << '\n';
        return Opened::Skipped;
    }
    if (checkPasswords_ && !PasswordAccepted(info.sender, info.password)) {
        // Neither password is shown: the log may be read by others.
        gLog.Line(101) << "Wrong password in PKT '" << name << "'" << '\n';
        gLog.Line(101) << "   The packet's password is not the one set by Password: for " << info.sender << '\n';
        CloseFile();
        return Opened::Skipped;
    }
    return Opened::Yes;
}

// Compares without regard to case, using the first 8 characters of the configured password:
// "abcdefghij" accepts "ABCDEFGH" but not "ABCDEFG". With none configured, just an empty packet
// password passes.
bool PKTBASE::PasswordAccepted(const FtnAddress& sender, const std::string& password) const {
    const std::string* expected = station_.setup.passwords.Find(sender);
    const std::string want = expected != nullptr ? expected->substr(0, 8) : std::string();
    return want.size() == password.size() && strncasecmp(want.c_str(), password.c_str(), want.size()) == 0;
}

// Expects the signature to be consumed and the entry for this message to be the last in messages_.
// On failure that entry keeps its end of -1, and broken_ stops ClosePacket from cutting anything.
bool PKTBASE::ReadCurrent() {
    CheckPoint = 44040;
    const PackedRead read = ReadPackedMessage(packet_, current_);
    if (read != PackedRead::Read) {
        broken_ = true;
        if (read == PackedRead::ShortText || read == PackedRead::TextTooLong)
            gLog.Line(100) << "   Error reading body of message." << '\n';
        else
            gLog.Line(100) << "   Error: Unable to read " << PackedReadText(read) << " from PKT '" << packetName_
                           << "'" << '\n';
        if (read == PackedRead::TextTooLong)
            gLog.Line(100) << "   Message text in PKT '" << packetName_ << "' is longer than " << kMaxPackedText
                           << " bytes" << '\n';
        current_.Clear();
        return false;
    }
    // The end of this message is also where the next signature, or the closing 0, begins.
    messages_.back().end = ftello(packet_);
    // Mail from another system: Loc would let it name any file on this one.
    current_.loc = false;
    const Setup& setup = station_.setup;
    if (setup.settings.useOwnZone) current_.FillOwnZones(setup.addresses);
    return true;
}

bool PKTBASE::ReadMsg(Message& msg) {
    errno = 0;
    if (packet_ == nullptr || messages_.empty() || messages_.back().end < 0) {
        msg.Clear();
        return false;
    }
    msg = current_;
    return true;
}

bool PKTBASE::CurrentGone() { return messages_.empty() || !messages_.back().kept; }

// Marks the current message without touching the file, so current_ stays readable through ReadMsg
// and a repeated call changes nothing.
bool PKTBASE::DeleteMsg() {
    if (packet_ == nullptr || messages_.empty()) return false;
    messages_.back().kept = false;
    return true;
}

const std::string& PKTBASE::MessageName() {
    // The number is the count of messages read so far, deleted ones included: the third message of
    // "/in/a.pkt" gives "#/in/a.pkt:3". The returned reference is overwritten by the next call.
    messageName_ = "#" + packetName_ + ":" + std::to_string(messages_.size());
    return messageName_;
}

// Drops the deletion marks along with the stream but keeps packetName_, which ClosePacket still
// needs for unlink afterwards.
void PKTBASE::CloseFile() {
    if (packet_ != nullptr) fclose(packet_);
    packet_ = nullptr;
    messages_.clear();
    atEnd_ = false;
    broken_ = false;
}

// Returns false just when a rewrite failed; the stream is closed in any case. A packet in which no
// message was read is left on disk.
bool PKTBASE::ClosePacket(bool applyDeletions) {
    CheckPoint = 44050;
    gLog.Line(105) << "_Close PKT '" << packetName_ << "'" << '\n';
    gLog.Line(105) << "MaxMsgNum: " << messages_.size() << '\n';
    if (packet_ == nullptr) {
        messages_.clear();
        gLog.Line(105) << "...Handle is NULL. Do nothing." << '\n';
        return true;
    }
    gLog.Line(105) << "...Handle is not NULL" << '\n';
    // A message that could not be read has no known end: nothing is cut.
    if (!applyDeletions || broken_ || messages_.empty()) {
        CloseFile();
        return true;
    }
    if (gLog.Shows(105)) {
        gLog.Line(105) << "...MaxMsgNum <> 0" << '\n';
        gLog.Line(105);
        for (const Entry& e : messages_) gLog << ' ' << (e.kept ? 1 : 0);
        gLog << '\n';
    }
    bool anyKept = false, anyDeleted = false;
    for (const Entry& e : messages_) (e.kept ? anyKept : anyDeleted) = true;
    // If everything read was deleted but the end was not reached, unlinking would lose the unread
    // messages, so that case falls through to the rewrite.
    if (!anyKept && atEnd_) {
        CloseFile();
        // A failed unlink is logged but does not count as an error, so the scan can go on.
        if (unlink(packetName_.c_str()) != 0)
            gLog.Line(100) << "   Unable to delete PKT '" << packetName_ << "', Errno: " << errno << '\n';
        return true;
    }
    if (anyKept) {
        gLog.Line(105) << "...In PKT Exists not deleted messages" << '\n';
        if (!anyDeleted) {
            CloseFile();
            return true;
        }
        gLog.Line(105) << "...In PKT Exists _deleted_ messages" << '\n';
    }
    // The rewrite needs both the open stream and messages_, which CloseFile clears, so closing
    // comes second.
    const bool ok = RewritePacket();
    CloseFile();
    return ok;
}

// The new packet is the old header, the messages kept and everything after
// the last message read, written beside the old one, synced and renamed
// over it: a crash at any moment leaves either packet whole.
bool PKTBASE::RewritePacket() {
    CheckPoint = 44060;
    const int in = fileno(packet_);
    gLog.Line(105) << "...Seek to begin - completed" << '\n';
    const std::string dir = DirectoryOf(packetName_);
    // Placed in the packet's own directory because rename replaces a file atomically only within
    // one file system.
    const std::string temp = FindOnDisk(dir + "/" + kTempName);
    gLog.Line(105) << "...Temporary file: '" << temp << "'" << '\n';
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        gLog.Line(100) << "   Unable to create temporary file." << '\n';
        return false;
    }
    struct stat st;
    // The mode given to open is narrowed by the umask, so the old packet's permission bits are set
    // explicitly.
    if (fstat(in, &st) == 0) fchmod(out, st.st_mode & 07777);
    gLog.Line(105) << "...Temporary file created." << '\n';
    auto fail = [&](const char* line) {
        gLog.Line(100) << line << '\n';
        close(out);
        unlink(temp.c_str());
        return false;
    };

    bool readFailed;
    if (!CopyRange(in, out, 0, static_cast<long long>(kPacketHeaderBytes), readFailed))
        return fail(readFailed ? "   Error reading PKT header." : "   Error writing PKT header.");
    gLog.Line(105) << "...Copying header of PKT completed." << '\n';

    long long tail = static_cast<long long>(kPacketHeaderBytes);
    // With messages at 100-300, 300-450 and 450-700 and the second one deleted, this copies
    // 100-300 and 450-700, and the tail starts at 700. The tail moves past deleted messages too;
    // otherwise a deleted last message would come back with it.
    for (const Entry& e : messages_) {
        if (e.end < 0) {
            tail = e.start;  // not read yet: it stays, with all that follows
            break;
        }
        tail = e.end;
        if (gLog.Shows(105)) gLog.Line(105) << "...Current file position " << e.start << '\n';
        if (e.kept && !CopyRange(in, out, e.start, e.end, readFailed))
            return fail(readFailed ? "   Error reading body of message." : "   Error writing copy of message.");
    }
    gLog.Line(105) << "...Copying Messages completed." << '\n';
    if (!CopyRange(in, out, tail, -1, readFailed))
        return fail(readFailed ? "   Error reading tail of PKT." : "   Error writing tail of PKT.");
    gLog.Line(105) << "...Copying Tail completed." << '\n';
    // The data must be on disk before the rename, or a crash could leave the packet's name on an
    // incomplete file.
    if (fsync(out) != 0) return fail("   Error writing tail of PKT.");
    // Cleans up by hand instead of calling fail, which would close the same descriptor a second
    // time.
    if (close(out) != 0) {
        unlink(temp.c_str());
        gLog.Line(100) << "   Error writing tail of PKT." << '\n';
        return false;
    }
    gLog.Line(105) << "...Handles closed." << '\n';
    // The old packet is still open here; its data stays readable until ClosePacket closes the
    // stream.
    if (rename(temp.c_str(), packetName_.c_str()) != 0) {
        gLog.Line(100) << "   Unable to rename temporary file to PKT." << '\n';
        unlink(temp.c_str());
        return false;
    }
    SyncDirectory(dir);
    return true;
}
