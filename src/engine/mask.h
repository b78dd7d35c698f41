// Masks: one condition on a message each ("Mask:", "KludgeMask:",
// "BodyMask:" lines with their "*" and "+" forms), and the configuration-time
// checks of their fields.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "address.h"
#include "log.h"
#include "settings.h"
#include "wildmatch.h"

class Log;
class MaskBase;
class Message;
class ScanSettings;
struct ScanContext;

/// Why one mask took a message or not: the field that decided, the mask's
/// pattern for it and the message's value; field is empty when all passed.
struct MaskVerdict {
    bool matched = false;
    std::string field;
    std::string pattern;
    std::string value;
};

/// Told the verdict of every mask tried while a group is matched (--explain
/// passes one; the scan passes none, and no verdict text is then made).
class MatchObserver {
public:
    virtual ~MatchObserver() = default;
    virtual void OnMask(const MaskBase& mask, const MaskVerdict& verdict) = 0;
};

/// Plus: a "+" line, Star: a "*" line, Plain: no prefix, Unset: not yet known.
enum class MaskKind { Plus = 0, Star = 1, Plain = 2, Unset = 3 };


class MaskBase {
public:
    explicit MaskBase(ScanSettings* owner) : owner(owner) {}
    virtual ~MaskBase() = default;
    MaskBase(const MaskBase&) = delete;
    MaskBase& operator=(const MaskBase&) = delete;

    /// Writes the text form onto the line the caller started; no newline.
    virtual void Print(Log& log) const;
    /// True when the message satisfies this mask alone; observer, when given,
    /// is told the verdict and the field that decided it.
    virtual bool Match(const ScanContext& context, const Message& message,
                       MatchObserver* observer = nullptr) const = 0;
    /// "Mask", "KludgeMask" or "BodyMask".
    virtual const char* Name() const = 0;
    /// Takes the patterns apart once the mask is complete (its group does
    /// this when it is added); Match works without, only slower.
    virtual void Compile() {}

    MaskKind kind = MaskKind::Unset;
    ScanSettings* owner = nullptr;  // supplies LoopStr, MaxAge, MaxAttachSize, FileInbound

protected:
    /// The "Compare message with mask '...'" line, composed only at LogLevel > 4.
    void LogCompare() const {
        if (gLog.Shows(105)) PrintCompare();
    }

private:
    void PrintCompare() const;
};

/// 2-bit flag values.
inline constexpr int kFlagNotTested = 0;
inline constexpr int kFlagSet = 1;    // "+" or no sign: must hold
inline constexpr int kFlagClear = 2;  // "-": must not hold

class Mask : public MaskBase {
public:
    explicit Mask(ScanSettings* owner) : MaskBase(owner) { kind = MaskKind::Plain; }

    void Print(Log& log) const override;
    bool Match(const ScanContext& context, const Message& message,
               MatchObserver* observer = nullptr) const override;
    const char* Name() const override { return "Mask"; }
    void Compile() override;

    /// The flag letters in dump order: "gxpcrsaioklhfqybudmetjnEAvLS".
    static const char* Letters();
    static bool IsFlagLetter(char letter);
    /// Writes mode (0, 1, 2) into the letter's field; false for an unknown letter.
    bool SetFlag(char letter, int mode);
    /// The letter's field (0 for an unknown letter).
    int Flag(char letter) const;
    /// Loop condition: count N with mode 1 ("+N" or "N") or 2 ("-N").
    void SetLoop(int32_t count, int mode);
    int LoopMode() const;
    bool HasLoop() const { return LoopMode() != kFlagNotTested; }
    /// Flag text of the dump: "+p-c+3"; "*" when nothing is set.
    std::string FlagText() const;

    FtnAddress fromAddr;
    FtnAddress toAddr;
    // "*", "$" and "%" are stored as those one-character texts.
    std::string fromName;
    std::string toName;
    std::string subject;
    int32_t loopCount = -1;
    // Eight bytes of four 2-bit fields each, from the least significant bits:
    // g A E v | L S loop p | c r s a | i o k l | h f q y | b u d m | n e t j | x
    std::array<uint8_t, 8> flags{};

private:
    bool LoopAdmits(const ScanContext& context, const Message& message) const;
    /// The name and subject tests: through the compiled patterns when there are.
    bool TextMatches(const TextPattern& compiled, const std::string& pattern, const char* text) const {
        return compiled_ ? compiled.Matches(text) : MatchText(text, pattern);
    }

    /// The flag fields' test: through the letters tested only, once compiled.
    bool FlagsAdmit(const Message& message, MatchObserver* observer) const;

    bool compiled_ = false;
    TextPattern fromNameTest_, toNameTest_, subjectTest_;
    bool anyFrom_ = false, anyTo_ = false;  // "*" addresses: nothing to compare
    struct TestedFlag {
        bool Message::*flag;
        char letter;
        int mode;
    };
    std::vector<TestedFlag> testedFlags_;
    bool AgeAdmits(const ScanContext& context, const Message& message) const;
    bool AttachAdmits(const ScanContext& context, const Message& message) const;
};

/// Count fields of KludgeMask and BodyMask: -1 for "*", N, or N | kMaskCountNot for "!N".
inline constexpr int32_t kMaskCountAny = -1;
inline constexpr int32_t kMaskCountNot = 0x8000000;

