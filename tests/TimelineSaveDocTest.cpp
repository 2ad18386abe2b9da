// The save document's parser and checks, the event array writer and the list comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "timeline/TimelineSaveDoc.h"

namespace {

const std::string kEvent = "[0,0,0,0,0,0,0,0]";

// A document with the given events text and otherwise valid members.
std::string Doc(const std::string& events) { return R"({"nonce":"ab","loadNonce":"cd","events":)" + events + "}"; }
// One event with field i replaced.
std::string EventWith(int i, const std::string& value) {
    std::vector<std::string> f(8, "0");
    f[static_cast<size_t>(i)] = value;
    std::string out = "[";
    for (size_t k = 0; k < f.size(); ++k) out += (k ? "," : "") + f[k];
    return out + "]";
}

struct DocCase {
    const char* what;
    std::string document;
    std::string message;
};

const std::string kFormat = "The edited macro is not in the expected format.";
const std::string kMissing = "The edited macro is missing a field.";

std::vector<DocCase> DocCases() {
    return {
        {"empty text", "", kFormat},
        {"an array in place of the object", "[]", kFormat},
        {"an object without members", "{}", kMissing},
        {"blanks around an empty object", " \t{ }\r\n", kMissing},
        {"no events member", R"({"nonce":"ab","loadNonce":"cd"})", kMissing},
        {"trailing data", Doc("[]") + " x", "Unexpected data after the edited macro."},
        {"no closing brace", R"({"nonce":"ab","loadNonce":"cd","events":[] )", kFormat},
        {"members without a comma", R"({"nonce":"ab" "loadNonce":"cd"})", kFormat},
        {"second nonce, same value", R"({"nonce":"ab","nonce":"ab","loadNonce":"cd","events":[]})", "Duplicate key: nonce."},
        {"second loadNonce", R"({"loadNonce":"ab","loadNonce":"cd"})", "Duplicate key: loadNonce."},
        {"second events", R"({"events":[],"events":[]})", "Duplicate key: events."},
        {"nonce of 65 hex digits", R"({"nonce":")" + std::string(65, 'a') + R"("})", "Malformed nonce."},
        {"empty nonce", R"({"nonce":""})", "Malformed nonce."},
        {"nonce with a backslash", R"({"nonce":"a\\b"})", "Malformed nonce."},
        {"nonce with a non-hex letter", R"({"nonce":"abg"})", "Malformed nonce."},
        {"nonce as a number", R"({"nonce":12})", "Malformed nonce."},
        {"nonce cut short", R"({"nonce":"ab)", "Malformed nonce."},
        {"loadNonce with a blank", R"({"loadNonce":"a b"})", "Malformed loadNonce."},
        {"unknown key", R"({"other":1})", "Unexpected key in the edited macro."},
        {"key of 257 characters", "{\"" + std::string(257, 'k') + "\":1}", "Unexpected key in the edited macro."},
        {"key of 258 characters", "{\"" + std::string(258, 'k') + "\":1}", "A string is too long."},
        {"key cut short", R"({"nonce)", "Unterminated string."},
        {"key with a tab", "{\"no\tnce\":\"ab\"}", "Unexpected character in a string."},
        {"key with a byte above 126", "{\"n\xc3\xa9\":1}", "Unexpected character in a string."},
        {"key without quotes", R"({nonce:"ab"})", "Expected a string."},
        {"comma after the last member", R"({"nonce":"ab",})", "Expected a string."},
        {"key without a colon", R"({"nonce" "ab"})", "Malformed document."},
        {"events not a list", R"({"events":{}})", "events must be a list."},
        {"event not a list", Doc("[1]"), "Event 1: expected [type, time, x, y, flags, vk, down, wheel]."},
        {"comma after the last event", Doc("[" + kEvent + ",]"), "Event 2: expected [type, time, x, y, flags, vk, down, wheel]."},
        {"seven values", Doc("[[0,0,0,0,0,0,0]]"), "Event 1: needs exactly 8 values."},
        {"nine values, second event", Doc("[" + kEvent + ",[0,0,0,0,0,0,0,0,0]]"), "Event 2: needs exactly 8 values."},
        {"type with a leading zero", Doc("[" + EventWith(0, "01") + "]"), "Event 1: needs exactly 8 values."},
        {"time beyond a double", Doc("[" + EventWith(1, "1e999") + "]"), "Event 1: has a value that is not a number."},
        {"no digit before the point", Doc("[" + EventWith(1, ".5") + "]"), "Event 1: has a value that is not a number."},
        {"no digit after the point", Doc("[" + EventWith(1, "1.") + "]"), "Event 1: has a value that is not a number."},
        {"exponent without digits", Doc("[" + EventWith(1, "1e+") + "]"), "Event 1: has a value that is not a number."},
        {"a lone minus", Doc("[" + EventWith(2, "-") + "]"), "Event 1: has a value that is not a number."},
        {"a plus sign", Doc("[" + EventWith(2, "+1") + "]"), "Event 1: has a value that is not a number."},
        {"NaN", Doc("[" + EventWith(1, "NaN") + "]"), "Event 1: has a value that is not a number."},
        {"a quoted number", Doc("[" + EventWith(1, "\"1\"") + "]"), "Event 1: has a value that is not a number."},
        {"a number of 41 characters", Doc("[" + EventWith(1, "0." + std::string(39, '1')) + "]"),
         "Event 1: has a value that is not a number."},
        {"type 2.5", Doc("[" + EventWith(0, "2.5") + "]"), "Event 1: unknown event type."},
        {"type 6", Doc("[" + EventWith(0, "6") + "]"), "Event 1: unknown event type."},
        {"type -1", Doc("[" + EventWith(0, "-1") + "]"), "Event 1: unknown event type."},
        {"x past 1000000", Doc("[" + EventWith(2, "1000001") + "]"), "Event 1: position is out of range."},
        {"y below -1000000", Doc("[" + EventWith(3, "-1000001") + "]"), "Event 1: position is out of range."},
        {"x not whole", Doc("[" + EventWith(2, "1.5") + "]"), "Event 1: position is out of range."},
        {"negative flags", Doc("[" + EventWith(4, "-1") + "]"), "Event 1: mouse flags are out of range."},
        {"flags past 32 bits", Doc("[" + EventWith(4, "4294967296") + "]"), "Event 1: mouse flags are out of range."},
        {"key code 256", Doc("[" + EventWith(5, "256") + "]"), "Event 1: key code is out of range."},
        {"down 2", Doc("[" + EventWith(6, "2") + "]"), "Event 1: the down flag must be 0 or 1."},
        {"wheel past 1000000", Doc("[" + EventWith(7, "1000001") + "]"), "Event 1: scroll amount is out of range."},
        {"type checked before position", Doc("[[9,0,5000000,0,0,0,0,0]]"), "Event 1: unknown event type."},
        {"events without a comma", Doc("[" + kEvent + " " + kEvent + "]"), "events list is malformed."},
        {"events list cut short", R"({"nonce":"ab","loadNonce":"cd","events":[)" + kEvent, "events list is malformed."},
        {"times going back", Doc("[" + EventWith(1, "1") + "," + EventWith(1, "0.5") + "]"), "Event 2: times are out of order."},
        {"negative time", Doc("[" + EventWith(1, "-1") + "]"), "Event 1: time is out of range."},
        {"time past 1000000 s", Doc("[" + EventWith(1, "1000000.5") + "]"), "Event 1: time is out of range."},
    };
}

TEST(TimelineSaveDocParser, AnswersEachMalformedDocumentWithItsMessage) {
    for (const DocCase& c : DocCases()) {
        TimelineSaveDoc doc;
        doc.nonce = "untouched";
        EXPECT_EQ(ParseTimelineSaveDoc(c.document, doc), c.message) << c.what;
        EXPECT_EQ(doc.nonce, "untouched") << c.what << ": a failed parse must leave the output alone";
    }
}

TEST(TimelineSaveDocParser, ReadsMembersInAnyOrderWithBlanksBetweenTokens) {
    const std::string text = " {\n\"events\" : [ [ 2.0 , 0.25 , -5 , 7 , 4294967295 , 255 , 1 , -120 ] ,\t[3,1e1,0,0,0,65,0,0]] ,"
                             "\"loadNonce\":\"0123456789abcdefABCDEF\", \"nonce\" :\"" + std::string(64, 'f') + "\" } \r\n";
    TimelineSaveDoc doc;
    ASSERT_EQ(ParseTimelineSaveDoc(text, doc), "");
    EXPECT_EQ(doc.nonce, std::string(64, 'f'));
    EXPECT_EQ(doc.loadNonce, "0123456789abcdefABCDEF");
    ASSERT_EQ(doc.events.size(), 2u);
    const UnifiedEvent& e = doc.events[0];
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.time, 0.25);
    EXPECT_EQ(e.x, -5);
    EXPECT_EQ(e.y, 7);
    EXPECT_EQ(e.flags, 4294967295u);
    EXPECT_EQ(e.vk, 255);
    EXPECT_TRUE(e.down);
    EXPECT_EQ(e.wheel, -120);
    EXPECT_EQ(doc.events[1].time, 10.0);
    EXPECT_EQ(doc.events[1].vk, 65);
    // A time too small for a double reads as 0, as the standard conversion gives it.
    ASSERT_EQ(ParseTimelineSaveDoc(Doc("[" + EventWith(1, "1e-400") + "]"), doc), "");
    EXPECT_EQ(doc.events[0].time, 0.0);
}

