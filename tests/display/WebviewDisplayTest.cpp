// The web-view layer on a real X server: a window opens, bindings round-trip between the page
// and native code, and the shipped main page loads with its vendor script and its bindings.
#include "app/PageLoad.h"
#include "app/Webview.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs the web view's loop, ending it after limit even when the page never reports.
void RunWithLimit(Webview* w, std::chrono::seconds limit) {
    std::atomic<bool> done{false};
    std::thread guard([&] {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) WebviewTerminate(w);
    });
    WebviewRun(w);
    done = true;
    guard.join();
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// One server per test process (GTK opens its display once). WebKit still talks to the display
// from its own exit handlers, and an X connection lost then ends the process with status 1, so
// the server stops in an exit handler registered before the first web view: it runs after them.
TestXServer g_Server;

class WebviewDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(g_Server, false, 420, 560));
        std::atexit([] { StopTestXServer(g_Server); });
        w_ = WebviewCreate();
        ASSERT_NE(w_, nullptr);
    }
    void TearDown() override { WebviewDestroy(w_); }
    TestXServer& server_ = g_Server;
    Webview* w_ = nullptr;
};

TEST_F(WebviewDisplayTest, WindowOpensAndBindingsRoundTrip) {
    WebviewSetTitle(w_, "Pelmora binding test");
    WebviewSetSize(w_, 420, 560, WebviewHint::None);
    EXPECT_NE(WebviewWindow(w_), nullptr);

    std::string jsonArgs, report;
    std::thread resolver;
    WebviewBind(w_, "emptyReply", [](const std::string&) { return std::string(); });
    WebviewBind(w_, "jsonReply", [&](const std::string& args) {
        jsonArgs = args;
        return std::string("{\"list\":[1,2,3],\"text\":\"a\\\"b\"}");
    });
    WebviewBind(w_, "textReply", [](const std::string&) { return std::string("alert(1)"); });
    WebviewBind(w_, "throwingReply", [](const std::string&) -> std::string {
        throw std::runtime_error("handler failed");
    });
    WebviewBindAsync(w_, "laterReply", [&](const std::string&, WebviewResolve resolve) {
        resolver = std::thread([resolve] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            resolve(0, "\"from another thread\"");
        });
    });
    WebviewBind(w_, "report", [&](const std::string& args) {
        report = args;
        WebviewTerminate(w_);
        return std::string();
    });
    WebviewSetHtml(w_, R"(<html><body><script>
      (async function () {
        const out = {};
        const empty = await window.emptyReply();
        out.empty = empty === undefined ? 'undefined' : typeof empty;
        const json = await window.jsonReply('x', 5);
        out.json = json.list.length + ':' + json.text;
        window.ran = false;
        try { await window.textReply(); out.text = 'resolved'; } catch (e) { out.text = 'rejected'; }
        out.ranAsCode = window.ran;
        try { await window.throwingReply(); out.thrown = 'resolved'; } catch (e) { out.thrown = 'rejected'; }
        out.later = await window.laterReply();
        window.report(JSON.stringify(out));
      })();
    </script></body></html>)");

    RunWithLimit(w_, std::chrono::seconds(60));
    if (resolver.joinable()) resolver.join();

    EXPECT_NE(CommandOutput("xwininfo -root -tree").find("Pelmora binding test"), std::string::npos);
    EXPECT_EQ(jsonArgs, "[\"x\",5]");
    // The report arrives as the JSON array of one string argument.
    EXPECT_NE(report.find("\\\"empty\\\":\\\"undefined\\\""), std::string::npos) << report;
    EXPECT_NE(report.find("\\\"json\\\":\\\"3:a\\\\\\\"b\\\""), std::string::npos) << report;
    EXPECT_NE(report.find("\\\"text\\\":\\\"rejected\\\""), std::string::npos) << report;
    EXPECT_NE(report.find("\\\"ranAsCode\\\":false"), std::string::npos) << report;
    EXPECT_NE(report.find("\\\"thrown\\\":\\\"rejected\\\""), std::string::npos) << report;
    EXPECT_NE(report.find("\\\"later\\\":\\\"from another thread\\\""), std::string::npos) << report;
}

