// "appsettings.txt" and the one-line state files ("status.txt", "theme.txt", "macroevents.txt")
// as their readers take them. Round trip: the options loaded are saved, loaded again from the
// defaults and saved again; the two files must be equal, and the page's reply must be JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "persistence/AppSettings.h"
#include "persistence/StateFiles.h"

namespace {

std::string SaveAndRead() {
    SaveAppSettings();
    return FuzzReadFile(GetAppSettingsFilePath());
}

void CheckStateFile(const std::string& path, std::string (*load)(), const std::string& fallback,
                    std::string_view bytes) {
    FuzzWriteFile(path, bytes);
    const std::string line = load();
    const std::string_view first = bytes.substr(0, bytes.find('\n'));
    FUZZ_CHECK(line == (first.empty() ? std::string_view(fallback) : first), line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    FuzzResetEngine();
    FuzzResetAppOptions();
    FuzzWriteFile(GetAppSettingsFilePath(), bytes);
    LoadAppSettings();
    const std::string reply = BindGetAppSettings();
    FUZZ_CHECK(FuzzIsJson(reply), reply);
    const std::string saved = SaveAndRead();

    FuzzResetEngine();
    FuzzResetAppOptions();
    FuzzWriteFile(GetAppSettingsFilePath(), saved);
    LoadAppSettings();
    const std::string again = SaveAndRead();
    FUZZ_CHECK(again == saved, saved, again);
    FUZZ_CHECK(BindGetAppSettings() == reply, reply, BindGetAppSettings());

    CheckStateFile(GetTrackerStatusFilePath(), LoadTrackerStatusFromFile, kIdleTrackerStatusJson, bytes);
    CheckStateFile(GetThemeFilePath(), LoadThemeFromFile, kDefaultThemeKey, bytes);
    CheckStateFile(GetMacroEventsFilePath(), LoadMacroEventsFromFile, "[]", bytes);
    return 0;
}
