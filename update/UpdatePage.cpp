#include "update/UpdatePage.h"

#include "app/PageBridge.h"
#include "platform/mac/MacJson.h"
#include "update/Updater.h"

std::string ScriptJsonString(const std::string& text) { return JsonForScript(JsonEscapeForBind(text)); }

bool WithUpdatePage(const std::function<void()>& action) {
    std::lock_guard<std::mutex> lock(g_UpdateUiMutex);
    if (g_UpdateInstallCancel.load()) return false;
    {
        std::lock_guard<std::mutex> evalLock(g_MasterEvalMutex);
        if (!g_MasterEvalFn) return false;
    }
    action();
    return true;
}

bool PostUpdateScript(const std::string& script) {
    return WithUpdatePage([&] { PostScriptToMainPage(script); });
}
