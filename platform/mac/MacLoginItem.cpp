// The login item as an XDG autostart entry: its text, its place and its writing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mac/MacPlatform.h"

namespace {

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

}  // namespace

std::string AutostartExecValue(const std::string& exePath) {
    // Two layers, read back in the opposite order: the argument is quoted and its ", `, $ and
    // \ escaped with a backslash; then the value as a whole follows the string rules of desktop
    // entries (a backslash doubled, line breaks and tabs escaped) and % is doubled, since a lone
    // one starts a field code.
    std::string quoted = "\"";
    for (char c : exePath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            case '%': value += "%%"; break;
            default: value += c;
        }
    }
    return value;
}

std::string AutostartEntryText(const std::string& exePath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Pelmora\n"
           "Exec=" + AutostartExecValue(exePath) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartEntryPath(const std::string& bundleId) {
    return ConfigHome() + "/autostart/" + bundleId + ".desktop";
}

void ApplyLaunchAtLoginFor(const std::string& bundleId, const std::string& exePath, bool on) {
    if (bundleId.empty()) return;
    const std::string path = AutostartEntryPath(bundleId);
    if (!on) {
        unlink(path.c_str());
        return;
    }
    if (exePath.empty() || exePath[0] != '/') return;
    const std::string text = AutostartEntryText(exePath);
    std::string existing;
    if (ReadWholeFile(path, existing) && existing == text) return;
    CreateDirectories(path.substr(0, path.rfind('/')));
    PlatformReplaceFile(path, text);
}
