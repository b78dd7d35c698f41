// The settings of the configuration's global statements, with their
// defaults. Per-ScanDir values live in the ScanDir and fall back to these.
#pragma once
#include <cstdint>
#include <string>

enum class BadMessageMode { Skip, Exit, Delete, Move };
enum class KillRoutedMode { Never = 0, Always = 1, Flag = 2 };
enum class CheckPointsMode { Never = 0, Hard = 1, Soft = 2 };

inline constexpr int kUtcOffsetUnset = 99;

struct Settings {
    std::string logFile;            // empty: no log file
    int logLevel = -1;              // -1: not configured
    std::string timestampFile;
    std::string semaphoreFile;
    unsigned semaphoreWait = 0;
    std::string trafficLogTemplate;
    std::string sysopName;
    std::string origin;
    std::string tearline;
    int utcOffset = kUtcOffsetUnset;  // the local offset applies when unset
    std::string loopStr;
    unsigned maxAge = 0;            // 0: not set
    long maxAttachSize = 0;         // 0: not set
    std::string fileInbound;        // with trailing separator
    bool skipHiddenFiles = false;
    BadMessageMode badMessages = BadMessageMode::Exit;
    std::string nodelistPath;
    std::string indexFile = "pondel.ndl";
    std::string apktDir;
    bool createMissingBase = false;
    bool forceIntl = false;
    bool noLogIgnore = false;
    bool setViaAlways = false;
    bool useNewVia = false;
    bool useOwnZone = false;
    bool useAso = false;
    bool softCheckInNodelists = false;
    CheckPointsMode checkPoints = CheckPointsMode::Never;
    std::string outbound;
    std::string tempMail;
    std::string trafficLog;
    bool addToNullPkt = false;
    KillRoutedMode killRoutedMessage = KillRoutedMode::Always;
    unsigned maxNodelistAge = 0;
};
