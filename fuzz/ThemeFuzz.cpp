// A ".plmtheme" file: validated from its text and from the file, and when valid installed,
// found by a rescan, listed for the page and (with a skin) served piece by piece. Both
// validations must agree; a valid theme's values must pass their own checks; the list and every
// skin reply must be JSON, the list without a raw '<'.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/mac/MacJson.h"
#include "themes/ThemeFile.h"
#include "themes/Themes.h"

namespace {

void EmptyThemesFolder() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(GetThemesDirPath(), ec))
        std::filesystem::remove(entry.path(), ec);
    ScanCustomThemes();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    std::filesystem::create_directories(FuzzDir() + "/in");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = FuzzDir() + "/in/Fuzz Theme.plmtheme";
    FuzzResetEngine();
    FuzzWriteFile(path, text);

    CustomThemeDef def;
    const bool valid = ValidatePlmThemeData(text, def);
    CustomThemeDef fromFile;
    std::string fileText;
    const bool fileValid = ParseAndValidatePlmTheme(path, fromFile, &fileText);
    FUZZ_CHECK(fileValid == (valid && !text.empty()), text);
    if (!fileValid) return 0;
    FUZZ_CHECK(fileText == text);
    FUZZ_CHECK(IsValidThemeName(def.name), def.name);
    for (const std::string* colour : {&def.bgMain, &def.bgPanel, &def.bgHeader, &def.accent, &def.accentHover, &def.text})
        FUZZ_CHECK(IsValidThemeColor(*colour), *colour);
    FUZZ_CHECK(IsValidThemeFont(def.font), def.font);

    EmptyThemesFolder();
    std::string key;
    const std::string message = InstallThemeFile(path, key);
    FUZZ_CHECK(message.empty(), message);
    FUZZ_CHECK(IsValidThemeKeyCharset(key), key);
    ScanCustomThemes();
    const std::string list = BindGetCustomThemes();
    FUZZ_CHECK(FuzzIsJson(list), list);
    FUZZ_CHECK(list.find('<') == std::string::npos, list);
    FUZZ_CHECK(list != "[]", list);
    if (def.hasSkin) {
        FUZZ_CHECK(FillSkinCache(key), key);
        for (const SkinPieceSpec& piece : kSkinPieces) {
            const std::string reply = BindGetSkinPiece("[" + JsonEscapeForBind(key + "|" + piece.name) + "]");
            FUZZ_CHECK(FuzzIsJson(reply), piece.name, reply);
        }
        const std::string font = BindGetSkinFont("[" + JsonEscapeForBind(key) + "]");
        FUZZ_CHECK(FuzzIsJson(font), font);
    }
    return 0;
}
