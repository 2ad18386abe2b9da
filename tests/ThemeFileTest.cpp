// The theme file validator: the format's edge cases as a table of files, the value checks, and
// skins built from real PNG and font bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PersistenceSupport.h"
#include "support/ThemeFixtures.h"
#include "themes/ThemeFile.h"

using namespace themetest;

namespace {

std::string PieceB64(int w, int h) { return Base64(PngBytes(w, h)); }

ThemeText WithName(const std::string& rawName) {
    ThemeText t;
    t.name = rawName;
    return t;
}

ThemeText WithFormatAndSkin(const std::string& format, const std::string& skin) {
    ThemeText t;
    t.format = format;
    t.skin = skin;
    return t;
}

// A valid theme padded with a trailing member to exactly size bytes.
std::string PaddedTo(size_t size) {
    ThemeText t;
    const std::string head = t.Json();
    const std::string open = head.substr(0, head.size() - 1) + ",\"pad\":\"";
    const std::string close = "\"}";
    return open + std::string(size - open.size() - close.size(), 'x') + close;
}

class ThemeFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = persisttest::ProcessHome().root; }
    // Writes text to a file and validates it the way installs and rescans do.
    bool Validates(const std::string& text, CustomThemeDef* out = nullptr) {
        const std::string path = dir_ + "/case.plmtheme";
        EXPECT_TRUE(persisttest::WriteTextFile(path, text));
        CustomThemeDef def;
        const bool ok = ParseAndValidatePlmTheme(path, def, nullptr);
        if (out) *out = def;
        return ok;
    }
    std::string dir_;
};

TEST_F(ThemeFileTest, EdgeCasesOfTheFormat) {
    const std::string button = PieceB64(192, 64);
    const std::string font = Base64(FontBytes(4096));
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"a plain theme", ThemeText{}.Json(), true},
        {"a file of exactly 12 MiB", PaddedTo(kMaxThemeFileBytes), true},
        {"a file one byte over 12 MiB", PaddedTo(kMaxThemeFileBytes + 1), false},
        {"an empty file", "", false},
        {"not JSON", "name=Ocean", false},
        {"a 40-byte name", WithName(Quoted(std::string(40, 'n'))).Json(), true},
        {"a 41-byte name", WithName(Quoted(std::string(41, 'n'))).Json(), false},
        {"a name holding a tab", WithName(Quoted("a\\tb")).Json(), false},
        {"a name of 20 two-byte characters", WithName(Quoted([] {
             std::string s;
             for (int i = 0; i < 20; ++i) s += "\xc3\xa9";
             return s;
         }())).Json(), true},
        {"a name given as a number", WithName("42").Json(), true},
        {"a colour given as a number", [] { ThemeText t; t.accent = "123"; return t.Json(); }(), false},
        {"a font outside the two stacks", [] { ThemeText t; t.font = Quoted("Comic Sans MS"); return t.Json(); }(), false},
        {"format 2 as a number reads the skin", WithFormatAndSkin("2", SkinJson({{"nope", button}})).Json(), false},
        {"format \"2\" as a string reads the skin", WithFormatAndSkin(Quoted("2"), SkinJson({{"nope", button}})).Json(), false},
        {"format 2.0 ignores even a malformed skin", WithFormatAndSkin("2.0", SkinJson({{"nope", "!!"}})).Json(), true},
        {"an unknown piece name refuses the whole theme", SkinnedThemeJson({{"button", button}, {"sparkle", button}}), false},
        {"a button whose PNG says 192 by 65", SkinnedThemeJson({{"button", PieceB64(192, 65)}}), false},
        {"a piece that is not strict base64", SkinnedThemeJson({{"button", "QUJD-w=="}}), false},
        {"a skin with only a font", SkinnedThemeJson({}, font), true},
        {"template 2 ignores the skin", WithFormatAndSkin("2", SkinJson({{"nope", "!!"}}, "", "2")).Json(), true},
        {"a font of 1023 bytes", SkinnedThemeJson({}, Base64(FontBytes(1023))), false},
        {"a font of 2097153 bytes", SkinnedThemeJson({}, Base64(FontBytes(kMaxSkinFontBytes + 1))), false},
        {"a font of 2097152 bytes", SkinnedThemeJson({}, Base64(FontBytes(kMaxSkinFontBytes))), true},
        {"a font without sfnt magic", SkinnedThemeJson({}, Base64("WOFF" + std::string(2000, 'x'))), false},
        {"an OpenType (CFF) font", SkinnedThemeJson({}, Base64(FontBytes(4096, true))), true},
        {"every one of the 24 pieces", [] {
             std::vector<std::pair<std::string, std::string>> all;
             for (const SkinPieceSpec& spec : kSkinPieces) all.push_back({spec.name, Base64(PngBytes(spec.width, spec.height))});
             return SkinnedThemeJson(all);
         }(), true},
        {"a piece decoding to more than 1 MiB",
         SkinnedThemeJson({{"button", Base64(PngBytes(192, 64) + std::string(kMaxSkinPieceBytes, '\0'))}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Validates(c.text), c.valid);
    }
}

