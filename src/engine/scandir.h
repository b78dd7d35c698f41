// ScanDir: one "ScanDir:" section - a message base with its options,
// schedule and mask groups - and the engine that scans it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "routesection.h"
#include "scansettings.h"
#include "schedule.h"

class Action;
class MaskBase;
class Message;
class MessageBase;
struct ScanContext;

/// Masks followed by the actions run when they match, in file order.
class MaskGroup {
public:
    MaskGroup();
    ~MaskGroup();
    MaskGroup(const MaskGroup&) = delete;
    MaskGroup& operator=(const MaskGroup&) = delete;

    void AddMask(std::unique_ptr<MaskBase> mask);
    void AddAction(std::unique_ptr<Action> action);

    std::vector<std::unique_ptr<MaskBase>> masks;
    std::vector<std::unique_ptr<Action>> actions;
};

enum class MatchResult;
class MatchObserver;

/// Handed what a message meets in a section's groups, in the scan's order.
class GroupVisitor {
public:
    virtual ~GroupVisitor() = default;
    /// A group's outcome, NoMatch included.
    virtual void OnGroup(const MaskGroup& group, MatchResult result) = 0;
    /// An action of a matching group, in order; false stops the walk.
    virtual bool OnAction(Action& action) = 0;
};

/// A section with a base, or one of the two pseudo sections run around routing.
enum class RouteHook { None, BeforeRoute, AfterRoute };

class ScanDir : public ScanSettings, public RouteSection {
public:
    ScanDir();
    ~ScanDir() override;
    ScanDir(const ScanDir&) = delete;
    ScanDir& operator=(const ScanDir&) = delete;

    /// Processes the section once; false stops the main loop.
    bool Scan(const ScanContext& context);
    /// Runs this pseudo section's groups on one message of the routing section's base.
    bool DoWithRoute(const ScanContext& context, MessageBase& routed, Message& message) override;
    /// The dump, every line at level 105 (composed only when LogLevel >= 5).
    void Print() const;
    /// Runs the groups on one message read from base; false when an action failed.
    bool ProcessMessage(const ScanContext& context, Message& message, MessageBase& base);
    /// The walk ProcessMessage makes: groups matched in order (a "*" match
    /// goes on to the next group, a plain one ends the walk), the matching
    /// groups' actions handed to visitor; mask verdicts go to observer when
    /// given. --explain walks with a visitor that describes instead of running.
    bool WalkGroups(const ScanContext& context, const Message& message, MatchObserver* observer,
                    GroupVisitor& visitor) const;
    /// The FlagFile test: none admits; "!f" admits when f is missing;
    /// "#f" and plain f admit when f exists.
    bool FlagAdmits() const;

    /// Appends a new, empty mask group and returns it.
    MaskGroup& NewGroup();
    /// The last group, or null before the first.
    MaskGroup* CurrentGroup();

    bool IsPseudo() const { return hook != RouteHook::None; }

    std::vector<std::unique_ptr<MaskGroup>> groups;
    ScheduleList schedule;              // empty: always
    std::unique_ptr<MessageBase> base;  // none for @BeforeRoute and @AfterRoute
    bool renumber = false;
    bool unpack = false;
    RouteHook hook = RouteHook::None;
    std::string flagFile;               // empty: none

private:
    /// The scan proper, with the base open; the caller closes it.
    bool ScanOpenBase(const ScanContext& context);
    /// Walks every message from the current one; false when processing failed.
    bool ScanMessages(const ScanContext& context);
    /// Deletes a "#" flag file after a scan.
    void RemoveHashFlag() const;

    bool routing_ = false;  // inside DoWithRoute: a Route there must not run the section again
};

/// Every ScanDir of the configuration in file order.
using ScanDirList = std::vector<std::unique_ptr<ScanDir>>;
