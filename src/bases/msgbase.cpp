#include "msgbase.h"

#include <cerrno>

#include "checkpoint.h"
#include "log.h"

BaseKind BaseKindOf(const std::string& name) {
    if (name.empty()) return BaseKind::MsgDir;
    switch (name[0]) {
        case '$': return BaseKind::Squish;
        case '@': return BaseKind::Jam;
        case '#': return BaseKind::Packet;
        default: return BaseKind::MsgDir;
    }
}

namespace {
const char* KindName(BaseKind kind) {
    switch (kind) {
        case BaseKind::Squish: return "Squish";
        case BaseKind::Jam: return "JAM";
        case BaseKind::Packet: return "*.PKT";
        case BaseKind::MsgDir: break;
    }
    return "*.MSG";
}
}  // namespace

bool UnsupportedBase::Set(const std::string& name, BaseMode mode) {
    CheckPoint = 41010;
    Reset();
    gLog.Line(100) << "Base '" << name << "': " << KindName(kind_)
                   << " bases are not supported yet.\n";
    return false;
}

bool UnsupportedBase::ReadMsg(Message& msg) {
    errno = 0;
    return false;
}