// Stub answers for what the main page asks on load, shaped like the real replies.
const std::map<std::string, std::string> kMainPageStubs = {
    {"getAppSettings",
     "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
     "\"hotkeyLock\":true,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"showWarnings\":true,"
     "\"seenWarnings\":[],\"minimizedPanels\":[],\"panelOrder\":[]}"},
    {"getSettings",
     "{\"sh\":0,\"sm\":0,\"ss\":0,\"sms\":5,\"sbtn\":0,\"stype\":0,\"rptMode\":1,\"rptTimes\":10,\"locMode\":0,"
     "\"fixedX\":0,\"fixedY\":0,\"tmv\":true,\"tclk\":true,\"tscr\":true,\"tkey\":true,\"trel\":false,\"tspd\":1,"
     "\"tloop\":false,\"tloopMs\":500,\"ksh\":0,\"ksm\":0,\"kss\":0,\"ksms\":5,\"ksRptMode\":1,\"ksRptTimes\":10,"
     "\"holdAuto\":false,\"holdKeySpam\":false}"},
    {"getTrackerStatus",
     "{\"state\":\"Idle\",\"count\":2,\"restore\":[],\"hkRec\":\"F8\",\"hkPlay\":\"F7\",\"hkAuto\":\"F6\","
     "\"hkKeySpam\":\"F9\",\"hkUnlock\":\"F10\",\"lockOn\":true,\"unlocked\":true,\"keySpamTargets\":[\"Space\"],"
     "\"keySpamChord\":false,\"ksCap\":-1,\"reassigning\":\"\",\"panelHover\":false,\"autoClicking\":false,"
     "\"keySpamming\":false,\"canUndoContinue\":false}"},
    {"getProfiles",
     "{\"current\":0,\"names\":[\"Default Tracking Profile\"],\"cap\":-1,\"defaultName\":\"Default Tracking Profile\"}"},
    {"getMacroEvents",
     "[{\"id\":0,\"time\":0.000000,\"desc\":\"Abs Move to X:100 Y:200\"},"
     "{\"id\":1,\"time\":0.250000,\"desc\":\"Keyboard VK: 65 (DOWN)\"}]"},
    {"getCustomThemes", "[]"},
    {"getSharedTheme", "\"pelmora\""},
    {"getPendingMacroImport", "{\"outcome\":\"none\"}"},
    {"getPendingThemeAlert", "\"\""},
    {"exportProfile", "\"Couldn't save that macro file.\""},
};
const char* const kMainPageActions[] = {"startSpammer", "updateSpammer", "setAppSetting", "plmMacAlert", "popOutPanel"};

