/*
 * Decides whether a message meets one configured condition, which may concern its header, its
 * kludge lines or its body, and checks such conditions while the configuration is read. Setters
 * pack flag tests into 2-bit fields; Compile then prepares the patterns and the list of tested
 * flags, and each Match uses the prepared form or falls back to the raw fields. A Match runs its
 * tests in a fixed order, stops at the first miss and reports through Verdict, which builds texts
 * only for an observer. Limits such as the maximum age come from ScanContext, looked up by the
 * mask's owner. The Check functions return false with an error text, so a condition can be refused
 * before it is stored.
 */
#include "mask.h"
#include "clock.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "attach.h"
#include "checkpoint.h"
#include "log.h"
#include "message.h"
#include "nodelist.h"
#include "scancontext.h"
#include "wildmatch.h"

namespace {

// This order decides how FlagText prints; it differs from the storage order in PositionOf. A new
// letter must be added to both strings, because IsFlagLetter looks here and the field position
// comes from there.
constexpr const char kLetters[] = "gxpcrsaioklhfqybudmetjnEAvLS";

// Position of each 2-bit field, counted in pairs from the least significant
// bits of byte 0: g A E v | L S loop p | c r s a | i o k l | h f q y | b u d m | n e t j | x
constexpr int kLoopPosition = 6;

constexpr int PositionOf(char letter) {
    constexpr char kByPosition[] = "gAEvLS?pcrsaioklhfqybudmnetjx";
    // The "?" holds the place of the loop field, which has no letter. Refusing it here keeps a
    // letter lookup from ever reaching that field.
    if (letter == '?' || letter == '\0') return -1;
    for (int i = 0; kByPosition[i] != '\0'; ++i)
        if (kByPosition[i] == letter) return i;
    return -1;
}

// Flags the match itself reads, found at compile time.
constexpr int kAgePosition = PositionOf('g');
constexpr int kAttachedPosition = PositionOf('x');
constexpr int kAttachedSizePosition = PositionOf('A');
// A letter missing from the position table would give -1 and a negative shift in FieldAt; this
// stops the build instead.
static_assert(kAgePosition >= 0 && kAttachedPosition >= 0 && kAttachedSizePosition >= 0);

// Four fields share a byte, so position / 4 picks the byte and position % 4 the pair within it.
// For 'a', position 11, that is byte 2 shifted right by 6. The position must be 0 to 31; callers
// rule out the -1 of an unknown letter first.
int FieldAt(const std::array<uint8_t, 8>& flags, int position) {
    return (flags[static_cast<size_t>(position / 4)] >> (2 * (position % 4))) & 3;
}

void SetFieldAt(std::array<uint8_t, 8>& flags, int position, int mode) {
    uint8_t& byte = flags[static_cast<size_t>(position / 4)];
    const int shift = 2 * (position % 4);
    // The old two bits are cleared before the new ones go in, otherwise 1 followed by 2 would
    // leave 3. Setting 'r' (position 9) to 2 clears 0x0C in byte 2 and sets 0x08, leaving the
    // three neighbouring fields as they were.
    byte = static_cast<uint8_t>((byte & ~(3 << shift)) | ((mode & 3) << shift));
}

// Anything but kFlagClear gives a plus, so callers skip untested fields before asking for a sign.
char SignOf(int mode) { return mode == kFlagClear ? '-' : '+'; }

bool HasBits(int32_t component, int32_t bits) { return (component & bits) != 0; }

// A number above 65535 is no FTN component; it would also read as markers.
bool NumberInRange(int32_t component) {
    // Marker bits are taken out first, so a component that carries only markers counts as 0 and
    // passes. The comparison is unsigned: a sign bit left over makes a huge number and fails.
    return (static_cast<uint32_t>(component) & ~static_cast<uint32_t>(FtnAddress::kMarkers)) <= 0xFFFFu;
}

bool NumbersInRange(const FtnAddress& a) {
    return NumberInRange(a.Zone()) && NumberInRange(a.net) && NumberInRange(a.node) &&
           NumberInRange(a.point);
}

// The low 24 bits hold the number of a count field. kMaskCountNot lies above them, so masking
// "!5", stored as 0x8000005, gives back 5.
constexpr int32_t kCountNumberBits = 0xFFFFFF;
constexpr time_t kSecondsPerDay = 86400;

struct LetterFlag {
    char letter;
    bool Message::*flag;
    // The table rows give only letter and flag; this initializer fills in the position from the
    // letter, so the two cannot drift apart.
    int position = PositionOf(letter);  // known when compiled: Match looks up no letters
};

// Letters that name a message flag; g, x and A are computed instead.
constexpr LetterFlag kLetterFlags[] = {
    {'p', &Message::pvt},  {'c', &Message::cra},      {'r', &Message::rcv}, {'s', &Message::snt},
    {'a', &Message::att},  {'i', &Message::trn},      {'o', &Message::orp}, {'k', &Message::ks},
    {'l', &Message::loc},  {'h', &Message::hld},      {'f', &Message::frq}, {'q', &Message::rrq},
    {'y', &Message::irr},  {'b', &Message::arq},      {'u', &Message::furq}, {'d', &Message::dir},
    {'m', &Message::imm},  {'e', &Message::empty},    {'t', &Message::tfs}, {'j', &Message::kfs},
    {'n', &Message::cfm},  {'E', &Message::echomail}, {'v', &Message::scn}, {'L', &Message::lok},
    {'S', &Message::as},
};

// A field demands (1) or forbids (2) a property; 0 ignores it.
bool FieldAdmits(int mode, bool property) {
    if (mode == kFlagSet) return property;
    if (mode == kFlagClear) return !property;
    return true;
}

// Whole days since the message was written; 0 when the date is missing or ahead.
time_t MessageAgeDays(const Message& message) {
    const time_t now = CurrentTime();
    // Without this test a missing date would count as decades of age, and a date ahead would give
    // a negative one.
    if (message.date == 0 || message.date > now) return 0;
    // The division drops the part day: a message written 47 hours ago is 1 day old.
    return (now - message.date) / kSecondsPerDay;
}

// Letters that test the processed message only, so they mean nothing in the
// header specification of Rewrite and NewMsg.
constexpr const char kMaskOnlyLetters[] = "AeEgx";

// A refused value: the error text for the caller to report.
bool Refuse(std::string* err, std::string text) {
    *err = std::move(text);
    // The constant false lets a check refuse in one expression, as in "return Refuse(...)" or
    // "valid || Refuse(...)". The err pointer must not be null.
    return false;
}

}  // namespace

