#include "app/CurrentTheme.h"

std::string g_CurrentTheme = "pelmora";
std::mutex g_CurrentThemeMutex;

std::string CopyCurrentTheme() {
    std::lock_guard<std::mutex> lock(g_CurrentThemeMutex);
    return g_CurrentTheme;
}

void SetCurrentTheme(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_CurrentThemeMutex);
    g_CurrentTheme = key;
}
