// Theme files for tests and benchmarks, built from real bytes: a PNG encoder (stored deflate
// blocks, real CRCs and Adler-32), an sfnt font with a real table directory, a base64 encoder
// and a theme-text builder. Header-only so display tests and benchmarks can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "themes/ThemeFile.h"

namespace themetest {

inline uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void PutBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    PutBe32(out, Crc32(body));
}

// zlib data of raw, with uncompressed (stored) deflate blocks.
inline std::string ZlibStored(const std::string& raw) {
    std::string out = "\x78\x01";
    size_t at = 0;
    do {
        const size_t len = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + len == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(len & 0xFF));
        out.push_back(static_cast<char>(len >> 8));
        out.push_back(static_cast<char>(~len & 0xFF));
        out.push_back(static_cast<char>((~len >> 8) & 0xFF));
        out.append(raw, at, len);
        at += len;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(out, (b << 16) | a);
    return out;
}

// A complete PNG of width by height in one colour (1-bit indexed, so a 1024 by 768 window piece
// stays far below the 1 MiB cap even with stored deflate blocks); a decoder shows it.
inline std::string PngBytes(int width, int height, uint32_t rgb = 0x3366CC) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    PutBe32(ihdr, static_cast<uint32_t>(width));
    PutBe32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x01\x03\x00\x00\x00", 5);  // 1-bit indexed, deflate, no filter, no interlace
    PutChunk(out, "IHDR", ihdr);
    std::string palette;
    palette.push_back(static_cast<char>((rgb >> 16) & 0xFF));
    palette.push_back(static_cast<char>((rgb >> 8) & 0xFF));
    palette.push_back(static_cast<char>(rgb & 0xFF));
    PutChunk(out, "PLTE", palette);
    const std::string row = std::string(1, '\0') + std::string((static_cast<size_t>(width) + 7) / 8, '\0');
    std::string raw;
    for (int y = 0; y < height; ++y) raw += row;
    PutChunk(out, "IDAT", ZlibStored(raw));
    PutChunk(out, "IEND", "");
    return out;
}

// An sfnt font file ("OTTO" for CFF outlines, else TrueType's 00 01 00 00) of about size bytes:
// the offset table, a table directory with real checksums and the tables themselves.
inline std::string FontBytes(size_t size, bool cff = false) {
    const char* tags[] = {"OS/2", "cmap", "head", "name"};
    const uint16_t numTables = 4;
    std::string out = cff ? std::string("OTTO") : std::string("\0\1\0\0", 4);
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xFF));
    };
    put16(numTables);
    put16(64);  // searchRange for 4 tables
    put16(2);   // entrySelector
    put16(0);   // rangeShift
    const size_t dirEnd = 12 + 16 * numTables;
    const size_t tableLen = size > dirEnd ? ((size - dirEnd) / numTables) & ~size_t{3} : 4;
    std::vector<std::string> tables;
    for (uint16_t t = 0; t < numTables; ++t) tables.emplace_back(tableLen, static_cast<char>('a' + t));
    size_t offset = dirEnd;
    for (uint16_t t = 0; t < numTables; ++t) {
        uint32_t sum = 0;
        for (size_t i = 0; i < tables[t].size(); i += 4) {
            uint32_t word = 0;
            for (size_t k = 0; k < 4; ++k)
                word = (word << 8) | (i + k < tables[t].size() ? static_cast<unsigned char>(tables[t][i + k]) : 0);
            sum += word;
        }
        out += tags[t];
        PutBe32(out, sum);
        PutBe32(out, static_cast<uint32_t>(offset));
        PutBe32(out, static_cast<uint32_t>(tables[t].size()));
        offset += tables[t].size();
    }
    for (const std::string& table : tables) out += table;
    while (out.size() < size) out.push_back('\0');
    return out;
}

inline std::string Base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                           (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(v >> shift) & 63]);
    }
    if (i < bytes.size()) {
        uint32_t v = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (i + 1 < bytes.size()) v |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A theme file's text: every field as given (raw JSON values), in order, after the name.
struct ThemeText {
    std::string name = Quoted("Ocean");
    std::string bgMain = Quoted("#102030");
    std::string bgPanel = Quoted("#203040");
    std::string bgHeader = Quoted("#304050");
    std::string accent = Quoted("#ff8800");
    std::string accentHover = Quoted("#ffaa33");
    std::string text = Quoted("rgb(240, 240, 240)");
    std::string font = Quoted("'Segoe UI', Tahoma, Geneva, Verdana, sans-serif");
    std::string format;  // raw JSON; none when empty
    std::string skin;    // raw JSON; none when empty
    std::string tail;    // raw members appended at the end (with their leading comma)

    std::string Json() const {
        std::string out = "{\"name\":" + name + ",\"bgMain\":" + bgMain + ",\"bgPanel\":" + bgPanel +
                          ",\"bgHeader\":" + bgHeader + ",\"accent\":" + accent + ",\"accentHover\":" + accentHover +
                          ",\"text\":" + text + ",\"font\":" + font;
        if (!format.empty()) out += ",\"format\":" + format;
        if (!skin.empty()) out += ",\"skin\":" + skin;
        return out + tail + "}";
    }
};

// A skin object: template 1, the pieces as (name, base64) members in order, and a font when given.
inline std::string SkinJson(const std::vector<std::pair<std::string, std::string>>& pieces,
                            const std::string& fontBase64 = "", const std::string& templateValue = "1") {
    std::string out = "{\"template\":" + templateValue;
    if (!pieces.empty()) {
        out += ",\"pieces\":{";
        for (size_t i = 0; i < pieces.size(); ++i)
            out += (i ? "," : "") + Quoted(pieces[i].first) + ":" + Quoted(pieces[i].second);
        out += "}";
    }
    if (!fontBase64.empty()) out += ",\"font\":" + Quoted(fontBase64);
    return out + "}";
}

// A skinned theme with the given pieces (each a real PNG of its size) and an optional font.
inline std::string SkinnedThemeJson(const std::vector<std::pair<std::string, std::string>>& pieces,
                                    const std::string& fontBase64 = "") {
    ThemeText t;
    t.format = "2";
    t.skin = SkinJson(pieces, fontBase64);
    return t.Json();
}

// A real PNG of the piece's size with trailing bytes, decoding to exactly bytes; base64.
inline std::string PieceOfSize(int w, int h, size_t bytes) {
    std::string png = PngBytes(w, h);
    png.resize(bytes, '\0');
    return Base64(png);
}

// text (a JSON object) padded with a last member to exactly size bytes.
inline std::string PadThemeTo(std::string text, size_t size) {
    text.pop_back();  // the closing brace
    const std::string open = ",\"pad\":\"";
    text += open + std::string(size - text.size() - open.size() - 2, 'x') + "\"}";
    return text;
}

// A valid theme named name at the 12 MiB cap: eight pieces of the largest size and a font.
inline std::string FullSkinnedThemeJson(const std::string& name = "Ocean") {
    std::vector<std::pair<std::string, std::string>> pieces;
    for (size_t i = 0; i < 8; ++i) {
        const SkinPieceSpec& spec = kSkinPieces[i];
        pieces.push_back({spec.name, PieceOfSize(spec.width, spec.height, kMaxSkinPieceBytes)});
    }
    ThemeText t;
    t.name = Quoted(name);
    t.format = "2";
    t.skin = SkinJson(pieces, Base64(FontBytes(1000000)));
    return PadThemeTo(t.Json(), kMaxThemeFileBytes);
}

}  // namespace themetest
