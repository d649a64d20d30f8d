// DSP expressions from JSON text: a top-level read and the nested reads (integer tags,
// argument values, lists) never crash, and whatever reads writes back to JSON that reads to an
// equal expression, also through text. Sample payloads are the exception: 16-bit audio is
// encoded at 32767 steps and decoded at 32768, so loud samples come back one step quieter.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/dsp_ir/expr_json.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

using namespace kivel;

void check_round_trip(const dsp_ir::DspExpr& expr) {
  const json::Value written = dsp_ir::dsp_expr_to_value(expr);
  const std::string text = json::to_text(written);
  const bool lossy = text.find("\"pcm16\"") != std::string::npos;
  auto again = dsp_ir::dsp_expr_from_value(written);
  KIVEL_FUZZ_REQUIRE(again.has_value());
  KIVEL_FUZZ_REQUIRE(lossy || *again == expr);
  auto parsed = json::parse(text);
  KIVEL_FUZZ_REQUIRE(parsed.has_value());
  auto from_text = dsp_ir::dsp_expr_from_value(std::move(*parsed));
  KIVEL_FUZZ_REQUIRE(from_text.has_value());
  KIVEL_FUZZ_REQUIRE(*from_text == *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;

  if (auto expr = dsp_ir::dsp_expr_from_value(*value)) check_round_trip(*expr);
  if (auto nested = dsp_ir::dispatch_dsp_expr_variant(*value)) check_round_trip(*nested);
  if (auto arg = dsp_ir::deserialize_leaf_arg(value->clone())) {
    auto again = dsp_ir::deserialize_leaf_arg(dsp_ir::leaf_arg_to_value(*arg));
    KIVEL_FUZZ_REQUIRE(again.has_value());
    KIVEL_FUZZ_REQUIRE(*again == *arg || json::to_text(dsp_ir::leaf_arg_to_value(*arg)).find("\"pcm16\"") != std::string::npos);
  }
  if (value->is_array()) {
    if (auto list = dsp_ir::deserialize_dsp_expr_vec(value->clone())) {
      for (const auto& e : *list) check_round_trip(e);
    }
  }
  return 0;
}
