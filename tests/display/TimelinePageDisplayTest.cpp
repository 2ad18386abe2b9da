// The timeline editor's page (ui/timeline.html) in WebKit under Xvfb, against stub bindings that
// record every call: how a save and the hand-over of unsaved edits to the editor process take
// turns. The macro is long enough to go over in pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/PageLoad.h"
#include "app/Webview.h"
#include "persistence/StateFiles.h"
#include "support/XServer.h"
#include "timeline/TimelineEditor.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kEvents = 50000;  // three pieces of at most 20,000
// The main process's answer to a save is held back for this many of the page's polls: at least
// 1.5 s (it sleeps 10 ms between them), past the 1 s pause after which edits are handed over.
constexpr int kHeldPolls = 150;

// One server per test process (GTK opens its display once); it stops in an exit handler
// registered before the first web view, so that WebKit's own exit handlers still find it.
TestXServer g_Server;

std::string LoadDocument() {
    std::string doc = "{\"profile\":\"P\",\"profileIdx\":0,\"keys\":{},\"events\":[";
    for (int i = 0; i < kEvents; ++i)
        doc += (i ? ",[0," : "[0,") + std::to_string(i) + ".5," + std::to_string(i % 1000) + ",7,0,0,0,0]";
    return doc + "]}";
}

// The page's calls, shortened: "tlKeepEdits null", "tlKeepEdits head" (a document without its
// events), "tlKeepEdits doc", "tlSetDirty 0" and "tlSetDirty 1", other bindings by name alone.
class TimelinePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(g_Server, false, 1000, 700));
        static bool once = (std::atexit([] { StopTestXServer(g_Server); }), true);
        (void)once;
        w_ = WebviewCreate();
        ASSERT_NE(w_, nullptr);
        WebviewSetSize(w_, 1000, 680, WebviewHint::None);
        WebviewInit(w_, kPageInitScript);
        const std::string ui = std::string(PLM_SOURCE_DIR) + "/ui";
        page_ = InlineVendorScripts(ReadFile(ui + "/timeline.html"), ui);
        ASSERT_NE(page_.find("keepInPieces"), std::string::npos) << "the page's script is inline";
        const std::string load = JsonEscapeForScript(LoadDocument());
        Answer("tlRecoverEdits", [](const std::string&) { return std::string("null"); });
        Answer("tlGetAutomation", [](const std::string&) { return std::string("false"); });
        Answer("getSharedTheme", [](const std::string&) { return std::string("\"pelmora\""); });
        Answer("getCustomThemes", [](const std::string&) { return std::string("[]"); });
        Answer("tlRequestLoad", [](const std::string&) { return std::string(); });
        Answer("tlReadLoad", [load](const std::string&) { return load; });
        Answer("tlSetDirty", [](const std::string&) { return std::string(); });
        Answer("tlKeepEdits", [](const std::string&) { return std::string(); });
        Answer("tlKeepEditsPart", [](const std::string&) { return std::string(); });
        Answer("tlSave", [this](const std::string&) {
            polls_ = 0;
            return saveReply_;
        });
        Answer("tlReadResult", [this](const std::string&) {
            return ++polls_ < kHeldPolls ? std::string("null") : result_;
        });
        Answer("testReport", [](const std::string&) { return std::string(); });
    }
    void TearDown() override {
        if (w_) WebviewDestroy(w_);
    }

    void Answer(const std::string& name, std::function<std::string(const std::string&)> reply) {
        WebviewBind(w_, name, [this, name, reply](const std::string& args) {
            Record(name, args);
            return reply(args);
        });
    }
    void Record(const std::string& name, const std::string& args) {
        std::string call = name;
        if (name == "tlKeepEdits")
            call += args == "[null]" ? " null" : args.find("\"events\"") == std::string::npos ? " head" : " doc";
        else if (name == "tlSetDirty" || name == "testReport")
            call += " " + args.substr(2, args.size() - 4);
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Index of the first call named call at or after from; -1 while there is none.
    int Find(const std::string& call, size_t from) {
        const std::vector<std::string> calls = Calls();
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i] == call) return static_cast<int>(i);
        return -1;
    }
    // Waits (at most 60 s) for call at or after from; its index, -1 when it never came.
    int Await(const std::string& call, size_t from) {
        const auto end = Clock::now() + std::chrono::seconds(60);
        int at = -1;
        while ((at = Find(call, from)) < 0 && Clock::now() < end) std::this_thread::sleep_for(milliseconds(10));
        return at;
    }
    // The calls from index from on, leaving out the save's polls for its answer.
    std::vector<std::string> CallsFrom(size_t from, size_t to = SIZE_MAX) {
        std::vector<std::string> calls = Calls(), out;
        for (size_t i = from; i < calls.size() && i < to; ++i)
            if (calls[i] != "tlReadResult") out.push_back(calls[i]);
        return out;
    }
    void Eval(const std::string& script) {
        WebviewDispatch(w_, [this, script] { WebviewEval(w_, script); });
    }
    // Shows the page afresh and waits until it shows the loaded macro; the index after its calls,
    // -1 when it never showed it.
    int ShowLoadedPage() {
        const size_t from = Calls().size();
        WebviewDispatch(w_, [this] { WebviewSetHtml(w_, page_); });
        // Its first call: from then on scripts run in the new page.
        if (Await("tlRecoverEdits", from) < 0) return -1;
        Eval("(function check() { if (document.getElementById('title').textContent.endsWith('" +
             std::to_string(kEvents) + " events') && document.querySelector('#rows button')) testReport('loaded');"
             " else setTimeout(check, 10); })();");
        const int loaded = Await("testReport loaded", from);
        return loaded < 0 ? -1 : loaded + 1;
    }
    // Runs body on a thread of its own while this one runs the page's loop.
    void Drive(const std::function<void()>& body) {
        std::thread driver([&] {
            body();
            WebviewTerminate(w_);
        });
        WebviewRun(w_);
        driver.join();
    }

    Webview* w_ = nullptr;
    std::string page_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    // UI thread only.
    std::string saveReply_ = "{\"ok\":true,\"message\":\"\"}";
    std::string result_ = "{\"ok\":true,\"message\":\"Saved.\"}";
    int polls_ = 0;
};

