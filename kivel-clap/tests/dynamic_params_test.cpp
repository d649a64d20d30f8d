#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kivel/json/unicode.hpp"
#include "kivel/wire/host_slot.hpp"
#include "tests/in_process.hpp"

using namespace kivel::clap;
using namespace kivel::clap::testing;

namespace {

const std::vector<std::string> kCore = {"bypass", "input_gain_db", "output_gain_db", "mix", "width"};

struct SlotsFixture : ::testing::Test {
  std::unique_ptr<TestHost> host = open_in_process();
  std::unique_ptr<TestInstance> make(HostOptions options = {}) {
    auto inst = host->create(kSlotsId, std::move(options));
    EXPECT_TRUE(inst) << (inst ? "" : inst.error().message());
    return inst ? std::move(*inst) : nullptr;
  }
  static Wrapper& wrapper(TestInstance& inst) { return *Wrapper::from(inst.clap()); }
  void TearDown() override { host->unload(); }
};

HostOptions kit_host() {
  HostOptions o;
  o.url = "https://github.com/free-audio/clap-wrapper";
  return o;
}

void bind_one_macro(Wrapper& w) {
  w.set_param_display_names({{"macro_01", "Cutoff"}});
  std::vector<std::string> visible = kCore;
  visible.push_back("macro_01");
  w.set_active_params(visible);
  w.set_param_modules({{"macro_01", "Filter"}});
}

}  // namespace

TEST(HostIsClapWrapper, UrlAloneDecides) {
  EXPECT_TRUE(host_is_clap_wrapper("https://github.com/free-audio/clap-wrapper"));
  EXPECT_TRUE(host_is_clap_wrapper("xclap-wrapperx"));
  EXPECT_FALSE(host_is_clap_wrapper("https://example.com/Clap-Wrapper"));
  EXPECT_FALSE(host_is_clap_wrapper(nullptr));
  EXPECT_FALSE(host_is_clap_wrapper("\xff clap-wrapper"));
}

TEST_F(SlotsFixture, BeforeAnyUpdateTheFullBankIsListed) {
  auto inst = make();
  ASSERT_EQ(inst->params_count(), 213u);
  auto first = inst->param_info(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 773352680u);
  EXPECT_EQ(first->name, "Bypass");
  EXPECT_EQ(first->module, "");
  EXPECT_EQ(first->flags, 0x420u);
  EXPECT_EQ(first->min_value, 0.0);
  EXPECT_EQ(first->max_value, 1.0);
  EXPECT_EQ(first->default_value, 0.0);
  std::set<ClapId> ids;
  for (std::uint32_t i = 0; i < 213; ++i) {
    auto info = inst->param_info(i);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, clap_param_id(kivel::wire::SLOTS[i].name));
    EXPECT_EQ(info->name, kivel::wire::SLOTS[i].label);
    EXPECT_EQ(info->default_value, kivel::wire::SLOTS[i].default_value);
    ids.insert(info->id);
  }
  EXPECT_EQ(ids.size(), 213u);
  EXPECT_EQ(inst->param_info(3)->id, 108124u);  // mix
  EXPECT_EQ(inst->param_info(5)->id, 1971759956u);  // macro_01
  EXPECT_FALSE(inst->param_info(213));
}

