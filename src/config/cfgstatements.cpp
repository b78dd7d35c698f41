/*
 * Carries out single configuration statements: a handler checks its values, stores them in the
 * reader's configuration and returns true, or reports through Fail and returns false. Once-only
 * statements find a repetition by a value that still means unset, or by a mark in reader.flags
 * where no value can tell. Limits such as the maximum age go to the ScanDir that
 * config.scans.Current() gives and otherwise to the global settings, so the order of statements
 * matters. Under ReadPurpose::Inspect the log file is not opened, the timestamp file is not
 * created and missing bases are not enabled.
 */
#include "cfgstatements.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

#include "cfgreader.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "makebase.h"
#include "msgbase.h"
#include "platform.h"
#include "runctl.h"
#include "scanlist.h"
#include "scandir.h"

namespace {

// Refers to the live configuration: what a handler stores counts at once and is not taken back
// when a later statement fails.
Settings& SettingsOf(ConfigReader& reader) { return reader.config.setup.settings; }

constexpr size_t kMaxOriginLength = 70;
constexpr size_t kMaxTearlineLength = 70;
constexpr int32_t kMaxLogLevel = 65535;
constexpr int32_t kMaxDays = 65535;
constexpr int32_t kMaxUtcOffset = 12;
constexpr long long kNodelistAgeUnit = 86400;  // seconds in a day

// Always false, so that a handler can report and refuse in one return statement.
bool Fail(ConfigReader& reader, const std::string& message) {
    reader.Error(message);
    return false;
}

/// Directory names are kept with a trailing separator.
std::string WithSeparator(const std::string& dir) {
    // "in" becomes "in/" and "in/" stays. An empty name would become "/", so callers refuse empty
    // names first.
    if (!dir.empty() && IsPathSeparator(dir.back())) return dir;
    return dir + '/';
}

// The trailing separator is removed because the outbound is stored with one and the APKT directory
// as written; case is ignored, so "/Mail/Out/" and "/mail/out" count as the same.
bool SameDirectory(const std::string& a, const std::string& b) {
    std::string x = NativePath(StripTrailingSeparator(a));
    std::string y = NativePath(StripTrailingSeparator(b));
    UpperCase(x);
    UpperCase(y);
    return x == y;
}

// One marker in any of the four parts is enough, since an address of our own has to name exactly
// one system.
bool HasMarkerOrNegation(const FtnAddress& a) {
    return a.IsNegated() || FtnAddress::IsMarker(a.Zone()) || FtnAddress::IsMarker(a.net) ||
           FtnAddress::IsMarker(a.node) || FtnAddress::IsMarker(a.point);
}

// The name found on disk serves only this test; the handlers store the name from the statement.
bool DirectoryExists(const std::string& dir) { return DirExists(FindOnDisk(dir)); }

// The member pointer lets SetSwitch test and set any of the settings with the same code.
struct SwitchInfo {
    ConfigSwitch which;
    bool Settings::*field;
    const char* alreadySet;
};

// A new ConfigSwitch needs a row here; without one SetSwitch returns false and reports nothing.
constexpr SwitchInfo kSwitches[] = {
    {ConfigSwitch::AddToNullPkt, &Settings::addToNullPkt, "AddToNullPkt is already set."},
    {ConfigSwitch::CreateMissingBase, &Settings::createMissingBase, "CreateMissingBase already set."},
    {ConfigSwitch::ForceIntl, &Settings::forceIntl, "ForceINTL already set."},
    {ConfigSwitch::NoLogIgnore, &Settings::noLogIgnore, "NoLogIgnore already set."},
    {ConfigSwitch::SetViaAlways, &Settings::setViaAlways, "SetViaAlways already set."},
    {ConfigSwitch::SkipHiddenFiles, &Settings::skipHiddenFiles, "SkipHiddenFiles already set."},
    {ConfigSwitch::SoftCheckInNodelists, &Settings::softCheckInNodelists, "SoftCheckInNodelists already set."},
    {ConfigSwitch::UseNewVia, &Settings::useNewVia, "NewVIA mode already set."},
    {ConfigSwitch::UseOwnZone, &Settings::useOwnZone, "UseOwnZone already set."},
    {ConfigSwitch::UseAso, &Settings::useAso, "UseASO already set."},
};

}  // namespace

