// Template files whose "@" variables are expanded from a message
// (AddNote, NewMsg, WriteFile, AppendToFile, Call, the traffic log).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

class Message;
class ScanSettings;
struct ScanContext;

/// The names of the "@" variables, in table order (read-only).
std::vector<std::string> TemplateVariableNames();

/// How a variable's value is put into the output.
enum class ExpandQuoting {
    None,   // as it is
    Shell,  // literal shell text wherever it stands, so message text cannot change a command
};

/// Expands the "@" variables of text against message (current and target
/// message alike; may be null), with the values in force for scanDir. Used
/// for the Display text, the Call command and the subject of a Rewrite or
/// NewMsg specification.
std::string ExpandText(const ScanContext& context, const std::string& text, const Message* message,
                       ExpandQuoting quoting = ExpandQuoting::None, const ScanSettings* scanDir = nullptr);

/// value with every character that any shell reads specially (quotes, $, `,
/// \\, ;, &, |, <, >, (, ), {, }, [, ], *, ?, ~, !, #, control bytes) made '_':
/// safe however many shells the command passes it through.
std::string ShellNeutral(const std::string& value);
/// Each variable as "PONDEL_NAME=value" (NAME in capitals), the exact value
/// for programs that Call runs; each value cut at kMaxEnvironmentValue bytes.
std::vector<std::string> VariableEnvironment(const ScanContext& context, const Message* message,
                                             const ScanSettings* scanDir);
inline constexpr size_t kMaxEnvironmentValue = 65536;
/// value as one literal /bin/sh word: '...' with every ' written as '\''.
std::string ShellQuote(const std::string& value);

class Template {
public:
    /// Mode of WriteTo.
    static constexpr int kCreate = 1;
    static constexpr int kAppend = 2;

    Template();
    ~Template();
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;

    /// Stores the name; false (name not stored) when the file cannot be opened for reading.
    bool SetFile(const std::string& name);
    /// The name as written in the configuration; empty when not set.
    const std::string& FileName() const { return fileName_; }

    /// The action's ScanDir, for the per-ScanDir settings; null in other uses.
    void SetScanDir(const ScanSettings* scanDir) { scanDir_ = scanDir; }
    const ScanSettings* GetScanDir() const { return scanDir_; }

    /// The message whose values the variables show (may be null) and the one
    /// being produced (the new message of NewMsg; otherwise the same).
    void SetMessages(const Message* current, const Message* target) {
        current_ = current;
        target_ = target;
    }
    void SetQuoting(ExpandQuoting quoting) { quoting_ = quoting; }

    /// Reads the whole template file and expands it into the output; false
    /// after a level-100 line when the file is not set, missing or unreadable.
    bool Render(const ScanContext& context);
    /// Expands one line (or text) and appends it to the output.
    void ExpandLine(const ScanContext& context, const std::string& line);
    /// Writes the output to fileName, kCreate (emptying) or kAppend; false
    /// after a level-100 line on failure.
    bool WriteTo(const std::string& fileName, int mode) const;
    /// Makes the output the body of message, with every LF turned into CR.
    void SetBodyOf(Message& message) const;
    /// Forgets the output; done before each use.
    void Reset() {
        output_.clear();
        shellContext_ = ShellContext::Plain;
        shellEscape_ = false;
    }

    const std::string& Output() const { return output_; }
    void Append(char c) { output_ += c; }
    void Append(const std::string& text) { output_ += text; }

private:
    void AppendValue(const std::string& value);
    /// Appends configured text, following its shell quoting in Shell mode.
    void AppendLiteral(char c);
    /// Appends the expansion of the variable name; false when there is none.
    bool AppendVariable(const ScanContext& context, const std::string& name);

    std::string fileName_;
    const ScanSettings* scanDir_ = nullptr;
    const Message* current_ = nullptr;
    const Message* target_ = nullptr;
    ExpandQuoting quoting_ = ExpandQuoting::None;
    // Shell mode: the quoting the configured text has open where a value goes.
    enum class ShellContext { Plain, Single, Double } shellContext_ = ShellContext::Plain;
    bool shellEscape_ = false;
    std::string output_;
};
