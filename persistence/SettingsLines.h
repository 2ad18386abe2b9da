// Text forms of the tool settings: SettingsLine (36 fields), ProfileSettingsLine (20 fields)
// and KeySpamTargetList (codes joined with "|").
#pragma once

#include <string>

std::string SerializeSettings();
void DeserializeSettings(const std::string& line);
std::string SerializeKeySpamTargetList();
void DeserializeKeySpamTargetList(const std::string& text);
std::string SerializeProfileSettings();
void DeserializeProfileSettings(const std::string& line);
// A ProfileSettingsLine made from a macro file's SettingsLine; live settings unchanged.
std::string ProfileSettingsFromMacroSettingsLine(const std::string& line);
void ResetSpammerKeySpamDefaults();
// Current profile's settings := SerializeProfileSettings(). Takes profileMutex.
void SnapshotActiveProfileSettings();
