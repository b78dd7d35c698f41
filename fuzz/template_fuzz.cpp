// ExpandText with a template text and a message both taken from the input,
// plain and with shell quoting. With shell quoting no value may change what
// the shell sees of the command: the characters the shell acts on are those
// of the configured text alone.

#include "entries.h"
#include "fuzzinput.h"
#include "fuzzutil.h"
#include "message.h"
#include "scancontext.h"
#include "template.h"

namespace {

// The characters a POSIX shell acts on, in order, with the quoting state at the end.
std::string ActiveCharacters(const std::string& text) {
    enum { Plain, Single, Double } state = Plain;
    bool escape = false;
    std::string active;
    for (char c : text) {
        if (escape) {
            escape = false;
            continue;
        }
        switch (state) {
            case Plain:
                if (c == '\\') escape = true;
                else if (c == '\'') state = Single;
                else if (c == '"') state = Double;
                else if (std::string_view(";|&$`<>()\n*?[~{}").find(c) != std::string_view::npos) active += c;
                break;
            case Single:
                if (c == '\'') state = Plain;
                break;
            case Double:
                if (c == '\\') escape = true;
                else if (c == '"') state = Plain;
                else if (c == '$' || c == '`') active += c;
                break;
        }
    }
    active += static_cast<char>('0' + state);
    active += escape ? 'e' : '-';
    return active;
}

// The template as the shell would see it if every value were the plain
// word "v" (nothing for an empty value), "@@" as "@": the configured text.
std::string ConfiguredText(const ScanContext& context, const std::string& text, const Message* msg) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '@') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '@') {
            out += '@';
            i += 2;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z')))
            ++end;
        const std::string variable = text.substr(i, end - i);
        const std::string value = ExpandText(context, variable, msg);
        if (variable.size() == 1 || value == variable)
            out += variable;  // no variable: kept as written
        else if (!value.empty())
            out += 'v';
        i = end;
    }
    return out;
}

}  // namespace

int FuzzTemplate(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    FuzzInput fdp(data, size);
    const std::string text = fdp.ConsumeRandomLengthString(512);
    Message msg;
    msg.SetSubject(fdp.ConsumeRandomLengthString(80));
    msg.SetFromName(fdp.ConsumeRandomLengthString(40));
    msg.SetToName(fdp.ConsumeRandomLengthString(40));
    msg.SetAttrWord(fdp.ConsumeIntegral<uint16_t>());
    msg.date = fdp.ConsumeIntegral<int32_t>();
    Setup setup;
    setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
    setup.settings.origin = fdp.ConsumeRandomLengthString(40);
    setup.settings.sysopName = fdp.ConsumeRandomLengthString(40);
    setup.settings.loopStr = fdp.ConsumeRandomLengthString(20);
    setup.settings.fileInbound = FuzzDir() + "/";
    msg.ParseText(fdp.ConsumeRemainingBytesAsString());
    Station station(setup);
    NodeLists nodelists;
    Outbound outbound(station);
    RunBases bases;
    const ScanContext context{station, nodelists, outbound, bases, 0};

    (void)ExpandText(context, text, &msg);
    (void)ExpandText(context, text, nullptr);
    const std::string shell = ExpandText(context, text, &msg, ExpandQuoting::Shell);
    FUZZ_CHECK(ActiveCharacters(shell) == ActiveCharacters(ConfiguredText(context, text, &msg)));
    return 0;
}
