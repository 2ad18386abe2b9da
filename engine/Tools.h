// The auto-clicker and key-spammer threads and the operations on their settings. The
// operations may be called from the UI, IPC and signal threads; they take effect at the
// next click or tick.
#pragma once

#include <string>

// Thread bodies ("PLM autoclicker", "PLM key spammer"), started by StartThreads.
void AutoClickerThread();
void KeySpammerThread();

// The tools' intervals in milliseconds from their four fields: at least 1, whole
// milliseconds; negative fields add in.
double AutoClickIntervalMs();
double KeySpamIntervalMs();

// hours,mins,secs,ms,button,clickType,repeatMode,repeatTimes,locationMode (9 or more fields).
void ApplySpammerUpdate(const std::string& text);
// hours,mins,secs,ms,repeatMode,repeatTimes (6 or more fields).
void ApplyKeySpamUpdate(const std::string& text);
// Adds vk as the last target (nothing with 256 targets) and snapshots the profile settings.
void AppendKeySpamTarget(int vk);
// Removes the target at index (nothing when out of range); removing the last one stops a
// running key spammer.
void RemoveKeySpamTarget(int index);
// "removeKeySpamTarget" binding: the argument is the index. Always replies "".
std::string BindRemoveKeySpamTarget(const std::string& argument);
// "setKeySpamChordMode" binding: chord mode on exactly for "1". Always replies "".
std::string BindSetKeySpamChordMode(const std::string& argument);