// The derived Print methods call this first, so the prefix stands before their own text; a plain
// mask gets none.
void MaskBase::Print(Log& log) const {
    switch (kind) {
        case MaskKind::Plus: log << '+'; break;
        case MaskKind::Star: log << '*'; break;
        case MaskKind::Unset: log << "--==(InternalError)==--"; break;
        case MaskKind::Plain: break;
    }
}

// ---- Mask ----

const char* Mask::Letters() { return kLetters; }

// strchr also finds the terminating NUL, so '\0' has to be excluded by hand.
bool Mask::IsFlagLetter(char letter) { return letter != '\0' && strchr(kLetters, letter) != nullptr; }

bool Mask::SetFlag(char letter, int mode) {
    // Unknown letters have no position, so they must be turned away before SetFieldAt computes a
    // shift from it.
    if (!IsFlagLetter(letter)) return false;
    SetFieldAt(flags, PositionOf(letter), mode);
    return true;
}

int Mask::Flag(char letter) const {
    if (!IsFlagLetter(letter)) return kFlagNotTested;
    return FieldAt(flags, PositionOf(letter));
}

// The count has a meaning only while the mode is not 0. A second call overwrites the first, which
// is why CheckLoopFlag has to run before this one.
void Mask::SetLoop(int32_t count, int mode) {
    loopCount = count;
    SetFieldAt(flags, kLoopPosition, mode);
}

int Mask::LoopMode() const { return FieldAt(flags, kLoopPosition); }

