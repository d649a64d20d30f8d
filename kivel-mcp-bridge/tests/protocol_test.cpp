/*
 * Pins the text that crosses the bridge's socket: how request lines are read, how replies are
 * written and read back, and how tool output and instance lists become JSON. Requests go through
 * parse_request and back out through write_request, so one string shows either the normalised
 * request or the refusal. Replies go through BridgeResponse, which accepts only two shapes. The
 * comparisons are mostly exact, down to key order and error columns, so a change of wording or
 * order fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/protocol.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;

namespace {

// Folds both outcomes into one string, which lets the table below hold accepted and refused lines
// side by side.
std::string read(std::string_view line) {
  auto r = parse_request(line);
  if (!r) return "error: " + r.error().message();
  return write_request(*r);
}

// Three levels give `[[]]` as the arguments. `levels` must be at least 2: 1 leaves `arguments`
// without a value, and 0 wraps around in the unsigned subtraction.
std::string nested_call(std::size_t levels) {
  // The request object is the first level; `arguments` adds the rest.
  return R"({"op":"call","instance":"a","name":"t","arguments":)" + std::string(levels - 1, '[') +
         std::string(levels - 1, ']') + "}";
}

TEST(ParseRequest, ReadsEveryFormAndRefusesWithTheReadersTexts) {
  struct Case {
    std::string line;
    std::string expect;
  };
  // Missing `arguments` become {}, but an explicit null stays null, and unknown keys are dropped.
  // The array form gives the same fields by position. Columns count the characters read so far:
  // `{"op":"Tools"` is 13 long, so the unknown variant is reported at column 13, and a newline
  // starts the count again. Errors about `op` carry a position, while those about the other fields
  // do not.
  const Case cases[] = {
      {"{\"op\":\"list_instances\"}\n", R"({"op":"list_instances"})"},
      {"{\"op\":\"list_instances\",\"instance\":\"x\"} \t\r\n", R"({"op":"list_instances"})"},
      {R"({"name":"t","op":"call","instance":"a","extra":1})", R"({"op":"call","instance":"a","name":"t","arguments":{}})"},
      {R"({"op":"call","instance":"a","name":"t","arguments":null})", R"({"op":"call","instance":"a","name":"t","arguments":null})"},
      {R"({"op":"tools","instance":"a"})", R"({"op":"tools","instance":"a"})"},
      {R"(["tools","a"])", R"({"op":"tools","instance":"a"})"},
      {R"(["call","a","t"])", R"({"op":"call","instance":"a","name":"t","arguments":{}})"},
      {R"(["call","a","t",{"b":1}])", R"({"op":"call","instance":"a","name":"t","arguments":{"b":1}})"},
      {R"({"op":"Tools","instance":"a"})",
       "error: unknown variant `Tools`, expected one of `list_instances`, `tools`, `call` at line 1 column 13"},
      {R"({"op":"tools"})", "error: missing field `instance`"},
      {R"({"instance":"a"})", "error: missing field `op` at line 1 column 16"},
      {R"({"op":"tools","op":"call"})", "error: duplicate field `op` at line 1 column 25"},
      {R"({"op":3})", "error: invalid type: integer `3`, expected variant identifier at line 1 column 7"},
      {R"({"op":"tools","instance":7})", "error: invalid type: integer `7`, expected a string"},
      {R"({"op":"tools","instance":"a","instance":"b"})", "error: duplicate field `instance`"},
      {R"({"op":"call","instance":"a"})", "error: missing field `name`"},
      {R"({"op":"call","instance":"a","name":"t","arguments":1,"arguments":2})", "error: duplicate field `arguments`"},
      {"\"x\"", "error: invalid type: string \"x\", expected internally tagged enum BridgeRequest at line 1 column 3"},
      {"null", "error: invalid type: null, expected internally tagged enum BridgeRequest at line 1 column 4"},
      {"[]", "error: missing field `op` at line 1 column 2"},
      {R"(["tools"])", "error: invalid length 0, expected struct variant BridgeRequest::Tools with 1 element"},
      {R"(["tools","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["call","a"])", "error: invalid length 1, expected struct variant BridgeRequest::Call with 3 elements"},
      {R"(["call","a","t",{},5])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["list_instances",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"op":"list_instances"} x)", "error: trailing characters at line 1 column 25"},
      {"{\"op\":\"tools\",\n\"instance\":", "error: EOF while parsing a value at line 2 column 11"},
      {nested_call(127), R"({"op":"call","instance":"a","name":"t","arguments":)" + std::string(126, '[') +
                             std::string(126, ']') + "}"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.line), c.expect) << c.line;
  // One level more than the last accepted case in the table, so the pair fixes the limit between
  // 127 and 128. Only the start of the message is compared, which leaves the column open.
  const std::string deep = read(nested_call(128));
  EXPECT_TRUE(deep.starts_with("error: recursion limit exceeded at line 1 column ")) << deep;
}

TEST(Replies, ReadBackOnlyInReplyShapeAndWriteOneLine) {
  // ok_reply yields a plain JSON value; from_value must recognise its shape before it can be
  // written as a line.
  auto ok = BridgeResponse::from_value(ok_reply(json::Value(42)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(serialize_response_line(*ok).value(), R"({"ok":true,"result":42})");
  // The quote, the newline and the control character must all come out escaped. A raw newline
  // would split the reply in two for a reader that takes one line at a time.
  auto err = BridgeResponse::from_value(error_reply("say \"hi\"\nthen\x01"));
  ASSERT_TRUE(err);
  EXPECT_EQ(serialize_response_line(*err).value(), R"({"ok":false,"error":"say \"hi\"\nthen\u0001"})");

  // These all parse as JSON, so the refusal comes from the shape alone: a missing result, an `ok`
  // that is not a boolean, an error that is not a string, a value that is not an object, or a
  // result paired with false.
  for (const std::string text : {R"({"ok":true})", R"({"ok":"true","result":1})", R"({"ok":1,"result":1})",
                                 R"({"ok":false,"error":3})", R"([1])", R"({"ok":false,"result":1})"}) {
    auto v = BridgeResponse::from_value(json::parse(text).value());
    // Asserted rather than expected, because error() below may only be read when there is no
    // value.
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message(), "data did not match any variant of untagged enum BridgeResponse");
  }
  EXPECT_EQ(unserializable_reply().size(), 64u);
  EXPECT_EQ(serialize_response_line(panic_reply()).value(),
            R"({"ok":false,"error":"internal error: the request handler panicked"})");
  // The line is passed with its newline still attached, as it would arrive from a socket.
  auto back = parse_response_line("{\"ok\":true,\"result\":[1]}\n");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->ok);
}

TEST(ToolResult, ParsedWhenJsonElseKeptAsText) {
  EXPECT_EQ(json::to_text(tool_result_value("42")), "42");
  EXPECT_EQ(json::to_text(tool_result_value("hello")), "\"hello\"");
  // Parsed and written anew, so the spacing is lost and the keys come out sorted, whatever order
  // the tool used.
  EXPECT_EQ(json::to_text(tool_result_value(" {\"b\":1, \"a\":2} ")), R"({"a":2,"b":1})");
  EXPECT_EQ(json::to_text(tool_result_value("")), "\"\"");
  // A valid beginning is not enough: text after the JSON makes the whole string plain text. Empty
  // output is no JSON either and becomes an empty string.
  EXPECT_EQ(json::to_text(tool_result_value("{} more")), "\"{} more\"");
}

TEST(InstanceMeta, WritesItsMembersSortedByName) {
  // The initialisers follow the struct's order: id, name, family, summary, touched. The written
  // objects begin with `family` instead, so declaration order does not show in the output.
  const InstanceMeta metas[] = {{"0a1b2c3d", "Pad", InstanceFamily::synth, "synth: empty", 7},
                                {"x", "Tap", InstanceFamily::monitor, "monitor: out", 2}};
  // The members are sorted, but the array keeps the order of the input: "0a1b2c3d" first, then
  // "x", even though their `touched` values fall from 7 to 2.
  EXPECT_EQ(json::to_text(to_value(metas)),
            R"([{"family":"synth","id":"0a1b2c3d","name":"Pad","summary":"synth: empty","touched":7},)"
            R"({"family":"monitor","id":"x","name":"Tap","summary":"monitor: out","touched":2}])");
}

}  // namespace
