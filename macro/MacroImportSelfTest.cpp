#include "macro/MacroImportSelfTest.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/AppState.h"
#include "macro/MacroFile.h"
#include "persistence/SettingsLines.h"
#include "platform/mac/MacPlatform.h"

namespace {

constexpr const char* kCurrentFormatFixture =
    "Stranger\n"
    "SETTINGS:1,2,3,77,1,1,0,9,1,100,200,0,0,0,0,1,3.0,1,500,65,66,0,67,0,0,1,88,0,4,68,69,69|70,1,1,1\n"
    "0,0.5,10,10,0,0,0\n";
constexpr const char* kOldFormatFixture =
    "Old\n"
    "SETTINGS:1,2,3,77,1,1,0,9,1,100,200,0,0,0,0,1,3.0,1,500,65,66,0,67\n";
constexpr const char* kBareFixture =
    "Bare\n"
    "0,0.5,10,10,0,0,0\n";

// The file's auto-clicker part (fields 0-10), key-spam part (23-28, 30), list and chord.
constexpr const char* kCurrentFormatProfileSettings =
    "1,2,3,77,1,1,0,9,1,100,200,0,0,1,88,0,4,69,69|70,1";
constexpr const char* kOldFormatAutoClicker = "1,2,3,77,1,1,0,9,1,100,200";

// Writes text at path, parses it into profile and deletes the file. True when it parsed.
bool RoundTripFixture(const std::string& path, const char* text, MacroProfile& profile) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputs(text, f);
        std::fclose(f);
    }
    const std::string message = ParseMacroFile(path, profile);
    PlatformDeleteFile(path);
    return message.empty();
}

// The 23-field file keeps the importer's key-spam fields 11-17, a list of just its first target
// and chord off.
std::string ExpectedOldFormatSettings(const std::vector<std::string>& liveProfileFields) {
    std::string expected = kOldFormatAutoClicker;
    if (liveProfileFields.size() < 20) return expected;
    for (size_t i = 11; i <= 17; ++i) expected += "," + liveProfileFields[i];
    expected += "," + liveProfileFields[17] + ",0";
    return expected;
}

bool Check(std::string& report, bool passed, const char* label) {
    report += passed ? "PASS " : "FAIL ";
    report += label;
    report += '\n';
    return passed;
}

}  // namespace

bool MacroImportSelfTest(const std::string& tempPath, std::string& report) {
    const std::string liveSettings = SerializeSettings();
    const std::vector<std::string> liveProfileFields = SplitString(SerializeProfileSettings(), ',');
    bool all = true;

    MacroProfile current;
    const bool currentParsed = RoundTripFixture(tempPath, kCurrentFormatFixture, current);
    all &= Check(report, currentParsed && current.events.size() == 1,
                 "import: current-format macro parses");
    all &= Check(report, SerializeSettings() == liveSettings,
                 "import: hotkeys, Hold, Tracker and live setup unchanged");
    all &= Check(report, currentParsed && current.settings == kCurrentFormatProfileSettings,
                 "import: profile gets the file's Spammer + Key Spammer setup");

    MacroProfile old;
    const bool oldParsed = RoundTripFixture(tempPath, kOldFormatFixture, old);
    all &= Check(report, oldParsed && SerializeSettings() == liveSettings,
                 "import: 23-field macro parses, globals unchanged");
    all &= Check(report, oldParsed && old.settings == ExpectedOldFormatSettings(liveProfileFields),
                 "import: 23-field macro keeps the importer's Key Spammer setup");

    MacroProfile bare;
    const bool bareParsed = RoundTripFixture(tempPath, kBareFixture, bare);
    all &= Check(report,
                 bareParsed && bare.events.size() == 1 && bare.settings.empty() &&
                     SerializeSettings() == liveSettings,
                 "import: macro with no SETTINGS line still imports");
    return all;
}

bool RunMacroImportSelfTest(std::string& report) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "pelmora-macro-selftest-XXXXXX").string();
    if (ec) pattern = "/tmp/pelmora-macro-selftest-XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    // A folder of our own (mode 0700): no other user can plant or swap the fixture file.
    if (!mkdtemp(dir.data())) return MacroImportSelfTest("", report);
    const std::string folder(dir.data());
    const bool passed = MacroImportSelfTest(folder + "/selftest.plmmacro", report);
    rmdir(folder.c_str());
    return passed;
}
