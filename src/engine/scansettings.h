// What one ScanDir section sets for itself (MaxAge:, MaxAttachSize:, LoopStr:,
// FileInbound: after its ScanDir: line) and the values in force for the mail
// it scans: its own, else the global ones. Masks, actions and templates read
// them here; nothing changes them during a scan.
#pragma once
#include <string>

#include "settings.h"

class ScanSettings {
public:
    // Each may be set once; false when already set.
    bool SetMaxAge(unsigned days);
    bool SetMaxAttachSize(unsigned size);
    bool SetLoopStr(const std::string& text);
    bool SetFileInbound(const std::string& dir);
    bool HasMaxAge() const { return maxAgeSet; }
    bool HasMaxAttachSize() const { return maxAttachSizeSet; }
    bool HasLoopStr() const { return loopStrSet; }
    bool HasFileInbound() const { return fileInboundSet; }

    // In force: the section's own value, else global's.
    unsigned MaxAgeInForce(const Settings& global) const;
    unsigned long MaxAttachSizeInForce(const Settings& global) const;
    const std::string& LoopStrInForce(const Settings& global) const;
    /// With a trailing separator, or empty when none is set anywhere.
    const std::string& FileInboundInForce(const Settings& global) const;

    unsigned maxAge = 0;         // 0: the global MaxAge applies
    unsigned maxAttachSize = 0;  // 0: the global MaxAttachSize applies
    std::string loopStr;
    std::string fileInbound;
    bool maxAgeSet = false;
    bool maxAttachSizeSet = false;
    bool loopStrSet = false;
    bool fileInboundSet = false;
};

/// The values in force for section, or global's when there is no section.
unsigned MaxAgeInForce(const ScanSettings* section, const Settings& global);
unsigned long MaxAttachSizeInForce(const ScanSettings* section, const Settings& global);
const std::string& LoopStrInForce(const ScanSettings* section, const Settings& global);
const std::string& FileInboundInForce(const ScanSettings* section, const Settings& global);
