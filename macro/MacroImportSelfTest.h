// Built-in check of the macro reader and its settings mapping on three fixture files.
#pragma once

#include <string>

// Writes, reads back and deletes three fixtures at tempPath (any file there is overwritten, then
// deleted) and appends six "PASS <label>" / "FAIL <label>" lines to report. True when all pass.
// The live settings and the profile list are left as they were. UI thread.
bool MacroImportSelfTest(const std::string& tempPath, std::string& report);

// MacroImportSelfTest on a file inside a folder made for this run alone under the system's
// temporary folder (removed afterwards). When no folder can be made, all checks that need a
// file fail.
bool RunMacroImportSelfTest(std::string& report);
