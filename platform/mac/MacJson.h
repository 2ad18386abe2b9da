// The two JSON helpers: a string escaper and a one-pass field reader. No GTK dependency.
#pragma once

#include <string>
#include <vector>

// text with every ill-formed UTF-8 sequence (a stray or overlong byte, a surrogate, a code point
// past U+10FFFF, a sequence cut short) replaced by U+FFFD, one per maximal subpart, as a page
// decodes it. Well-formed text comes back unchanged.
std::string PageSafeUtf8(const std::string& text);
// The page-safe writer of a JSON string literal, quotes included: " and \ escaped, \b \f \n \r
// \t, other bytes below 0x20 as \u00xx, well-formed UTF-8 copied and every ill-formed sequence
// written as U+FFFD (PageSafeUtf8), so the literal is valid UTF-8 whatever text held. '<' is not
// escaped: text for an inline <script> needs that on top.
std::string JsonEscapeForBind(const std::string& text);
// A JSON text made fit to stand in a page's script text: every '<' written as \u003c, so a
// "</script>" inside a string can never end the script element. JSON has '<' only inside
// strings, so the value is unchanged.
std::string JsonForScript(const std::string& json);
// The value of the first member named key (raw bytes between its quotes, escapes unresolved) at
// nesting depth 1 of a top-level object or array; the scan stops once that value is complete.
// A string comes back with its escapes resolved; any other value as its raw text (an object or
// array verbatim). "" when the key is missing, on a lexical error before the value, for a \u
// escape in the value and for an empty string. An empty key gives the first depth-1 item.
// Strings must be well-formed UTF-8 (no overlong form, surrogate or lead byte C0, C1, F5-FF).
std::string JsonParseField(const std::string& text, const std::string& key);
// JsonParseField of each key, in one scan of the text: values[i] is what JsonParseField(text,
// keys[i]) answers (an empty key answers ""). Linear in the text whatever the number of members.
std::vector<std::string> JsonParseFields(const std::string& text, const std::vector<std::string>& keys);
// A binding reply: empty on success (message empty), else the message as a JSON string literal.
std::string BindMessage(const std::string& message);
