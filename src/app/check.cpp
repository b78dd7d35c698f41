/*
 * Inspects a configuration and prints each problem with the file and line it comes from. RunCheck
 * loads the configuration and passes one Findings object through the checks of settings, actions,
 * unreachable mask groups and NewMsg actions that would answer themselves. The checks add findings
 * instead of stopping, so one run reports them together, in the order found, and the final Print
 * turns them into the exit status. Where the outcome of a mask cannot be known from the
 * configuration alone, the checks stay silent instead of guessing.
 */
#include "check.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "action.h"
#include "actions.h"
#include "config.h"
#include "crash.h"
#include "log.h"
#include "mask.h"
#include "msgapi.h"
#include "msgbase.h"
#include "platform.h"
#include "scancontext.h"
#include "scandir.h"
#include "startup.h"
#include "template.h"
#include "wildmatch.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFindings = 1;
// Kept apart from kExitFindings so that a calling script can tell a configuration with problems
// from one that could not be loaded.
constexpr int kExitNoConfig = 255;

// Stores finished text, so a finding does not depend on the object it describes. The Configuration
// is held by reference and must outlive this object, since its origins are consulted for each new
// finding.
class Findings {
public:
    Findings(const Configuration& config, std::string configFile)
        : config_(config), configFile_(std::move(configFile)) {}

    // With a known origin the line reads like "main.cfg:12: text". A null origin falls back to the
    // main configuration file without a line number, so a finding is still printed when its place
    // was not recorded.
    void At(const SourceLine* where, const std::string& what) {
        if (where != nullptr)
            lines_.push_back(where->file + ":" + std::to_string(where->line) + ": " + what);
        else
            lines_.push_back(configFile_ + ": " + what);
    }
    void AtObject(const void* object, const std::string& what) { At(config_.origins.Of(object), what); }
    void AtSetting(const char* keyword, const std::string& what) { At(config_.origins.OfSetting(keyword), what); }
    std::string Place(const void* object) const {
        const SourceLine* where = config_.origins.Of(object);
        return where ? where->file + ":" + std::to_string(where->line) : configFile_;
    }

    int Print() const {
        for (const std::string& line : lines_) printf("%s\n", line.c_str());
        if (lines_.empty()) printf("No problems found.\n");
        fflush(stdout);
        return lines_.empty() ? kExitClean : kExitFindings;
    }

private:
    const Configuration& config_;
    std::string configFile_;
    std::vector<std::string> lines_;
};

// Strips trailing separators but stops at one character, so "/mail//" becomes "/mail" while the
// root "/" does not turn into an empty name.
std::string WithoutSeparator(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && IsPathSeparator(p.back())) p.pop_back();
    return p;
}

// Gives "." for "log.txt", "/" for "/log.txt" and "/var" for "/var/log.txt". Only '/' is
// recognised, so callers convert the path to native form first.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file the run writes: it is writable, or its directory is there and writable.
bool FileWritable(const std::string& name) {
    const std::string path = FindOnDisk(WithoutSeparator(name));
    // Something that already exists is judged by its own permission, not its directory's. access()
    // answers for the real user, so the result holds for the account that runs the check.
    if (FileExists(path) || IsDirectory(path)) return access(path.c_str(), W_OK) == 0;
    const std::string dir = ParentOf(NativePath(path));
    // Creating a file needs both write and search permission on the directory, hence the two bits.
    return IsDirectory(dir) && access(dir.c_str(), W_OK | X_OK) == 0;
}

bool Readable(const std::string& name) {
    const std::string path = FindOnDisk(name);
    return FileExists(path) && access(path.c_str(), R_OK) == 0;
}

// A directory the run writes into.
void CheckDirectory(Findings& f, const char* keyword, const std::string& what, const std::string& dir) {
    const std::string path = FindOnDisk(WithoutSeparator(dir));
    if (!IsDirectory(path))
        f.AtSetting(keyword, what + " '" + dir + "' does not exist");
    else if (access(path.c_str(), W_OK | X_OK) != 0)
        f.AtSetting(keyword, what + " '" + dir + "' cannot be written");
}