const char kDelete[] = "document.querySelector('#rows button').click();";
const char kSave[] = "document.getElementById('btn-save').click();";
const std::vector<std::string> kHandOver = {"tlKeepEdits null", "tlKeepEditsPart", "tlKeepEditsPart", "tlKeepEditsPart",
                                            "tlKeepEdits head"};

// A save clicked right after an edit, or within the pause after which the edits would be handed
// over, stops that hand-over: no piece competes with the save. An edit after the save hands its
// edits over again.
TEST_F(TimelinePage, ASaveStopsTheHandOverOfTheEditsAndALaterEditStartsOneAgain) {
    Drive([&] {
        for (const std::string& edits : {std::string(kDelete), std::string(kDelete) + kDelete}) {
            SCOPED_TRACE(edits);
            const int loaded = ShowLoadedPage();
            ASSERT_GE(loaded, 0) << "the macro did not show";
            Eval(edits + kSave);
            const int save = Await("tlSave", static_cast<size_t>(loaded));
            ASSERT_GE(save, 0) << "no save";
            const int saved = Await("tlSetDirty 0", static_cast<size_t>(save));
            ASSERT_GE(saved, 0) << "the save did not end";
            EXPECT_EQ(CallsFrom(static_cast<size_t>(save) + 1, static_cast<size_t>(saved)), std::vector<std::string>{})
                << "the edits were handed over while saving";

            Eval(kDelete);
            const int head = Await("tlKeepEdits head", static_cast<size_t>(saved));
            ASSERT_GE(head, 0) << "the later edit was not handed over";
            // The page tells the editor of newer edits before it says that it has edits.
            std::vector<std::string> expected = kHandOver;
            expected.insert(expected.begin() + 1, "tlSetDirty 1");
            expected.insert(expected.begin(), "tlSetDirty 0");
            EXPECT_EQ(CallsFrom(static_cast<size_t>(saved), static_cast<size_t>(head) + 1), expected);
        }
    });
}

// A save that fails, refused by the editor process or by the main process, leaves the edits
// unsaved: they are handed over again, whole.
TEST_F(TimelinePage, AFailedSaveHandsTheEditsOverAgain) {
    struct Case {
        const char* what;
        std::string saveReply, result;
    };
    const Case cases[] = {
        {"the file could not be written",
         "{\"ok\":false,\"message\":\"Couldn't write the edited macro to the data folder.\"}", ""},
        {"the main process refused it", "{\"ok\":true,\"message\":\"\"}",
         "{\"ok\":false,\"message\":\"Not saved: Pelmora is playing. Stop it first, then save again.\"}"},
    };
    Drive([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            WebviewDispatch(w_, [&] {
                saveReply_ = c.saveReply;
                result_ = c.result;
            });
            const int loaded = ShowLoadedPage();
            ASSERT_GE(loaded, 0) << "the macro did not show";
            Eval(std::string(kDelete) + kSave);
            const int save = Await("tlSave", static_cast<size_t>(loaded));
            ASSERT_GE(save, 0) << "no save";
            const int head = Await("tlKeepEdits head", static_cast<size_t>(save));
            ASSERT_GE(head, 0) << "the edits were not handed over after the failed save";
            EXPECT_EQ(CallsFrom(static_cast<size_t>(save) + 1, static_cast<size_t>(head) + 1), kHandOver);
            EXPECT_EQ(Find("tlSetDirty 0", static_cast<size_t>(loaded)), -1) << "the edits are still unsaved";
        }
    });
}

}  // namespace
