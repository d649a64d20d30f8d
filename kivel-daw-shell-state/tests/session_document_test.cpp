// The session document's text form and the persisted field around it.

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "kivel/daw_shell_state/session_blob.hpp"
#include "kivel/daw_shell_state/session_document.hpp"
#include "kivel/spec/spec_text.hpp"
#include "session_fixture.hpp"

namespace kivel::daw_shell_state {
namespace {

// Checks two layers: the session document's JSON, read by session_from_json and written by
// session_to_json, and the persisted field that carries such text as an array of byte values
// inside a SessionBlob. Inputs are assembled around one spec text, so each case varies only the
// members around it. Reading is lenient about order, layout and unknown members but strict about
// types, while a refused field leaves the blob untouched.
std::string spec_text() { return spec::to_json_text(testing::effect_spec()); }

// Folds success and failure into one string, so a case that is unexpectedly accepted shows up as
// "ok" in the comparison.
std::string outcome(const std::string& text) {
    auto r = session_from_json(text);
    return r ? std::string("ok") : r.error().message();
}

TEST(SessionDocument, ReadsDefaultsAndWritesAllMembers) {
    // Version 7 is neither refused nor changed: the number is carried through to the output.
    auto doc = session_from_json(fmt::format(R"({{"schema_version":7,"kivel":{}}})", spec_text()));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_TRUE(doc->slot_values.empty());
    EXPECT_EQ(doc->instance_id, "");
    EXPECT_EQ(*session_to_json(*doc),
              fmt::format(R"({{"schema_version":7,"kivel":{},"slot_values":{{}},"instance_id":""}})", spec_text()));
}

TEST(SessionDocument, OrderLayoutAndUnknownMembersDoNotMatter) {
    const std::string compact =
        fmt::format(R"({{"schema_version":1,"kivel":{},"slot_values":{{"macro_02":0.5,"depth_01":0.25}},"instance_id":"a"}})", spec_text());
    const std::string pretty = fmt::format(
        "{{\r\n  \"instance_id\": \"a\",\r\n  \"binding_manifest\": [1, 2],\r\n  \"slot_values\": {{\"macro_02\": 0.5, "
        "\"depth_01\": 0.25}},\r\n  \"kivel\": {},\r\n  \"schema_version\": 1\r\n}}\r\n",
        spec_text());
    auto a = session_from_json(compact);
    auto b = session_from_json(pretty);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    const std::string written = *session_to_json(*b);
    // Unknown members are dropped on reading, so they do not survive a load and save.
    EXPECT_EQ(written.find("binding_manifest"), std::string::npos);
    // Slot values are written in key order, not in the order read: the input had macro_02 first.
    EXPECT_LT(written.find("depth_01"), written.find("macro_02"));
    // Any member name and value kind is kept as read.
    auto odd = session_from_json(fmt::format(R"({{"schema_version":1,"kivel":{},"slot_values":{{"nope":"x"}}}})", spec_text()));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->slot_values.at("nope"), json::Value("x"));
}

TEST(SessionDocument, ArrayForm) {
    // Elements are taken by position, and the last two may be left out, taking the same defaults
    // as in the object form. The first two are required, which is why "[1]" is refused below.
    auto two = session_from_json(fmt::format(R"([1,{}])", spec_text()));
    auto object = session_from_json(fmt::format(R"({{"schema_version":1,"kivel":{}}})", spec_text()));
    ASSERT_TRUE(two && object);
    EXPECT_EQ(*two, *object);
}

TEST(SessionDocument, ReadErrors) {
    const std::string s = spec_text();
    const std::string doc = fmt::format(R"({{"schema_version":1,"kivel":{}}})", s);
    const std::pair<std::string, std::string> cases[] = {
        {fmt::format(R"({{"schema_version":1.0,"kivel":{}}})", s), "invalid type: floating point `1.0`, expected u32"},
        {fmt::format(R"({{"schema_version":-1,"kivel":{}}})", s), "invalid value: integer `-1`, expected u32"},
        {"[1]", "invalid length 1, expected struct KivelSessionStateV1 with 4 elements"},
        {"[]", "invalid length 0, expected struct KivelSessionStateV1 with 4 elements"},
        {fmt::format(R"({{"kivel":{}}})", s), "missing field `schema_version`"},
        {R"({"schema_version":1})", "missing field `kivel`"},
        {"7", "invalid type: integer `7`, expected struct KivelSessionStateV1"},
        {doc + " " + doc, fmt::format("trailing characters at line 1 column {}", doc.size() + 2)},
    };
    // In the last case the space sits at column size + 1, so the second document starts, and is
    // reported, at size + 2.
    for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text.substr(0, 60);
    // A repeated member keeps the last one.
    auto twice = session_from_json(fmt::format(R"({{"schema_version":1,"kivel":{},"kivel":{}}})", s,
                                               spec::to_json_text(testing::effect_spec("Other"))));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->kivel.identity.name, "Other");
}

TEST(SessionField, TextForm) {
    SessionBlob blob;
    EXPECT_EQ(blob.field_text(), "[]");
    // The length is given because the bytes start with NUL.
    blob.replace(std::string("\x00\x0a\xff", 3));
    EXPECT_EQ(blob.field_text(), "[0,10,255]");
    EXPECT_EQ(serialize_fields(blob).at("kivel_session_v1"), "[0,10,255]");

    deserialize_fields(blob, {{"kivel_session_v1", " [ 1 , 2 ,3 ] \n"}});
    EXPECT_EQ(blob.copy(), std::string("\x01\x02\x03", 3));
    // Each element must be a plain integer from 0 to 255, without sign, fraction, exponent or
    // leading zero. The blob still holds 1, 2, 3 from the load above, so a refused text that
    // cleared or partly filled it would be noticed.
    for (const char* refused : {"[256]", "[1.5]", "[1,]", "[1]x", "null", "", "[01]", "[-1]", "[1e2]", "[", "[,]"}) {
        deserialize_fields(blob, {{"kivel_session_v1", refused}});
        EXPECT_EQ(blob.copy(), std::string("\x01\x02\x03", 3)) << refused;
    }
    // Keys are matched exactly, including case; had either been accepted, its "[]" would have
    // emptied the blob.
    deserialize_fields(blob, {{"other", "[]"}, {"Kivel_session_v1", "[]"}});
    EXPECT_EQ(blob.copy().size(), 3u);
    // An empty array is a valid value, unlike the refused texts, and does clear the blob.
    deserialize_fields(blob, {{"kivel_session_v1", "[]"}});
    EXPECT_TRUE(blob.copy().empty());
}

TEST(SessionField, LargeSessionSurvivesTheRoundTrip) {
    KivelSessionStateV1 doc;
    doc.kivel = testing::effect_spec();
    // 20 MiB of 'a', and every such byte becomes "97," in the field, so the text to parse back is
    // over 60 MiB.
    doc.kivel.identity.description.assign(std::size_t{20} << 20, 'a');
    doc.instance_id = "inst";
    SessionBlob saved;
    saved.replace(*session_to_json(doc));
    SessionBlob restored;
    deserialize_fields(restored, serialize_fields(saved));
    auto back = session_from_json(restored.copy());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, doc);
}

}  // namespace
}  // namespace kivel::daw_shell_state
