// Handlers of the global configuration settings and of the statements of
// the outbound, traffic log, nodelist index and bad-message settings. Each
// checks its values in a fixed order and returns 0 when stored, or -1 after
// reporting the first problem with ConfigError.
#pragma once
#include <cstdint>
#include <string>

#include "address.h"
#include "settings.h"

class MessageBase;

int SetLogFile(const std::string& name);
int SetLogLevel(int32_t level);
int SetTimeStampFile(const std::string& name);
/// The Password: statement.
int AddPassword(const std::string& password, const FtnAddress& address);
int SetSemaphore(int32_t wait, const std::string& name);
int SetTrafficLogTemplate(const std::string& name);
int SetOwnAddress(const FtnAddress& address);
int AddAkaStatement(const FtnAddress& own, const FtnAddress& mask);
int SetSysopName(const std::string& name);
int SetOrigin(const std::string& text);
int SetTearline(const std::string& text);
int SetUtcOffset(int32_t hours);
// Per ScanDir after the first ScanDir: line, global before it.
int SetLoopStr(const std::string& text);
int SetMaxAge(int32_t days);
int SetMaxAttachSize(int32_t size);
int SetFileInbound(const std::string& dir);
int SetNodelistPath(const std::string& dir);
int SetIndexFile(const std::string& name);
int SetMaxNodelistAge(int32_t days);
int SetAPktDir(const std::string& dir);
int SetCheckPoints(CheckPointsMode mode);
int SetKillRoutedMessage(KillRoutedMode mode);
int SetOutbound(const std::string& dir);
int SetTempMail(const std::string& baseName);
int SetTrafficLog(const std::string& name);
/// BadMessages: Skip, Exit, Delete, or Move with a *.MSG base name.
int SetBadMessages(BadMessageMode mode, const std::string& baseName);
/// Password: longer than 8 characters is refused before the address is read.
int CheckPasswordLength(const std::string& password);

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
int SetSwitch(ConfigSwitch which);

/// Settings, the own addresses and the bases above back to their defaults.
void ClearStatementState();
