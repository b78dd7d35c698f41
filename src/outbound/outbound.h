// The Binkley-style outbound shared with the mailer: names of bundles, flow
// files and busy flags, and the PKT link through which Route and Poll reach it.
// Every name we create is lower case (".bsy", ".pnt", ".00a"), as binkd and
// crashmail use them on Linux; existing files are found in any case.
#pragma once
#include <array>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "address.h"
#include "deferredunlinks.h"
#include "diskinterface.h"
#include "packet.h"
#include "station.h"

class Message;

/// The numbers are those the Route and Poll actions pass.
enum class Flavour : int { Direct = 0, Crash = 1, Hold = 2, Normal = 3, ApktBundle = 4 };

/// Results of PKT::RouteMessage, PKT::Poll and PKT::OpenBundle.
enum class RouteResult {
    Done,
    Busy,           // the busy flag (or its probe file) could not be made
    NullBundle,     // zero-length bundle, AddToNullPkt off; nothing written
    Error,          // invalid address, open, write or seek failed
    AttachError,    // the flow file (or APKT packet listing) failed
    InvalidBundle,  // the bundle is not a packet; nothing written
};

/// Base name of address in the outbound, without extension: with UseASO
/// "root/zone.net.node.point", otherwise "root[.zzz]/nnnnffff[.pnt/0000pppp]"
/// (zone directory only outside the main zone). The root is found on disk in
/// any case; the parts we add are lower case.
std::string OutboundBaseName(const Setup& setup, const FtnAddress& address);
/// ".dut" ".cut" ".hut" ".out" for Direct, Crash, Hold, Normal; "" otherwise.
const char* BundleExtension(int flavour);
/// ".dlo" ".clo" ".hlo" ".flo" for Direct, Crash, Hold, Normal; "" otherwise.
const char* FlowExtension(int flavour);

/// The path a subject name stands for in a flow file: as given (found on disk
/// in any case) when it has a directory, otherwise in fileInbound; made
/// absolute, since the mailer does not share our working directory.
std::string AttachedFlowPath(const std::string& name, const std::string& fileInbound);
/// The flow-file lines for the files attached to msg: each subject name as
/// a path (a name without a directory lies in fileInbound), with "^" for KFS,
/// "#" for TFS. Names AttachedPathAllowed refuses are left out (it logs them,
/// naming messageName).
std::vector<std::string> AttachedFlowLines(const Message& msg, const std::string& fileInbound,
                                           const std::string& messageName);

class PKT;

/// The outbound of this run, as the station's setup names it; its links
/// write through disk. Temporary files that ended runs left in a directory
/// are removed the first time a link of this run goes there. Routing keeps
/// each link it uses bound, its busy flag held, from one message to the next
/// until ReleaseLinks (or kHoldSeconds after the first was bound, or when as
/// many are bound as the descriptor limit allows).
///
/// Routed messages leave their bases in batches: their files are handed to
/// Unlinks(), and Commit puts every bound link's new mail on disk before
/// they are deleted, on a helper thread. Until then each link's flag
/// records them, so that a run killed in between sends none twice.
class Outbound {
public:
    explicit Outbound(Station& station, const DiskInterface& disk = RealDisk::Instance());
    ~Outbound();
    Outbound(const Outbound&) = delete;
    Outbound& operator=(const Outbound&) = delete;

    /// The link of address, bound now or by an earlier message; null when
    /// address names no link.
    PKT* Link(const FtnAddress& address);
    /// Commits, waits for the deletes, and closes every bound link: their busy flags go.
    void ReleaseLinks();
    /// Puts the bound links' new mail on disk, then starts deleting the
    /// routed messages handed to Unlinks(); false (nothing deleted) when the
    /// mail could not be synced.
    bool Commit();
    /// Where routed messages' files wait for the next Commit.
    DeferredUnlinks& Unlinks() { return unlinks_; }
    /// Waits for the helper; logs the deletes that failed, and a failed sync.
    void WaitForUnlinks();
    /// Logs, once, that the outbound could not be put on disk: from then on
    /// no record is trimmed, and the links settle theirs when released.
    void NoteSyncFailed();
    /// path made absolute against the run's working directory.
    std::string Absolute(const std::string& path) const;
    /// Frees every link that a killed Pondel run left flagged, in the root,
    /// the zone and the point directories: its mail in flight is settled and
    /// its flag removed, so that the mailer is not kept off it until this
    /// run happens to route there.
    void SettleEndedFlags();
    void SweepOnce(const std::string& dir);