// A message base is written where its files lie: the directory of a *.MSG
// base, the directory holding a Squish or JAM base's files.
bool BaseWritable(MessageBase& base) {
    const std::string name = WithoutSeparator(NativePath(base.BaseName()));
    const std::string path = FindOnDisk(name);
    if (IsDirectory(path)) return access(path.c_str(), W_OK | X_OK) == 0;
    // A name that is not a directory is judged by its parent, so a base whose files do not exist
    // yet passes as long as they could be created there.
    const std::string dir = ParentOf(path);
    return IsDirectory(dir) && access(dir.c_str(), W_OK | X_OK) == 0;
}

void CheckSettings(Findings& f, const Configuration& config) {
    const Settings& s = config.setup.settings;
    // An empty setting counts as not in use, here and in the tests below, and gives no finding.
    if (!s.outbound.empty()) {
        const std::string path = FindOnDisk(WithoutSeparator(s.outbound));
        if (!IsDirectory(path))
            f.AtSetting("Outbound:", "Outbound directory '" + s.outbound +
                                         "' does not exist: binkd would not see mail routed there");
        else if (access(path.c_str(), W_OK | X_OK) != 0)
            f.AtSetting("Outbound:", "Outbound directory '" + s.outbound + "' cannot be written");
    }
    if (!s.fileInbound.empty()) CheckDirectory(f, "FileInbound:", "FileInbound directory", s.fileInbound);
    if (!s.apktDir.empty()) CheckDirectory(f, "APktDir:", "APktDir directory", s.apktDir);
    // Each row refers to the string in the settings instead of copying it. Another output file
    // needs only a row here with its keyword, its description and its name.
    const struct {
        const char* keyword;
        const char* what;
        const std::string& name;
    } files[] = {
        {"LogFile:", "Log file", s.logFile},
        {"TimeStampFile:", "Timestamp file", s.timestampFile},
        {"Semaphore:", "Semaphore file", s.semaphoreFile},
        {"TrafficLog:", "Traffic log", s.trafficLog},
        {"IndexFile:", "Nodelist index file", s.indexFile},
    };
    for (const auto& file : files)
        if (!file.name.empty() && !FileWritable(file.name))
            f.AtSetting(file.keyword, std::string(file.what) + " '" + file.name + "' cannot be written");
    if (!s.trafficLogTemplate.empty() && !Readable(s.trafficLogTemplate))
        f.AtSetting("TrafficLogTemplate:", "Traffic log template '" + s.trafficLogTemplate + "' cannot be read");
    // The nodelists share one keyword as their place, so the text has to name the file to tell
    // them apart.
    for (const NodelistInfo& info : config.nodelists)
        if (!Readable(info.name)) f.AtSetting("Nodelist:", "Nodelist '" + info.name + "' cannot be read");
    if (config.bases.tempMail && !BaseWritable(*config.bases.tempMail))
        f.AtSetting("TempMail:", "TempMail base '" + config.bases.tempMail->BaseName() + "' cannot be written");
    if (config.bases.badMessages && !BaseWritable(*config.bases.badMessages))
        f.AtSetting("BadMessages:", "Bad-message base '" + config.bases.badMessages->BaseName() + "' cannot be written");
}

// The target base and the template are tested for whatever kind has them; the switch then adds
// what depends on the kind. One action can therefore produce several findings.
void CheckAction(Findings& f, const Configuration& config, Action& action) {
    const char* name = ActionName(action.kind);
    if (action.base && !BaseWritable(*action.base))
        f.AtObject(&action, std::string(name) + " target base '" + action.base->BaseName() + "' cannot be written");
    if (action.tmpl && !Readable(action.tmpl->FileName()))
        f.AtObject(&action, std::string(name) + " template '" + action.tmpl->FileName() + "' cannot be read");
    switch (action.kind) {
    case ActionKind::Route:
    case ActionKind::Poll:
        if (config.setup.settings.outbound.empty())
            f.AtObject(&action, std::string(name) + " without Outbound: the mail has nowhere to go");
        break;
    case ActionKind::MoveAttach:
    case ActionKind::CopyAttach:
        if (!FileWritable(action.file))
            f.AtObject(&action, std::string(name) + " directory '" + action.file + "' cannot be written");
        break;
    case ActionKind::WriteFile:
    case ActionKind::AppendToFile:
    case ActionKind::Flag:
        if (!FileWritable(action.file))
            f.AtObject(&action, std::string(name) + " file '" + action.file + "' cannot be written");
        break;
    case ActionKind::Call:
        // The file of a Call is tested only when a template is attached; without one it is not
        // taken for an output file.
        if (action.tmpl && !FileWritable(action.file))
            f.AtObject(&action, std::string(name) + " file '" + action.file + "' cannot be written");
        break;
    default:
        break;
    }
}

