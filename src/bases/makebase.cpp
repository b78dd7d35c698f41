/*
 * Picks the message base class from the kind that the name's first character gives; the caller
 * owns the still unbound object.
 */
#include "makebase.h"

#include <new>

#include "apibase.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "msgdir.h"
#include "pktbase.h"

std::unique_ptr<MessageBase> CreateMessageBase(const std::string& name, Station& station, const DiskInterface& disk) {
    CheckPoint = 41001;
    MessageBase* base = nullptr;
    BaseKind kind = BaseKindOf(name);
    if (kind == BaseKind::MsgDir)
        base = new (std::nothrow) MSGBASE(station, disk);
    else if (kind == BaseKind::Squish || kind == BaseKind::Jam)
        base = new (std::nothrow) MSGAPI(kind, station);
    else
        base = new (std::nothrow) PKTBASE(station);
    // Each nothrow new above yields null on failure, which is caught here.
    CheckAlloc(base);
    return std::unique_ptr<MessageBase>(base);
}
