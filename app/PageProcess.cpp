#include "app/PageProcess.h"

#include <cstdio>
#include <memory>

#include "app/Webview.h"
#include "platform/mac/MacClock.h"

const char* const kMainPageStoppedHtml =
    "<h2>This window stopped working</h2>"
    "<p>Its page ended three times in a minute. Your settings and macros are kept: close this window "
    "to quit Pelmora, then start Pelmora again.</p>";
const char* const kEditorPageStoppedHtml =
    "<h2>The Timeline Editor stopped working</h2>"
    "<p>Its page ended three times in a minute, and edits that were not saved are lost. Close this "
    "window and open the Timeline Editor again.</p>";

namespace {

struct PageWatch {
    std::vector<int64_t> ends;
    bool gaveUp = false;
};

}  // namespace

bool NotePageEnd(std::vector<int64_t>& ends, int64_t nowNs) {
    std::erase_if(ends, [nowNs](int64_t at) { return nowNs - at >= kPageEndsSpanNs; });
    ends.push_back(nowNs);
    return static_cast<int>(ends.size()) < kPageEndsToGiveUp;
}

void KeepPageAlive(Webview* w, const std::string& what, std::function<void()> reload, std::function<void()> giveUp) {
    auto watch = std::make_shared<PageWatch>();
    WebviewOnPageProcessEnded(w, [w, what, watch, reload = std::move(reload), giveUp = std::move(giveUp)](
                                     const std::string& reason) {
        if (watch->gaveUp) {
            std::fprintf(stderr, "Pelmora: the page of the %s ended again (%s).\n", what.c_str(), reason.c_str());
            return;
        }
        const bool again = NotePageEnd(watch->ends, MacClockNowNs());
        watch->gaveUp = !again;
        std::fprintf(stderr, "Pelmora: the page of the %s ended (%s); %s.\n", what.c_str(), reason.c_str(),
                     again ? "loading it again" : "it ended too often and stays down");
        // Not from inside the engine's notice: the load starts a new web process.
        WebviewDispatch(w, again ? reload : giveUp);
    });
}
