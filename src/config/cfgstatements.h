// Handlers of the global configuration settings and of the statements of
// the outbound, traffic log, nodelist index and bad-message settings. Each
// checks its values in a fixed order and returns 0 when stored, or -1 after
// reporting the first problem through the reader.
#pragma once
#include <cstdint>
#include <string>

#include "address.h"
#include "settings.h"

class ConfigReader;
class MessageBase;


int SetLogFile(ConfigReader& reader, const std::string& name);
int SetLogLevel(ConfigReader& reader, int32_t level);
int SetTimeStampFile(ConfigReader& reader, const std::string& name);
/// The Password: statement.
int AddPassword(ConfigReader& reader, const std::string& password, const FtnAddress& address);
int SetSemaphore(ConfigReader& reader, int32_t wait, const std::string& name);
int SetTrafficLogTemplate(ConfigReader& reader, const std::string& name);
int SetOwnAddress(ConfigReader& reader, const FtnAddress& address);
int AddAkaStatement(ConfigReader& reader, const FtnAddress& own, const FtnAddress& mask);
int SetSysopName(ConfigReader& reader, const std::string& name);
int SetOrigin(ConfigReader& reader, const std::string& text);
int SetTearline(ConfigReader& reader, const std::string& text);
int SetUtcOffset(ConfigReader& reader, int32_t hours);
// Per ScanDir after the first ScanDir: line, global before it.
int SetLoopStr(ConfigReader& reader, const std::string& text);
int SetMaxAge(ConfigReader& reader, int32_t days);
int SetMaxAttachSize(ConfigReader& reader, int32_t size);
int SetFileInbound(ConfigReader& reader, const std::string& dir);
int SetNodelistPath(ConfigReader& reader, const std::string& dir);
int SetIndexFile(ConfigReader& reader, const std::string& name);
int SetMaxNodelistAge(ConfigReader& reader, int32_t days);
int SetAPktDir(ConfigReader& reader, const std::string& dir);
int SetCheckPoints(ConfigReader& reader, CheckPointsMode mode);
int SetKillRoutedMessage(ConfigReader& reader, KillRoutedMode mode);
int SetOutbound(ConfigReader& reader, const std::string& dir);
int SetTempMail(ConfigReader& reader, const std::string& baseName);
int SetTrafficLog(ConfigReader& reader, const std::string& name);
/// BadMessages: Skip, Exit, Delete, or Move with a *.MSG base name.
int SetBadMessages(ConfigReader& reader, BadMessageMode mode, const std::string& baseName);
/// Password: longer than 8 characters is refused before the address is read.
int CheckPasswordLength(ConfigReader& reader, const std::string& password);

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
int SetSwitch(ConfigReader& reader, ConfigSwitch which);

/// Settings, the own addresses and the bases above back to their defaults.
