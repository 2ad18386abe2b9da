#include "macro/MacroBindings.h"

#include <mutex>

#include "engine/AppState.h"
#include "macro/MacroFile.h"
#include "macro/MacroImport.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"

namespace {

// The name as the page shows it, without control characters (C0, DEL and C1), which a file name
// should not hold.
std::string SuggestedFileName(const std::string& name) {
    const std::string shown = PageSafeUtf8(name);
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        if (c < 0x20 || c == 0x7f) continue;
        if (c == 0xc2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) <= 0x9f) {
            ++i;  // U+0080 to U+009F
            continue;
        }
        out.push_back(shown[i]);
    }
    return out;
}

}  // namespace

std::string BindExportProfile(const std::string& argument) {
    MacroProfile copy;
    {
        // Copy only: the lock is not held while the save panel runs.
        std::lock_guard<std::mutex> lock(profileMutex);
        const int32_t idx = currentProfileIdx.load();
        if (idx < 0 || static_cast<size_t>(idx) >= profiles.size()) return "";
        copy = profiles[static_cast<size_t>(idx)];
    }
    if (copy.name.empty()) return BindMessage("A profile without a name can't be saved as a macro file.");
    // The panel suggests the name as the page shows it; the file keeps the name's own bytes.
    const std::string path = MacChooseSaveFile(SuggestedFileName(copy.name) + ".plmmacro", "plmmacro");
    if (path.empty()) return "";
    if (!WriteMacroFile(path, copy)) return BindMessage("Couldn't save that macro file.");
    return "";
}

std::string BindImportProfile(const std::string& argument) {
    const std::string path = MacChooseFileToOpen("plmmacro");
    if (path.empty()) return "{\"outcome\":\"cancelled\"}";
    return ImportMacroFromPath(path);
}
