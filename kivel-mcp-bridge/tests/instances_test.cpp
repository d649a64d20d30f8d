/*
 * Checks how instances are summarised, registered, looked up and released. The registry tests work
 * on a local InstanceRegistry, so their counts and positions are not disturbed by other tests,
 * while the release test goes through the process-wide one. Ordering rests on the `touched`
 * values, which rise with each registration and with a lookup.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/instances.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;
using namespace kivel::mcp_bridge::testing;

namespace {

std::vector<InstanceMeta> listed_now() { return instance_registry().list_instances().value(); }

// Eight lowercase hex digits. "keep" does not fit, so a duplicate that got the preferred id back
// would fail this check.
bool fresh_id(const std::string& id) {
  return id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(InstanceSummary, NamesTheFirstDspGraphsOps) {
  EXPECT_EQ(instance_summary(spec_with_ops("a", true, {"oscillator", "lowpass_hz"})),
            "synth: oscillator \u2192 lowpass_hz");
  EXPECT_EQ(instance_summary(spec_with_ops("a", false, {})), "empty");
  EXPECT_EQ(instance_summary(spec::KivelSpec{}), "empty");
  auto two = spec_with_ops("a", false, {"gain_db"});
  // nodes[1] is the DSP graph of the borrowed spec. The result has two DSP graphs, and only the
  // first may appear in the summary.
  two.graph.nodes.push_back(spec_with_ops("b", false, {"saturate"}).graph.nodes[1]);
  EXPECT_EQ(instance_summary(two), "gain_db");
}

TEST(InstanceRegistry, KeepsAPreferredIdOnceAndDrawsFreshOnes) {
  InstanceRegistry r;
  auto session = std::make_shared<FakeSession>(spec_with_ops("Pad", true, {"oscillator", "lowpass_hz"}));
  auto tap = std::make_shared<FakeTap>();
  EXPECT_EQ(r.register_instance(session, tap, "keep").value(), "keep");
  // A taken id is neither an error nor a replacement: the second registration gets a drawn id and
  // the first entry stays, as the listing below shows.
  const std::string dup = r.register_instance(session, tap, "keep").value();
  EXPECT_TRUE(fresh_id(dup)) << dup;
  EXPECT_TRUE(fresh_id(r.register_instance(session, tap, "").value()));
  EXPECT_TRUE(fresh_id(r.register_instance(session, tap, std::nullopt).value()));
  // Set before the monitor is registered, since its summary is expected to carry this label.
  tap->name = "main out";
  EXPECT_EQ(r.register_named(tap, "Probe", "probe").value(), "probe");

  const auto listed = r.list_instances().value();
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0].id, "keep");
  EXPECT_EQ(listed[1].id, dup);
  EXPECT_EQ(listed[0].name, "Pad");
  EXPECT_EQ(listed[0].family, InstanceFamily::synth);
  EXPECT_EQ(listed[0].summary, "synth: oscillator \u2192 lowpass_hz");
  EXPECT_EQ(listed[4].family, InstanceFamily::monitor);
  EXPECT_EQ(listed[4].summary, "monitor: main out");
  for (std::size_t i = 1; i < listed.size(); ++i) EXPECT_GT(listed[i].touched, listed[i - 1].touched);
  // Listing changes no touched value; a lookup raises one above every earlier value.
  EXPECT_EQ(r.list_instances().value(), listed);
  // The caller draws the stamp and passes it in, which lets the test compare `touched` with an
  // exact value.
  const std::uint64_t touch = next_touch();
  auto handles = r.lookup("keep", touch).value();
  ASSERT_TRUE(handles);
  EXPECT_TRUE(handles->store);
  EXPECT_EQ(r.list_instances().value()[0].touched, touch);
  // An unknown id is a successful lookup with nothing in it, not an error. A monitor is found, but
  // its handles carry no store.
  EXPECT_FALSE(r.lookup("nope", next_touch()).value());
  EXPECT_FALSE(r.lookup("probe", next_touch()).value()->store);

  r.unregister_instance("nope");
  EXPECT_EQ(r.list_instances()->size(), 5u);
  r.unregister_instance("keep");
  EXPECT_EQ(r.list_instances()->size(), 4u);
}

TEST(InstanceRegistry, APoisonedRegistryRefusesAllButUnregister) {
  InstanceRegistry r;
  auto session = std::make_shared<FakeSession>(spec_with_ops("Fx", false, {}));
  EXPECT_EQ(r.register_instance(session, nullptr, "a").value(), "a");
  try {
    // The exception leaves while the registry's lock is held, and that is what poisons it. It
    // still reaches the caller, hence the catch.
    r.with_lock_for_test([] { throw std::runtime_error("fault"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(r.list_instances().error().text, "instance registry poisoned");
  EXPECT_EQ(r.register_instance(session, nullptr, "b").error().text, "instance registry poisoned");
  EXPECT_EQ(r.lookup("a", 1).error().text, "instance registry poisoned");
  // A poisoned registry cannot be listed, so the session's reference count is the evidence that
  // unregistering really let go of the entry.
  const long before = session.use_count();
  r.unregister_instance("a");
  EXPECT_EQ(session.use_count(), before - 1);
}

TEST(InstanceRegistration, ReleasingUnregisters) {
  const std::string id = instance_registry()
                             .register_instance(std::make_shared<FakeSession>(spec::KivelSpec{}), nullptr, "guarded")
                             .value();
  {
    InstanceRegistration reg(id);
    // The move must empty `reg`, leaving one owner of the id; the entry goes when `moved` is
    // destroyed at the end of the block.
    InstanceRegistration moved = std::move(reg);
    EXPECT_FALSE(reg.id());
  }
  for (const InstanceMeta& m : listed_now()) EXPECT_NE(m.id, "guarded");
}

}  // namespace
