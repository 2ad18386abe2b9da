// The JSON helpers and the engine's text functions. The first byte picks the function, the rest
// is its text. Each case checks what its reader promises and, where there is a writer, the
// round trip: what the writer writes, the reader must read back to the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/AppState.h"
#include "engine/ParseNumber.h"
#include "engine/Recording.h"
#include "engine/Signals.h"
#include "engine/Tools.h"
#include "fuzz/FuzzSupport.h"
#include "macro/MacroFile.h"
#include "macro/MacroNumbers.h"
#include "persistence/SessionFile.h"
#include "persistence/SettingsLines.h"
#include "platform/mac/MacJson.h"

namespace {

std::string Join(const std::vector<std::string>& items, char delimiter) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(delimiter);
        out += items[i];
    }
    return out;
}

// The live settings, written, must come back unchanged when read into the defaults: both the
// SettingsLine and the ProfileSettingsLine.
void CheckSettingsRoundTrip() {
    const std::string line = SerializeSettings();
    const std::string profileLine = SerializeProfileSettings();
    FuzzResetEngine();
    DeserializeSettings(line);
    FUZZ_CHECK(SerializeSettings() == line, line, SerializeSettings());
    FuzzResetEngine();
    DeserializeSettings(line);
    DeserializeProfileSettings(profileLine);
    FUZZ_CHECK(SerializeProfileSettings() == profileLine, profileLine, SerializeProfileSettings());
}

void JsonEscape(const std::string& text) {
    const std::string literal = JsonEscapeForBind(text);
    std::string decoded;
    // The literal is valid UTF-8 whatever the text held; valid text comes back as it was, and
    // ill-formed text as its page-safe form.
    FUZZ_CHECK(FuzzDecodeJsonString(literal, decoded), literal);
    FUZZ_CHECK(decoded == (FuzzIsUtf8(text) ? text : PageSafeUtf8(text)), text, decoded);
    FUZZ_CHECK(PageSafeUtf8(decoded) == decoded, decoded);
    FUZZ_CHECK(BindMessage(text) == (text.empty() ? std::string() : literal));
}

// Input: key length (first byte), key, then the JSON text.
void JsonField(const std::string& input) {
    if (input.empty()) return;
    const size_t keyLength = std::min<size_t>(static_cast<unsigned char>(input[0]) % 16, input.size() - 1);
    const std::string key = input.substr(1, keyLength);
    const std::string text = input.substr(1 + keyLength);
    JsonParseField(text, key);
    // An ASCII value the escaper wrote is read back, unless it needs a \u escape or is empty.
    if (key.empty()) return;
    const std::string object = "{" + JsonEscapeForBind(key) + ":" + JsonEscapeForBind(text) + "}";
    bool plain = !text.empty();
    for (unsigned char c : text)
        if (c >= 0x7f || (c < 0x20 && c != '\b' && c != '\f' && c != '\n' && c != '\r' && c != '\t')) plain = false;
    bool plainKey = true;
    for (unsigned char c : key)
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') plainKey = false;
    if (plain && plainKey) FUZZ_CHECK(JsonParseField(object, key) == text, object, JsonParseField(object, key));
}

// Input: length of the key list (first byte), the keys joined by "|", then the JSON text. The
// one-scan reader must answer what the field reader answers for each key.
void JsonFields(const std::string& input) {
    if (input.empty()) return;
    const size_t listLength = std::min<size_t>(static_cast<unsigned char>(input[0]) % 64, input.size() - 1);
    const std::vector<std::string> keys = FuzzSplitAll(input.substr(1, listLength), '|');
    const std::string text = input.substr(1 + listLength);
    const std::vector<std::string> values = JsonParseFields(text, keys);
    FUZZ_CHECK(values.size() == keys.size(), text);
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string expected = keys[i].empty() ? std::string() : JsonParseField(text, keys[i]);
        FUZZ_CHECK(values[i] == expected, keys[i] + " in " + text, values[i] + " | expected " + expected);
    }
}

void StringsAndSplit(const std::string& text) {
    const std::string stripped = ParseJSString(text);
    FUZZ_CHECK(stripped.find_first_of("[]\"") == std::string::npos, stripped);
    for (char delimiter : {',', '|'}) {
        const std::vector<std::string> items = SplitString(text, delimiter);
        std::string expected = text;
        if (!expected.empty() && expected.back() == delimiter) expected.pop_back();
        FUZZ_CHECK(Join(items, delimiter) == expected, expected, Join(items, delimiter));
    }
}

void Numbers(const std::string& text) {
    int32_t i = 0, whole = 0;
    const bool isInt = ParseInt32(text, i);
    if (ParseWholeInt32(text, whole)) FUZZ_CHECK(isInt && whole == i, text);
    float speed = 0;
    if (ParsePlaybackSpeed(text, speed)) {
        float f = 0;
        FUZZ_CHECK(ParseFloat32(text, f) && std::memcmp(&f, &speed, sizeof f) == 0, text);
        // Whatever speed was accepted, the settings line written with it reads back.
        fPlaybackSpeed.store(speed);
        CheckSettingsRoundTrip();
    }
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double time = 0;
    const bool short32 = ParseInt32Field(text, i32);
    if (ParseInt64Field(text, i64) && short32) FUZZ_CHECK(i64 == i32, text);
    ParseUint64Field(text, u64);
    if (ParseTimeField(text, time)) FUZZ_CHECK(std::isfinite(time), text);
}

template <typename Parse>
void EventLineRoundTrip(const std::string& line, Parse parse) {
    UnifiedEvent event{};
    if (!parse(line, event)) return;
    std::string written;
    AppendEventLine(written, event);
    UnifiedEvent again{};
    FUZZ_CHECK(parse(written, again), line, written);
    std::string rewritten;
    AppendEventLine(rewritten, again);
    FUZZ_CHECK(rewritten == written, written, rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    FuzzResetEngine();
    switch (data[0] % 15) {
    case 0: JsonEscape(text); break;
    case 1: JsonField(text); break;
    case 2: StringsAndSplit(text); break;
    case 3: Numbers(text); break;
    case 4: DeserializeSettings(text); CheckSettingsRoundTrip(); break;
    case 5: DeserializeProfileSettings(text); CheckSettingsRoundTrip(); break;
    case 6: DeserializeKeySpamTargetList(text); CheckSettingsRoundTrip(); break;
    case 7: ApplyTrackerUpdate(ParseJSString(text)); CheckSettingsRoundTrip(); break;
    case 8: ApplySpammerUpdate(ParseJSString(text)); CheckSettingsRoundTrip(); break;
    case 9: ApplyKeySpamUpdate(ParseJSString(text)); CheckSettingsRoundTrip(); break;
    case 10: ApplyHoldMode(ParseJSString(text)); CheckSettingsRoundTrip(); break;
    case 11: {
        const std::vector<std::string> fields = FuzzSplitAll(ProfileSettingsFromMacroSettingsLine(text), ',');
        FUZZ_CHECK(fields.size() == 20, text);
        for (size_t i = 0; i < 18; ++i) FUZZ_CHECK(FuzzIsWholeNumberText(fields[i]), text, fields[i]);
        break;
    }
    case 12: EventLineRoundTrip(text, [](const std::string& l, UnifiedEvent& e) { return ParseEventLine(l, e); }); break;
    case 13: EventLineRoundTrip(text, [](const std::string& l, UnifiedEvent& e) { return ParseMacroEventLine(l, e); }); break;
    default: JsonFields(text); break;
    }
    return 0;
}
