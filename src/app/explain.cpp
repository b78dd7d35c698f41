/*
 * Prints what the configured actions would do to sample messages, using the scan's own group walk
 * with a visitor that only describes. RunExplain reads the configuration, gets a nodelist index
 * loaded, reads the samples and takes each one through the ScanDirs that have a base. Section
 * starts one walk; the visitor prints the mask verdicts of a group and hands its actions to
 * Describe. A Route action leads back into Section for its @BeforeRoute and @AfterRoute ScanDirs,
 * so walks nest. Earlier actions affect later ones through the section's copy of the message and
 * the gone flag.
 */
#include "explain.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "action.h"
#include "actions.h"
#include "clock.h"
#include "config.h"
#include "crash.h"
#include "headerspec.h"
#include "log.h"
#include "makebase.h"
#include "mask.h"
#include "message.h"
#include "msgapi.h"
#include "msgbase.h"
#include "outbound.h"
#include "platform.h"
#include "scancontext.h"
#include "scandir.h"
#include "startup.h"
#include "template.h"

namespace {

constexpr int kExitExplained = 0;
constexpr int kExitNoMessage = 2;
constexpr int kExitNoConfig = 255;

const char* FlavourName(int flavour) {
    switch (flavour) {
    case kFlavourDirect: return "Direct";
    case kFlavourCrash: return "Crash";
    case kFlavourHold: return "Hold";
    // Any other value, not only the normal flavour, is printed as Normal.
    default: return "Normal";
    }
}

std::string Header(const Message& m) {
    return std::string("from \"") + m.fromName + "\" " + m.fromAddr.Text() + " to \"" + m.toName + "\" " +
           m.toAddr.Text() + " subject \"" + m.subject + "\"";
}

// Indents every line of a rendered text under the action it belongs to.
std::string Indented(const std::string& text, const std::string& indent) {
    std::string out;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            out += indent + line + '\n';
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out += indent + line + '\n';
    return out;
}

// The mask as the dump writes it.
std::string MaskText(const MaskBase& mask) {
    std::string text = mask.kind == MaskKind::Star ? "*" : mask.kind == MaskKind::Plus ? "+" : "";
    // A pointer dynamic_cast gives null on a mismatch, so the concrete types are tried in turn and
    // any other mask falls through to its Name().
    if (const auto* m = dynamic_cast<const Mask*>(&mask))
        return text + "Mask: \"" + m->fromName + "\" " + m->fromAddr.Text() + " \"" + m->toName + "\" " +
               m->toAddr.Text() + " \"" + m->subject + "\" " + m->FlagText();
    if (const auto* k = dynamic_cast<const KludgeMask*>(&mask))
        return text + "KludgeMask: \"" + k->name + "\" \"" + k->value + "\" " + MaskCountText(k->count);
    if (const auto* b = dynamic_cast<const BodyMask*>(&mask))
        return text + "BodyMask: \"" + b->text + "\" " + MaskCountText(b->lines) + " " + MaskCountText(b->bytes);
    return text + mask.Name();
}

// Collects the verdicts of one group's masks as the matching code gives them.
class VerdictLog : public MatchObserver {
public:
    void OnMask(const MaskBase& mask, const MaskVerdict& verdict) override { verdicts_[&mask] = verdict; }
    // Null means that no verdict was reported for the mask, which OnGroup prints as "not tried".
    // The pointer leads into the map and is dead after Clear.
    const MaskVerdict* Of(const MaskBase& mask) const {
        auto it = verdicts_.find(&mask);
        return it == verdicts_.end() ? nullptr : &it->second;
    }
    void Clear() { verdicts_.clear(); }

private:
    std::map<const MaskBase*, MaskVerdict> verdicts_;
};

class Explainer;

// Describes, never runs: the walk of the real scan with each action told.
class DryRun : public GroupVisitor {
public:
    DryRun(Explainer& explainer, Message& message, const std::string& indent, bool& gone)
        : explainer_(explainer), message_(message), indent_(indent), gone_(gone) {}
    void OnGroup(const MaskGroup& group, MatchResult result) override;
    bool OnAction(Action& action) override;

