#include "platform/mac/MacOpenedFiles.h"

#include <memory>

namespace {

// UI thread only, like every step of the delivery.
std::unique_ptr<OpenedFilesHandler> g_OnFiles;
std::vector<std::string> g_EarlyOpenedPaths;
bool g_EarlyPathsDelivered = false;

// Files reach the handler once the queued ones have gone out; until then they join the queue.
void Deliver(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    if (g_OnFiles && g_EarlyPathsDelivered) {
        (*g_OnFiles)(paths);
        return;
    }
    g_EarlyOpenedPaths.insert(g_EarlyOpenedPaths.end(), paths.begin(), paths.end());
}

void DeliverQueue() {
    g_EarlyPathsDelivered = true;
    std::vector<std::string> early;
    early.swap(g_EarlyOpenedPaths);
    if (!early.empty()) (*g_OnFiles)(early);
}

std::vector<std::string> OurPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> ours;
    for (const std::string& path : paths)
        if (HasOurExtension(path)) ours.push_back(path);
    return ours;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// "scheme://": a URI of some other kind, never a file name.
bool LooksLikeOtherUri(const std::string& arg) {
    const size_t colon = arg.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = arg[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                    c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void MacPrepareFileOpenHandling(const std::vector<std::string>& launchPaths) { Deliver(launchPaths); }

void MacInstallFileOpenHandlers(WindowHandle window, OpenedFilesHandler onFiles) {
    if (g_OnFiles || !onFiles) return;
    g_OnFiles = std::make_unique<OpenedFilesHandler>(std::move(onFiles));
    MacPostToMainQueue(DeliverQueue);
    MacInstallFileDropTarget(
        window, [](const std::vector<std::string>& paths) { return !OurPaths(paths).empty(); },
        [](const std::vector<std::string>& paths) {
            const std::vector<std::string> ours = OurPaths(paths);
            if (ours.empty()) return false;
            Deliver(ours);
            return true;
        });
}

void MacOpenFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> absolute;
    for (const std::string& path : paths)
        if (!path.empty() && path[0] == '/') absolute.push_back(path);
    if (absolute.empty()) return;
    MacPostToMainQueue([absolute] { Deliver(absolute); });
}

std::vector<std::string> OpenedPathsFromArguments(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> paths;
    for (const std::string& arg : args) {
        if (arg.empty() || arg.compare(0, 2, "--") == 0) continue;
        if (StartsWithNoCase(arg, "file:")) {
            const std::string path = FileUriToPath(arg);
            if (!path.empty()) paths.push_back(path);
            continue;
        }
        if (LooksLikeOtherUri(arg)) continue;
        paths.push_back(arg[0] == '/' ? arg : cwd + "/" + arg);
    }
    return paths;
}

std::string FileUriToPath(const std::string& uri) {
    if (!StartsWithNoCase(uri, "file:")) return "";
    std::string rest = uri.substr(5);
    const size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.resize(cut);
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return "";
        const std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) return "";
        rest.erase(0, slash);
    }
    if (rest.empty() || rest[0] != '/') return "";
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size()) return "";
        const int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return "";
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return path;
}

bool HasOurExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "plmtheme" || ext == "plmmacro";
}
