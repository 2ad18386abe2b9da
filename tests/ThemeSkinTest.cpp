// The skin cache and the skin and alert bindings.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/PersistenceSupport.h"
#include "support/ThemeFixtures.h"
#include "themes/Themes.h"

using namespace themetest;

namespace {

class ThemeSkinTest : public ::testing::Test {
protected:
    void SetUp() override {
        persisttest::ProcessHome();  // before the data folder is first asked for
        dir_ = GetThemesDirPath();
        window_ = Base64(PngBytes(1024, 768, 0x112233));
        Write("Skinned", SkinnedThemeJson({{"window", window_}, {"button", Base64(PngBytes(192, 64))}}));
        Write("Fonted", SkinnedThemeJson({{"radio", Base64(PngBytes(52, 52))}}, Base64(FontBytes(2048))));
        Write("Plain", ThemeText{}.Json());
        ScanCustomThemes();
    }
    void Write(const std::string& key, const std::string& text) {
        ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/" + key + ".plmtheme", text));
    }
    std::string dir_;
    std::string window_;
};

TEST_F(ThemeSkinTest, PiecesAndFontsAreServedAsJsonStringsAndMissingOnesAsTheEmptyString) {
    const struct {
        const char* arg;
        std::string reply;
    } pieces[] = {
        {"[\"Skinned|window\"]", "\"" + window_ + "\""},
        {"[\"Skinned|radio\"]", "\"\""},   // a piece the skin does not carry
        {"[\"Plain|window\"]", "\"\""},    // a theme without a skin
        {"[\"Nobody|window\"]", "\"\""},   // an unknown key
        {"[\"Skinned\"]", "\"\""},         // one part
        {"[\"Skinned|window|x\"]", "\"\""},
    };
    for (const auto& c : pieces) EXPECT_EQ(BindGetSkinPiece(c.arg), c.reply) << c.arg;
    EXPECT_EQ(BindGetSkinFont("[\"Fonted\"]"), "\"" + Base64(FontBytes(2048)) + "\"");
    EXPECT_EQ(BindGetSkinFont("[\"Skinned\"]"), "\"\"") << "pieces but no font";
    EXPECT_EQ(BindGetSkinFont("[\"Plain\"]"), "\"\"");
}

TEST_F(ThemeSkinTest, TheCacheHoldsOneThemeAndABadRequestLeavesItAlone) {
    ASSERT_NE(BindGetSkinPiece("[\"Skinned|window\"]"), "\"\"");
    EXPECT_EQ(SkinCacheKey(), "Skinned");
    BindGetSkinPiece("[\"Skinned|window|extra\"]");
    EXPECT_EQ(SkinCacheKey(), "Skinned") << "a malformed argument does not touch the cache";

    // Changed on disk: the cached skin is served until another theme replaces it.
    const std::string red = Base64(PngBytes(1024, 768, 0xFF0000));
    Write("Skinned", SkinnedThemeJson({{"window", red}}));
    EXPECT_EQ(BindGetSkinPiece("[\"Skinned|window\"]"), "\"" + window_ + "\"");
    ASSERT_NE(BindGetSkinPiece("[\"Fonted|radio\"]"), "\"\"");
    EXPECT_EQ(SkinCacheKey(), "Fonted");
    EXPECT_EQ(BindGetSkinPiece("[\"Skinned|window\"]"), "\"" + red + "\"") << "A, B, A reads A's file again";

    ScanCustomThemes();
    EXPECT_EQ(SkinCacheKey(), "Skinned") << "a rescan keeps the skin of a file that did not change";
    // Another size: the change shows even within one tick of the file system's clock.
    Write("Skinned", SkinnedThemeJson({{"window", window_}, {"radio", Base64(PngBytes(52, 52))}}));
    ScanCustomThemes();
    EXPECT_EQ(SkinCacheKey(), "") << "a rescan after the file changed empties the cache";
    ASSERT_NE(BindGetSkinPiece("[\"Skinned|window\"]"), "\"\"");
    EXPECT_EQ(BindDeleteTheme("[\"Skinned\"]"), "");
    EXPECT_EQ(SkinCacheKey(), "") << "deleting the held theme empties it";
}

// One asynchronous skin reply: its text and whether it came on the calling thread.
struct AsyncReply {
    std::mutex m;
    bool done = false;
    bool onCaller = false;
    std::string text;
};

void RequestAsync(bool font, const std::string& arg, AsyncReply& out) {
    const std::thread::id caller = std::this_thread::get_id();
    auto reply = [&out, caller](const std::string& text) {
        std::lock_guard<std::mutex> lock(out.m);
        out.text = text;
        out.onCaller = std::this_thread::get_id() == caller;
        out.done = true;
    };
    if (font) BindGetSkinFontAsync(arg, reply);
    else BindGetSkinPieceAsync(arg, reply);
}

bool WaitForReply(AsyncReply& r) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(r.m);
            if (r.done) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(ThemeSkinTest, AsynchronousRequestsReadFilesOnlyOnTheLoaderAndUnchangedFilesStayCached) {
    struct Case {
        const char* what;
        bool font;
        const char* arg;
        std::string reply;
        bool onCaller;  // answered at once, nothing read
    };
    const Case cases[] = {
        {"a first piece is read by the loader", false, "[\"Skinned|window\"]", "\"" + window_ + "\"", false},
        {"then served from the cache", false, "[\"Skinned|button\"]", "\"" + Base64(PngBytes(192, 64)) + "\"", true},
        {"a missing piece of the cached skin", false, "[\"Skinned|radio\"]", "\"\"", true},
        {"a theme without a skin", false, "[\"Plain|window\"]", "\"\"", true},
        {"an unknown theme", true, "[\"Nobody\"]", "\"\"", true},
        {"a malformed argument", false, "[\"Skinned\"]", "\"\"", true},
        {"another theme's font is read by the loader", true, "[\"Fonted\"]", "\"" + Base64(FontBytes(2048)) + "\"", false},
        {"the first theme again", false, "[\"Skinned|window\"]", "\"" + window_ + "\"", false},
    };
    for (const Case& c : cases) {
        AsyncReply r;
        RequestAsync(c.font, c.arg, r);
        ASSERT_TRUE(WaitForReply(r)) << c.what;
        EXPECT_EQ(r.text, c.reply) << c.what;
        EXPECT_EQ(r.onCaller, c.onCaller) << c.what;
    }
    EXPECT_EQ(SkinCacheKey(), "Skinned");
    ScanCustomThemes();
    AsyncReply kept;
    RequestAsync(false, "[\"Skinned|window\"]", kept);
    ASSERT_TRUE(WaitForReply(kept));
    EXPECT_TRUE(kept.onCaller) << "a rescan of an unchanged file keeps its skin cached";

    const std::string red = Base64(PngBytes(1024, 768, 0xFF0000));
    Write("Skinned", SkinnedThemeJson({{"window", red}}));  // another size, as above
    ScanCustomThemes();
    AsyncReply changed;
    RequestAsync(false, "[\"Skinned|window\"]", changed);
    ASSERT_TRUE(WaitForReply(changed));
    EXPECT_FALSE(changed.onCaller);
    EXPECT_EQ(changed.text, "\"" + red + "\"") << "a changed file is read again";
    JoinSkinLoader();
}

TEST_F(ThemeSkinTest, AThemeThatNoLongerValidatesServesNothing) {
    Write("Fonted", "{\"name\":\"broken\"");
    EXPECT_EQ(BindGetSkinPiece("[\"Fonted|radio\"]"), "\"\"");
    EXPECT_EQ(SkinCacheKey(), "");
}

TEST(ThemeAlert, ThePendingAlertIsAnsweredOnceAndMadeSafeForAPage) {
    g_PendingThemeAlert = "Bad \"file\" </script>";
    EXPECT_EQ(BindGetPendingThemeAlert(), "\"Bad \\\"file\\\" \\u003c/script>\"");
    EXPECT_EQ(BindGetPendingThemeAlert(), "\"\"");
}

}  // namespace