bool AnyAddress(const FtnAddress& a) {
    // A negated address is refused first, because the negation of "any address" is the opposite of
    // matching everything.
    return !a.IsNegated() && a.zone == FtnAddress::kAny && a.net == FtnAddress::kAny &&
           a.node == FtnAddress::kAny && a.point == FtnAddress::kAny;
}

// "Mask: * * * * * *": every field any, no flag, no loop count.
bool TakesEverything(const MaskBase& mask) {
    const auto* m = dynamic_cast<const Mask*>(&mask);
    // A mask of another class cannot be judged field by field, so it counts as selective and leads
    // to no finding.
    if (m == nullptr || m->fromName != "*" || m->toName != "*" || m->subject != "*") return false;
    if (!AnyAddress(m->fromAddr) || !AnyAddress(m->toAddr)) return false;
    // Any nonzero byte is taken as a condition on the message, which means that some messages may
    // not match.
    for (uint8_t byte : m->flags)
        if (byte != 0) return false;
    return true;
}

// The action after which the message is no longer in its base, whenever it runs.
const Action* TakesAway(const MaskGroup& group, const Settings& settings) {
    for (const auto& action : group.actions) {
        // An action with a schedule is passed over outside its hours, and the message would then
        // still reach the later groups.
        if (!action->schedule.Empty()) continue;
        if (action->kind == ActionKind::Move || action->kind == ActionKind::Delete) return action.get();
        // Under any other kill mode the routed message may stay in its base, so Route does not
        // count.
        if (action->kind == ActionKind::Route && settings.killRoutedMessage == KillRoutedMode::Always)
            return action.get();
    }
    return nullptr;
}

// A group of one all-star mask takes every message: a plain one ends the
// message's walk through the groups (the scan stops at a plain match); a "*"
// one lets later groups see the message, but after a Move, Delete or Route it
// has left its base.
void CheckShadowedGroups(Findings& f, const Configuration& config, const ScanDir& scanDir) {
    for (size_t i = 0; i < scanDir.groups.size(); ++i) {
        const MaskGroup& group = *scanDir.groups[i];
        // Groups with several masks are left out even if one of them is all stars, since a "+"
        // mask could narrow it.
        if (group.masks.size() != 1 || !TakesEverything(*group.masks[0])) continue;
        const MaskBase& all = *group.masks[0];
        std::string why;
        // A plain mask blocks the later groups by itself, whatever its actions are. The other
        // kinds block them only through an action that removes the message.
        if (all.kind == MaskKind::Plain) {
            why = "the group at " + f.Place(&all) + " (Mask: * * * * * *) takes every message and ends its processing";
        } else if (const Action* final = TakesAway(group, config.setup.settings)) {
            why = "the group at " + f.Place(&all) + " (*Mask: * * * * * *) takes every message and its " +
                  ActionName(final->kind) + " at " + f.Place(final) + " takes it out of its base";
        } else {
            continue;
        }
        for (size_t j = i + 1; j < scanDir.groups.size(); ++j) {
            const MaskGroup& later = *scanDir.groups[j];
            // A group without masks offers no object whose origin could be reported.
            if (later.masks.empty()) continue;
            f.AtObject(later.masks[0].get(), "mask group can never be reached: " + why);
        }
        // The first blocking group already accounts for all the groups behind it. If group 2 of
        // 0..5 blocks, groups 3, 4 and 5 are reported once each; going on could report them again.
        return;
    }
}

// ---- NewMsg that answers its own answers ----

enum class Will { Yes, No, Unknown };

// Markers are tested as bits within a component, not by equality.
bool Has(int32_t component, int32_t marker) { return (component & marker) != 0; }

// Where a field of the new message comes from (see ApplyHeaderSpec): the
// same field of the answered message, another field of it, or a known value.
enum class Source { Same, Other, Known };

// A field taken over unchanged matches because the answered message already matched the same
// pattern. One taken from another field is certain only under "*": with pattern "Sysop" and the
// other side's name the result is Unknown. The value is read only for Known.
Will NameField(const std::string& pattern, Source source, const std::string& value) {
    if (source == Source::Known) return MatchText(value.c_str(), pattern) ? Will::Yes : Will::No;
    if (source == Source::Same || pattern == "*") return Will::Yes;
    return Will::Unknown;
}

