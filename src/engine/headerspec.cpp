#include "headerspec.h"

#include <string>

#include "checkpoint.h"
#include "log.h"
#include "mask.h"
#include "message.h"
#include "msgtext.h"
#include "ownaddr.h"
#include "scancontext.h"
#include "template.h"

namespace {

// What the header specification reads from the source; taken before any
// field is written, since source and target may be one message.
struct SourceHeader {
    std::string fromName;
    std::string toName;
    std::string subject;
    FtnAddress fromAddr;
    FtnAddress toAddr;
};

SourceHeader TakeHeader(const Message& m) {
    return {m.fromName, m.toName, m.subject, m.fromAddr, m.toAddr};
}

// "*" and "$" give the source's own side, "%" the to-name; for the to-name
// "*" and "%" give the to-name, "$" the from-name.
std::string NewName(const std::string& spec, const SourceHeader& src, bool fromSide) {
    if (spec == "*") return fromSide ? src.fromName : src.toName;
    if (spec == "$") return src.fromName;
    if (spec == "%") return src.toName;
    return spec;
}

int32_t Component(int32_t spec, int32_t source) { return spec == FtnAddress::kAny ? source : spec; }

// sameSide: the source's address of the side being made ("*" components);
// otherSide: the opposite one, whose own AKA "@" asks for.
FtnAddress NewAddress(const FtnAddress& spec, const FtnAddress& sameSide, const SourceHeader& src,
                      const FtnAddress& otherSide, const OwnAddresses& own) {
    const int32_t zone = spec.Zone();
    if (zone & FtnAddress::kTo) return src.toAddr;
    if (zone & FtnAddress::kFrom) return src.fromAddr;
    if (zone & FtnAddress::kOwn) return own.For(otherSide);
    return FtnAddress(Component(zone, sameSide.Zone()), Component(spec.net, sameSide.net),
                      Component(spec.node, sameSide.node), Component(spec.point, sameSide.point));
}

// Rewrite: "+" sets, "-" clears, nothing keeps. NewMsg: set exactly on "+".
// Letters that test the processed message only (g x A E e) are never taken.
void ApplyAttributes(const Mask& spec, Message& target, bool inPlace) {
    for (const char* p = Mask::Letters(); *p != '\0'; ++p) {
        const char letter = *p;
        if (letter == 'E' || letter == 'e') continue;
        bool Message::*flag = MaskLetterFlag(letter);
        if (flag == nullptr) continue;
        const int mode = spec.Flag(letter);
        if (!inPlace)
            target.*flag = mode == kFlagSet;
        else if (mode != kFlagNotTested)
            target.*flag = mode == kFlagSet;
    }
}

void DumpBoth(const Message& source, const Message& target) {
    gLog.Line(105) << "----------------------- Destin message -----------------" << '\n';
    Dump(target);
    gLog.Line(105) << "----------------------- Source message -----------------" << '\n';
    Dump(source);
}

}  // namespace

void ApplyHeaderSpec(const ScanContext& context, const Message& source, Message& target, const Mask& spec) {
    CheckPoint = 76001;
    const bool inPlace = &source == &target;
    const SourceHeader src = TakeHeader(source);

    target.SetFromName(NewName(spec.fromName, src, true));
    target.SetToName(NewName(spec.toName, src, false));
    target.SetSubject(src.subject);

    CheckPoint = 76002;
    const OwnAddresses& own = context.Own().addresses;
    const FtnAddress from = NewAddress(spec.fromAddr, src.fromAddr, src, src.toAddr, own);
    const FtnAddress to = NewAddress(spec.toAddr, src.toAddr, src, src.fromAddr, own);
    if (from != src.fromAddr) target.renewMsgId = true;
    target.fromAddr = from;
    target.toAddr = to;

    CheckPoint = 76003;
    ApplyAttributes(spec, target, inPlace);

    CheckPoint = 76004;
    if (spec.subject != "*") {
        // SetSubject keeps the first 71 characters of the expansion.
        target.SetSubject(ExpandText(context, spec.subject, &target, ExpandQuoting::None, spec.owner));
    }

    if (gLog.Shows(105)) DumpBoth(source, target);
}
