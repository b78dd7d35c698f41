#include "options.h"

#include <cstring>

namespace {
constexpr const char* kOptionString = "c:uh?t";

// Returns the option's entry in kOptionString, or nullptr when unknown.
const char* FindOption(char letter) {
    if (letter == ':' || letter == '\0') return nullptr;
    return strchr(kOptionString, letter);
}
}  // namespace

void PrintUsage() {
    fputs("\nSyntax: Pondel -c \"ConfigFile\"   - To select configuration file\n", stdout);
    fputs("               -u                - Unpack outbound\n", stdout);
    fputs("               -t                - Do ScanDir: with expired date of execution\n", stdout);
    fputs("               -h | -?           - To get this text again\n", stdout);
    fflush(stdout);
}

OptionResult ParseOptions(int argc, char** argv, Options& out, FILE* err) {
    const char* self = argc > 0 && argv[0] ? argv[0] : "pondel";
    int index = 1;
    while (index < argc) {
        const char* word = argv[index];
        if (word[0] != '-') break;
        if (strcmp(word, "--") == 0) break;
        if (word[1] == '\0') return OptionResult::Error;  // a lone "-"
        ++index;
        for (const char* p = word + 1; *p; ++p) {
            const char letter = *p;
            const char* entry = FindOption(letter);
            if (!entry) {
                fprintf(err, "%s: illegal option -- %c\n", self, letter);
                return OptionResult::Error;
            }
            if (entry[1] == ':') {
                if (p[1] != '\0') {
                    out.configFile = p + 1;
                } else if (index < argc) {
                    out.configFile = argv[index++];
                } else {
                    fprintf(err, "%s: option requires an argument -- %c\n", self, letter);
                    return OptionResult::Error;
                }
                break;
            }
            switch (letter) {
                case 'u': out.unpack = true; break;
                case 't': out.expired = true; break;
                default: return OptionResult::Help;  // h and ?
            }
        }
    }
    return OptionResult::Run;
}
