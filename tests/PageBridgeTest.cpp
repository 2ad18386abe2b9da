// The main page's evaluation channel, vendor-script inlining and page loading, against the
// recording web view and a temporary resource folder.
#include "app/PageBridge.h"
#include "app/PageLoad.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeWebview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSortableTag = "<script src=\"vendor/Sortable.min.js\"></script>";
const std::string kTimelineTag = "<script src=\"timeline.js\"></script>";

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "plm-pages-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }
    void Write(const std::string& rel, const std::string& content) const {
        fs::path file = fs::path(path_) / rel;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

private:
    std::string path_;
};

// ---- InlineVendorScripts ----

struct InlineCase {
    const char* name;
    std::string sortable;      // content of vendor/Sortable.min.js; "\x01" = no file
    std::string timeline;      // content of timeline.js; "\x01" = no file
    std::string page;
    std::string expected;
};

void PrintTo(const InlineCase& c, std::ostream* os) { *os << c.name; }

class InlineVendorScriptsTest : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineVendorScriptsTest, ReplacesOnlyWhatCanBeInlinedSafely) {
    const InlineCase& c = GetParam();
    TempFolder ui;
    if (c.sortable != "\x01") ui.Write("vendor/Sortable.min.js", c.sortable);
    if (c.timeline != "\x01") ui.Write("timeline.js", c.timeline);
    EXPECT_EQ(InlineVendorScripts(c.page, ui.Path()), c.expected);
}

const std::string kNoFile = "\x01";

INSTANTIATE_TEST_SUITE_P(
    Cases, InlineVendorScriptsTest,
    ::testing::Values(
        InlineCase{"BothTablesFiles", "var S=1;", "var T=2;", "<p>" + kSortableTag + kTimelineTag,
                   "<p><script>var S=1;</script><script>var T=2;</script>"},
        InlineCase{"OnlyTheFirstOfTwoEqualTags", "S();", kNoFile, kSortableTag + "|" + kSortableTag,
                   "<script>S();</script>|" + kSortableTag},
        InlineCase{"MissingFileKeepsItsTag", kNoFile, "T();", kSortableTag + kTimelineTag,
                   kSortableTag + "<script>T();</script>"},
        InlineCase{"EmptyFileKeepsItsTag", "", kNoFile, kSortableTag, kSortableTag},
        // A closing tag inside the script, even in a string literal, would end the element
        // early and let the rest of the file be read as markup.
        InlineCase{"ClosingTagInContentKeepsTheTag", "var s='</script><b>x</b>';", "T();",
                   kSortableTag + kTimelineTag, kSortableTag + "<script>T();</script>"},
        InlineCase{"OtherScriptsStay", "S();", kNoFile,
                   "<script src=\"other.js\"></script><script src='vendor/Sortable.min.js'></script>",
                   "<script src=\"other.js\"></script><script src='vendor/Sortable.min.js'></script>"},
        InlineCase{"PageWithoutTagsUnchanged", "S();", "T();", "<html></html>", "<html></html>"}),
    [](const ::testing::TestParamInfo<InlineCase>& info) { return std::string(info.param.name); });

TEST(InlineVendorScriptsCap, InlinesUpToExactlyTheCapAndNotOneByteMore) {
    constexpr std::size_t kCap = 2097152;
    const std::string page = "<html>" + kSortableTag + "</html>";
    const std::size_t fitting = kCap - (page.size() - kSortableTag.size()) - 17;
    TempFolder ui;

    ui.Write("vendor/Sortable.min.js", std::string(fitting, 'a'));
    const std::string inlined = InlineVendorScripts(page, ui.Path());
    EXPECT_EQ(inlined.size(), kCap);
    EXPECT_EQ(inlined.find(kSortableTag), std::string::npos);

    ui.Write("vendor/Sortable.min.js", std::string(fitting + 1, 'a'));
    EXPECT_EQ(InlineVendorScripts(page, ui.Path()), page);
}

// ---- The evaluation channel ----

class MainEvalChannelTest : public ::testing::Test {
protected:
    void SetUp() override { w_ = WebviewCreate(); }
    void TearDown() override { CloseMainEvalChannel(); }
    Webview* w_ = nullptr;
};

TEST_F(MainEvalChannelTest, ClosedChannelEvaluatesNothing) {
    PostScriptToMainPage("before open");
    EXPECT_EQ(FakeWebviewPendingCount(w_), 0u);

    OpenMainEvalChannel(w_);
    CloseMainEvalChannel();
    PostScriptToMainPage("after close");
    FakeWebviewRunPending(w_);
    EXPECT_TRUE(FakeWebviewEvaluated(w_).empty());
}

