// Application environment, windows, dialogs, lifecycle, folder watching and file shims.
// Portable callers reach the system only through these functions.
#pragma once

#include <string>

// The per-user data folder, created (mode 0700) on first use; the same for the life of the process.
std::string MacDataDir();
// The user's double-click interval in seconds. Cheap; callable from any thread.
double MacDoubleClickInterval();

bool PlatformFileExists(const std::string& path);
bool PlatformCopyFile(const std::string& src, const std::string& dst);
bool PlatformDeleteFile(const std::string& path);
const char* PlatformPathSeparator();
