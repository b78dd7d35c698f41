// One FidoNet message in memory: header fields, 26 flags, the body and the
// two line lists (header kludges, tail lines), with the parsing of raw text
// and the text written after a *.MSG or packed-message header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"

class OwnAddresses;

/// One stored control or tail line, split at its first blank.
/// Kludge names compare ignoring ASCII case only, whatever the locale.
bool EqualsNoCase(std::string_view a, std::string_view b);

struct Kludge {
    /// Text before the first blank (^A included); empty for a line that
    /// began with a blank, such as the Origin line.
    std::string name;
    /// Text after the first run of blanks; absent when the line had no blank.
    std::optional<std::string> value;

    Kludge() = default;
    Kludge(std::string n, std::optional<std::string> v) : name(std::move(n)), value(std::move(v)) {}

    /// False only for a line that lost both name and value (never written).
    bool HasName() const { return !name.empty() || value.has_value(); }
    /// Value present and starting with prefix.
    bool ValueStartsWith(std::string_view prefix) const;
    /// Appends the bytes Save writes: name, " value" (when not empty), CR.
    void AppendTo(std::string& out) const;
    /// Writes the line to an open binary file; false (logged at 105) when a write fails.
    bool Save(FILE* file) const;
};

using KludgeList = std::vector<Kludge>;

/// Logs one level-105 line per kludge: 'name' --- 'value'.
void LogKludgeList(const KludgeList& list);

class Message {
public:
    static constexpr size_t kSubjectSize = 72;
    static constexpr size_t kNameSize = 36;
    static constexpr size_t kAreaSize = 128;
    static constexpr size_t kRoutedViaSize = 128;

    /// Without value the message has no body. Never holds a zero byte.
    std::optional<std::string> body;
    FtnAddress fromAddr;
    FtnAddress toAddr;
    char subject[kSubjectSize];
    char fromName[kNameSize];
    char toName[kNameSize];
    /// The "AREA:" line and the header kludges in text order, then lines added later.
    KludgeList kludges;
    /// Tail lines (tearline, Origin, SEEN-BY, PATH, Via...) and header Via lines.
    KludgeList vias;
    time_t date = 0;  // 0: unknown
    uint32_t cost = 0;
    uint32_t timesRead = 0;
    uint32_t replyTo = 0;
    uint32_t nextReply = 0;
    /// Bytes 176..183 of a *.MSG header, kept as read.
    uint32_t headerExtra[2] = {0, 0};
    char area[kAreaSize];
    char routedVia[kRoutedViaSize];

    // Flags, in table order (see kMessageFlags).
    bool echomail = false;    // the text began with "AREA:"
    bool renewMsgId = false;  // replace an existing MSGID on writing
    bool pvt = false;
    bool cra = false;
    bool rcv = false;
    bool snt = false;
    bool att = false;
    bool trn = false;
    bool orp = false;
    bool ks = false;
    bool loc = false;
    bool hld = false;
    bool frq = false;
    bool rrq = false;
    bool irr = false;
    bool arq = false;
    bool furq = false;
    bool dir = false;
    bool imm = false;
    bool cfm = false;
    bool empty = true;  // no body
    bool tfs = false;
    bool kfs = false;
    bool scn = false;
    bool lok = false;
    bool as = false;

    Message();

    /// Forgets everything but date: no body, empty fields and lists,
    /// addresses not given, only the empty flag set.
    void Clear();

    // Fixed fields: the text is cut to the field size minus one and terminated.
    void SetSubject(std::string_view text) { CopyField(subject, sizeof subject, text); }
    void SetFromName(std::string_view text) { CopyField(fromName, sizeof fromName, text); }
    void SetToName(std::string_view text) { CopyField(toName, sizeof toName, text); }
    void SetArea(std::string_view text) { CopyField(area, sizeof area, text); }
    void SetRoutedVia(std::string_view text) { CopyField(routedVia, sizeof routedVia, text); }
    /// Copies text (up to its first zero byte) into a fixed field of size bytes.
    static void CopyField(char* field, size_t size, std::string_view text);

    /// The 16-bit FTS-0001 attribute word of the flags.
    uint16_t AttrWord() const;
    /// ORs the flags of the word's set bits into the message (clears nothing).
    void SetAttrWord(uint16_t word);

    /// Splits one text line into a Kludge appended to list; blank lines are dropped.
    static void AddLine(KludgeList& list, std::string_view line);

    /// Takes raw message text apart into area, kludges, body and vias and fills
    /// address parts from INTL/FMPT/TOPT/MSGID and the Origin line. The text
    /// ends at its first zero byte or at its length. Never fails.
    void ParseText(std::string_view text);
    void ParseText(const char* text, size_t length) { ParseText(std::string_view(text, length)); }
    /// UseOwnZone: an address whose zone the text did not give takes the zone
    /// of the own address used towards it.
    void FillOwnZones(const OwnAddresses& own);
    /// Takes the line at cursor (ending at CR, a zero byte or end) into kludges,
    /// or into vias for a Via line, and moves cursor past the line's CR/LFs.
    void ParseKludgeLine(const char*& cursor, const char* end);
    /// Takes the line at cursor into vias, reading an Origin address.
    void ParseViaLine(const char*& cursor, const char* end);

    /// One line per kludge with a name (name " " value CR); empty when none.
    std::string KludgeBlock() const;
    /// The same, appended to out.
    void AppendKludgeBlock(std::string& out) const;

    /// Replaces the body by a copy of the bytes (up to a zero byte) and clears empty.
    void SetBody(const char* bytes, size_t length);
    void SetBody(std::string_view text) { SetBody(text.data(), text.size()); }
    /// Body length in bytes, 0 without a body.
    unsigned MsgSize() const;
    /// CRs in the body, plus one for an unterminated last line; 0 without a body.
    unsigned MsgLines() const;
    /// Via lines (vias, then kludges) whose value contains text; nullptr counts nothing.
    int CountLoops(const char* text) const;
    int CountLoops(const std::string& text) const { return CountLoops(text.c_str()); }
    /// Maps every byte of body, subject, fromName and toName through table[256].
    /// Kludges and vias are kept as they are.
    void Recode(const unsigned char* table);

private:
    void ParseIntl(std::string_view value);
    void ParseFlags(std::string_view value);
    void ParseMsgId(std::string_view value);
    void ParseOrigin(std::string_view value);
    /// AddLine for a line already split into name and value.
    static void AddSplit(KludgeList& list, std::string_view name, const std::optional<std::string_view>& value);
};

/// One row of the flag table: the flag, its printed name, its bit in the
/// attribute word and its word in the FLAGS kludge (nullptr/-1 when none).
struct MessageFlag {
    bool Message::*flag;
    const char* name;
    int wordBit;
    const char* flagsWord;
};
inline constexpr size_t kMessageFlagCount = 26;
/// The flags in declaration order; drives AttrWord, AttrNames, FlagsWords and FLAGS parsing.
extern const MessageFlag kMessageFlags[kMessageFlagCount];
