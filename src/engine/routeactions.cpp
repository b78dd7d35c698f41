// Route and Poll: the two actions that hand mail to the outbound.
#include "actions.h"

#include <string>

#include "action.h"
#include "attach.h"
#include "checkpoint.h"
#include "log.h"
#include "message.h"
#include "msgbase.h"
#include "msgtext.h"
#include "outbound.h"
#include "routesection.h"
#include "scancontext.h"
#include "template.h"
#include "traffic.h"

FtnAddress RouteViaAddress(const FtnAddress& actionAddress, const Message& message) {
    if (!(actionAddress.Zone() & FtnAddress::kTo)) return actionAddress;
    FtnAddress via = message.toAddr;
    // "%" routes to the destination itself, "%.0" to its node.
    if (!(actionAddress.point & FtnAddress::kTo)) via.point = 0;
    return via;
}

bool KillWanted(KillRoutedMode mode, const Message& message) {
    switch (mode) {
    case KillRoutedMode::Always: return true;
    case KillRoutedMode::Flag: return message.ks;
    case KillRoutedMode::Never: return false;
    }
    return true;
}

namespace {

// What Route does with the outbound's answer; false stops the run.
enum class RouteOutcome { Routed, Skipped, Failed };

RouteOutcome ReportRouteResult(RouteResult result, const std::string& via, const std::string& name) {
    switch (result) {
    case RouteResult::Busy:
        gLog.Line(101) << via << " is Busy now." << '\n';
        return RouteOutcome::Skipped;
    case RouteResult::NullBundle:
        gLog.Line(101) << "?UT file for address " << via << " is null size. Message " << name << " skipped."
                       << '\n';
        return RouteOutcome::Skipped;
    case RouteResult::Error:
        gLog.Line(100) << "Error routing message " << name << " to " << via << '\n';
        return RouteOutcome::Failed;
    case RouteResult::AttachError:
        gLog.Line(100) << "Error routing files attached to message " << name << " to " << via << '\n';
        return RouteOutcome::Failed;
    case RouteResult::InvalidBundle:
        gLog.Line(100) << "?UT file for address " << via << " is invalid. Message " << name << " skipped."
                       << '\n';
        return RouteOutcome::Skipped;
    case RouteResult::Done:
        return RouteOutcome::Routed;
    }
    return RouteOutcome::Routed;
}

// The section's result does not matter: the message is routed either way.
void RunRouteSection(const ScanContext& context, RouteSection* section, const char* title, MessageBase& base,
                     Message& message) {
    gLog.Line(102) << " Execute '" << title << "' ScanDir." << '\n';
    section->DoWithRoute(context, base, message);
}

// The traffic record of a routed message: from TrafficLogTemplate: when one
// is set, the default form otherwise. Failures are logged only.
void RecordTraffic(const ScanContext& context, Message& message, const FtnAddress& via) {
    const Settings& settings = context.Global();
    if (settings.trafficLog.empty()) return;
    if (settings.trafficLogTemplate.empty()) {
        WriteTrafficRecord(settings.trafficLog, message, via);
        return;
    }
    CheckPoint = 64010;
    Template record;
    if (!record.SetFile(settings.trafficLogTemplate)) {
        gLog.Line(100) << "Unable to open trafficlog template file '" << settings.trafficLogTemplate << "'."
                       << '\n';
        return;
    }
    record.SetMessages(&message, &message);
    if (record.Render(context)) record.WriteTo(settings.trafficLog, Template::kAppend);
}

}  // namespace

bool DoRoute(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 81001;
    // The text changes with the base's next call; later lines need it as it is now.
    const std::string name = base.MessageName();
    NormalizeKludges(message, context.station);

    const FtnAddress via = RouteViaAddress(action.address, message);
    const std::string viaText = via.Text();
    gLog.Line(102) << "Route message from " << message.fromAddr << " to " << message.toAddr << " via " << viaText
                   << '\n';
    message.SetRoutedVia(viaText);
    if (action.beforeRoute != nullptr) {
        CheckPoint = 81002;
        RunRouteSection(context, action.beforeRoute, "BeforeRoute", base, message);
        message.SetRoutedVia("");
    }

    CheckPoint = 81003;
    PKT* link = context.outbound.Link(via);
    if (link == nullptr) {
        // Only this message cannot go (its zone is unknown): it stays in its base.
        gLog.Line(100) << "Error routing message " << name << " to " << viaText << '\n';
        return true;
    }
    AddVia(message, context.Own());
    const RouteResult result =
        link->RouteMessage(message, action.flavour, name, context.FileInbound(action.scanDir), base.CurrentFile());
    const RouteOutcome outcome = ReportRouteResult(result, viaText, name);
    if (outcome != RouteOutcome::Routed) return outcome == RouteOutcome::Skipped;

    CheckPoint = 81004;
    {
        const std::string routedVia = message.routedVia;
        message.SetRoutedVia(viaText);  // a traffic template may show it
        RecordTraffic(context, message, via);
        message.SetRoutedVia(routedVia);
    }
    // The link's flag records the message until it has left its base, so that
    // a run killed in between does not send it twice. Its file goes once the
    // bundle is on disk; a base that cannot wait for that has it synced now.
    bool deleted = true;
    if (!KillWanted(context.Global().killRoutedMessage, message))
        link->LeftInBase();
    else if (!base.DeleteMsgLater(context.outbound.Unlinks()))
        deleted = link->SyncMail() && base.DeleteMsg();
    if (!deleted) {
        gLog.Line(100) << "Error deleting message " << name << '\n';
        return false;
    }
    if (action.afterRoute != nullptr) {
        CheckPoint = 81005;
        message.SetRoutedVia(viaText);
        RunRouteSection(context, action.afterRoute, "AfterRoute", base, message);
        message.SetRoutedVia("");
    }
    return true;
}

bool DoPoll(const ScanContext& context, Action& action, Message& message, MessageBase&) {
    CheckPoint = 81010;
    const FtnAddress via = RouteViaAddress(action.address, message);
    const std::string viaText = via.Text();
    gLog.Line(102) << "Poll " << viaText << '\n';
    PKT* link = context.outbound.Link(via);
    if (link == nullptr) {
        gLog.Line(100) << "Error generating poll to " << viaText << '\n';
        return true;  // the message's own address is unusable, not the run
    }
    const RouteResult result = link->Poll(action.flavour);
    if (result == RouteResult::Busy) {
        gLog.Line(101) << viaText << " is Busy now." << '\n';
    } else if (result == RouteResult::Error) {
        gLog.Line(100) << "Error generating poll to " << viaText << '\n';
        return false;
    }
    return true;
}