std::string Mask::FlagText() const {
    std::string out;
    for (const char* p = kLetters; *p != '\0'; ++p) {
        int mode = Flag(*p);
        if (mode == kFlagNotTested) continue;
        out += SignOf(mode);
        out += *p;
    }
    // The loop condition has no letter and so is not reached by the loop above; it is always
    // printed last.
    if (LoopMode() != kFlagNotTested) {
        out += SignOf(LoopMode());
        out += std::to_string(loopCount);
    }
    return out.empty() ? "*" : out;
}

void Mask::Print(Log& log) const {
    MaskBase::Print(log);
    log << "Mask: \"" << fromName << "\" " << fromAddr.Text() << " \"" << toName << "\" "
        << toAddr.Text() << " \"" << subject << "\" " << FlagText();
}

namespace {

// Hands the verdict to the observer, when there is one; the texts are made only then.
class Verdict {
public:
    // Only a reference to the mask and the observer pointer are kept, so a Verdict must not
    // outlive the Match call that makes it.
    Verdict(const MaskBase& mask, MatchObserver* observer) : mask_(mask), observer_(observer) {}
    bool Hit() const {
        if (observer_ != nullptr) observer_->OnMask(mask_, MaskVerdict{true, "", "", ""});
        return true;
    }
    // pattern and value may be functions that make the text: the scan passes
    // no observer, and a miss then costs no string.
    template <typename Pattern, typename Value>
    bool Miss(const char* field, const Pattern& pattern, const Value& value) const {
        // The Text calls stand inside the test, so functions passed as pattern or value are not
        // run at all without an observer.
        if (observer_ != nullptr) observer_->OnMask(mask_, MaskVerdict{false, field, Text(pattern), Text(value)});
        return false;
    }
    // Tells whether somebody is listening, not whether the mask matched.
    explicit operator bool() const { return observer_ != nullptr; }

private:
    static std::string Text(const FtnAddress& a) { return a.Text(); }
    static std::string Text(const std::string& s) { return s; }
    // Building a std::string from a null pointer is undefined, so an absent text is shown as an
    // empty one.
    static std::string Text(const char* s) { return s != nullptr ? s : ""; }
    static std::string Text(long long n) { return std::to_string(n); }
    // The constraint limits this overload to callables; strings, numbers and addresses go to the
    // overloads above. The result of the call is passed to Text again, so a function may return
    // any type those accept.
    template <typename Make, typename = std::enable_if_t<std::is_invocable_v<const Make&>>>
    static std::string Text(const Make& make) {
        return Text(make());
    }

    const MaskBase& mask_;
    MatchObserver* observer_;
};

std::string FlagPattern(int mode, char letter) { return std::string(mode == kFlagSet ? "+" : "-") + letter; }
const char* SetText(bool set) { return set ? "set" : "not set"; }

}  // namespace

bool Mask::Match(const ScanContext& context, const Message& message, MatchObserver* observer) const {
    CheckPoint = 23001;
    LogCompare();
    const Verdict verdict(*this, observer);
    // anyTo_ and anyFrom_ stay false until Compile has run, so an uncompiled mask takes the full
    // address test.
    if (!anyTo_ && !AddressMatches(context, toAddr, message.toAddr))
        return verdict.Miss("to address", toAddr, message.toAddr);
    if (!anyFrom_ && !AddressMatches(context, fromAddr, message.fromAddr))
        return verdict.Miss("from address", fromAddr, message.fromAddr);
    CheckPoint = 23002;
    if (!TextMatches(fromNameTest_, fromName, message.fromName))
        return verdict.Miss("from name", fromName, message.fromName);
    if (!TextMatches(toNameTest_, toName, message.toName)) return verdict.Miss("to name", toName, message.toName);
    if (!TextMatches(subjectTest_, subject, message.subject)) return verdict.Miss("subject", subject, message.subject);
    CheckPoint = 23003;
    // FlagsAdmit reports its own miss because only it knows which letter failed. Reporting here
    // too would tell the observer twice.
    if (!FlagsAdmit(message, observer)) return false;
    if (!LoopAdmits(context, message)) {
        // LoopAdmits returns no count, so it is worked out again below, and that second search is
        // spent only when an observer wants the number.
        if (!verdict) return false;
        const std::string& loop = context.LoopStr(owner);
        const long long count = loop.empty() ? 0 : message.CountLoops(loop);
        // Only the sign is taken from FlagPattern: mode 1 gives "+ ", cut to "+", and with a
        // loopCount of 3 the text becomes "+3".
        return verdict.Miss("loop count", FlagPattern(LoopMode(), ' ').substr(0, 1) + std::to_string(loopCount), count);
    }
    if (!AgeAdmits(context, message))
        return verdict.Miss("age in days", [&] {
            return FlagPattern(Flag('g'), 'g') + " (MaxAge " + std::to_string(context.MaxAge(owner)) + ")";
        }, static_cast<long long>(MessageAgeDays(message)));
    // Tested last, after the conditions that need nothing but the message and the settings.
    if (!AttachAdmits(context, message))
        return verdict.Miss("attached files", "x/A flags", message.att ? "attached" : "no attachment");
    if (gLog.Shows(105)) gLog.Line(105) << "Message is equal to mask." << '\n';
    return verdict.Hit();
}

