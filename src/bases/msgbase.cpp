/*
 * Tells a base's kind by the first character; an empty name counts as MsgDir.
 */
#include "msgbase.h"


BaseKind BaseKindOf(const std::string& name) {
    if (name.empty()) return BaseKind::MsgDir;
    switch (name[0]) {
        case '$': return BaseKind::Squish;
        case '@': return BaseKind::Jam;
        case '#': return BaseKind::Packet;
        default: return BaseKind::MsgDir;
    }
}