TEST_F(ThemeFileTest, AValidThemeYieldsItsDefinitionAndWhetherItHasASkin) {
    struct Case {
        const char* what;
        std::string text;
        bool hasSkin;
    };
    const std::vector<Case> cases = {
        {"no skin", ThemeText{}.Json(), false},
        {"a real PNG piece", SkinnedThemeJson({{"window", Base64(PngBytes(1024, 768))}}), true},
        {"only a font", SkinnedThemeJson({}, Base64(FontBytes(2048))), true},
        {"an empty pieces object", SkinnedThemeJson({}), false},
        {"template 2", WithFormatAndSkin("2", SkinJson({{"button", PieceB64(192, 64)}}, "", "2")).Json(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CustomThemeDef def;
        ASSERT_TRUE(Validates(c.text, &def));
        EXPECT_EQ(def.hasSkin, c.hasSkin);
        EXPECT_EQ(def.name, "Ocean");
        EXPECT_EQ(def.bgMain, "#102030");
        EXPECT_EQ(def.text, "rgb(240, 240, 240)");
        EXPECT_EQ(def.font, "'Segoe UI', Tahoma, Geneva, Verdana, sans-serif");
        EXPECT_EQ(def.path, dir_ + "/case.plmtheme");
    }
    std::string fileText;
    CustomThemeDef def;
    const std::string text = ThemeText{}.Json();
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/t.plmtheme", text));
    ASSERT_TRUE(ParseAndValidatePlmTheme(dir_ + "/t.plmtheme", def, &fileText));
    EXPECT_EQ(fileText, text);
    ASSERT_TRUE(ValidatePlmThemeData(text, def));
    EXPECT_EQ(def.path, "") << "the text alone has no path";
}

TEST_F(ThemeFileTest, ARepeatedPieceNameIsCheckedOnceOnItsFirstValue) {
    // The field reader gives a repeated name's first value: later repetitions are never read,
    // so garbage there changes nothing, while a bad first value refuses the theme.
    const std::string good = PieceB64(192, 64);
    std::vector<std::pair<std::string, std::string>> goodFirst = {{"button", good}};
    std::vector<std::pair<std::string, std::string>> badFirst = {{"button", "QUJD"}};
    for (int i = 0; i < 20000; ++i) goodFirst.push_back({"button", "QUJD"});
    for (int i = 0; i < 3; ++i) badFirst.push_back({"button", good});
    EXPECT_TRUE(ValidatePlmThemeData(SkinnedThemeJson(goodFirst), *std::make_unique<CustomThemeDef>()));
    CustomThemeDef def;
    EXPECT_FALSE(ValidatePlmThemeData(SkinnedThemeJson(badFirst), def));
    bool unknown = true;
    const auto values = SkinPieceValues("{\"button\":\"a\",\"radio\":\"b\",\"button\":\"c\"}", unknown);
    EXPECT_FALSE(unknown);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("button"), "a");
    EXPECT_EQ(values.at("radio"), "b");
}

TEST_F(ThemeFileTest, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
    CustomThemeDef def;
    EXPECT_FALSE(ParseAndValidatePlmTheme(dir_ + "/missing.plmtheme", def, nullptr));
    EXPECT_FALSE(ParseAndValidatePlmTheme(dir_, def, nullptr)) << "a folder";
    const std::string fifo = dir_ + "/fifo.plmtheme";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ParseAndValidatePlmTheme(fifo, def, nullptr)) << "a FIFO nobody writes to";
}

