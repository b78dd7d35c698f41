/*
 * Holds the settings and mask groups of one scanned message base and lists them in the log. The
 * setters take a value once and return false for a second one, which leaves the first in place.
 * The InForce getters then choose between that value and the global one in gSettings. Masks and
 * actions keep the order in which they were added to their group, and Print writes the settings
 * first and the groups after them.
 */
#include "scandir.h"

#include "action.h"
#include "crash.h"
#include "log.h"
#include "mask.h"
#include "msgbase.h"
#include "settings.h"

namespace {

const char* YesNo(bool value) { return value ? "YES" : "NO"; }

void PrintText(const char* label, const std::string& value) {
    gLog.Line(105) << label << "'" << (value.empty() ? std::string("--NONE--") : value) << "'\n";
}

void PrintGroup(const MaskGroup& group) {
    for (const auto& mask : group.masks) {
        gLog.Line(105);
        mask->Print(gLog);
        gLog << '\n';
    }
    for (const auto& action : group.actions) action->Print();
}

}  // namespace

// ---- MaskGroup ----

MaskGroup::MaskGroup() = default;
// Defined where action.h and mask.h are included, since destroying the unique_ptr members needs
// complete types.
MaskGroup::~MaskGroup() = default;

void MaskGroup::AddMask(std::unique_ptr<MaskBase> mask) { masks.push_back(std::move(mask)); }

void MaskGroup::AddAction(std::unique_ptr<Action> action) { actions.push_back(std::move(action)); }

// ---- ScanDir ----

ScanDir::ScanDir() = default;
ScanDir::~ScanDir() = default;

bool ScanDir::Scan() {
    CheckPoint = 71001;
    return true;  // scanning comes with message processing; nothing done yet
}

bool ScanDir::DoWithRoute(MessageBase& lentBase, Message& message) {
    CheckPoint = 71101;
    return true;  // comes with routing; nothing done yet
}

// The vector holds pointers, so the returned reference stays valid when later groups make it grow.
MaskGroup& ScanDir::NewGroup() {
    groups.push_back(std::make_unique<MaskGroup>());
    return *groups.back();
}

MaskGroup* ScanDir::CurrentGroup() { return groups.empty() ? nullptr : groups.back().get(); }

// The flag marks the setting as made, not the value, so a second call fails even if the first
// passed 0.
bool ScanDir::SetMaxAge(unsigned days) {
    if (maxAgeSet) return false;
    maxAge = days;
    maxAgeSet = true;
    return true;
}

bool ScanDir::SetMaxAttachSize(unsigned size) {
    if (maxAttachSizeSet) return false;
    maxAttachSize = size;
    maxAttachSizeSet = true;
    return true;
}

bool ScanDir::SetLoopStr(const std::string& text) {
    if (loopStrSet) return false;
    loopStr = text;
    loopStrSet = true;
    return true;
}

bool ScanDir::SetFileInbound(const std::string& dir) {
    if (fileInboundSet) return false;
    fileInbound = dir;
    fileInboundSet = true;
    return true;
}

// An own value of 0 means no own limit: with 0 here and 7 in gSettings the result is 7.
unsigned ScanDir::MaxAgeInForce() const { return maxAge != 0 ? maxAge : gSettings.maxAge; }

unsigned long ScanDir::MaxAttachSizeInForce() const {
    if (maxAttachSize != 0) return maxAttachSize;
    // A negative global value becomes 0, since the cast alone would turn it into a huge limit.
    return gSettings.maxAttachSize > 0 ? static_cast<unsigned long>(gSettings.maxAttachSize) : 0;
}

const std::string& ScanDir::LoopStrInForce() const {
    // The flag decides here, so an own string that was set empty still hides the global one.
    return loopStrSet ? loopStr : gSettings.loopStr;
}

const std::string& ScanDir::FileInboundInForce() const {
    return fileInboundSet ? fileInbound : gSettings.fileInbound;
}

void ScanDir::Print() const {
    CheckPoint = 71201;
    if (!gLog.Shows(105)) return;
    gLog.Line(105) << "------------------------------------\n";
    gLog.Line(105) << "ScanDir.Print()\n";
    gLog.Line(105) << "Base: '" << (base ? base->BaseName() : std::string("--NONE--")) << "'\n";
    gLog.Line(105) << "Renumber: " << YesNo(renumber) << '\n';
    gLog.Line(105) << "Unpack: " << YesNo(unpack) << '\n';
    gLog.Line(105) << "MaxAge: " << maxAge << '\n';
    gLog.Line(105) << "MaxAttachSize: " << maxAttachSize << '\n';
    PrintText("LoopStr: ", loopStr);
    PrintText("FileInbound: ", fileInbound);
    PrintText("FlagFile: ", flagFile);
    gLog.Line(105) << "Times: " << schedule.Text() << '\n';
    gLog.Line(105) << "--\n";
    CheckPoint = 71202;
    for (const auto& group : groups) PrintGroup(*group);
    if (groups.empty()) gLog.Line(105) << "ScanDir without masks and actions\n";
    gLog.Line(105) << "------------------------------------\n";
}