// "$" stands for the answered message's sender and "%" for its recipient, so either may be the
// same field or the other one, depending on the side being filled. A from name of "%" gives Other,
// a to name of "%" gives Same. The value is set only when Known is returned.
Source NameSource(const std::string& spec, bool fromSide, std::string& value) {
    if (spec == "*") return Source::Same;
    if (spec == "$") return fromSide ? Source::Same : Source::Other;
    if (spec == "%") return fromSide ? Source::Other : Source::Same;
    value = spec;
    return Source::Known;
}

// Address counterpart of NameSource. The zone alone decides whether the address comes from the
// sender, the recipient or our own main address, and the value is set only when Known is returned.
Source AddressSource(const ScanContext& context, const FtnAddress& spec, bool fromSide, FtnAddress& value) {
    const int32_t zone = spec.Zone();
    if (Has(zone, FtnAddress::kFrom)) return fromSide ? Source::Same : Source::Other;
    if (Has(zone, FtnAddress::kTo)) return fromSide ? Source::Other : Source::Same;
    if (Has(zone, FtnAddress::kOwn)) {
        value = context.Own().addresses.Main();
        return Source::Known;
    }
    if (AnyAddress(spec)) return Source::Same;
    for (int32_t c : {spec.zone, spec.net, spec.node, spec.point})
        if (FtnAddress::IsMarker(c)) return Source::Other;  // part kept, part given: not known here
    value = spec;
    return Source::Known;
}

Will AddressField(const ScanContext& context, const FtnAddress& pattern, Source source, const FtnAddress& value) {
    // Settled before the nodelist markers are looked at: an unchanged address that met such a
    // pattern once meets it again, so no lookup is needed for a Yes.
    if (source == Source::Same || AnyAddress(pattern)) return Will::Yes;
    if (source == Source::Other) return Will::Unknown;
    if (Has(pattern.Zone(), FtnAddress::kListed) || Has(pattern.point, FtnAddress::kBelow))
        return Will::Unknown;  // the nodelist is not read here
    return AddressMatches(context, pattern, value) ? Will::Yes : Will::No;
}

// Whether the message NewMsg makes from one that matched mask matches it too.
Will AnswerMatches(const ScanContext& context, const Mask& mask, const Mask& spec) {
    std::vector<Will> wills;
    std::string name;
    Source s = NameSource(spec.fromName, true, name);
    wills.push_back(NameField(mask.fromName, s, name));
    s = NameSource(spec.toName, false, name);
    wills.push_back(NameField(mask.toName, s, name));
    const bool subjectKept = spec.subject == "*";
    // A subject containing '@' is not treated as literal text, so comparing it with the pattern
    // would prove nothing; only a mask that takes any subject gives a Yes.
    if (!subjectKept && spec.subject.find('@') != std::string::npos)
        wills.push_back(mask.subject == "*" ? Will::Yes : Will::Unknown);
    else
        wills.push_back(NameField(mask.subject, subjectKept ? Source::Same : Source::Known, spec.subject));
    FtnAddress address;
    s = AddressSource(context, spec.fromAddr, true, address);
    wills.push_back(AddressField(context, mask.fromAddr, s, address));
    s = AddressSource(context, spec.toAddr, false, address);
    wills.push_back(AddressField(context, mask.toAddr, s, address));
    // A new message has exactly the attributes its specification gives "+".
    for (const char* p = Mask::Letters(); *p; ++p) {
        const int mode = mask.Flag(*p);
        if (mode == kFlagNotTested) continue;
        // No message attribute corresponds to this letter, so the specification cannot tell how
        // the test will turn out.
        if (MaskLetterFlag(*p) == nullptr) {
            wills.push_back(Will::Unknown);
            continue;
        }
        const bool has = spec.Flag(*p) == kFlagSet;
        // If the mask wants the flag set and the specification does not set it, the result is No.
        // If the mask tests for it being absent, the same specification gives Yes.
        wills.push_back((mode == kFlagSet) == has ? Will::Yes : Will::No);
    }
    if (mask.HasLoop()) wills.push_back(Will::Unknown);
    // Acts as a three-valued "and": one No decides at once, otherwise one Unknown outweighs every
    // Yes. Yes, Unknown, Yes gives Unknown; add a No and the result is No.
    Will result = Will::Yes;
    for (Will w : wills) {
        if (w == Will::No) return Will::No;
        if (w == Will::Unknown) result = Will::Unknown;
    }
    return result;
}