TEST(TimelineSaveDocParser, TakesOneMillionEventsAndRefusesOneMore) {
    std::string events = "[";
    for (size_t i = 0; i < kTimelineMaxEvents; ++i) events += (i ? "," : "") + kEvent;
    TimelineSaveDoc doc;
    ASSERT_EQ(ParseTimelineSaveDoc(Doc(events + "]"), doc), "");
    EXPECT_EQ(doc.events.size(), kTimelineMaxEvents);
    EXPECT_EQ(ParseTimelineSaveDoc(Doc(events + "," + kEvent + "]"), doc), "Too many events (the limit is 1000000).");
}

TEST(TimelineSaveDocParser, RefusesADocumentOverItsSizeLimit) {
    std::string text = Doc("[]");
    text.resize(kTimelineMaxDocBytes + 1, ' ');
    TimelineSaveDoc doc;
    EXPECT_EQ(ParseTimelineSaveDoc(text, doc), "The edited macro is too large to save.");
}

UnifiedEvent Event(int32_t type, double time) { return UnifiedEvent{type, time, 0, 0, 0, 0, false, 0}; }

TEST(TimelineEventChecks, RefuseTimesThatAreNotFiniteOrOutOfOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ValidateTimelineEvents({}), "");
    EXPECT_EQ(ValidateTimelineEvents({Event(0, 0), Event(0, 0), Event(0, 1000000)}), "");
    EXPECT_EQ(ValidateTimelineEvents({Event(0, 1), Event(0, nan)}), "Event 2: time is out of range.");
    EXPECT_EQ(ValidateTimelineEvents({Event(0, inf)}), "Event 1: time is out of range.");
    EXPECT_EQ(ValidateTimelineEvents({Event(0, 2), Event(0, 1)}), "Event 2: times are out of order.");
    EXPECT_EQ(ValidateTimelineEvents({Event(6, 0)}), "Event 1: unknown event type.");
    std::vector<UnifiedEvent> many(kTimelineMaxEvents + 1, Event(0, 0));
    EXPECT_EQ(ValidateTimelineEvents(many), "Too many events (1000001; the limit is 1000000).");
}

