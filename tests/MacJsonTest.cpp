// The JSON string escaper, the one-pass field reader and the binding message reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mac/MacJson.h"

namespace {

using namespace std::string_literals;

struct EscapeCase {
    std::string in;
    std::string out;
};

TEST(JsonEscapeForBind, EscapesQuotesBackslashesAndControlBytesOnly) {
    const EscapeCase cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"("C:\\dir\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"a\x01z", R"("a\u0001z")"},
        {"\x1f\x0b", R"("\u001f\u000b")"},
        {"nul\0byte"s, R"("nul\u0000byte")"},
        // Passed through unchanged: slash, '<' (so </script> stays as it is), DEL and UTF-8.
        {"</script>", R"("</script>")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf", "\"\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf\""},
    };
    for (const EscapeCase& c : cases) EXPECT_EQ(JsonEscapeForBind(c.in), c.out) << c.out;
}

// U+FFFD, as every ill-formed sequence is written.
const std::string kFffd = "\xef\xbf\xbd";

TEST(JsonEscapeForBind, WritesEachIllFormedUtf8SequenceAsOneReplacementCharacter) {
    const EscapeCase cases[] = {
        {"Caf\xe9", "Caf" + kFffd},                             // Latin-1
        {"Bad\xf8\xff", "Bad" + kFffd + kFffd},                  // bytes that lead nothing
        {"W\xf8\xff\xfe", "W" + kFffd + kFffd + kFffd},
        {"\x80x\xbf", kFffd + "x" + kFffd},                     // stray continuation bytes
        {"\xc0\xaf\xc1\xbf", kFffd + kFffd + kFffd + kFffd},     // overlong two-byte forms
        {"\xe0\x80\xaf", kFffd + kFffd + kFffd},                // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", kFffd + kFffd + kFffd + kFffd},     // overlong four-byte form
        {"\xed\xa0\x80", kFffd + kFffd + kFffd},                // a surrogate
        {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},     // past U+10FFFF
        {"\xf5\x80", kFffd + kFffd},
        {"\xe2\x82x", kFffd + "x"},                            // cut short: one for the subpart
        {"\xf0\x9f\x98", kFffd},                              // cut short by the end
        {"a\xc3\"", "a" + kFffd + "\\\""},                      // the quote after it still escaped
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(JsonEscapeForBind(c.in), "\"" + c.out + "\"") << c.out;
        EXPECT_EQ(JsonParseField("[\"v\"," + JsonEscapeForBind(c.in) + "]", "v"), PageSafeUtf8(c.in))
            << "the reader takes the writer's text back";
    }
    EXPECT_EQ(PageSafeUtf8("ok \xc3\xa9 \xff"), "ok \xc3\xa9 " + kFffd);
}

struct FieldCase {
    const char* note;
    std::string text;
    std::string key;
    std::string value;
};

TEST(JsonParseField, FindsDepthOneMembersByRawKey) {
    const FieldCase cases[] = {
        {"string value", R"({"name":"x"})", "name", "x"},
        {"missing key", R"({"name":"x"})", "other", ""},
        {"colon and comma are blanks", R"({"name" "x"})", "name", "x"},
        {"an absent value takes the next token", R"({"name":,"a":"b"})", "name", "a"},
        {"nested members do not count", R"({"a":{"name":"in"},"name":"out"})", "name", "out"},
        {"nested array members do not count", R"({"a":["name","in"],"name":"out"})", "name", "out"},
        {"a later top-level container counts", R"({"a":1} {"name":"x"})", "name", "x"},
        {"top-level strings and literals are skipped", R"("name" "q" true 12 {"name":"y"})", "name", "y"},
        {"first match wins", R"({"name":"a","name":"b"})", "name", "a"},
        {"escapes in keys are not resolved", R"({"n\u0061me":"x"})", "name", ""},
        {"raw key bytes match", R"({"n\u0061me":"x"})", R"(n\u0061me)", "x"},
        {"key compare is exact", R"({"Name":"x","names":"y"})", "name", ""},
        {"top-level array alternates keys and values", R"(["name","x"])", "name", "x"},
        {"array items pair from the start", R"(["a","name","x"])", "name", ""},
        {"a value equal to the key is no key", R"({"a":"name","name":"v"})", "name", "v"},
        {"an empty key gives the first item", R"({"a":"b"})", "", "a"},
    };
    for (const FieldCase& c : cases) EXPECT_EQ(JsonParseField(c.text, c.key), c.value) << c.note;
}

TEST(JsonParseField, ReturnsStringsUnescapedAndOtherValuesRaw) {
    const FieldCase cases[] = {
        {"escapes resolved", R"({"s":"a\"b\\c\/d\be\ff\ng\rh\ti"})", "s", "a\"b\\c/d\be\ff\ng\rh\ti"},
        {"\\u anywhere gives empty", R"({"s":"ab\u0041cd"})", "s", ""},
        {"empty string", R"({"s":""})", "s", ""},
        {"number as written", R"({"n":2.0})", "n", "2.0"},
        {"unvalidated literal", R"({"n":2x})", "n", "2x"},
        {"literal ended by a quote keeps it", R"({"n":2"})", "n", "2\""},
        {"true", R"({"b":true})", "b", "true"},
        {"negative", R"({"n":-5 ,"m":1})", "n", "-5"},
        {"literal ends at a colon", R"({"n":null:"x"})", "n", "null"},
        {"object verbatim", R"({"o":{"a":[1, 2]},"x":1})", "o", R"({"a":[1, 2]})"},
        {"array verbatim", R"({"arr":[1, "two" ,{}],"x":1})", "arr", R"([1, "two" ,{}])"},
        {"utf8 copied", "{\"s\":\"caf\xc3\xa9\"}", "s", "caf\xc3\xa9"},
        {"four-byte utf8 copied", "{\"s\":\"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"}", "s", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
    };
    for (const FieldCase& c : cases) EXPECT_EQ(JsonParseField(c.text, c.key), c.value) << c.note;
}

