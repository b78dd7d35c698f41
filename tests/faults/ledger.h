// Accounts for every message of a fault test by the tokens written into its
// body: which *.MSG files, Squish/JAM messages and bundle messages below a
// directory hold each token, and which bundles or areas are damaged.
#pragma once
#include <map>
#include <string>
#include <vector>

/// "tok" and six digits: one message (or one line of it) written by a test.
std::string Token(int id);
/// The token of line `line` of message `id`.
std::string LineToken(int id, int line);

class Ledger {
public:
    /// Walks root: *.msg files, Squish (*.sqd) and JAM (*.jhr) areas, bundles
    /// (*.?ut in any letter case) and packets (*.pkt). Busy flags and
    /// temporary files left behind count as damage.
    static Ledger Of(const std::string& root);

    /// Where each token was found, one entry per message holding it.
    const std::map<std::string, std::vector<std::string>>& places() const { return places_; }
    /// Damaged bundles and areas, leftover busy flags and temporary files.
    const std::vector<std::string>& damage() const { return damage_; }
    /// Bundles and packets read whole.
    int bundles() const { return bundles_; }

    struct Account {
        int lost = 0;
        int duplicated = 0;
        std::string report;  // one line per token lost or held twice, with its places
    };
    /// How the expected tokens stand: lost (nowhere) or duplicated (in more than one message).
    Account Check(const std::vector<std::string>& expected) const;

private:
    void AddText(const std::string& where, const std::string& text);
    void AddMsgFile(const std::string& path);
    void AddArea(const std::string& path, bool jam);
    void AddPacket(const std::string& path);

    std::map<std::string, std::vector<std::string>> places_;
    std::vector<std::string> damage_;
    int bundles_ = 0;
};

/// Whether bytes are a whole type 2+ packet: header, messages, terminator and
/// nothing after it; the texts of its messages go into texts.
bool ParsePacket(const std::string& bytes, std::vector<std::string>* texts, std::string* err);