namespace {

// The "*" address: every component any, not negated, no other marker.
bool IsAnyAddress(const FtnAddress& a) {
    // Each component must have kAny and no other bit. An address that fails here is not refused;
    // it just goes through AddressMatches on every message.
    for (int32_t c : {a.zone, a.net, a.node, a.point})
        if ((static_cast<uint32_t>(c) & ~static_cast<uint32_t>(FtnAddress::kAny)) != 0 || !(c & FtnAddress::kAny))
            return false;
    return true;
}

}  // namespace

// Call this after the last change to the mask. Match then uses the copies made here, so a later
// change to a name, an address or a letter flag would go unnoticed.
void Mask::Compile() {
    fromNameTest_ = TextPattern(fromName);
    toNameTest_ = TextPattern(toName);
    subjectTest_ = TextPattern(subject);
    anyFrom_ = IsAnyAddress(fromAddr);
    anyTo_ = IsAnyAddress(toAddr);
    // Clearing first lets Compile run again without keeping old entries or doubling them.
    testedFlags_.clear();
    for (const LetterFlag& lf : kLetterFlags)
        if (const int mode = FieldAt(flags, lf.position); mode != kFlagNotTested)
            testedFlags_.push_back({lf.flag, lf.letter, mode});
    compiled_ = true;
}

bool Mask::FlagsAdmit(const Message& message, MatchObserver* observer) const {
    const Verdict verdict(*this, observer);
    // Shared by both paths below, so compiled and uncompiled masks judge and report a flag alike.
    auto admits = [&](bool Message::*flag, char letter, int mode) {
        if (FieldAdmits(mode, message.*flag)) return true;
        return verdict.Miss("flag", [&] { return FlagPattern(mode, letter); }, SetText(message.*flag));
    };
    if (compiled_) {
        // Holds only the tested letters: "+p-c" leaves two entries instead of a pass over the
        // whole table. They keep the table's order, so the same flag is reported as in the
        // uncompiled path.
        for (const TestedFlag& t : testedFlags_)
            if (!admits(t.flag, t.letter, t.mode)) return false;
        return true;
    }
    for (const LetterFlag& lf : kLetterFlags)
        if (!admits(lf.flag, lf.letter, FieldAt(flags, lf.position))) return false;
    return true;
}

bool Mask::LoopAdmits(const ScanContext& context, const Message& message) const {
    const int mode = LoopMode();
    if (mode == kFlagNotTested) return true;
    CheckPoint = 23004;
    const std::string& loop = context.LoopStr(owner);
    // With no loop string configured the count is 0, so "+0" and "-3" hold while "+3" fails.
    const int count = loop.empty() ? 0 : message.CountLoops(loop);
    return mode == kFlagSet ? count == loopCount : count != loopCount;
}

