#pragma once

#include <string>
#include <vector>

// Splits a process command line the way the window program reads its own on
// Windows: blanks separate arguments, a double quote at the start of an argument
// quotes it up to the next double quote, and there is no escape character.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

#ifdef _WIN32
// The arguments of this process, from GetCommandLineA.
std::vector<std::string> splitCommandLine();
#endif

// The roots scanned by "Scan System Directories" on this platform.
std::vector<std::string> systemRoots();

// The start-up sequence: application object and identity, default store, main
// window, event loop. Answers the event loop's result.
int runApplication(int argc, char** argv);

// Sets the identity under which the per-user settings are kept.
void setApplicationIdentity();

// Tells the user about an exception that ended the program (a message box, and
// standard error where there is one).
void reportUncaughtException(const char* what);