/// A pattern for the name or the value of a kludge line: an empty one takes
/// only an empty or absent part.
class PartPattern {
public:
    explicit PartPattern(const std::string& pattern = "*") : empty_(pattern.empty()), test_(pattern) {}
    bool Matches(const std::string* part) const {
        if (empty_) return part == nullptr || part->empty();
        return part != nullptr ? test_.Matches(*part) : test_.Matches(static_cast<const char*>(nullptr));
    }
    /// The only length of part the pattern takes; npos when there is none.
    size_t FixedLength() const { return empty_ ? std::string_view::npos : test_.FixedLength(); }

private:
    bool empty_;
    TextPattern test_;
};

class KludgeMask : public MaskBase {
public:
    explicit KludgeMask(ScanSettings* owner) : MaskBase(owner) { kind = MaskKind::Plain; }

    void Print(Log& log) const override;
    bool Match(const ScanContext& context, const Message& message,
               MatchObserver* observer = nullptr) const override;
    const char* Name() const override { return "KludgeMask"; }
    void Compile() override;

    std::string name;
    std::string value;
    int32_t count = kMaskCountAny;

private:
    bool compiled_ = false;
    PartPattern nameTest_, valueTest_;
};

class BodyMask : public MaskBase {
public:
    explicit BodyMask(ScanSettings* owner) : MaskBase(owner) { kind = MaskKind::Plain; }

    void Print(Log& log) const override;
    bool Match(const ScanContext& context, const Message& message,
               MatchObserver* observer = nullptr) const override;
    const char* Name() const override { return "BodyMask"; }
    void Compile() override;

    std::string text;
    int32_t lines = kMaskCountAny;
    int32_t bytes = kMaskCountAny;

private:
    bool compiled_ = false;
    TextPattern textTest_;
};

/// Text of a count field: "*", or an optional "!" and the number.
std::string MaskCountText(int32_t count);

// ---- Matching ----

/// The message flag a mask letter names; null for "g", "x", "A" and unknown letters.
bool Message::*MaskLetterFlag(char letter);
/// The address-mask test: "@" own addresses, "&" under a node, "#" listed
/// (in context's nodelists), else FtnAddress equality; negation honoured in every case.
bool AddressMatches(const ScanContext& context, const FtnAddress& mask, const FtnAddress& address);
/// Kludge and Via lines whose name and value both match (an empty pattern
/// takes only an empty or absent part).
int CountKludges(const Message& message, const std::string& name, const std::string& value);
int CountKludges(const Message& message, const PartPattern& name, const PartPattern& value);
/// A count field against n: "*" any, N means n >= N, "!N" means n < N.
bool CountAdmits(int32_t count, unsigned n);

/// Outcome of one mask group on a message.
enum class MatchResult { NoMatch, StarMatch, PlainMatch };
/// Evaluates a group's masks: each "*" or plain mask heads an alternative with
/// the "+" masks after it; the first alternative whose masks all match decides.
/// Inline: the scan runs it for every group on every message.
inline MatchResult MatchGroup(const ScanContext& context, const std::vector<std::unique_ptr<MaskBase>>& masks,
                              const Message& message, MatchObserver* observer = nullptr) {
    const std::unique_ptr<MaskBase>* p = masks.data();
    const std::unique_ptr<MaskBase>* const end = p + masks.size();
    while (p != end) {
        // *p heads an alternative; the "+" masks after it belong to it.
        const MaskBase& head = **p;
        bool all = head.Match(context, message, observer);
        for (++p; p != end && (*p)->kind == MaskKind::Plus; ++p)
            if (all) all = (*p)->Match(context, message, observer);
        if (all) return head.kind == MaskKind::Star ? MatchResult::StarMatch : MatchResult::PlainMatch;
    }
    return MatchResult::NoMatch;
}

// ---- Configuration-time checks (the grammar calls these) ----
// Each returns true when fine, else false with *err set to the exact
// configuration error text.

/// "'" + Name() + ":' without 'ScanDir:'" when no ScanDir: line came before.
bool CheckMaskScanDir(const MaskBase& mask, const ScanSettings* current, std::string* err);
/// Rule A for a header mask's address: mask statement or (inAction) Rewrite/NewMsg.
bool MaskAddressValid(const FtnAddress& address, bool inAction);
/// "Invalid 'From' Address." when rule A refuses.
bool CheckFromAddress(const FtnAddress& address, bool inAction, std::string* err);
/// "Invalid 'To' Address." when rule A refuses; then, without any Nodelist: read,
/// "You can't use '#' mask without nodelist." / "You can't use '&' mask without nodelist.".
bool CheckToAddress(const FtnAddress& address, bool inAction, bool haveNodelist, std::string* err);
/// A flag letter read in a header mask: "You can use 'x' flag only in 'Mask:'." inside
/// Rewrite/NewMsg for A e E g x; A needs a MaxAttachSize, g a MaxAge (current's or global's).
bool CheckFlagLetter(char letter, bool inAction, const ScanSettings* current, const Settings& global,
                     std::string* err);
/// A loop count read in a header mask: "You can use 'loop flag' flag only in 'Mask:'."
/// inside Rewrite/NewMsg; "Only one loop count should be in mask." for a second one.
bool CheckLoopFlag(bool inAction, const Mask& mask, std::string* err);
/// "Parameter shoul be less that 65535" for a count field above 65535 (or negative).
bool CheckMaskNumber(long number, std::string* err);
/// The stored count field for N or "!N" (number already checked).
int32_t MaskCount(long number, bool negated);
