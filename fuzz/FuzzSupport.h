// Shared set-up of the fuzz targets: a private data folder, the engine's state put back to its
// defaults before each input, a strict JSON check and the report of a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Once per process, first thing: a fresh data folder (XDG_DATA_HOME and HOME point at it; it is
// removed at exit) with session.dat named inside it, and the default profile. Remembers the
// default settings for FuzzResetEngine.
void FuzzSetUp();
// The data folder.
const std::string& FuzzDir();
// The engine's tool settings, hotkeys, running states, profile list and pending macro import as
// they were after FuzzSetUp.
void FuzzResetEngine();
// The application options ("appsettings.txt" and its globals) as they were after FuzzSetUp.
void FuzzResetAppOptions();
// The profile list's invariant: never empty, the default profile in it, a valid current index.
void FuzzCheckProfiles();
// Writes bytes to path whole; a failure ends the run.
void FuzzWriteFile(const std::string& path, std::string_view bytes);
std::string FuzzReadFile(const std::string& path);
// True when text is exactly one JSON value (RFC 8259) and valid UTF-8, as a page needs it:
// string bytes of 0x80 and above must form well-formed UTF-8 (no overlong form, surrogate or
// value past U+10FFFF).
bool FuzzIsJson(std::string_view text);
// True when text is well-formed UTF-8 (checked as FuzzIsJson checks strings).
bool FuzzIsUtf8(std::string_view text);
// The string a JSON string literal stands for (\u escapes of ASCII code points resolved); false
// when literal is not one JSON string or holds another \u escape.
bool FuzzDecodeJsonString(std::string_view literal, std::string& out);
// Items of text split at every delimiter (an empty text gives one empty item).
std::vector<std::string> FuzzSplitAll(const std::string& text, char delimiter);
// The text form of a number field as the strict readers take it: optional white space and sign,
// then decimal digits up to the field's end.
bool FuzzIsWholeNumberText(std::string_view field);

// Prints the finding (what failed, and the texts involved with unprintable bytes escaped) and
// aborts, so libFuzzer saves the input.
[[noreturn]] void FuzzFail(const char* what, std::string_view first = {}, std::string_view second = {});

#define FUZZ_CHECK(cond, ...)                               \
    do {                                                    \
        if (!(cond)) FuzzFail(#cond __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