// Passwords may be given many times, so there is no repetition check here. The length is counted
// in bytes: 8 pass, 9 are refused.
bool AddPassword(ConfigReader& reader, const std::string& password, const FtnAddress& address) {
    CheckPoint = 33501;
    constexpr size_t kMaxPasswordLength = 8;
    if (password.empty()) return Fail(reader, "Missed parameter: Password.");
    if (password.size() > kMaxPasswordLength) return Fail(reader, "Password should be no more 8 characters.");
    if (!address.IsDefined()) return Fail(reader, "Invalid addres.");
    reader.config.setup.passwords.Store(password, address);
    return true;
}

// The name is stored as written, while the log is opened under the name found on disk. The start
// line is written only after opening, so that it goes to the new log.
bool SetLogFile(ConfigReader& reader, const std::string& name) {
    CheckPoint = 33001;
    if (!SettingsOf(reader).logFile.empty()) return Fail(reader, "Log file already defined.");
    if (name.empty()) return Fail(reader, "Missed parameter: Log file name.");
    SettingsOf(reader).logFile = name;
    // An inspection notes the name, so a second statement is still refused, but leaves the log
    // alone.
    if (reader.purpose == ReadPurpose::Inspect) return true;
    // A log file that cannot be opened is reported by the log itself.
    gLog.Open(FindOnDisk(name));
    gLog.Line(100) << "--- Pondel " << kVersion << " started." << '\n';
    return true;
}

// -1 marks the level as unset, so that 0 is a real choice and also blocks a second statement. The
// new level applies to the log at once, under Inspect as well.
bool SetLogLevel(ConfigReader& reader, int32_t level) {
    CheckPoint = 33002;
    if (SettingsOf(reader).logLevel != -1) return Fail(reader, "LogLevel already set.");
    if (level < 0 || level > kMaxLogLevel) return Fail(reader, "Parameter must be a number between 0 and 65535.");
    SettingsOf(reader).logLevel = level;
    gLog.SetLevel(static_cast<unsigned>(level));
    return true;
}

bool SetTimeStampFile(ConfigReader& reader, const std::string& name) {
    CheckPoint = 33003;
    if (!SettingsOf(reader).timestampFile.empty()) return Fail(reader, "Timestamp file already defined.");
    if (name.empty()) return Fail(reader, "Missed parameter: Timestamp file name.");
    const std::string path = FindOnDisk(name);
    // Refused early, because a writable directory would pass the access test below as if it were a
    // usable file.
    if (IsDirectory(path)) return Fail(reader, "Unable to create Timestamp file");
    if (reader.purpose == ReadPurpose::Inspect) {
        // Known without making the file or holding it for the exit routine.
        SettingsOf(reader).timestampFile = name;
        time_t mtime = 0;
        // A missing file is no error for an inspection: the last time is then 0.
        reader.config.lastTime = FileExists(path) && FileModTime(path, mtime) ? mtime : 0;
        return true;
    }
    // Opening for appending creates a missing file without touching the time of one that exists.
    if (access(path.c_str(), W_OK) != 0) {
        // A file that exists but may not be written also gets here; fopen then fails and the
        // statement is refused.
        FILE* f = fopen(path.c_str(), "a");
        if (f == nullptr) return Fail(reader, "Unable to create Timestamp file");
        fclose(f);
    }
    SettingsOf(reader).timestampFile = name;
    // The statement succeeds only if the time can be read, so the file has to be there by now.
    return ReadTimestamp(name, reader.config.lastTime);
}

// The mark is needed because neither the wait nor the name is checked, and an empty name would
// look like no statement at all.
bool SetSemaphore(ConfigReader& reader, int32_t wait, const std::string& name) {
    CheckPoint = 33004;
    if (reader.flags.semaphore) return Fail(reader, "Semaphore is already set");
    reader.flags.semaphore = true;
    SettingsOf(reader).semaphoreWait = static_cast<unsigned>(wait);
    SettingsOf(reader).semaphoreFile = name;
    return true;
}

// Only the name is kept; whether the template exists is not checked here.
bool SetTrafficLogTemplate(ConfigReader& reader, const std::string& name) {
    CheckPoint = 33005;
    if (!SettingsOf(reader).trafficLogTemplate.empty()) return Fail(reader, "Template for Traffic log already defined.");
    if (name.empty()) return Fail(reader, "Missed parameter: File name of Template for traffic Log.");
    SettingsOf(reader).trafficLogTemplate = name;
    return true;
}

// Main() stays undefined until this statement succeeds, which is how a second one is recognised.
bool SetOwnAddress(ConfigReader& reader, const FtnAddress& address) {
    CheckPoint = 33006;
    if (reader.config.setup.addresses.Main().IsDefined()) return Fail(reader, "Address already defined.");
    if (!address.IsDefined()) return Fail(reader, "Invalid FTN Address.");
    if (HasMarkerOrNegation(address)) return Fail(reader, "You can't use mask in our address.");
    reader.config.setup.addresses.SetMain(address);
    return true;
}

