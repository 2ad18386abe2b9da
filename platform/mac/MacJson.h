// The two JSON helpers: a string escaper and a one-pass field reader. No GTK dependency.
#pragma once

#include <string>

// A JSON string literal of text, quotes included.
std::string JsonEscapeForBind(const std::string& text);
// The value of the first member named key at nesting depth 1; "" when absent or on a lexical error.
std::string JsonParseField(const std::string& text, const std::string& key);
// A binding reply: empty on success (message empty), else the message as a JSON string literal.
std::string BindMessage(const std::string& message);