TEST(JsonParseField, StopsOnceTheValueIsComplete) {
    const FieldCase cases[] = {
        {"garbage after the value", R"({"name":"v", @@@ "\q)", "name", "v"},
        {"unclosed object after the value", R"({"name":"v")", "name", "v"},
        {"string cut short", R"({"name":"v)", "name", ""},
        {"literal cut short", R"({"name":12)", "name", ""},
        {"object cut short", R"({"name":{"a":1)", "name", ""},
        {"key at the end", R"({"name")", "name", ""},
    };
    for (const FieldCase& c : cases) EXPECT_EQ(JsonParseField(c.text, c.key), c.value) << c.note;
}

TEST(JsonParseField, LexicalErrorsBeforeTheValueGiveEmpty) {
    const FieldCase cases[] = {
        {"bad byte in value position", R"({"a":@,"name":"v"})", "name", ""},
        {"bad byte at top level", R"(x{"name":"v"})", "name", ""},
        {"raw control byte in a string", "{\"a\":\"x\x01y\",\"name\":\"v\"}", "name", ""},
        {"raw tab in a string", "{\"name\":\"x\ty\"}", "name", ""},
        {"DEL in a string", "{\"a\":\"\x7f\",\"name\":\"v\"}", "name", ""},
        {"stray continuation byte", "{\"a\":\"\x80\",\"name\":\"v\"}", "name", ""},
        {"lead byte without continuation", "{\"a\":\"\xc3x\",\"name\":\"v\"}", "name", ""},
        {"three-byte lead cut short", "{\"a\":\"\xe2\x82x\",\"name\":\"v\"}", "name", ""},
        {"lead byte F8", "{\"a\":\"W\xf8\xff\xfe\",\"name\":\"v\"}", "name", ""},
        {"lead byte F5", "{\"a\":\"\xf5\x80\x80\x80\",\"name\":\"v\"}", "name", ""},
        {"lead byte FF", "{\"name\":\"\xff\"}", "name", ""},
        {"lead byte C0 (overlong)", "{\"a\":\"\xc0\xaf\",\"name\":\"v\"}", "name", ""},
        {"lead byte C1 (overlong)", "{\"a\":\"\xc1\xbf\",\"name\":\"v\"}", "name", ""},
        {"overlong three-byte form", "{\"a\":\"\xe0\x9f\xbf\",\"name\":\"v\"}", "name", ""},
        {"overlong four-byte form", "{\"a\":\"\xf0\x8f\xbf\xbf\",\"name\":\"v\"}", "name", ""},
        {"a surrogate", "{\"a\":\"\xed\xa0\x80\",\"name\":\"v\"}", "name", ""},
        {"past U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\",\"name\":\"v\"}", "name", ""},
        {"Latin-1 in the value itself", "{\"name\":\"Caf\xe9\"}", "name", ""},
        {"high byte in a literal", "{\"a\":tr\xc3\xa9,\"name\":\"v\"}", "name", ""},
        {"unknown escape letter", R"({"a":"\q","name":"v"})", "name", ""},
        {"error inside a nested container", R"({"a":{"b":"\q"},"name":"v"})", "name", ""},
    };
    for (const FieldCase& c : cases) EXPECT_EQ(JsonParseField(c.text, c.key), c.value) << c.note;
}

TEST(JsonParseFields, AnswersWhatJsonParseFieldAnswersForEachKeyInOneScan) {
    const char* texts[] = {
        R"({"a":"1","b":{"a":"nested"},"c":[1,2],"a":"again","d":2.0,"e":"x\ny"})",
        R"({"b":1,"a":"\u0041","c":"v"})",
        R"({"a":"x","b":@,"c":"never"})",
        R"(["a","1","b",true])",
        R"({"a":"cut short)",
        "",
    };
    const std::vector<std::string> keys = {"a", "b", "c", "d", "e", "missing", "a", ""};
    for (const char* text : texts) {
        const std::vector<std::string> values = JsonParseFields(text, keys);
        ASSERT_EQ(values.size(), keys.size());
        for (size_t i = 0; i + 1 < keys.size(); ++i)
            EXPECT_EQ(values[i], JsonParseField(text, keys[i])) << text << " key " << keys[i];
        EXPECT_EQ(values.back(), "") << "an empty key answers nothing here";
    }
}

TEST(BindMessage, IsEmptyOnSuccessElseAJsonString) {
    EXPECT_EQ(BindMessage(""), "");
    EXPECT_EQ(BindMessage("Couldn't open the \"Timeline\"."), R"("Couldn't open the \"Timeline\".")");
    EXPECT_EQ(JsonParseField("[\"m\"," + BindMessage("line1\nline2") + "]", "m"), "line1\nline2");
}

}  // namespace