// An alternative of the group (a head mask and its "+" masks) that the answer surely matches.
const MaskBase* AnsweredAlternative(const ScanContext& context, const MaskGroup& group, const Mask& spec) {
    size_t i = 0;
    // Each round takes the mask at i as the head, whatever its kind, and gathers the "+" masks
    // after it. Masks of head, plus, plus, head form the alternatives 0..2 and 3. Since end starts
    // at i + 1, every round moves forward.
    while (i < group.masks.size()) {
        size_t end = i + 1;
        while (end < group.masks.size() && group.masks[end]->kind == MaskKind::Plus) ++end;
        bool all = true;
        for (size_t j = i; j < end && all; ++j) {
            const auto* m = dynamic_cast<const Mask*>(group.masks[j].get());
            // All masks of an alternative must match, so a single Unknown or a mask of another
            // class rules that alternative out.
            all = m != nullptr && AnswerMatches(context, *m, spec) == Will::Yes;
        }
        if (all) return group.masks[i].get();
        i = end;
    }
    return nullptr;
}

// Compares the names after resolving them, so a trailing separator in one of the two spellings
// does not hide that they mean the same base.
bool SameBase(MessageBase& a, MessageBase& b) {
    std::string x = FindOnDisk(WithoutSeparator(NativePath(a.BaseName())));
    std::string y = FindOnDisk(WithoutSeparator(NativePath(b.BaseName())));
    return x == y;
}

// NewMsg writes into the base its own ScanDir scans, and the new message
// matches the group that made it: the next scan answers the answer, and so on.
void CheckSelfAnswer(Findings& f, const ScanContext& context, const ScanDir& scanDir) {
    if (!scanDir.base) return;
    for (const auto& group : scanDir.groups) {
        for (const auto& action : group->actions) {
            // Without a target base or a specification there is nothing to compare, so such a
            // NewMsg is skipped.
            if (action->kind != ActionKind::NewMsg || !action->base || !action->spec) continue;
            if (!SameBase(*action->base, *scanDir.base)) continue;
            // Only the group that holds the action is asked whether the answer matches; an answer
            // picked up by a different group is not looked for.
            const MaskBase* head = AnsweredAlternative(context, *group, *action->spec);
            if (head == nullptr) continue;
            f.AtObject(action.get(), "NewMsg writes into '" + action->base->BaseName() +
                                         "', which this ScanDir scans, and the new message matches the mask at " +
                                         f.Place(head) + " again: it would answer its own messages");
        }
    }
}

}  // namespace

int RunCheck(const Options& options) {
    Configuration config;
    std::string configFile;
    // Without a loaded configuration there is nothing to judge, so the run ends before any finding
    // is collected.
    if (!StartInspection(options, config, configFile)) return kExitNoConfig;
    Findings f(config, configFile);
    // Reported without an origin, as a missing address has no line of its own; the finding names
    // the main configuration file.
    if (!config.setup.addresses.Main().IsDefined()) f.At(nullptr, "Own Address is not defined");
    CheckSettings(f, config);
    // Left empty on purpose: AddressField returns Unknown for patterns that depend on the nodelist
    // before it would match them.
    NodeLists nodelists;  // masks are judged without the index
    Outbound outbound(config.station);
    // Built once and shared by the self-answer checks of all ScanDirs; it supplies the own address
    // and what address matching needs.
    const ScanContext context{config.station, nodelists, outbound, config.bases, config.lastTime};
    for (const auto& scanDir : config.scans.All()) {
        if (scanDir->base && !BaseWritable(*scanDir->base))
            f.AtObject(scanDir.get(), "ScanDir base '" + scanDir->base->BaseName() + "' cannot be written");
        for (const auto& group : scanDir->groups)
            for (const auto& action : group->actions) CheckAction(f, config, *action);
        // Runs after the actions of the whole ScanDir, so findings about single actions precede
        // those about how its groups interact.
        CheckShadowedGroups(f, config, *scanDir);
        CheckSelfAnswer(f, context, *scanDir);
    }
    return f.Print();
}
