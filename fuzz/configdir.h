// The directory the configuration targets read in: a few files that
// statements may name (a base, a template, a recode table, a nodelist, an
// include file), made anew for every input.
#pragma once
#include <string>

/// Whether text has a line that fills the lexer's whole line buffer. Such a
/// line can hold a string whose text outgrows the string buffer; the lexer
/// then ends the program on purpose ("Internal error #1", exit 255).
bool FillsLexerLine(const std::string& text);

/// Makes the directory with its files and makes it the working directory
/// (names in a configuration are relative).
void EnterConfigDir();
