// The key of the theme the pages show.
#pragma once

#include <mutex>
#include <string>

// "pelmora" at start. Read and written only under g_CurrentThemeMutex, by any thread; readers
// copy it under the lock. Nothing else is taken while the lock is held.
extern std::string g_CurrentTheme;
extern std::mutex g_CurrentThemeMutex;

std::string CopyCurrentTheme();
void SetCurrentTheme(const std::string& key);
