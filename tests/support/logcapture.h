// What the global log writes while a piece of test code runs.
#pragma once
#include <functional>
#include <string>

/// The console lines of body run at log level.
std::string Logged(unsigned level, const std::function<void()>& body);
/// The log file lines of body run at log level, without their dates.
std::string LoggedToFile(unsigned level, const std::function<void()>& body);
/// Log file text without the "dd.mm.yyyy hh:mm:ss " in front of each line.
std::string WithoutDates(const std::string& text);