    VerdictLog verdicts;

private:
    Explainer& explainer_;
    Message& message_;
    std::string indent_;
    // Lives in Section. True once an action of this section would have taken the message out of
    // its base.
    bool& gone_;
    int groupNumber_ = 0;
};

// Keeps references to the configuration and the context, so both must outlive it.
class Explainer {
public:
    Explainer(const Configuration& config, const ScanContext& context) : config_(config), context_(context) {}

    void Section(ScanDir& scanDir, Message message, const std::string& indent);
    void Describe(Action& action, Message& message, const std::string& indent, bool& gone);

private:
    std::string Place(const void* object) const {
        const SourceLine* where = config_.origins.Of(object);
        return where ? " (" + where->file + ":" + std::to_string(where->line) + ")" : "";
    }
    // The same template can be rendered again for the next sample, so it is reset before and after
    // use. The output is taken into a string of its own before the second Reset. Both messages are
    // passed by address and must live through Render.
    std::string Rendered(Template& t, const Message& current, const Message& target) {
        t.Reset();
        t.SetMessages(&current, &target);
        std::string text = t.Render(context_) ? t.Output() : "(the template cannot be read)";
        t.Reset();
        return text;
    }
    void Route(Action& action, Message& message, const std::string& indent, bool& gone);

    const Configuration& config_;
    const ScanContext& context_;