TEST(TimelineEventWriter, WritesEachFieldInItsForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<UnifiedEvent> events = {
        {2, 1234.567890123456789, -5, 7, 4294967295u, 1, true, -120},
        {3, nan, 0, 0, 0, 65, false, 0},
        {4, -std::numeric_limits<double>::infinity(), 0, 0, 0, 0, false, 240},
        {0, 0.1, 1000000, -1000000, 0, 0, false, 0},
    };
    EXPECT_EQ(TimelineEventsToJson(events),
              "[[2,1234.56789012346,-5,7,4294967295,1,1,-120],[3,0,0,0,0,65,0,0],[4,0,0,0,0,0,0,240],"
              "[0,0.1,1000000,-1000000,0,0,0,0]]");
    EXPECT_EQ(TimelineEventsToJson({}), "[]");
}

TEST(TimelineEventWriter, RoundTripsOneMillionEventsThroughTheParser) {
    std::vector<UnifiedEvent> events;
    events.reserve(kTimelineMaxEvents);
    for (size_t i = 0; i < kTimelineMaxEvents; ++i) {
        const int32_t k = static_cast<int32_t>(i);
        // Times with at most 15 significant digits survive the writer's rounding exactly.
        events.push_back({k % 6, static_cast<double>(i) / 1000.0, k % 2001 - 1000, -(k % 777), static_cast<uint64_t>(k) * 4099u % 4294967296u,
                          k % 256, k % 2 == 1, k % 1201 - 600});
    }
    TimelineSaveDoc doc;
    ASSERT_EQ(ParseTimelineSaveDoc(Doc(TimelineEventsToJson(events)), doc), "");
    EXPECT_TRUE(SameTimelineEvents(doc.events, events));
}

TEST(TimelineEventComparison, TellsEveryFieldApartAndNeverEqualsThroughANaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<UnifiedEvent> base = {{2, 1.5, 3, 4, 2, 5, true, 120}, {0, nan, 0, 0, 0, 0, false, 0}};
    EXPECT_TRUE(SameTimelineEvents(base, base)) << "a list holding a NaN still equals itself";
    const std::vector<void (*)(UnifiedEvent&)> changes = {
        [](UnifiedEvent& e) { e.type = 3; },     [](UnifiedEvent& e) { e.time = 1.25; },
        [](UnifiedEvent& e) { e.time = std::numeric_limits<double>::quiet_NaN(); },
        [](UnifiedEvent& e) { e.x = -3; },       [](UnifiedEvent& e) { e.y = 40; },
        [](UnifiedEvent& e) { e.flags = 4; },    [](UnifiedEvent& e) { e.vk = 6; },
        [](UnifiedEvent& e) { e.down = false; }, [](UnifiedEvent& e) { e.wheel = -120; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        std::vector<UnifiedEvent> other = base;
        changes[i](other[0]);
        EXPECT_FALSE(SameTimelineEvents(base, other)) << "change " << i;
        EXPECT_FALSE(SameTimelineEvents(other, base)) << "change " << i;
    }
    std::vector<UnifiedEvent> numbered = base;
    numbered[1].time = 0;
    EXPECT_FALSE(SameTimelineEvents(base, numbered)) << "a NaN time differs from any number";
    EXPECT_FALSE(SameTimelineEvents(base, {base[0]}));
}

}  // namespace