bool Mask::AgeAdmits(const ScanContext& context, const Message& message) const {
    const int mode = FieldAt(flags, kAgePosition);
    if (mode == kFlagNotTested) return true;
    CheckPoint = 23005;
    const unsigned maxAge = context.MaxAge(owner);
    // Strictly greater: with a MaxAge of 30, "+g" refuses a message of 30 days and takes one of
    // 31. An undated message has age 0, so it never satisfies "+g" and always satisfies "-g".
    return FieldAdmits(mode, MessageAgeDays(message) > static_cast<time_t>(maxAge));
}

bool Mask::AttachAdmits(const ScanContext& context, const Message& message) const {
    const int exist = FieldAt(flags, kAttachedPosition);
    const int size = FieldAt(flags, kAttachedSizePosition);
    if (exist == kFlagNotTested && size == kFlagNotTested) return true;
    CheckPoint = 23006;
    // Once x or A is tested, a message without the attach flag fails whatever the sign, so "-x"
    // means attached but with the files absent.
    if (!message.att) return false;
    const std::string& inbound = context.FileInbound(owner);
    const HiddenFiles hidden = context.Global().skipHiddenFiles ? HiddenFiles::Skip : HiddenFiles::Count;
    if (exist != kFlagNotTested && !FieldAdmits(exist, AttachedFilesExist(message, inbound, hidden))) return false;
    if (size == kFlagNotTested) return true;
    CheckPoint = 23007;
    long long total = AttachedFilesSize(message, inbound);
    // A negative total would turn into a huge number in the unsigned comparison below and pass for
    // an oversized attachment.
    if (total < 0) total = 0;
    const unsigned long limit = context.MaxAttachSize(owner);
    // A total equal to the limit is not above it, so "+A" refuses it and "-A" takes it.
    return FieldAdmits(size, static_cast<unsigned long long>(total) > limit);
}

// Does not test the log level itself; LogCompare does that before calling. Print is virtual, so
// the concrete mask writes its text between the quotes.
void MaskBase::PrintCompare() const {
    gLog.Line(105) << "Compare message with mask '";
    Print(gLog);
    gLog << "'" << '\n';
}

// ---- Matching helpers ----

bool Message::*MaskLetterFlag(char letter) {
    // Callers must test the result for null before applying it to a message.
    for (const LetterFlag& lf : kLetterFlags)
        if (lf.letter == letter) return lf.flag;
    return nullptr;
}

bool AddressMatches(const ScanContext& context, const FtnAddress& mask, const FtnAddress& address) {
    CheckPoint = 23010;
    const bool negated = mask.IsNegated();
    // Comparing with "!= negated" flips the answer for a negated mask: an own address gives true,
    // and true != true is false. The markers are tried in this order, and the first one present
    // decides alone.
    if (HasBits(mask.Zone(), FtnAddress::kOwn)) return context.Own().addresses.Contains(address) != negated;
    if (HasBits(mask.point, FtnAddress::kBelow)) return context.nodelists.IsUnder(address, mask) != negated;
    if (HasBits(mask.Zone(), FtnAddress::kListed))
        return (context.nodelists.LookupAddress(address) != kNotListed) != negated;
    // Negation is not applied here; this case leaves it to the address comparison.
    return mask == address;
}

// Builds both patterns anew on each call, which is the price an uncompiled KludgeMask pays per
// message.
int CountKludges(const Message& message, const std::string& name, const std::string& value) {
    return CountKludges(message, PartPattern(name), PartPattern(value));
}

int CountKludges(const Message& message, const PartPattern& name, const PartPattern& value) {
    CheckPoint = 23011;
    // A name of another length is passed over at once: most name patterns
    // have no "*", and most kludges are not the one looked for.
    const size_t length = name.FixedLength();
    int n = 0;
    for (const KludgeList* list : {&message.kludges, &message.vias}) {
        for (const Kludge& k : *list) {
            // npos means the pattern has no single fixed length, and then every name has to be
            // tried.
            if (length != std::string_view::npos && k.name.size() != length) continue;
            // A kludge without a value is passed as null, not as an empty string, so the pattern
            // itself decides what absence means.
            if (name.Matches(&k.name) && value.Matches(k.value ? &*k.value : nullptr)) ++n;
        }
    }
    return n;
}