    /// What the run knows of an outbound directory once it has used it: it
    /// exists and is writable, and these flags were in it (by lower-case name,
    /// the name on disk). Kept current with the flags the run makes and
    /// removes; a hint only, which the disk confirms.
    using KnownFlags = std::unordered_map<std::string, std::string>;
    /// Null while dir is not known.
    KnownFlags* Known(const std::string& dir);
    /// Lists dir's busy and call flags once; dir is known from now on.
    KnownFlags& Learn(const std::string& dir);

    Station& station;
    const DiskInterface& disk;
    static constexpr time_t kHoldSeconds = 5;
    /// Routed messages waiting for their deletes that make a Commit due: the
    /// bound on what a kill may leave both sent and in its base.
    static constexpr size_t kBatch = 2000;
    /// More per bound link: a commit syncs every link the batch wrote to.
    static constexpr size_t kBatchPerLink = 16;

private:

    DeferredUnlinks unlinks_;
    bool syncFailed_ = false;  // a batch could not be synced: records are no longer trimmed
    std::string cwd_;
    // Stop signals wait while links are bound, so that a stop releases them
    // whole; they are looked for every kSignalCheck messages.
    static constexpr unsigned kSignalCheck = 128;
    bool signalsHeld_ = false;
    sigset_t savedMask_;
    unsigned sinceSignalCheck_ = 0;
    std::set<std::string> swept_;
    std::unordered_map<std::string, KnownFlags> known_;
    // By zone, net, node and point: found without making the address's text.
    std::map<std::array<int32_t, 4>, std::unique_ptr<PKT>> links_;
    time_t boundSince_ = 0;
    size_t maxLinks_;  // each bound link holds two descriptors: its flag and its bundle
};

/// One outbound link. The busy flag is held from the first message routed
/// until Close; while a routed message has not left its base the flag
/// records it: a run that dies then leaves the flag with the record, and the
/// next run that takes the link takes the message back out of the bundle. A
/// flag held without a record is removed by the exit routine. Bundles are
/// written through disk.
class PKT {
public:
    explicit PKT(Outbound& outbound) : outbound_(outbound), bundle_(outbound.station, outbound.disk) {}
    ~PKT() { Close(); }
    PKT(const PKT&) = delete;
    PKT& operator=(const PKT&) = delete;

    /// Closes and unbinds, then binds to address when it is defined and holds
    /// no marker (not-given components count as 0); false leaves it unbound.
    bool SetAddress(const FtnAddress& address);
    /// Binds to the outbound base name base (a bundle's name without its
    /// extension), to hold its busy flag; no address, so no routing.
    bool SetBase(const std::string& base);
    /// Packs msg into the bound link's bundle of flavour and lists its attached
    /// files in the flow file. When the flow file cannot be
    /// written the message is taken out of the bundle again, so nothing is sent
    /// twice. messageName names the message in log lines. file is the
    /// message's file as read (null when it is no file of its own): the flag
    /// then records the message until Outbound::Commit has deleted it, or
    /// LeftInBase says it stays. On Done the flag stays held until Close.
    /// Attached files named without a directory lie in fileInbound.
    RouteResult RouteMessage(Message& msg, int flavour, const std::string& messageName,
                             const std::string& fileInbound, const struct stat* file);
    /// Creates the flow file of flavour when missing (an existing one is left
    /// as it is); Done, Busy or Error.
    RouteResult Poll(int flavour);
    /// Closes the bundle, removes our busy flag, unbinds.
    void Close();
    /// The message just routed stays in its base by choice: the flag forgets it.
    void LeftInBase();
    /// Puts what was written to the bundle on disk; false on failure.
    bool SyncMail();
    /// Bundle written to since the last sync.
    bool Unsynced() const { return bundle_.Unsynced(); }
    /// Adds the bundle to what the helper syncs (its descriptor, and its
    /// directory after a new name) when it was written since the last time,
    /// its messages joined to the packet first; false when they could not be.
    bool HandOverSync(std::vector<int>& fds, std::vector<std::string>& dirs);
    /// Forgets the record lines whose deletes are done: those recorded
    /// before the StartedUnlinks of batch doneBatch or of one before it.
    void TrimRecord(uint64_t doneBatch);
    /// The deletes of every message recorded so far go with batch.
    void StartedUnlinks(uint64_t batch);

