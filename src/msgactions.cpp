/*
 * Nine message actions share one shape: log a line that names the action, then return false. None
 * of them reads its arguments, which is why the parameters are unnamed, so the action, the message
 * and the base stay as they were. The caller gets the same false from each, and only the log line
 * tells which action was asked for.
 */
#include "actions.h"

#include "log.h"

// Not built yet: each reports failure so a configuration using it stops the run.
bool DoMove(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Move is not available yet." << '\n';
    return false;
}

bool DoCopy(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Copy is not available yet." << '\n';
    return false;
}

bool DoDelete(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Delete is not available yet." << '\n';
    return false;
}

bool DoRewrite(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Rewrite is not available yet." << '\n';
    return false;
}

bool DoIgnore(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Ignore is not available yet." << '\n';
    return false;
}

bool DoFlag(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Flag is not available yet." << '\n';
    return false;
}

bool DoDelFile(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action DelFile is not available yet." << '\n';
    return false;
}

bool DoSplit(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Split is not available yet." << '\n';
    return false;
}

bool DoRecode(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Recode is not available yet." << '\n';
    return false;
}