TEST_F(WebviewDisplayTest, MainPageLoadsWithVendorScriptInlineAndCallsItsBindings) {
    // Outside a bundle the resource folder is the working directory.
    const std::string resources = std::string(PLM_BUNDLE_DIR) + "/Contents/Resources";
    ASSERT_EQ(chdir(resources.c_str()), 0);

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;
    auto record = [&](const std::string& name, const std::string& args) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(name, args);
    };
    for (const auto& [name, reply] : kMainPageStubs) {
        WebviewBind(w_, name, [&, name = name, reply = reply](const std::string& args) {
            record(name, args);
            return reply;
        });
    }
    for (const char* name : kMainPageActions) {
        WebviewBind(w_, name, [&, name = std::string(name)](const std::string& args) {
            record(name, args);
            return std::string();
        });
    }
    std::string report;
    WebviewBind(w_, "report", [&](const std::string& args) {
        std::lock_guard<std::mutex> lock(mutex);
        report = args;
        return std::string();
    });
    WebviewInit(w_, kPageInitScript);
    WebviewSetSize(w_, 420, 560, WebviewHint::None);
    LoadMainUi(w_);

    // Once the page has polled the status a few times, watch the DOM through two more polls
    // of the same status (an idle window must not repaint), drive a few controls as a user
    // would, look at it, and end. The polls are asked for as the main process's status
    // watcher asks for them.
    const std::string shot = std::string(PLM_BUNDLE_DIR) + "/../screenshot-main.png";
    std::thread driver([&] {
        auto waitForPolls = [&](int wanted) {
            for (int i = 0; i < 600; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    int polls = 0;
                    for (auto& c : calls) polls += c.first == "getTrackerStatus";
                    if (polls >= wanted) return;
                }
                if (i % 4 == 3) {
                    WebviewDispatch(w_, [&] {
                        WebviewEval(w_, "if (window.onTrackerStatusChanged) window.onTrackerStatusChanged();");
                    });
                }
            }
        };
        waitForPolls(3);
        WebviewDispatch(w_, [&] {
            WebviewEval(w_, R"(
              window.idleMutations = [];
              new MutationObserver((records) => {
                for (const r of records) window.idleMutations.push(r.type + ' ' + (r.target.id || r.target.nodeName));
              }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
            )");
        });
        waitForPolls(6);
        // Let the last status reach the screen first.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        SaveScreenshot(server_, shot);
        WebviewDispatch(w_, [&] {
            WebviewEval(w_, R"(
              const idleMutations = window.idleMutations.slice();
              const ms = document.getElementById('ac-ms');
              ms.value = '20'; ms.dispatchEvent(new Event('input')); ms.dispatchEvent(new Event('change'));
              document.getElementById('btn-auto-start').click();
              document.getElementById('opt-on-top').click();
              document.getElementById('btn-profile-export').click();
              const fns = ['onThemeFolderChanged', 'onProfileImported', 'onPendingMacroImport',
                'onThemeDropInstalled', 'refreshExpertList', 'onUpdateAvailable', 'onUpdateProgress',
                'onUpdateInstalling', 'applyTheme', 'resizeHostWindow', 'onTrackerStatusChanged'];
              window.report(JSON.stringify({
                idleMutations,
                sortable: typeof window.Sortable,
                missing: fns.filter((f) => typeof window[f] !== 'function'),
                panels: [...document.querySelectorAll('.panel')].map((p) => p.id).sort(),
                rows: document.querySelectorAll('#events tr').length,
                shown: document.getElementById('event-count').textContent + '/' +
                  document.getElementById('ks-targets').textContent + '/' +
                  document.getElementById('hk-unlock').textContent,
              }));
            )");
        });
        // The controls' calls (the export's alert after the export's answer) and the report come
        // back through the bindings; the page ends once all of them have.
        for (int i = 0; i < 600; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto called = [&](const char* name) {
                    return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.first == name; });
                };
                if (!report.empty() && called("updateSpammer") && called("startSpammer") &&
                    called("setAppSetting") && called("plmMacAlert"))
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        WebviewTerminate(w_);
    });
    RunWithLimit(w_, std::chrono::seconds(60));
    driver.join();

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().first, "getAppSettings");
    auto argsOf = [&](const std::string& name) {
        std::vector<std::string> out;
        for (auto& c : calls)
            if (c.first == name) out.push_back(c.second);
        return out;
    };
    for (const auto& [name, reply] : kMainPageStubs) EXPECT_FALSE(argsOf(name).empty()) << name;
    EXPECT_EQ(argsOf("updateSpammer"), std::vector<std::string>{"[\"0,0,0,20,0,0,1,10,0\"]"});
    EXPECT_FALSE(argsOf("startSpammer").empty());
    EXPECT_EQ(argsOf("setAppSetting"), std::vector<std::string>{"[\"alwaysOnTop,1\"]"});
    // A failed export's message reaches the user through the page's alert, routed to the native one.
    EXPECT_EQ(argsOf("plmMacAlert"), std::vector<std::string>{"[\"Couldn't save that macro file.\"]"});
    EXPECT_NE(report.find("\\\"idleMutations\\\":[]"), std::string::npos)
        << "polls of an unchanged status touch the DOM: " << report;
    EXPECT_NE(report.find("\\\"sortable\\\":\\\"function\\\""), std::string::npos) << report;
    EXPECT_NE(report.find("\\\"missing\\\":[]"), std::string::npos) << report;
    EXPECT_NE(report.find("[\\\"panel-keyspam\\\",\\\"panel-profile\\\",\\\"panel-spammer\\\","
                          "\\\"panel-tracker\\\",\\\"panel-ui\\\"]"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\\\"rows\\\":2"), std::string::npos) << report;
    EXPECT_NE(report.find("\\\"shown\\\":\\\"2 events/Space\u00d7/F10\\\""), std::string::npos) << report;
}

}  // namespace