TEST_F(MainEvalChannelTest, ScriptsRunOnTheUiQueueInPostingOrder) {
    OpenMainEvalChannel(w_);
    PostScriptToMainPage("one();");
    std::thread([] { PostScriptToMainPage("two();"); }).join();
    // Posting never evaluates on the caller's thread.
    EXPECT_TRUE(FakeWebviewEvaluated(w_).empty());
    FakeWebviewRunPending(w_);
    EXPECT_EQ(FakeWebviewEvaluated(w_), (std::vector<std::string>{"one();", "two();"}));
}

TEST_F(MainEvalChannelTest, TaskPostedBeforeTheCloseAndRunAfterItEvaluatesNothing) {
    OpenMainEvalChannel(w_);
    PostScriptToMainPage("late();");
    ASSERT_EQ(FakeWebviewPendingCount(w_), 1u);
    CloseMainEvalChannel();
    FakeWebviewRunPending(w_);
    EXPECT_TRUE(FakeWebviewEvaluated(w_).empty());
}

TEST_F(MainEvalChannelTest, PostsRacingTheCloseNeverEvaluateAfterIt) {
    OpenMainEvalChannel(w_);
    std::atomic<bool> go{true};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&] {
            while (go.load()) PostScriptToMainPage("tick();");
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CloseMainEvalChannel();
    const std::size_t queuedAtClose = FakeWebviewPendingCount(w_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go = false;
    for (auto& t : posters) t.join();
    // Nothing was posted once the close had returned, and nothing queued runs any more.
    EXPECT_EQ(FakeWebviewPendingCount(w_), queuedAtClose);
    FakeWebviewRunPending(w_);
    EXPECT_TRUE(FakeWebviewEvaluated(w_).empty());
}

// ---- Page loading ----

class PageLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeSetBundle("org.pelmora.Test", resources_.Path(), "/nonexistent/pelmora");
        w_ = WebviewCreate();
    }
    std::string LastHtml() {
        auto html = FakeWebviewHtml(w_);
        return html.empty() ? "" : html.back();
    }
    TempFolder resources_;
    Webview* w_ = nullptr;
};

TEST_F(PageLoadTest, MainPageLoadsWithVendorScriptsInlineAndClearsReadiness) {
    resources_.Write("ui/index.html", "<body>" + kSortableTag + "</body>");
    resources_.Write("ui/vendor/Sortable.min.js", "window.Sortable=1;");
    g_MainPageReady = true;
    LoadMainUi(w_);
    EXPECT_FALSE(g_MainPageReady.load());
    EXPECT_EQ(LastHtml(), "<body><script>window.Sortable=1;</script></body>");
}

TEST_F(PageLoadTest, MissingOrEmptyMainPageShowsTheErrorPage) {
    LoadMainUi(w_);
    EXPECT_EQ(LastHtml(), kMainPageErrorHtml);
    resources_.Write("ui/index.html", "");
    LoadMainUi(w_);
    EXPECT_EQ(LastHtml(), kMainPageErrorHtml);
}

TEST_F(PageLoadTest, BootPageGetsTheModeWordInItsFirstMarkerOnly) {
    resources_.Write("mac-ui/boot.html", "a __PLM_BOOT_MODE__ b __PLM_BOOT_MODE__ System Settings, System Settings");
    LoadBootPage(w_, "reset");
    // The fake's settings application is "Fake Settings App": every mention is replaced.
    EXPECT_EQ(LastHtml(), "a reset b __PLM_BOOT_MODE__ Fake Settings App, Fake Settings App");
}

TEST_F(PageLoadTest, BootPageWithoutMarkerOrFileShowsTheErrorPage) {
    LoadBootPage(w_, "permissions");
    EXPECT_EQ(LastHtml(), kBootPageErrorHtml);
    resources_.Write("mac-ui/boot.html", "__PLM_BOOT_MOD");
    LoadBootPage(w_, "permissions");
    EXPECT_EQ(LastHtml(), kBootPageErrorHtml);
}

TEST(ShippedPages, BootPageHoldsTheModeMarkerExactlyOnce) {
    std::ifstream in(std::string(PLM_SOURCE_DIR) + "/mac-ui/boot.html");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t first = text.find(kBootModeMarker);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(kBootModeMarker, first + 1), std::string::npos);
}

}  // namespace
