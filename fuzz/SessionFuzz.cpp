// "session.dat" as read at start-up. Round trip: what was loaded is saved, loaded again from the
// defaults and saved again; the two saved files must be equal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/AppState.h"
#include "fuzz/FuzzSupport.h"
#include "persistence/SessionFile.h"
#include "persistence/StateFiles.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

namespace {

std::string SaveAndRead() {
    FUZZ_CHECK(SaveSessionStateWaiting());
    return FuzzReadFile(GetSessionStateFilePath());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = GetSessionStateFilePath();
    FuzzResetEngine();
    FuzzWriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    LoadSessionState();
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        FUZZ_CHECK(!profiles.empty());
        FUZZ_CHECK(currentProfileIdx.load() >= 0 && static_cast<size_t>(currentProfileIdx.load()) < profiles.size());
    }
    const std::string saved = SaveAndRead();

    FuzzResetEngine();
    FUZZ_CHECK(LoadSessionState(), saved);
    const std::string again = SaveAndRead();
    FUZZ_CHECK(again == saved, saved, again);
    return 0;
}