// Adds one pair for each statement. The own address has to be exact, while the mask may hold
// markers and only has to be defined.
bool AddAkaStatement(ConfigReader& reader, const FtnAddress& own, const FtnAddress& mask) {
    CheckPoint = 33007;
    if (!own.IsDefined()) return Fail(reader, "Invalid our addres.");
    if (HasMarkerOrNegation(own)) return Fail(reader, "Our AKA Address should do not be a mask.");
    if (!mask.IsDefined()) return Fail(reader, "Invalid mask.");
    reader.config.setup.addresses.AddAka(own, mask);
    return true;
}

// The emptiness test comes first here, so an empty second name is reported as missing rather than
// as repeated.
bool SetSysopName(ConfigReader& reader, const std::string& name) {
    CheckPoint = 33008;
    if (name.empty()) return Fail(reader, "Missed parameter: Sysop name.");
    if (!SettingsOf(reader).sysopName.empty()) return Fail(reader, "Sysop name already defined.");
    SettingsOf(reader).sysopName = name;
    return true;
}

// Because an empty text is refused, a filled setting is proof that the statement was read before.
// 70 bytes pass, 71 do not.
bool SetOrigin(ConfigReader& reader, const std::string& text) {
    CheckPoint = 33009;
    if (!SettingsOf(reader).origin.empty()) return Fail(reader, "Origin already defined.");
    if (text.empty()) return Fail(reader, "Missed parameter: Origin string.");
    if (text.size() > kMaxOriginLength)
        return Fail(reader, "Origin string too long. Max Origin length is a 70 characters.");
    SettingsOf(reader).origin = text;
    return true;
}

bool SetTearline(ConfigReader& reader, const std::string& text) {
    CheckPoint = 33010;
    if (!SettingsOf(reader).tearline.empty()) return Fail(reader, "Tearline already defined.");
    if (text.empty()) return Fail(reader, "Missed parameter: Tearline string.");
    if (text.size() > kMaxTearlineLength)
        return Fail(reader, "Tearline string too long. Max Tearline length is a 70 characters.");
    SettingsOf(reader).tearline = text;
    return true;
}

// 0 is a valid offset, so the unset state has a value of its own. Both ends are accepted: -12 and
// 12 pass, 13 fails.
bool SetUtcOffset(ConfigReader& reader, int32_t hours) {
    CheckPoint = 33011;
    if (SettingsOf(reader).utcOffset != kUtcOffsetUnset) return Fail(reader, "UTC offset already defined.");
    if (hours < -kMaxUtcOffset || hours > kMaxUtcOffset)
        return Fail(reader, "UTC offset must be a number between -12 and +12.");
    SettingsOf(reader).utcOffset = hours;
    return true;
}

// Inside a ScanDir the string belongs to it, otherwise it is global. Each place allows one, so a
// ScanDir can have its own although the global one is set.
bool SetLoopStr(ConfigReader& reader, const std::string& text) {
    CheckPoint = 33012;
    if (ScanDir* scanDir = reader.config.scans.Current()) {
        if (scanDir->HasLoopStr()) return Fail(reader, "Loop string for this ScanDir already defined.");
        if (text.empty()) return Fail(reader, "Missed parameter: Loop string.");
        scanDir->SetLoopStr(text);
        return true;
    }
    if (!SettingsOf(reader).loopStr.empty()) return Fail(reader, "Loop string already defined.");
    if (text.empty()) return Fail(reader, "Missed parameter: Loop string.");
    SettingsOf(reader).loopStr = text;
    return true;
}

// The same statement serves a ScanDir or the global setting, each with its own repetition check.
bool SetMaxAge(ConfigReader& reader, int32_t days) {
    CheckPoint = 33013;
    ScanDir* scanDir = reader.config.scans.Current();
    if (scanDir != nullptr && scanDir->HasMaxAge()) return Fail(reader, "MaxAge for this ScanDir already defined.");
    if (scanDir == nullptr && SettingsOf(reader).maxAge != 0) return Fail(reader, "Global MaxAge already defined.");
    // 0 has to be refused, since in the global setting it means that no age was given and would
    // let a second statement through.
    if (days < 1 || days > kMaxDays) return Fail(reader, "Parameter must be a number between 1 and 65535.");
    if (scanDir != nullptr)
        scanDir->SetMaxAge(static_cast<unsigned>(days));
    else
        SettingsOf(reader).maxAge = static_cast<unsigned>(days);
    return true;
}

