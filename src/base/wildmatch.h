// Wildcard patterns of masks, bases and file names.
#pragma once
#include <string>
#include <string_view>

/// Case-sensitive: "?" one char, "#" a digit, "$" a visible ASCII char,
/// "*" any run, "[...]" classes with "!" and ranges, "\" escapes.
bool WildMatch(std::string_view text, std::string_view pattern);
/// Text-field test: "*" takes anything (also absent text), "!" inverts,
/// "~" is a substring test; compared without regard to case.
bool MatchText(const char* text, std::string_view pattern);
/// The same for a text without NUL bytes, its length known.
bool MatchText(const std::string& text, std::string_view pattern);
/// WildMatch with both sides upper-cased (each cut to 511 characters).
bool WildMatchNoCase(const std::string& text, const std::string& pattern);
