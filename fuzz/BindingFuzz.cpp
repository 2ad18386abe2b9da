// The main window's bindings called the way the page calls them: the input is a sequence of
// calls, each a byte choosing the binding, a length byte and that many bytes of argument. With
// the choosing byte's top bit clear the bytes are sent as the page sends a string, a JSON array
// of it; with the bit set they are sent raw. Every reply must be empty or one JSON value and the
// profile list must keep its invariant; after page-shaped calls only, the session they leave
// must survive a save and load (the same file written again).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Bindings.h"
#include "app/CurrentTheme.h"
#include "app/MainProcess.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "fuzz/FuzzSupport.h"
#include "persistence/SessionFile.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacJson.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeWebview.h"

namespace {

Webview* g_View = nullptr;
FakeWindow g_Window;
std::vector<std::string> g_Names;  // the synchronous bindings

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    FakePlatformReset();
    g_View = WebviewCreate();
    RegisterMainBindings(g_View);
    for (const std::string& name : MainBindingNames())
        if (!FakeWebviewIsAsyncBinding(g_View, name)) g_Names.push_back(name);
    g_MasterWindow = &g_Window;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzResetEngine();
    FuzzResetAppOptions();
    SetCurrentTheme(kDefaultThemeKey);
    g_Window = FakeWindow{};
    size_t pos = 0;
    bool pageShaped = true;
    for (int call = 0; call < 8 && pos + 2 <= size; ++call) {
        const std::string& name = g_Names[(data[pos] & 0x7f) % g_Names.size()];
        const bool raw = data[pos] & 0x80;
        const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
        const std::string bytes(reinterpret_cast<const char*>(data) + pos + 2, length);
        pos += 2 + length;
        pageShaped = pageShaped && !raw;
        const std::string argument = raw ? bytes : "[" + JsonEscapeForBind(bytes) + "]";
        const std::optional<std::string> reply = FakeWebviewCall(g_View, name, argument);
        FUZZ_CHECK(reply.has_value(), name, argument);
        FUZZ_CHECK(reply->empty() || FuzzIsJson(*reply), name + " replied", *reply);
        FakeWebviewRunPending(g_View);
        FuzzCheckProfiles();
    }
    if (!pageShaped) return 0;
    FUZZ_CHECK(SaveSessionStateWaiting());
    const std::string saved = FuzzReadFile(GetSessionStateFilePath());
    FuzzResetEngine();
    FUZZ_CHECK(LoadSessionState(), saved);
    FUZZ_CHECK(SaveSessionStateWaiting());
    const std::string again = FuzzReadFile(GetSessionStateFilePath());
    FUZZ_CHECK(again == saved, saved, again);
    return 0;
}
