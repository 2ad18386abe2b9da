// Bodies of the main-window bindings "exportProfile" and "importProfile". UI thread.
#pragma once

#include <string>

// Save panel preset to the current profile's name + ".plmmacro", then writes the file.
// "" when saved or cancelled; BindMessage("Couldn't save that macro file.") when the write failed.
std::string BindExportProfile(const std::string& argument);
// Open panel for ".plmmacro", then the import's MacroImportReply; {"outcome":"cancelled"} when
// the panel is cancelled.
std::string BindImportProfile(const std::string& argument);