// Works like SetMaxAge: 0 stands for unset in the global setting, so only sizes from 1 up are
// accepted, with no upper bound beyond int32_t.
bool SetMaxAttachSize(ConfigReader& reader, int32_t size) {
    CheckPoint = 33014;
    ScanDir* scanDir = reader.config.scans.Current();
    if (scanDir != nullptr && scanDir->HasMaxAttachSize())
        return Fail(reader, "MaxAttachSize for this ScanDir already defined.");
    if (scanDir == nullptr && SettingsOf(reader).maxAttachSize != 0)
        return Fail(reader, "Global MaxAttachSize already defined.");
    if (size <= 0) return Fail(reader, "Parameter must be a number great than 0.");
    if (scanDir != nullptr)
        scanDir->SetMaxAttachSize(static_cast<unsigned>(size));
    else
        SettingsOf(reader).maxAttachSize = size;
    return true;
}

// The directory must already exist when the statement is read, also for an inspection. It is
// stored with a trailing separator.
bool SetFileInbound(ConfigReader& reader, const std::string& dir) {
    CheckPoint = 33015;
    ScanDir* scanDir = reader.config.scans.Current();
    if (scanDir != nullptr && scanDir->HasFileInbound())
        return Fail(reader, "File inbound directory for this scandir aready defined.");
    if (scanDir == nullptr && !SettingsOf(reader).fileInbound.empty())
        return Fail(reader, "File inbound directory aready defined.");
    if (dir.empty()) return Fail(reader, "Missed parameter: Inbound directory name.");
    if (!DirectoryExists(dir)) return Fail(reader, "Unable to open file inbound directory.");
    if (scanDir != nullptr)
        scanDir->SetFileInbound(WithSeparator(dir));
    else
        SettingsOf(reader).fileInbound = WithSeparator(dir);
    return true;
}

// There is no repetition check: a later statement replaces the path of an earlier one.
bool SetNodelistPath(ConfigReader& reader, const std::string& dir) {
    CheckPoint = 33016;
    if (dir.empty()) return Fail(reader, "Missed parameter: Nodelists path.");
    if (!DirectoryExists(dir)) return Fail(reader, "Directory not found.");
    SettingsOf(reader).nodelistPath = WithSeparator(dir);
    return true;
}

// A later name replaces an earlier one here too, and the file itself is not looked for.
bool SetIndexFile(ConfigReader& reader, const std::string& name) {
    CheckPoint = 33017;
    if (name.empty()) return Fail(reader, "Missed parameter: Index file name.");
    SettingsOf(reader).indexFile = name;
    return true;
}

bool SetMaxNodelistAge(ConfigReader& reader, int32_t days) {
    CheckPoint = 33018;
    if (reader.flags.maxNodelistAge) return Fail(reader, "Max nodelists age already set.");
    if (days <= 0) return Fail(reader, "Parameter must be a number great than 0.");
    reader.flags.maxNodelistAge = true;
    // Multiplied in 64 bits and then cut to the largest unsigned value. With a 32-bit unsigned,
    // 49710 days give 4294944000 seconds and still fit, while 49711 would give 4295030400 and are
    // stored as 4294967295.
    const long long seconds = static_cast<long long>(days) * kNodelistAgeUnit;
    const long long limit = static_cast<long long>(static_cast<unsigned>(-1));
    SettingsOf(reader).maxNodelistAge = static_cast<unsigned>(seconds < limit ? seconds : limit);
    return true;
}

bool SetAPktDir(ConfigReader& reader, const std::string& dir) {
    CheckPoint = 33019;
    if (!SettingsOf(reader).apktDir.empty()) return Fail(reader, "APktDir already defined.");
    if (dir.empty()) return Fail(reader, "Missed parameter: directory name.");
    if (!DirectoryExists(dir)) return Fail(reader, "Directory not exists.");
    // Whichever of APktDir and Outbound is read second makes the comparison, so SetOutbound has
    // the same test; the first finds the other still empty.
    if (!SettingsOf(reader).outbound.empty() && SameDirectory(dir, SettingsOf(reader).outbound))
        return Fail(reader, "APKT directory and Outbound directory should be in different place.");
    SettingsOf(reader).apktDir = dir;
    return true;
}

// Never fails; when repeated, the last mode counts.
bool SetCheckPoints(ConfigReader& reader, CheckPointsMode mode) {
    SettingsOf(reader).checkPoints = mode;
    return true;
}

bool SetKillRoutedMessage(ConfigReader& reader, KillRoutedMode mode) {
    SettingsOf(reader).killRoutedMessage = mode;
    return true;
}

