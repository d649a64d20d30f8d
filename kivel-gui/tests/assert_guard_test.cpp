// ImGui's assertions routed to the guard (this program links the route object): a frame that
// asserts retires its context and the process goes on; a destruction that asserts abandons it.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "kivel/gui/assert_guard.hpp"
#include "kivel/gui/harness.hpp"

namespace kivel::gui {
namespace {

// Debian's ImGui asserts on a pop with nothing pushed, inside the library's own code.
void pop_too_many() { ImGui::PopStyleVar(3); }

TEST(AssertGuard, AnAssertingFrameRetiresItsContextAndOthersGoOn) {
    auto a = Harness::create(1.0f, {200, 100});
    auto b = Harness::create(1.0f, {200, 100});
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->frame(in_panel([] {})));
    ImGuiContext* const outer = ImGui::GetCurrentContext();

    const auto failed = a->frame(pop_too_many);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("Assertion"), std::string::npos) << failed.error();
    EXPECT_TRUE(a->context().retired());
    EXPECT_EQ(ImGui::GetCurrentContext(), outer);
    // Never touched again: every later frame fails at once, the draw data is gone.
    bool built = false;
    const auto later = a->frame([&] { built = true; });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), kRetiredContextText);
    EXPECT_FALSE(built);
    EXPECT_EQ(a->context().draw_data(), nullptr);
    EXPECT_FALSE(a->context().guarded([&] { built = true; }));
    EXPECT_FALSE(built);

    // Another context is untouched, and so is a frame that only throws.
    EXPECT_TRUE(b->frame(in_panel([] {})));
    EXPECT_FALSE(b->frame([] { throw std::runtime_error("thrown"); }));
    EXPECT_FALSE(b->context().retired());
    EXPECT_TRUE(b->frame(in_panel([] {})));
}

TEST(AssertGuard, ADestructionThatAssertsIsAbandoned) {
    auto ctx = GuiContext::create(1.0f);
    ASSERT_TRUE(ctx);
    // As inside a frame: ~ImFontAtlas asserts on a locked atlas.
    (*ctx)->imgui()->IO.Fonts->Locked = true;
    ImGuiContext* const outer = ImGui::GetCurrentContext();
    ctx->reset();
    EXPECT_EQ(ImGui::GetCurrentContext(), outer);
    auto next = Harness::create(1.0f, {200, 100});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->frame(in_panel([] {})));
}

TEST(AssertGuard, GuardsNestAndAnUnguardedAssertionStillAborts) {
    int inner_runs = 0;
    std::optional<std::string> inner;
    const auto outer = run_guarded([&] {
        inner = run_guarded([&] {
            ++inner_runs;
            detail::assertion_failed("inner", "file.cpp", 7, "fn");
        });
        detail::assertion_failed("outer", "file.cpp", 8, "fn");
    });
    ASSERT_TRUE(inner);
    EXPECT_EQ(*inner, "file.cpp:7: fn: Assertion `inner' failed");
    ASSERT_TRUE(outer);
    EXPECT_NE(outer->find("outer"), std::string::npos);
    EXPECT_EQ(inner_runs, 1);
    EXPECT_FALSE(run_guarded([] {}));
    EXPECT_DEATH(detail::assertion_failed("alone", "file.cpp", 9, "fn"), "alone");
}

}  // namespace
}  // namespace kivel::gui
