#include "actions.h"

#include "log.h"

// Not built yet: each reports failure so a configuration using it stops the run.
bool DoRoute(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Route is not available yet." << '\n';
    return false;
}

bool DoPoll(Action&, Message&, MessageBase&) {
    gLog.Line(100) << "Action Poll is not available yet." << '\n';
    return false;
}
