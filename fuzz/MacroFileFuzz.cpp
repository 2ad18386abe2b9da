// A ".plmmacro" file as the import takes it: parsed, scanned and staged (a staged import is then
// confirmed). Round trip: the parsed profile is exported, parsed again and exported again; both
// exports must be equal, the name included. The import's reply must be JSON, and the profile it
// commits must hold a well-formed ProfileSettingsLine.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/AppState.h"
#include "engine/Profiles.h"
#include "fuzz/FuzzSupport.h"
#include "macro/MacroFile.h"
#include "macro/MacroImport.h"
#include "platform/mac/MacJson.h"

namespace {

std::string ExportAndRead(const MacroProfile& profile, const std::string& path) {
    FUZZ_CHECK(WriteMacroFile(path, profile), path);
    return FuzzReadFile(path);
}

void CheckCommittedSettings() {
    std::lock_guard<std::mutex> lock(profileMutex);
    const std::string& settings = profiles.back().settings;
    const std::vector<std::string> fields = FuzzSplitAll(settings, ',');
    FUZZ_CHECK(fields.size() == 20, settings);
    for (size_t i = 0; i < 18; ++i) FUZZ_CHECK(FuzzIsWholeNumberText(fields[i]), settings, fields[i]);
    FUZZ_CHECK(fields[19] == "0" || fields[19] == "1", settings);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = FuzzDir() + "/in.plmmacro";
    const std::string out = FuzzDir() + "/out.plmmacro";
    FuzzResetEngine();
    FuzzWriteFile(in, std::string_view(reinterpret_cast<const char*>(data), size));

    MacroProfile parsed;
    const std::string message = ParseMacroFile(in, parsed);
    if (message.empty()) {
        const std::string exported = ExportAndRead(parsed, out);
        MacroProfile again;
        FUZZ_CHECK(ParseMacroFile(out, again).empty(), exported);
        FUZZ_CHECK(again.name == parsed.name, parsed.name, again.name);
        const std::string reexported = ExportAndRead(again, out);
        FUZZ_CHECK(reexported == exported, exported, reexported);
    } else {
        FUZZ_CHECK(message == kMacroFileMissingNameMessage, message);
    }

    const size_t before = profiles.size();
    const std::string reply = ImportMacroFromPath(in);
    FUZZ_CHECK(FuzzIsJson(reply), reply);
    const std::string pendingId = JsonParseField(reply, "pendingId");
    if (!pendingId.empty()) {
        FUZZ_CHECK(BindConfirmMacroImport("[" + JsonEscapeForBind(pendingId) + "]").empty());
        FUZZ_CHECK(BindGetPendingMacroImport() == "{\"outcome\":\"none\"}", BindGetPendingMacroImport());
    }
    // Whatever bytes the name held, the page can read the profile list.
    const std::string list = BindGetProfiles();
    FUZZ_CHECK(FuzzIsJson(list), list);
    if (message.empty()) {
        FUZZ_CHECK(profiles.size() == before + 1, reply);
        CheckCommittedSettings();
    } else {
        FUZZ_CHECK(profiles.size() == before, reply);
    }
    return 0;
}