// Every host, the kit or not, keeps the whole bank at fixed indices; a slot the spec does not use
// says "Unused" and stays automatable.
TEST_F(SlotsFixture, EveryHostKeepsTheFullBankAndUnusedSlotsSaySo) {
  HostOptions no_url;
  no_url.url = std::nullopt;
  no_url.name = "clap-wrapper";
  for (const HostOptions& options : {HostOptions{}, kit_host(), no_url}) {
    SCOPED_TRACE(options.url.value_or("no url"));
    auto inst = make(options);
    EXPECT_EQ(inst->param_info(5)->module, "Macros");
    EXPECT_EQ(inst->param_info(133)->module, "Toggles");
    EXPECT_EQ(inst->param_info(141)->module, "Selectors");
    EXPECT_EQ(inst->param_info(149)->module, "Depths");
    EXPECT_EQ(inst->param_info(0)->module, "");

    bind_one_macro(wrapper(*inst));
    ASSERT_EQ(inst->params_count(), 213u);
    for (std::uint32_t i = 0; i < 213; ++i) {
      auto info = inst->param_info(i);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->id, clap_param_id(kivel::wire::SLOTS[i].name));
      const char* expected = i < 5 ? "" : (i == 5 ? "Filter" : "Unused");
      EXPECT_EQ(info->module, expected) << i;
      EXPECT_EQ(info->flags, 0x420u) << i;
    }
    EXPECT_EQ(inst->param_info(5)->name, "Cutoff");
    EXPECT_EQ(inst->param_info(6)->name, "Macro 2");

    // An index past the count is refused and the record left as it was.
    ClapParamInfo raw;
    std::memset(&raw, 0xAB, sizeof raw);
    EXPECT_FALSE(inst->param_info_raw(213, &raw));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&raw);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof raw, [](unsigned char b) { return b == 0xAB; }));
    // Unknown ids are skipped; the count never moves.
    wrapper(*inst).set_active_params({"mix", "no_such_slot", "width"});
    EXPECT_EQ(inst->params_count(), 213u);
    EXPECT_EQ(inst->param_info(6)->module, "Unused");
    inst->destroy();
  }
}

TEST_F(SlotsFixture, NamesMergeModulesReplace) {
  auto inst = make();
  Wrapper& w = wrapper(*inst);
  EXPECT_TRUE(w.set_param_display_names({{"macro_01", "A"}}));
  EXPECT_TRUE(w.set_param_display_names({{"macro_02", "B"}, {"nope", "C"}}));
  EXPECT_FALSE(w.set_param_display_names({{"macro_02", "B"}, {"macro_03", ""}}));  // nothing new
  EXPECT_EQ(inst->param_info(5)->name, "A");
  EXPECT_EQ(inst->param_info(6)->name, "B");
  EXPECT_TRUE(w.set_param_display_names({{"macro_01", ""}}));
  EXPECT_EQ(inst->param_info(5)->name, "Macro 1");
  EXPECT_EQ(inst->param_info(6)->name, "B");

  EXPECT_TRUE(w.set_param_modules({{"macro_01", "X"}}));
  EXPECT_FALSE(w.set_param_modules({{"macro_01", "X"}}));
  EXPECT_EQ(inst->param_info(5)->module, "X");
  EXPECT_TRUE(w.set_param_modules({{"macro_02", "Y"}, {"macro_03", ""}}));
  EXPECT_EQ(inst->param_info(5)->module, "Macros");
  EXPECT_EQ(inst->param_info(6)->module, "Y");
  EXPECT_EQ(inst->param_info(7)->module, "Macros");

  EXPECT_TRUE(w.set_active_params(kCore));
  EXPECT_FALSE(w.set_active_params(kCore));
}

TEST_F(SlotsFixture, LongTextsAreCutAtACharacterBoundary) {
  auto inst = make();
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";  // 300 bytes
  std::string module;
  for (int i = 0; i < 550; ++i) module += "\xC3\xA9";  // 1100 bytes
  wrapper(*inst).set_param_display_names({{"mix", name}});
  wrapper(*inst).set_param_modules({{"mix", module}});
  auto info = inst->param_info(3);
  EXPECT_LE(info->name.size(), 255u);
  EXPECT_EQ(info->name.size(), 254u);
  EXPECT_TRUE(kivel::json::is_valid_utf8(info->name));
  EXPECT_EQ(info->module.size(), 1022u);
  EXPECT_TRUE(kivel::json::is_valid_utf8(info->module));
  // ASCII fills the whole field.
  wrapper(*inst).set_param_display_names({{"mix", std::string(300, 'n')}});
  EXPECT_EQ(inst->param_info(3)->name, std::string(255, 'n'));
}
