// Handlers of the global configuration settings and of the statements of
// the outbound, traffic log, nodelist index and bad-message settings. Each
// checks its values in a fixed order and returns true when stored, or false
// after reporting the first problem through the reader.
#pragma once
#include <cstdint>
#include <string>

#include "address.h"
#include "settings.h"

class ConfigReader;
class MessageBase;


bool SetLogFile(ConfigReader& reader, const std::string& name);
bool SetLogLevel(ConfigReader& reader, int32_t level);
bool SetTimeStampFile(ConfigReader& reader, const std::string& name);
/// The Password: statement.
bool AddPassword(ConfigReader& reader, const std::string& password, const FtnAddress& address);
bool SetSemaphore(ConfigReader& reader, int32_t wait, const std::string& name);
bool SetTrafficLogTemplate(ConfigReader& reader, const std::string& name);
bool SetOwnAddress(ConfigReader& reader, const FtnAddress& address);
bool AddAkaStatement(ConfigReader& reader, const FtnAddress& own, const FtnAddress& mask);
bool SetSysopName(ConfigReader& reader, const std::string& name);
bool SetOrigin(ConfigReader& reader, const std::string& text);
bool SetTearline(ConfigReader& reader, const std::string& text);
bool SetUtcOffset(ConfigReader& reader, int32_t hours);
// Per ScanDir after the first ScanDir: line, global before it.
bool SetLoopStr(ConfigReader& reader, const std::string& text);
bool SetMaxAge(ConfigReader& reader, int32_t days);
bool SetMaxAttachSize(ConfigReader& reader, int32_t size);
bool SetFileInbound(ConfigReader& reader, const std::string& dir);
bool SetNodelistPath(ConfigReader& reader, const std::string& dir);
bool SetIndexFile(ConfigReader& reader, const std::string& name);
bool SetMaxNodelistAge(ConfigReader& reader, int32_t days);
bool SetAPktDir(ConfigReader& reader, const std::string& dir);
bool SetCheckPoints(ConfigReader& reader, CheckPointsMode mode);
bool SetKillRoutedMessage(ConfigReader& reader, KillRoutedMode mode);
bool SetOutbound(ConfigReader& reader, const std::string& dir);
bool SetTempMail(ConfigReader& reader, const std::string& baseName);
bool SetTrafficLog(ConfigReader& reader, const std::string& name);
/// BadMessages: Skip, Exit, Delete, or Move with a *.MSG base name.
bool SetBadMessages(ConfigReader& reader, BadMessageMode mode, const std::string& baseName);
/// Password: longer than 8 characters is refused before the address is read.
bool CheckPasswordLength(ConfigReader& reader, const std::string& password);

/// The keywords that stand alone on their line.
enum class ConfigSwitch {
    AddToNullPkt,
    CreateMissingBase,
    ForceIntl,
    NoLogIgnore,
    SetViaAlways,
    SkipHiddenFiles,
    SoftCheckInNodelists,
    UseNewVia,
    UseOwnZone,
    UseAso,
};
bool SetSwitch(ConfigReader& reader, ConfigSwitch which);

/// Settings, the own addresses and the bases above back to their defaults.
