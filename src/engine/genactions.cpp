/*
 * Carries out the actions that produce something from a message: a log line, a new message, a
 * report file, a program call or a note put into the message itself. Text comes either from
 * ExpandText, for display and command lines, or from the action's template, which is given its
 * messages, rendered and then written to a file, a new body or the old one. The template belongs
 * to the action and serves one message after another, so every user resets it before and after. A
 * false result stops the scan, but a called program's own exit code does not cause one.
 */
#include "actions.h"
#include "clock.h"

#include <cstdio>
#include <string>

#include "action.h"
#include "checkpoint.h"
#include "headerspec.h"
#include "log.h"
#include "message.h"
#include "msgbase.h"
#include "msgtext.h"
#include "platform.h"
#include "runctl.h"
#include "scancontext.h"
#include "template.h"

namespace {

// Renders the action's template against message and writes it to the action's file.
bool RenderToFile(const ScanContext& context, Action& action, Message& message, int mode) {
    Template& t = *action.tmpl;
    t.Reset();
    t.SetMessages(&message, &message);
    // Nothing is written when rendering fails, and the Reset below runs either way.
    bool ok = t.Render(context) && t.WriteTo(action.file, mode);
    t.Reset();
    return ok;
}

bool WriteReport(const ScanContext& context, Action& action, Message& message, int mode) {
    NormalizeKludges(message, context.station);
    gLog.Line(102) << (mode == Template::kAppend ? "Append to file " : "Create file ") << action.file << '\n';
    if (!action.tmpl) return false;
    return RenderToFile(context, action, message, mode);
}

}  // namespace

bool DoDisplay(const ScanContext& context, Action& action, Message& message, MessageBase&) {
    CheckPoint = 73500;
    gLog.Line(100) << ExpandText(context, action.text, &message, ExpandQuoting::None, action.scanDir) << '\n';
    return true;
}

bool DoNewMsg(const ScanContext& context, Action& action, Message& message, MessageBase&) {
    CheckPoint = 73510;
    // The template gives the body, the base receives the message and the mask gives the header;
    // without any one of them no message can be made.
    if (!action.tmpl || !action.base || !action.spec) return false;
    Message created;
    created.date = CurrentTime();
    Template& t = *action.tmpl;
    t.Reset();
    t.SetMessages(&message, &created);
    MessageBase& target = *action.base;
    gLog.Line(102) << "Create new msg in " << target.BaseName() << '\n';
    if (!target.Open()) {
        gLog.Line(100) << "Error opening base '" << target.BaseName() << "'" << '\n';
        return false;
    }
    CheckPoint = 73511;
    // The header must be filled before rendering, because the template is given the new message as
    // well as the scanned one.
    ApplyHeaderSpec(context, message, created, *action.spec);
    NormalizeKludges(message, context.station);
    // Asked for unconditionally: ApplyHeaderSpec sets this just when the from-address changes, yet
    // a new message needs its own ID even with the same sender.
    created.renewMsgId = true;
    bool ok = t.Render(context);
    if (ok) {
        CheckPoint = 73512;
        // Body first, then the Via line, then saving, so that the stored message holds both.
        t.SetBodyOf(created);
        if (context.Global().setViaAlways) AddVia(created, context.Own());
        ok = target.SaveMsg(created);
        if (!ok) gLog.Line(100) << "Error writing new message " << target.MessageName() << '\n';
    }
    // Success and failure both come through here, so the opened base is closed in either case.
    t.Reset();
    target.Close();
    return ok;
}

bool DoWriteFile(const ScanContext& context, Action& action, Message& message, MessageBase&) {
    CheckPoint = 73520;
    return WriteReport(context, action, message, Template::kCreate);
}

bool DoAppendToFile(const ScanContext& context, Action& action, Message& message, MessageBase&) {
    CheckPoint = 73530;
    return WriteReport(context, action, message, Template::kAppend);
}

bool DoCall(const ScanContext& context, Action& action, Message& message, MessageBase&) {
    CheckPoint = 73540;
    NormalizeKludges(message, context.station);
    // Each inserted value becomes one quoted shell word without a character any
    // shell reads specially: message text cannot add commands or redirect
    // anything, even through a nested shell. The exact values go in the environment.
    const std::string command = ExpandText(context, action.text, &message, ExpandQuoting::Shell, action.scanDir);
    gLog.Line(102) << "Execute programm " << command << '\n';
    // The file is written before the command runs, so the program can read it. If that fails, the
    // program is not started.
    if (action.tmpl && !RenderToFile(context, action, message, Template::kCreate)) return false;

    CheckPoint = 73541;
    // The program may be the mailer: it finds no link of ours held.
    context.outbound.ReleaseLinks();
    int status = RunCommand(command, VariableEnvironment(context, &message, action.scanDir));
    // The rendered file lasts just for the call and is removed whatever the status was.
    if (action.tmpl) remove(FindOnDisk(action.file).c_str());
    // A negative status means the call itself failed; zero and above is the program's exit code.
    // Both are logged and the action still succeeds, so an exit code of 1 does not stop the scan.
    if (status < 0)
        gLog.Line(100) << "Error execution " << command << '\n';
    else
        gLog.Line(102) << "Done execution. Error code == " << status << '\n';
    return true;
}

bool DoAddNote(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 73550;
    NormalizeKludges(message, context.station);
    if (context.Global().setViaAlways) AddVia(message, context.Own());
    if (!action.tmpl) return false;
    Template& t = *action.tmpl;
    t.Reset();
    t.SetMessages(&message, &message);
    const std::string name = base.MessageName();
    gLog.Line(102) << "Add note " << t.FileName() << " to msg " << name << '\n';
    if (!t.Render(context)) {
        t.Reset();
        return false;
    }
    CheckPoint = 73551;
    // Message bodies end their lines with a carriage return, so "a\nb" from the template becomes
    // "a\rb". The copy is changed, not the template's output.
    std::string body = t.Output();
    for (char& c : body)
        if (c == '\n') c = '\r';
    // The note goes ahead of the old text, and a message without a body gets the note alone.
    if (message.body) body += *message.body;
    message.SetBody(body);
    message.empty = false;
    // The output was copied into body above, so the template can be reset before the message is
    // written.
    t.Reset();
    if (base.RewriteMsg(message)) return true;
    gLog.Line(100) << "Error rewriting message " << name << '\n';
    return false;
}
