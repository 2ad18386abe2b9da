// The skin cache and the skin and alert bindings.
#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(SkinCacheKey(), "") << "a rescan empties the cache";
    ASSERT_NE(BindGetSkinPiece("[\"Skinned|window\"]"), "\"\"");
    EXPECT_EQ(BindDeleteTheme("[\"Skinned\"]"), "");
    EXPECT_EQ(SkinCacheKey(), "") << "deleting the held theme empties it";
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