TEST(ThemeValues, Colours) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"#FFF", true},          {"#a1B2c3", true},       {"rgb( 255 , 0,12)", true}, {"rgb(0,0,0)", true},
        {"#ffff", false},        {"#ggg", false},         {"#", false},               {"rgb(256,0,0)", false},
        {"rgb(1,2)", false},     {"rgb(1,2,3,4)", false}, {"rgb(1,,2,3)", false},     {"rgb(1,2,3,)", false},
        {"RGB(1,2,3)", false},   {"red", false},          {" #fff", false},           {"rgb(1,2,3) ", false},
        {"rgba(1,2,3,4)", false}, {"hsl(1,2%,3%)", false}, {"rgb(1,2,0003)", false},  {"rgb(1,\t2,3)", false},
        {"", false},
        // Every hex length around the allowed three and six.
        {"#1", false},           {"#12", false},          {"#123", true},             {"#1234", false},
        {"#12345", false},       {"#123456", true},       {"#1234567", false},        {"#12345678", false},
        {"#12345g", false},      {"#abcdef0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidThemeColor(c.text), c.valid) << c.text;
}

TEST(ThemeValues, KeysNamesAndFonts) {
    EXPECT_TRUE(IsValidThemeKeyCharset("Ocean (2)"));
    EXPECT_TRUE(IsValidThemeKeyCharset("mint_v1.0-b"));
    EXPECT_TRUE(IsValidThemeKeyCharset(std::string(64, 'k')));
    EXPECT_FALSE(IsValidThemeKeyCharset(std::string(65, 'k')));
    EXPECT_FALSE(IsValidThemeKeyCharset(""));
    for (const char* bad : {"a+b", "a/b", "a'b", "a<b", "caf\xc3\xa9", "a|b", "a\"b"})
        EXPECT_FALSE(IsValidThemeKeyCharset(bad)) << bad;
    EXPECT_FALSE(IsValidThemeName(""));
    EXPECT_FALSE(IsValidThemeName("a\x7f"));
    EXPECT_TRUE(IsValidThemeName("</script>"));
    EXPECT_TRUE(IsValidThemeFont("'Consolas', 'Courier New', monospace"));
    EXPECT_FALSE(IsValidThemeFont("'Consolas', 'Courier New', monospace "));
}

TEST(ThemeValues, Base64) {
    for (const char* bad : {"", "abc", "a=bc", "a===", "ab-_", "ab=="  "cd"})
        EXPECT_FALSE(IsStrictBase64(bad)) << bad;
    for (const char* good : {"ab==", "abc=", "abcd", "+/+/"}) EXPECT_TRUE(IsStrictBase64(good)) << good;
    const std::string bytes = PngBytes(3, 2) + std::string("\0\xff\x80", 3);
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_EQ(Base64Decode(Base64(bytes.substr(0, n))), bytes.substr(0, n));
    EXPECT_EQ(Base64Decode("ab!="), "");
}

TEST(ThemeValues, PngHeaderAndFontMagic) {
    const std::string png = PngBytes(192, 64);
    EXPECT_TRUE(IsValidSkinPng(png, 192, 64));
    EXPECT_FALSE(IsValidSkinPng(png, 64, 192));
    EXPECT_FALSE(IsValidSkinPng(png.substr(0, 23), 192, 64));
    std::string badLength = png;
    badLength[11] = 14;
    EXPECT_FALSE(IsValidSkinPng(badLength, 192, 64));
    EXPECT_TRUE(IsValidSkinFont(FontBytes(1024)));
    EXPECT_TRUE(IsValidSkinFont(FontBytes(1024, true)));
    EXPECT_FALSE(IsValidSkinFont(FontBytes(1023)));
    EXPECT_FALSE(IsValidSkinFont(png + std::string(2000, '\0')));
}

TEST(ThemeValues, ObjectKeysComeInOrderWithNestedValuesSkipped) {
    EXPECT_EQ(EnumerateJsonObjectKeys(R"({"a":{"x":1,"y":[2]},"b":["]"],"c":"say \"hi\""})"),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(EnumerateJsonObjectKeys(R"(junk {"k\n":1, "k":2, "k":3})"), (std::vector<std::string>{"kn", "k", "k"}));
    EXPECT_EQ(EnumerateJsonObjectKeys("no object"), std::vector<std::string>{});
    EXPECT_EQ(EnumerateJsonObjectKeys(R"({"a":1 "b":2})"), std::vector<std::string>{"a"});
    EXPECT_EQ(EnumerateJsonObjectKeys(R"({"a":"unterminated)"), std::vector<std::string>{"a"});
    EXPECT_EQ(EnumerateJsonObjectKeys(R"({"a":1,"unterminated)"), std::vector<std::string>{"a"});
}

}  // namespace
