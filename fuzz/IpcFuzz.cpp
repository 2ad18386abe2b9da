// An IPC request as the server receives it: split into command and argument, then dispatched.
// A request that splits must be what BuildIpcRequest makes of its two parts; one that does not
// must lack the "|" or be too long. Handling it must keep the profile list's invariant.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "panels/MacIpc.h"
#include "platform/fake/FakeOpenedFiles.h"
#include "platform/fake/FakePlatform.h"
#include "platform/mac/MacOpenedFiles.h"

namespace {

FakeWindow g_Window;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    FakePlatformReset();
    // Opened paths handed over by "openFile" reach this handler; they are never imported here.
    MacInstallFileOpenHandlers(&g_Window, [](const std::vector<std::string>& paths) {
        for (const std::string& path : paths) FUZZ_CHECK(!path.empty() && path[0] == '/', path);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    FuzzResetEngine();
    std::string command, argument;
    if (!SplitIpcRequest(request, command, argument)) {
        FUZZ_CHECK(request.size() > kIpcMaxRequestBytes || request.find('|') == std::string::npos, request);
        return 0;
    }
    const std::optional<std::string> rebuilt = BuildIpcRequest(command, argument);
    FUZZ_CHECK(rebuilt && *rebuilt == request, request, rebuilt.value_or("<none>"));
    DispatchIpcRequest(command, argument);
    FakeRunMainQueue();
    FuzzCheckProfiles();
    return 0;
}