    friend class DryRun;
};

void DryRun::OnGroup(const MaskGroup& group, MatchResult result) {
    ++groupNumber_;
    const char* outcome = result == MatchResult::NoMatch      ? "no match"
                          : result == MatchResult::StarMatch ? "matched by a \"*\" mask: later groups are tried too"
                                                             : "matched: the message goes to no later group";
    printf("%sGroup %d: %s\n", indent_.c_str(), groupNumber_, outcome);
    for (const auto& mask : group.masks) {
        const MaskVerdict* v = verdicts.Of(*mask);
        printf("%s  %s%s: ", indent_.c_str(), MaskText(*mask).c_str(), explainer_.Place(mask.get()).c_str());
        if (v == nullptr)
            printf("not tried\n");
        else if (v->matched)
            printf("matches\n");
        else
            printf("no match: %s is '%s', the mask wants '%s'\n", v->field.c_str(), v->value.c_str(),
                   v->pattern.c_str());
    }
    // Dropped only after the loop has read them, so that the log holds one group's verdicts at a
    // time.
    verdicts.Clear();
}

bool DryRun::OnAction(Action& action) {
    // Actions stand two columns deeper than their group. The result is true whatever Describe
    // printed, even when the action was passed over.
    explainer_.Describe(action, message_, indent_ + "  ", gone_);
    return true;
}

// The message is taken by value: a Rewrite described here changes this copy, which the walk and
// the visitor share, so later actions of the section see the new header while the caller's message
// stays as it was. The gone flag likewise starts false for each section and ends with it.
void Explainer::Section(ScanDir& scanDir, Message message, const std::string& indent) {
    bool gone = false;
    DryRun dry(*this, message, indent, gone);
    scanDir.WalkGroups(context_, message, &dry.verdicts, dry);
}

// Both nested ScanDirs are walked by Section, whose visitor may reach Route again. The indent
// shows the depth: in an outermost section groups are indented by 2, actions by 4, the lines
// printed here by 6, and the groups of a nested section by 8.
void Explainer::Route(Action& action, Message& message, const std::string& indent, bool& gone) {
    const FtnAddress via = RouteViaAddress(action.address, message);
    // Worked out before the nested walks. These get a copy of the message, so a Rewrite in
    // @BeforeRoute alters neither via nor the bundle name.
    const std::string bundle = OutboundBaseName(context_.Own(), via) + BundleExtension(action.flavour);
    printf("%swould route via %s, flavour %s, into %s\n", indent.c_str(), via.Text().c_str(),
           FlavourName(action.flavour), bundle.c_str());
    if (auto* before = dynamic_cast<ScanDir*>(action.beforeRoute)) {
        printf("%sbefore routing, @BeforeRoute%s:\n", indent.c_str(), Place(before).c_str());
        Section(*before, message, indent + "  ");
    }
    const bool kill = KillWanted(context_.Global().killRoutedMessage, message);
    printf("%s%s\n", indent.c_str(), kill ? "the message would leave its base" : "the message would stay in its base");
    // A gone set by an earlier action is kept, also when this Route would leave the message in
    // place.
    gone = gone || kill;
    if (auto* after = dynamic_cast<ScanDir*>(action.afterRoute)) {
        printf("%safter routing, @AfterRoute%s:\n", indent.c_str(), Place(after).c_str());
        Section(*after, message, indent + "  ");
    }
}

void Explainer::Describe(Action& action, Message& message, const std::string& indent, bool& gone) {
    const char* name = ActionName(action.kind);
    printf("%sAction: %s%s\n", indent.c_str(), name, Place(&action).c_str());
    const std::string in = indent + "  ";
    // Judged by the time of the dry run, so the same action can be told differently at another
    // hour.
    if (!action.schedule.Admits(CurrentTime(), context_.lastTime)) {
        printf("%soutside its schedule now: passed over\n", in.c_str());
        return;
    }
    // Only actions that change the stored message stop here. After a Move has set gone, the other
    // kinds are still told as usual.
    if (ChangesStoredMessage(action.kind) && gone) {
        printf("%sthe message is no longer in its base: passed over\n", in.c_str());
        return;
    }
    switch (action.kind) {
    case ActionKind::Route:
        Route(action, message, in, gone);
        return;
    case ActionKind::Poll: {
        const FtnAddress via = RouteViaAddress(action.address, message);
        printf("%swould poll %s, flavour %s: flow file %s\n", in.c_str(), via.Text().c_str(),
               FlavourName(action.flavour),
               (OutboundBaseName(context_.Own(), via) + FlowExtension(action.flavour)).c_str());
        return;
    }
    case ActionKind::Move:
    case ActionKind::Copy:
        printf("%swould %s the message to base '%s'\n", in.c_str(), action.kind == ActionKind::Move ? "move" : "copy",
               action.base ? action.base->BaseName().c_str() : "");
        if (action.kind == ActionKind::Move) gone = true;
        return;
    case ActionKind::Delete:
        printf("%swould delete the message\n", in.c_str());
        gone = true;
        return;
    case ActionKind::Rewrite:
        // The message is both source and target, so the header printed next is the new one, and so
        // is the one later actions work with.
        if (action.spec) ApplyHeaderSpec(context_, message, message, *action.spec);
        printf("%swould rewrite the header: %s\n", in.c_str(), Header(message).c_str());
        return;
    case ActionKind::NewMsg: {
        // The new message starts from its defaults and the current time, and the spec fills it in
        // with the explained message as the source. The template then gets both messages.
        Message created;
        created.date = CurrentTime();
        if (action.spec) ApplyHeaderSpec(context_, message, created, *action.spec);
        printf("%swould write a new message into base '%s': %s\n", in.c_str(),
               action.base ? action.base->BaseName().c_str() : "", Header(created).c_str());
        if (action.tmpl) printf("%s", Indented(Rendered(*action.tmpl, message, created), in + "| ").c_str());
        return;
    }
    case ActionKind::Display:
        printf("%swould display: %s\n", in.c_str(),
               ExpandText(context_, action.text, &message, ExpandQuoting::None, action.scanDir).c_str());
        return;
    case ActionKind::WriteFile:
    case ActionKind::AppendToFile:
        printf("%swould %s file '%s':\n", in.c_str(), action.kind == ActionKind::WriteFile ? "write" : "append to",
               action.file.c_str());
        if (action.tmpl) printf("%s", Indented(Rendered(*action.tmpl, message, message), in + "| ").c_str());
        return;
    case ActionKind::AddNote:
        printf("%swould add to the text:\n", in.c_str());
        if (action.tmpl) printf("%s", Indented(Rendered(*action.tmpl, message, message), in + "| ").c_str());
        return;
    case ActionKind::Call:
        // The file is told before the command, and only when there is a template to fill it. The
        // command is expanded with shell quoting, the Display text without.
        if (action.tmpl) {
            printf("%swould write file '%s':\n", in.c_str(), action.file.c_str());
            printf("%s", Indented(Rendered(*action.tmpl, message, message), in + "| ").c_str());
        }
        printf("%swould run: %s\n", in.c_str(),
               ExpandText(context_, action.text, &message, ExpandQuoting::Shell, action.scanDir).c_str());
        return;
    case ActionKind::Flag:
        printf("%swould create flag file '%s'\n", in.c_str(), action.file.c_str());
        return;
    case ActionKind::DelFile:
        printf("%swould delete file '%s'\n", in.c_str(), action.file.c_str());
        return;
    case ActionKind::Ignore:
        printf("%swould do nothing\n", in.c_str());
        return;
    case ActionKind::Split:
        printf("%swould split the message into parts of %d lines\n", in.c_str(), action.lines);
        return;
    case ActionKind::Recode:
        printf("%swould recode the text\n", in.c_str());
        return;
    case ActionKind::DeleteAttach:
        printf("%swould delete the attached files\n", in.c_str());
        return;
    case ActionKind::ChangePath:
        printf("%swould change the attached files' path to '%s'\n", in.c_str(), action.file.c_str());
        return;
    case ActionKind::MoveAttach:
    case ActionKind::CopyAttach:
        printf("%swould %s the attached files to '%s'\n", in.c_str(),
               action.kind == ActionKind::MoveAttach ? "move" : "copy", action.file.c_str());
        return;
    case ActionKind::None:
        return;
    }
}

// The messages to explain: the *.msg file given, or every one of a directory,
// each with the name it has in its base.
struct Sample {
    std::string name;
    Message message;
};

// False means that the base could not be created, set or opened. A base without messages, or
// without the file asked for, gives true and adds nothing to out.
bool ReadSamples(const std::string& path, Station& station, std::vector<Sample>& out) {
    const std::string found = FindOnDisk(path);
    std::string dir = found;
    std::string only;
    if (!IsDirectory(found)) {
        // A single file is read through the base of its directory. "mail/12.msg" gives dir "mail"
        // and only "12.msg"; a bare "12.msg" gives dir "."; "/12.msg" gives an empty dir, which
        // the slash added below turns into the root.
        const size_t slash = found.find_last_of('/');
        dir = slash == std::string::npos ? "." : found.substr(0, slash);
        only = slash == std::string::npos ? found : found.substr(slash + 1);
    }
    std::unique_ptr<MessageBase> base = CreateMessageBase(dir + "/", station);
    if (!base || !base->Set(dir + "/", BaseMode::Scan) || !base->Open()) return false;
    if (base->Rewind()) {
        do {
            const std::string name = base->MessageName();
            const size_t slash = name.find_last_of('/');
            // An empty only lets the whole directory through. Otherwise the last path component is
            // compared without regard to case. The continue goes to the while condition, so Next()
            // still runs.
            if (!only.empty() && !EqualsNoCase(slash == std::string::npos ? name : name.substr(slash + 1), only))
                continue;
            Sample sample;
            sample.name = name;
            if (base->ReadMsg(sample.message))
                out.push_back(std::move(sample));
            else
                printf("Message %s cannot be read: a run would treat it as a bad message\n", name.c_str());
        } while (base->Next());
    }
    base->Close();
    return true;
}

// The nodelists compiled into an index in a temporary directory of our own,
// loaded, and the directory removed.
bool LoadPrivateIndex(const Configuration& config, NodeLists& nodelists) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pondel-explain-XXXXXX";
    // mkdtemp needs a writable buffer and replaces the six X's in place, so dir holds the real
    // name afterwards.
    if (mkdtemp(dir.data()) == nullptr) return false;
    const std::string index = dir + "/nodelist.idx";
    NodeLists fresh(config.nodelists, index, ChecksFrom(config.setup.settings));
    const bool ok = fresh.CompileIndex(CurrentTime()) && fresh.LoadIndex(CurrentTime());
    // Done on success and failure alike. The file goes first because rmdir removes only an empty
    // directory.
    unlink(index.c_str());
    rmdir(dir.c_str());
    if (ok) nodelists = std::move(fresh);
    return ok;
}

}  // namespace