    /// Makes the directories, the probe file, then "<base>.bsy" exclusively
    /// (any case counts as taken), holding our process id and run tag; a
    /// binkd call flag "<base>.csy" counts as busy too. A flag of an ended
    /// Pondel run is settled and taken over; anyone else's means busy. False
    /// when the link is busy or unbound.
    bool CreateBusyFlag();
    /// How taking the busy flag went: taken, the probe file could not be made
    /// (the directory is missing or not writable), someone holds the link, or
    /// the flag could not be written (a full disk).
    enum class FlagResult { Taken, NoProbe, Busy, Failed };
    /// CreateBusyFlag telling why it failed.
    FlagResult TakeLinkFlag();
    /// Deletes the flag this link created (never anyone else's).
    void RemoveBusyFlag();
    /// Opens the bundle the next message goes into (the busy flag is taken
    /// first); Done when it is open, else why not.
    RouteResult OpenBundle(int flavour);
    const FtnAddress& Address() const { return address_; }
    /// Full name of the busy flag held; empty when none.
    const std::string& BusyFlag() const { return busyFlag_; }

private:
    RouteResult RouteLocked(Message& msg, int flavour, const std::string& messageName,
                            const std::string& fileInbound, const struct stat* file);
    /// CreateBusyFlag with stop signals already waiting.
    FlagResult TakeFlag();
    /// Keeps stop signals waiting; ResumeSignals lets them in.
    void DeferSignals();
    /// Lets stop signals in again, when they were kept waiting.
    void ResumeSignals();
    /// Adds to the flag's record where in which bundle the message goes and
    /// which file it comes from, so that the flag stays on a crash: written at
    /// once when the message is part of its packet at once (joinedAtOnce),
    /// else by WriteRecord before the join. The line's length, 0 when none.
    size_t RecordInFlight(const std::string& messageName, const struct stat* file, long long offset, bool newBundle,
                          bool joinedAtOnce);
    /// Writes the record lines not yet in the flag; they must be there before
    /// the messages they name join their packet. False when they could not be.
    bool WriteRecord();
    /// Cuts the flag's record back to its first length bytes.
    void CutRecord(size_t length);
    /// Closes the bundle, its data synced first.
    void CloseBundle();
    /// path as it is on disk in any letter case, by what Outbound knows of
    /// its directory (path itself when not there).
    std::string OnDisk(const std::string& path);
    /// A file we made (or found) at path goes into what Outbound knows.
    void KnowName(const std::string& path);

    const Setup& Own() const { return outbound_.station.setup; }

    Outbound& outbound_;
    bool bound_ = false;
    FtnAddress address_;
    std::string base_;  // the outbound base name of the bound link
    std::string flagDir_;  // the directory of the flag held, as Outbound knows it
    std::string flagKey_;  // the flag's lower-case name there
    std::string busyFlag_;
    int flagFd_ = -1;
    size_t flagIdentityLength_ = 0;  // the flag's text before any in-flight record
    int flagSlot_ = -1;              // in the run's list of held flags
    bool signalsDeferred_ = false;  // stop signals wait while the flag is held
    sigset_t savedMask_;
    Bundle bundle_;
    int flavour_ = static_cast<int>(Flavour::Normal);
    int keptFlavour_ = -1;  // the flavour of the bundle kept open for the next message; -1: none
    std::string record_;       // the flag's lines after its identity
    size_t recordWritten_ = 0; // record_ bytes in the flag: the rest waits for the join
    // The record_ length as each batch of deletes started, by batch number.
    std::vector<std::pair<uint64_t, size_t>> startedMarks_;
    static constexpr size_t kTrimAbove = 256 * 1024;  // done lines kept in the flag at most
    size_t lastRecordLength_ = 0;  // the line of the message routed last; 0: none
};

/// The start-up check: with unpack ("-u") both Outbound: and TempMail: must be
/// set; false after the level-100 line. Always true without unpack.
bool CheckOutboundSettings(const Settings& settings, bool unpack);
