#include <gtest/gtest.h>

#include <cstring>

#include "kivel/clap/state.hpp"

using namespace kivel::clap;

TEST(StateDocumentTest, RoundTripsParamsAndFields) {
  StateDocument doc;
  doc.version = "0.2.6";
  doc.params = {{"gain", 0.25}, {"tune", -3.0}};
  doc.fields = {{"kivel_session_v1", "[123,34]"}, {"memo", "a \"quoted\"\ntext"}};
  const std::string text = write_state_document(doc);
  EXPECT_TRUE(text.starts_with("{\"version\":\"0.2.6\",\"params\":{"));
  auto back = read_state_document(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->version, doc.version);
  EXPECT_EQ(back->params, doc.params);
  EXPECT_EQ(back->fields, doc.fields);
}

TEST(StateDocumentTest, RefusesWrongShapesWhole) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "state document: EOF while parsing a value at line 1 column 0"},
      {"{\"version\":\"1\",\"params\":{\"a\":1", "state document: EOF while parsing an object at line 1 column 30"},
      {"[1,2]", "state document is not an object"},
      {"{\"version\":1}", "state member \"version\" is not a text"},
      {"{\"params\":[]}", "state member \"params\" is not an object"},
      {"{\"params\":{\"a\":\"x\"}}", "state parameter \"a\" is not a number"},
      {"{\"fields\":{\"k\":1}}", "state field \"k\" is not a text"},
      {"\x01garbage", nullptr},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_state_document(text);
    ASSERT_FALSE(r) << text;
    if (message) {
      EXPECT_EQ(r.error().message(), message);
    }
  }
  EXPECT_TRUE(read_state_document("{}"));
}

namespace {
struct Source {
  std::string data;
  std::size_t at = 0;
  std::size_t chunk = 3;
  bool fail_at_end = false;
};
std::int64_t read_some(const ClapIStream* s, void* buffer, std::uint64_t size) {
  auto* src = static_cast<Source*>(s->ctx);
  if (src->at == src->data.size() && src->fail_at_end) return -1;
  const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(size), src->chunk, src->data.size() - src->at});
  std::memcpy(buffer, src->data.data() + src->at, n);
  src->at += n;
  return static_cast<std::int64_t>(n);
}
}  // namespace

TEST(StateStreams, ShortReadsAndWritesAreLoopedAndBoundsHold) {
  Source src{"0123456789abcdef"};
  ClapIStream in{&src, read_some};
  auto all = read_stream(&in);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "0123456789abcdef");

  Source big{std::string(100, 'x')};
  big.chunk = 64;
  ClapIStream big_in{&big, read_some};
  auto over = read_stream(&big_in, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "state stream is over 99 bytes");

  Source broken{"abc"};
  broken.fail_at_end = true;
  ClapIStream broken_in{&broken, read_some};
  EXPECT_FALSE(read_stream(&broken_in));
  EXPECT_FALSE(read_stream(nullptr));
  ClapIStream no_fn{&src, nullptr};
  EXPECT_FALSE(read_stream(&no_fn));

  std::string sink;
  ClapOStream out{&sink, [](const ClapOStream* s, const void* b, std::uint64_t n) -> std::int64_t {
                    const std::size_t k = std::min<std::uint64_t>(n, 5);
                    static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(b), k);
                    return static_cast<std::int64_t>(k);
                  }};
  EXPECT_TRUE(write_stream(&out, "hello world, in pieces"));
  EXPECT_EQ(sink, "hello world, in pieces");
  ClapOStream stalled{nullptr, [](const ClapOStream*, const void*, std::uint64_t) -> std::int64_t { return 0; }};
  EXPECT_FALSE(write_stream(&stalled, "x"));
}
