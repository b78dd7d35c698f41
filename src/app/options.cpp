/*
 * Turns the command line into an Options object and a result that tells the caller to run, show
 * help or report an error. ParseOptions goes through the words from left to right, handles
 * clusters of single letters itself and gives words that begin with "--" to ParseLong. Both move
 * one index, which points past the word in hand, so that an option can take the next word as its
 * value. The first Help or Error ends the parse, and fields set until then keep their values.
 */
#include "options.h"

#include <cstring>

namespace {
constexpr const char* kOptionString = "c:uh?t";

// The modes are exclusive: a second one is a command-line error.
bool SetMode(Options& out, RunMode mode, const char* self, const char* word, FILE* err) {
    // Scan is the unset state, so "--check --check" passes while "--check --version" is an error.
    if (out.mode != RunMode::Scan && out.mode != mode) {
        fprintf(err, "%s: option %s cannot be combined with another mode\n", self, word);
        return false;
    }
    out.mode = mode;
    return true;
}

// "--name" or "--name=value"; index points past the word and moves past a value taken.
OptionResult ParseLong(int argc, char** argv, int& index, Options& out, const char* self, FILE* err) {
    const std::string word = argv[index - 1];
    const size_t equal = word.find('=');
    const std::string name = word.substr(0, equal);
    if (name == "--help") return equal == std::string::npos ? OptionResult::Help : OptionResult::Error;
    if (name == "--version" || name == "--check") {
        if (equal != std::string::npos) {
            fprintf(err, "%s: option %s takes no value\n", self, name.c_str());
            return OptionResult::Error;
        }
        const RunMode mode = name == "--check" ? RunMode::Check : RunMode::Version;
        return SetMode(out, mode, self, name.c_str(), err) ? OptionResult::Run : OptionResult::Error;
    }
    if (name == "--explain") {
        // The word was cut at its first "=", so "--explain=a=b" gives the path "a=b". Without a
        // "=" the next word is taken, even one that begins with "-".
        if (equal != std::string::npos) {
            out.explainPath = word.substr(equal + 1);
        } else if (index < argc) {
            out.explainPath = argv[index++];
        }
        // Catches both "--explain=" and "--explain" as the last word.
        if (out.explainPath.empty()) {
            fprintf(err, "%s: option requires an argument -- explain\n", self);
            return OptionResult::Error;
        }
        return SetMode(out, RunMode::Explain, self, "--explain", err) ? OptionResult::Run : OptionResult::Error;
    }
    fprintf(err, "%s: unknown option %s\n", self, name.c_str());
    return OptionResult::Error;
}

// Returns the option's entry in kOptionString, or nullptr when unknown.
const char* FindOption(char letter) {
    // strchr would find both: the colon is in the string as a marker, and the terminating null
    // counts as part of it.
    if (letter == ':' || letter == '\0') return nullptr;
    return strchr(kOptionString, letter);
}
}  // namespace

void PrintVersion() {
    printf("pondel %s\n", PONDEL_PROJECT_VERSION);
    fflush(stdout);
}

void PrintUsage() {
    fputs("\nSyntax: Pondel -c \"ConfigFile\"   - To select configuration file\n", stdout);
    fputs("               -u                - Unpack outbound\n", stdout);
    fputs("               -t                - Do ScanDir: with expired date of execution\n", stdout);
    fputs("               -h | -?           - To get this text again\n", stdout);
    fputs("       --check                   - Report what would go wrong, change nothing\n", stdout);
    fputs("       --explain PATH            - Show what a run would do with *.msg file(s)\n", stdout);
    fputs("       --version                 - Print the version and exit\n", stdout);
    fflush(stdout);
}

OptionResult ParseOptions(int argc, char** argv, Options& out, FILE* err) {
    const char* self = argc > 0 && argv[0] ? argv[0] : "pondel";
    int index = 1;
    while (index < argc) {
        const char* word = argv[index];
        // The first word without a leading "-" ends the options, as "--" does; the words after it
        // are not looked at.
        if (word[0] != '-') break;
        if (strcmp(word, "--") == 0) break;
        if (word[1] == '\0') return OptionResult::Error;  // a lone "-"
        ++index;
        if (word[1] == '-') {
            const OptionResult result = ParseLong(argc, argv, index, out, self, err);
            if (result != OptionResult::Run) return result;
            continue;
        }
        // "-utcnode.cfg" sets unpack and expired and takes "node.cfg" as the configuration file.
        for (const char* p = word + 1; *p; ++p) {
            const char letter = *p;
            const char* entry = FindOption(letter);
            if (!entry) {
                fprintf(err, "%s: illegal option -- %c\n", self, letter);
                return OptionResult::Error;
            }
            // A letter followed by a colon takes a value: the rest of the word or, if nothing is
            // left, the next word. The break leaves the letter loop, as the word is used up.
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
