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

unsigned ScanSettings::MaxAgeInForce() const { return maxAge != 0 ? maxAge : gSettings.maxAge; }

unsigned long ScanSettings::MaxAttachSizeInForce() const {
    if (maxAttachSize != 0) return maxAttachSize;
    return gSettings.maxAttachSize > 0 ? static_cast<unsigned long>(gSettings.maxAttachSize) : 0;
}

const std::string& ScanSettings::LoopStrInForce() const {
    return loopStrSet ? loopStr : gSettings.loopStr;
}

const std::string& ScanSettings::FileInboundInForce() const {
    return fileInboundSet ? fileInbound : gSettings.fileInbound;
}

unsigned MaxAgeInForce(const ScanSettings* settings) {
    return settings != nullptr ? settings->MaxAgeInForce() : gSettings.maxAge;
}

unsigned long MaxAttachSizeInForce(const ScanSettings* settings) {
    if (settings != nullptr) return settings->MaxAttachSizeInForce();
    return gSettings.maxAttachSize > 0 ? static_cast<unsigned long>(gSettings.maxAttachSize) : 0;
}

const std::string& LoopStrInForce(const ScanSettings* settings) {
    return settings != nullptr ? settings->LoopStrInForce() : gSettings.loopStr;
}

const std::string& FileInboundInForce(const ScanSettings* settings) {
    return settings != nullptr ? settings->FileInboundInForce() : gSettings.fileInbound;
}