// Unlike the APKT directory, the outbound need not exist yet: only its name is compared and
// stored.
bool SetOutbound(ConfigReader& reader, const std::string& dir) {
    CheckPoint = 33020;
    if (!SettingsOf(reader).outbound.empty()) return Fail(reader, "Outbound directory already defined.");
    if (dir.empty()) return Fail(reader, "Missed parameter: Outbound directory name.");
    if (!SettingsOf(reader).apktDir.empty() && SameDirectory(dir, SettingsOf(reader).apktDir))
        return Fail(reader, "APKT directory and Outbound directory should be in different place.");
    SettingsOf(reader).outbound = WithSeparator(dir);
    return true;
}

bool SetTempMail(ConfigReader& reader, const std::string& baseName) {
    CheckPoint = 33021;
    // The base itself, not its name, shows whether the statement was already carried out.
    if (reader.config.bases.tempMail) return Fail(reader, "Directory for TempMail already defined.");
    if (baseName.empty()) return Fail(reader, "Missed parameter: TempMail base name.");
    std::unique_ptr<MessageBase> base = CreateMessageBase(baseName, reader.config.station);
    if (!base) return false;
    if (!base->CanWrite()) return Fail(reader, kReadOnlyBase);
    if (!base->Set(baseName, BaseMode::Receive)) return Fail(reader, "Unable to open TempMail base.");
    SettingsOf(reader).tempMail = baseName;
    // The configuration takes ownership only after the base has been opened for receiving; on the
    // failures above the local pointer destroys it and no half-opened base remains.
    reader.config.bases.tempMail = std::move(base);
    return true;
}

// Keeps the name only; the file is neither opened nor checked here.
bool SetTrafficLog(ConfigReader& reader, const std::string& name) {
    CheckPoint = 33022;
    if (!SettingsOf(reader).trafficLog.empty()) return Fail(reader, "Traffic log already defined.");
    if (name.empty()) return Fail(reader, "Missed parameter: Traffic log file name.");
    SettingsOf(reader).trafficLog = name;
    return true;
}

bool SetBadMessages(ConfigReader& reader, BadMessageMode mode, const std::string& baseName) {
    CheckPoint = 33023;
    // A mark is used because the stored mode alone cannot show whether it came from a statement.
    if (reader.flags.badMessages) return Fail(reader, "BadMessages: already defined.");
    reader.flags.badMessages = true;
    SettingsOf(reader).badMessages = mode;
    // Only moving needs a base; for other modes the name is ignored and the statement is complete.
    if (mode != BadMessageMode::Move) return true;
    if (baseName.empty()) return Fail(reader, "Missed Message base name.");
    // The kind is judged from the name before a base object is made, so a wrong kind never gets as
    // far as being opened.
    if (BaseKindOf(baseName) != BaseKind::MsgDir)
        return Fail(reader, "You can use only MSG base as base for bad mail.");
    std::unique_ptr<MessageBase> base = CreateMessageBase(baseName, reader.config.station);
    if (!base) return false;
    if (!base->CanWrite()) return Fail(reader, kReadOnlyBase);
    if (!base->Set(baseName, BaseMode::Receive)) return Fail(reader, "Invalid message base name.");
    // The base is rewound after Set and before it is handed over, so whoever takes it from the
    // configuration finds it in that state.
    base->Rewind();
    reader.config.bases.badMessages = std::move(base);
    return true;
}

// Only checks and stores nothing. An empty password passes here, whereas AddPassword refuses it.
bool CheckPasswordLength(ConfigReader& reader, const std::string& password) {
    if (password.size() > 8) return Fail(reader, "Password too long. Max password length is a 8 characters.");
    return true;
}

bool SetSwitch(ConfigReader& reader, ConfigSwitch which) {
    CheckPoint = 33024;
    // A base missing at inspection stays missing: the switch is only noted.
    if (which == ConfigSwitch::CreateMissingBase && reader.purpose == ReadPurpose::Inspect) {
        // The setting stays off under Inspect and so cannot reveal a repetition; the mark in
        // reader.flags does that instead.
        if (reader.flags.createMissingBase) return Fail(reader, "CreateMissingBase already set.");
        reader.flags.createMissingBase = true;
        return true;
    }
    for (const SwitchInfo& s : kSwitches) {
        if (s.which != which) continue;
        // A switch can only be turned on, so a true field means the statement was read before, and
        // the row supplies the matching message.
        if (SettingsOf(reader).*s.field) return Fail(reader, s.alreadySet);
        SettingsOf(reader).*s.field = true;
        return true;
    }
    return false;
}
