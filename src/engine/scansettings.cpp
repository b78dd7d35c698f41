/*
 * Stores the options a section sets for itself and works out the values in force for its mail.
 * Each setter takes the first value only and answers false to a second, leaving the first in
 * place. The free functions accept a null section and then use the global settings alone.
 */
#include "scansettings.h"

#include "settings.h"

bool ScanSettings::SetMaxAge(unsigned days) {
    if (maxAgeSet) return false;
    maxAge = days;
    maxAgeSet = true;
    return true;
}

bool ScanSettings::SetMaxAttachSize(unsigned size) {
    if (maxAttachSizeSet) return false;
    maxAttachSize = size;
    maxAttachSizeSet = true;
    return true;
}

bool ScanSettings::SetLoopStr(const std::string& text) {
    if (loopStrSet) return false;
    loopStr = text;
    loopStrSet = true;
    return true;
}

bool ScanSettings::SetFileInbound(const std::string& dir) {
    if (fileInboundSet) return false;
    fileInbound = dir;
    fileInboundSet = true;
    return true;
}

// Zero counts as not set: with 0 in the section and 30 global the result is 30, even after
// SetMaxAge(0).
unsigned ScanSettings::MaxAgeInForce(const Settings& global) const { return maxAge != 0 ? maxAge : global.maxAge; }

unsigned long ScanSettings::MaxAttachSizeInForce(const Settings& global) const {
    if (maxAttachSize != 0) return maxAttachSize;
    // A global value of zero or less gives 0, so a negative one does not wrap to a huge size.
    return global.maxAttachSize > 0 ? static_cast<unsigned long>(global.maxAttachSize) : 0;
}

const std::string& ScanSettings::LoopStrInForce(const Settings& global) const {
    // Decided by the flag, not by emptiness, so a section can set an empty string over a global
    // one.
    return loopStrSet ? loopStr : global.loopStr;
}

const std::string& ScanSettings::FileInboundInForce(const Settings& global) const {
    return fileInboundSet ? fileInbound : global.fileInbound;
}

unsigned MaxAgeInForce(const ScanSettings* section, const Settings& global) {
    return section != nullptr ? section->MaxAgeInForce(global) : global.maxAge;
}

unsigned long MaxAttachSizeInForce(const ScanSettings* section, const Settings& global) {
    if (section != nullptr) return section->MaxAttachSizeInForce(global);
    return global.maxAttachSize > 0 ? static_cast<unsigned long>(global.maxAttachSize) : 0;
}

const std::string& LoopStrInForce(const ScanSettings* section, const Settings& global) {
    return section != nullptr ? section->LoopStrInForce(global) : global.loopStr;
}

const std::string& FileInboundInForce(const ScanSettings* section, const Settings& global) {
    return section != nullptr ? section->FileInboundInForce(global) : global.fileInbound;
}
