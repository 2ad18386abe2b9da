// The ".plmtheme" theme file: one JSON object with a display name, six colours, a font stack
// and, when "format" is 2, a skin of PNG pieces and a font carried as base64 text. Everything
// here is pure apart from reading the file, and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The largest theme file read: 12 MiB.
constexpr size_t kMaxThemeFileBytes = 12582912;
// Caps of one decoded skin piece and of the decoded skin font.
constexpr size_t kMaxSkinPieceBytes = 1048576;
constexpr size_t kMinSkinFontBytes = 1024;
constexpr size_t kMaxSkinFontBytes = 2097152;

// Which file, in which state, a text was read from: equal identities mean an unchanged file.
struct ThemeFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t mtimeNs = 0;
    bool operator==(const ThemeFileIdentity&) const = default;
};

// One valid theme. The pieces and the font are not kept: the skin cache reads them again.
struct CustomThemeDef {
    std::string name;
    std::string bgMain;
    std::string bgPanel;
    std::string bgHeader;
    std::string accent;
    std::string accentHover;
    std::string text;
    std::string font;
    bool hasSkin = false;  // the skin holds at least one piece or a font
    std::string path;      // the file the definition was validated from
    ThemeFileIdentity identity;  // path as it was just before it was read
};

struct SkinPieceSpec {
    const char* name;
    int32_t width;   // pixels
    int32_t height;
};

// The 24 accepted skin pieces in their fixed order; names compare byte for byte.
constexpr size_t kSkinPieceCount = 24;
extern const SkinPieceSpec kSkinPieces[kSkinPieceCount];
// The row of kSkinPieces named name; null when there is none.
const SkinPieceSpec* FindSkinPiece(const std::string& name);

// path's identity now (stat follows a symlink); false, identity unchanged, when it cannot be read.
bool ReadThemeFileIdentity(const std::string& path, ThemeFileIdentity& identity);
// Reads path (a regular file of 1 to kMaxThemeFileBytes bytes) and validates it. On success def
// is the theme with def.path = path and def.identity taken just before the read (a later change
// of the file gives another identity), and fileText (when not null) receives the whole text. On
// refusal def may be partly filled and must be discarded.
bool ParseAndValidatePlmTheme(const std::string& path, CustomThemeDef& def, std::string* fileText);
// Validates a theme file's text and fills def (all fields but path and identity, which it
// clears). Linear in the size of text: a repeated piece name is checked once, on the value the
// field reader gives.
bool ValidatePlmThemeData(const std::string& text, CustomThemeDef& def);

// 1 to 40 bytes, none below 0x20 and no 0x7F (UTF-8 is allowed).
bool IsValidThemeName(const std::string& text);
// "#" with three or six hex digits, or "rgb(" three components of 1 to 3 digits below 256 ")",
// each component with optional spaces around it.
bool IsValidThemeColor(const std::string& text);
// Exactly one of the two font stacks a theme may name.
bool IsValidThemeFont(const std::string& text);
// A theme key: 1 to 64 bytes of ASCII letters, digits, space, "_", "-", ".", "(" and ")". Every key
// that becomes a file name, a "theme.txt" line or page text passes this.
bool IsValidThemeKeyCharset(const std::string& text);
// Standard (RFC 4648) base64: not empty, length a multiple of 4, padding only at the end, at
// most two "=".
bool IsStrictBase64(const std::string& text);
// The decoded bytes; empty for a character outside the alphabet. Callers check IsStrictBase64.
std::string Base64Decode(const std::string& text);
// The bytes start with the PNG signature and an IHDR chunk of exactly width by height.
bool IsValidSkinPng(const std::string& bytes, int width, int height);
// 1024 to 2097152 bytes starting with "OTTO" or 00 01 00 00.
bool IsValidSkinFont(const std::string& bytes);
// The keys of the first object in the text, in order, repeats included (a lenient scan).
std::vector<std::string> EnumerateJsonObjectKeys(const std::string& json);

// The skin piece values of a "pieces" object: every name EnumerateJsonObjectKeys finds that is a
// kSkinPieces name, once, with the value JsonParseField gives for it (a repeated name always
// gives its first value). unknown is set when some key is not a piece name. One scan for all.
std::map<std::string, std::string> SkinPieceValues(const std::string& pieces, bool& unknown);