bool CountAdmits(int32_t count, unsigned n) {
    // Must come first: -1 has every bit set, the kMaskCountNot bit included, and would otherwise
    // be read as "less than 16777215".
    if (count == kMaskCountAny) return true;
    const unsigned limit = static_cast<unsigned>(count) & kCountNumberBits;
    // "!5" takes 0 to 4 and refuses 5, while a plain 5 takes 5 and more; neither form asks for an
    // exact count.
    if (count & kMaskCountNot) return n < limit;
    return n >= limit;
}

// ---- KludgeMask and BodyMask ----

std::string MaskCountText(int32_t count) {
    if (count == kMaskCountAny) return "*";
    std::string out;
    if (count & kMaskCountNot) out += '!';
    out += std::to_string(static_cast<uint32_t>(count) & 0xFFFFFFu);
    return out;
}

void KludgeMask::Print(Log& log) const {
    MaskBase::Print(log);
    log << "KludgeMask: \"" << name << "\" \"" << value << "\" " << MaskCountText(count);
}

bool KludgeMask::Match(const ScanContext&, const Message& message, MatchObserver* observer) const {
    CheckPoint = 23101;
    LogCompare();
    const Verdict verdict(*this, observer);
    const int n = compiled_ ? CountKludges(message, nameTest_, valueTest_) : CountKludges(message, name, value);
    // No hit is a miss before the count is looked at, so "!3" takes one or two matching lines but
    // not zero.
    if (n == 0) return verdict.Miss("kludge", [&] { return "\"" + name + "\" \"" + value + "\""; }, "no such kludge");
    gLog.Line(105) << "Matches " << n << " times." << '\n';
    if (!CountAdmits(count, static_cast<unsigned>(n)))
        return verdict.Miss("kludge count", [&] { return MaskCountText(count); }, static_cast<long long>(n));
    if (gLog.Shows(105)) gLog.Line(105) << "Message is equal to mask." << '\n';
    return verdict.Hit();
}

// As with Mask, name and value must be final by now; count is read directly by Match and is not
// copied.
void KludgeMask::Compile() {
    nameTest_ = PartPattern(name);
    valueTest_ = PartPattern(value);
    compiled_ = true;
}

void BodyMask::Compile() {
    textTest_ = TextPattern(text);
    compiled_ = true;
}

void BodyMask::Print(Log& log) const {
    MaskBase::Print(log);
    log << "BodyMask: \"" << text << "\" " << MaskCountText(lines) << ' ' << MaskCountText(bytes);
}

bool BodyMask::Match(const ScanContext&, const Message& message, MatchObserver* observer) const {
    CheckPoint = 23201;
    LogCompare();
    const Verdict verdict(*this, observer);
    // The whole text: the body; a message without one offers no text.
    // A body holds no NUL byte: its length is known.
    const bool found = message.body ? (compiled_ ? textTest_.Matches(*message.body) : MatchText(*message.body, text))
                                    : (compiled_ ? textTest_.Matches(static_cast<const char*>(nullptr))
                                                 : MatchText(static_cast<const char*>(nullptr), text));
    // The text test comes before both counts, so an observer hears of a line or byte limit only
    // when the text has matched.
    if (!found)
        return verdict.Miss("body text", text, message.body ? "the body" : "no body");
    CheckPoint = 23202;
    if (!CountAdmits(lines, message.MsgLines()))
        return verdict.Miss("body lines", [&] { return MaskCountText(lines); }, static_cast<long long>(message.MsgLines()));
    if (!CountAdmits(bytes, message.MsgSize()))
        return verdict.Miss("body bytes", [&] { return MaskCountText(bytes); }, static_cast<long long>(message.MsgSize()));
    if (gLog.Shows(105)) gLog.Line(105) << "Message is equal to mask." << '\n';
    return verdict.Hit();
}

// ---- Configuration-time checks ----

bool CheckMaskScanDir(const MaskBase& mask, const ScanSettings* current, std::string* err) {
    if (current != nullptr) return true;
    return Refuse(err, std::string("'") + mask.Name() + ":' without 'ScanDir:'");
}