int RunExplain(const Options& options) {
    Configuration config;
    std::string configFile;
    if (!StartInspection(options, config, configFile)) return kExitNoConfig;
    if (!config.setup.addresses.Main().IsDefined()) {
        printf("Error. Own Address is not defined.\n");
        return kExitNoConfig;
    }
    // forceIntl implies useOwnZone, and this must be settled before ChecksFrom takes the settings
    // below.
    if (config.setup.settings.forceIntl) config.setup.settings.useOwnZone = true;
    // The index is read when it is up to date. Otherwise it is compiled into
    // a private temporary file, never into the node's own.
    NodeLists nodelists(config.nodelists, config.setup.settings.indexFile, ChecksFrom(config.setup.settings));
    // Evaluated from left to right: without nodelists nothing is compiled or loaded, a need to
    // compile skips loading the node's index, and the private index is the last resort. Only when
    // that fails too is the object emptied, and the explanation goes on after a notice.
    if (!config.nodelists.empty() && (nodelists.CompileNeed(CurrentTime()) || !nodelists.LoadIndex(CurrentTime())) &&
        !LoadPrivateIndex(config, nodelists)) {
        nodelists = NodeLists();
        printf("The nodelist index is not up to date: '#' and '&' masks are answered as for an unlisted address.\n");
    }
    Outbound outbound(config.station);  // names only: no link is ever bound
    const ScanContext context{config.station, nodelists, outbound, config.bases, config.lastTime};

    std::vector<Sample> samples;
    if (!ReadSamples(options.explainPath, config.station, samples) || samples.empty()) {
        printf("No message to explain in '%s'.\n", options.explainPath.c_str());
        return kExitNoMessage;
    }
    Explainer explainer(config, context);
    for (Sample& sample : samples) {
        printf("\nMessage %s: %s\n", sample.name.c_str(), Header(sample.message).c_str());
        for (const auto& scanDir : config.scans.All()) {
            if (scanDir->IsPseudo() || !scanDir->base) continue;
            const SourceLine* where = config.origins.Of(scanDir.get());
            // The temporary string behind c_str() lives until the printf call ends. A ScanDir that
            // its Flag or schedule would skip now is still explained, only marked as such.
            printf("ScanDir '%s'%s%s\n", scanDir->base->BaseName().c_str(),
                   where ? (" (" + where->file + ":" + std::to_string(where->line) + ")").c_str() : "",
                   scanDir->FlagAdmits() && scanDir->schedule.Admits(CurrentTime(), context.lastTime)
                       ? ""
                       : " - skipped now by its Flag or schedule");
            // Section copies the message, so each ScanDir starts from the sample as it was read,
            // not from what an earlier one would have made of it.
            explainer.Section(*scanDir, sample.message, "  ");
        }
    }
    fflush(stdout);
    return kExitExplained;
}
