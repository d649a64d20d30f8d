/*
 * Checks the JSON forms of slots and slot wires: writing, both slot readers, the schemas and the
 * generic read_as entry point. Error texts are compared literally, including those produced by the
 * JSON library, so a change of wording there fails here too. Schemas are checked partly by walking
 * the value and partly as serialised text.
 */
#include <gtest/gtest.h>

#include "kivel/json/write.hpp"
#include "kivel/wire/wire_json.hpp"

using namespace kivel::wire;
namespace json = kivel::json;

TEST(HostSlotJson, RoundTripsEverySlot) {
    for (const SlotRow& row : SLOTS) {
        const json::Value v = to_json(row.slot);
        EXPECT_EQ(*v.if_string(), row.name);
        // The reader returns a result, which equals the slot only if reading succeeded and gave
        // that same slot.
        EXPECT_EQ(host_slot_from_json(v), row.slot);
    }
}

TEST(HostSlotJson, RefusesOtherStrings) {
    // These come close to real names or are empty. " mix" would pass HostSlot::from_name, so its
    // refusal shows that this reader uses the exact lookup.
    for (const char* text : {"Mix", " mix", "macro_1", ""}) {
        const auto r = host_slot_from_json(json::Value(text));
        ASSERT_FALSE(r) << text;
        const std::string& m = r.error().message();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The list of expected names is too long to spell out, so only its two ends
        // are checked.
        EXPECT_EQ(m.rfind(std::string("unknown variant `") + text + "`, expected one of `bypass`, `input_gain_db`, ", 0), 0u)
            << m;
        EXPECT_NE(m.find("`depth_63`, `depth_64`"), std::string::npos);
    }
    EXPECT_EQ(host_slot_from_json(json::Value(3)).error().message(), "invalid type: integer `3`, expected a string");
}

TEST(HostSlotJson, EnumerationForm) {
    struct Case {
        json::Value value;
        std::string outcome;
    };
    // Besides a plain string, this reader takes an object with one key whose value is null. A zero
    // in place of null fails on the content, while no keys or two keys fail on the shape.
    const Case cases[] = {
        {json::Value("mix"), "mix"},
        {json::make_object({{"macro_128", json::Value()}}), "macro_128"},
        {json::make_object({{"mix", json::Value(0)}}), "invalid type: integer `0`, expected unit"},
        {json::Value(json::Object()), "invalid value: map, expected map with a single key"},
        {json::make_object({{"mix", json::Value()}, {"width", json::Value()}}),
         "invalid value: map, expected map with a single key"},
        {json::Value(3), "invalid type: integer `3`, expected string or map"},
        {json::Value(), "invalid type: null, expected string or map"},
    };
    for (const Case& c : cases) {
        // The reader consumes its argument and the cases are const, so each call gets a clone.
        const auto r = read_host_slot(c.value.clone());
        // Folds success and failure into one string, so a single column can hold either a slot
        // name or an error message.
        EXPECT_EQ(r ? std::string(r->name()) : r.error().message(), c.outcome);
    }
    const auto unknown = read_host_slot(json::Value("macro_129"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message().rfind("unknown variant `macro_129`, expected one of `bypass`, ", 0), 0u);
}

TEST(HostSlotJson, SchemaSplitsDocumentedSlots) {
    const json::Value schema = host_slot_schema();
    const json::Object& body = *schema.if_object();
    EXPECT_EQ(body.size(), 2u);
    // The escaped bytes are the UTF-8 form of the ellipsis character that the source writes
    // directly.
    EXPECT_EQ(*body.find("description")->if_string(),
              "A host automation parameter slot (macro / bypass / mix / \xE2\x80\xA6). Serialises as a snake_case "
              "string; the `SLOTS` table below is the source of truth.");
    const json::Array& one_of = *body.find("oneOf")->if_array();
    ASSERT_EQ(one_of.size(), 2u);
    const json::Array& names = *one_of[0].if_object()->find("enum")->if_array();
    // All 213 slots except width, which has its own member. Names after width therefore sit one
    // place lower than in the table: macro_01 moves from 5 to 4 and depth_64 from 212 to 211.
    ASSERT_EQ(names.size(), 212u);
    EXPECT_EQ(*names[3].if_string(), "mix");
    EXPECT_EQ(*names[4].if_string(), "macro_01");
    EXPECT_EQ(*names[211].if_string(), "depth_64");
    for (const json::Value& n : names) EXPECT_NE(*n.if_string(), "width");
    // Keys come out in alphabetical order, although host_slot_schema lists type before enum, so
    // the order of insertion does not show in the text.
    EXPECT_EQ(json::to_text(one_of[1]),
              R"({"description":"Effect output-stage stereo width (1.0 = neutral, 0 = mono, >1 = wider).",)"
              R"("enum":["width"],"type":"string"})");
    EXPECT_EQ(*one_of[0].if_object()->find("type")->if_string(), "string");
}

TEST(SlotWireJson, TextFormAndErrors) {
    const SlotWire w{*HostSlot::from_exact_name("macro_01"), 0};
    EXPECT_EQ(json::to_text(to_json(w)), R"("macro_01__t0")");
    EXPECT_EQ(slot_wire_from_json(json::Value("macro_01__t0")), w);
    // The parser's message arrives unchanged, with nothing added by the JSON layer.
    EXPECT_EQ(slot_wire_from_json(json::Value("x")).error().message(),
              "slot wire x is missing a `__t<n>` target suffix");
    EXPECT_EQ(slot_wire_from_json(json::Value(false)).error().message(),
              "invalid type: boolean `false`, expected a string");
    EXPECT_EQ(json::to_text(slot_wire_schema()), R"({"minLength":1,"type":"string"})");
}

TEST(WireJson, DecodersServeRecordFields) {
    // Reads by type alone, which works only if the generic reader finds the decoders for HostSlot
    // and SlotWire.
    auto slot = json::read_as<HostSlot>(json::Value("toggle_08"));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->index(), 140);
    // One bad element fails the whole vector, even after a good one, and the error is that
    // element's own message.
    auto wires = json::read_as<std::vector<SlotWire>>(json::make_array({json::Value("mix__t1"), json::Value("bad")}));
    ASSERT_FALSE(wires);
    EXPECT_EQ(wires.error().message(), "slot wire bad is missing a `__t<n>` target suffix");
}