// Rewrite and NewMsg need an address that can be written, so negation and the '#' and '&' markers
// are refused there while kFrom and kTo pass. A mask statement is the reverse: it may negate and
// use '#' and '&', but not kFrom or kTo. The number range holds for both.
bool MaskAddressValid(const FtnAddress& a, bool inAction) {
    CheckPoint = 23301;
    const int32_t zone = a.Zone();
    if (!NumbersInRange(a)) return false;
    if (inAction) {
        const int32_t refused = FtnAddress::kNotGiven | FtnAddress::kListed | FtnAddress::kBelow;
        return !a.IsNegated() && !HasBits(zone, refused) && !HasBits(a.net, refused) &&
               !HasBits(a.node, refused) && !HasBits(a.point, refused);
    }
    const int32_t refused = FtnAddress::kNotGiven | FtnAddress::kFrom | FtnAddress::kTo;
    // kNotGiven is missing here on purpose of the rule: a mask may leave out the point, but not
    // the zone, net or node.
    const int32_t refusedInPoint = FtnAddress::kFrom | FtnAddress::kTo;
    return !HasBits(zone, refused) && !HasBits(a.net, refused) && !HasBits(a.node, refused) &&
           !HasBits(a.point, refusedInPoint);
}

bool CheckFromAddress(const FtnAddress& address, bool inAction, std::string* err) {
    // Refuse runs only when the address is invalid, so *err stays untouched on success.
    return MaskAddressValid(address, inAction) || Refuse(err, "Invalid 'From' Address.");
}

bool CheckToAddress(const FtnAddress& address, bool inAction, bool haveNodelist, std::string* err) {
    // Inside an action this already refuses '#' in the zone and '&' in the point, so the nodelist
    // tests below matter only for mask statements.
    if (!MaskAddressValid(address, inAction)) return Refuse(err, "Invalid 'To' Address.");
    if (!haveNodelist && HasBits(address.Zone(), FtnAddress::kListed))
        return Refuse(err, "You can't use '#' mask without nodelist.");
    if (!haveNodelist && HasBits(address.point, FtnAddress::kBelow))
        return Refuse(err, "You can't use '&' mask without nodelist.");
    return true;
}

bool CheckFlagLetter(char letter, bool inAction, const ScanSettings* current, const Settings& global,
                     std::string* err) {
    CheckPoint = 23302;
    if (inAction && letter != '\0' && strchr(kMaskOnlyLetters, letter) != nullptr)
        return Refuse(err, std::string("You can use '") + letter + "' flag only in 'Mask:'.");
    // Either source will do: a positive global size, or one set in the current ScanDir. A global
    // size of 0 or less counts as not defined, as does a global maxAge of 0.
    if (letter == 'A' && global.maxAttachSize <= 0 &&
        (current == nullptr || !current->HasMaxAttachSize()))
        return Refuse(err, "Not one (global or local) MaxAttachSize is not defined.");
    if (letter == 'g' && global.maxAge == 0 && (current == nullptr || !current->HasMaxAge()))
        return Refuse(err, "Not one (global or local) MaxAge is not defined.");
    // An unknown letter passes too; it is SetFlag that reports it by returning false.
    return true;
}

bool CheckLoopFlag(bool inAction, const Mask& mask, std::string* err) {
    if (inAction) return Refuse(err, "You can use 'loop flag' flag only in 'Mask:'.");
    // Relies on SetLoop having stored a mode other than 0 for the first count, so it must be asked
    // before the new count is stored.
    if (mask.HasLoop()) return Refuse(err, "Only one loop count should be in mask.");
    return true;
}

bool CheckMaskNumber(long number, std::string* err) {
    // Both ends are allowed: 0 and 65535 pass.
    if (number < 0 || number > 65535) return Refuse(err, "Parameter shoul be less that 65535");
    return true;
}

// The number must have passed CheckMaskNumber: up to 65535 it cannot touch the kMaskCountNot bit
// or equal kMaskCountAny. MaskCount(5, true) gives 0x8000005, which CountAdmits reads as "fewer
// than 5".
int32_t MaskCount(long number, bool negated) {
    int32_t value = static_cast<int32_t>(number);
    return negated ? (value | kMaskCountNot) : value;
}
