#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/frame_gate.hpp"
#include "kivel/faceplate/view.hpp"
#include "kivel/gui/harness.hpp"

namespace kivel::faceplate {
namespace {

namespace face = design::face;
namespace view = design::view;

// Records every call in order; the snapshot carries the status the test sets.
struct FakeHost final : design::FaceplateHost {
    std::vector<std::string> calls;
    std::vector<design::FaceAction> dispatched;
    std::optional<design::StatusLine> status;
    design::FaceSnapshot snapshot() override {
        calls.push_back("snapshot");
        design::FaceSnapshot s;
        s.spec_name = "Test";
        s.status = status;
        return s;
    }
    void dispatch(design::FaceAction action) override {
        calls.push_back(std::holds_alternative<face::LoadSample>(action) ? "dispatch LoadSample" : "dispatch");
        dispatched.push_back(std::move(action));
    }
    void sync_host_params() override { calls.push_back("sync"); }
};

struct ViewFixture : ::testing::Test {
    gui::Harness h = std::move(*gui::Harness::create(1.0f, {1200, 576}));
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    FaceplateViewState state{host};
    double clock = 100.0;
    std::vector<ViewAction> next;  // the face's actions for the next frame
    // The chooser answers at once with `answer`.
    ChooserOutcome answer{ChooserOutcome::Kind::picked, "/s/kick.wav"};
    ViewServices services{
        [this](gui::GuiContext&, const design::FaceSnapshot&, float, const FaceplateViewState&) {
            return std::exchange(next, {});
        },
        [this] { return clock; },
        [this](const std::atomic<bool>&) { return answer; }};

    void frame(std::vector<ViewAction> actions = {}) {
        next = std::move(actions);
        ASSERT_TRUE(h.frame([&] { faceplate_frame(h.context(), state, services); }).has_value());
    }
    // Frames until the dialog has answered.
    void settle() {
        for (int i = 0; i < 15000 && state.sample_dialog; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            frame();
        }
    }
    const gui::ItemRecord* toast() { return gui::find_item(h.context().items(), state.status ? state.status->text : "#"); }
};

TEST_F(ViewFixture, AFrameWithoutInputSyncsAndSnapshotsOnceAndDispatchesNothing) {
    services.show_face = stand_in_face;
    frame();
    EXPECT_EQ(host->calls, (std::vector<std::string>{"sync", "snapshot"}));
    EXPECT_NE(gui::find_item(h.context().items(), "Test", gui::Role::label), nullptr);  // the stand-in face
    EXPECT_FALSE(h.context().take_repaint());  // nothing moves: no next frame asked
}

TEST(FrameGate, FaceChangesAtOnceLiveReadingsAtThirtyHertz) {
    design::FaceSnapshot shown;
    shown.spec_name = "Pad";
    shown.node_meters = {{"synth", 1, 0.5f, 0}};
    FrameGate gate;
    EXPECT_TRUE(gate.due(shown, false, 10.0));  // nothing shown yet
    gate.shown(shown, 10.0);
    EXPECT_FALSE(gate.due(shown, false, 10.001));
    EXPECT_FALSE(gate.due(shown, false, 99.0));  // however long nothing changes
    EXPECT_TRUE(gate.due(shown, true, 10.001));  // input or an asked repaint

    design::FaceSnapshot edited = shown;
    edited.status = design::StatusLine{"Saved.", 1, false};
    EXPECT_TRUE(gate.due(edited, false, 10.001));

    design::FaceSnapshot metered = shown;
    metered.node_meters[0].peak = 0.6f;
    metered.scope = {0.1f, 0.2f};
    EXPECT_FALSE(gate.due(metered, false, 10.02));  // within a thirtieth of a second
    EXPECT_TRUE(gate.due(metered, false, 10.034));
    EXPECT_TRUE(gate.due(metered, false, 9.0));  // a clock that went back
}

TEST_F(ViewFixture, ActionsRunInOrderAfterTheFace) {
    frame({face::Undo{}, view::SelectMode{FaceMode::sound}, view::ToggleRoutingDetail{"osc", 2}, face::Redo{}});
    EXPECT_EQ(host->calls, (std::vector<std::string>{"sync", "snapshot", "dispatch", "dispatch"}));
    EXPECT_TRUE(h.context().take_repaint());  // the next frame shows what the actions did
    EXPECT_TRUE(std::holds_alternative<face::Undo>(host->dispatched[0]));
    EXPECT_EQ(state.routing_detail, (NodeRef{"osc", 2}));  // the mode change came first
    EXPECT_EQ(state.rail_selection, (NodeRef{"osc", 2}));

    frame({view::ToggleRoutingDetail{"osc", 2}});  // the same node again closes it
    EXPECT_FALSE(state.routing_detail.has_value());
    EXPECT_EQ(state.rail_selection, (NodeRef{"osc", 2}));

    frame({view::ToggleRoutingDetail{"flt", 1}, view::SelectMode{FaceMode::routing}});
    EXPECT_TRUE(state.routing_detail.has_value());  // switching to routing keeps it
    frame({view::SelectMode{FaceMode::matrix}});
    EXPECT_FALSE(state.routing_detail.has_value());  // leaving routing closes it
    EXPECT_EQ(state.mode, FaceMode::matrix);

    frame({view::ToggleRoutingDetail{"flt", 1}, view::CloseRoutingDetail{}, view::SelectRailNode{"a", 3},
           view::SelectModuleTab{"b", 4}, view::SetSaveName{"n"}, view::SetPresetLabel{"l"}, view::SetPresetQuery{"q"}});
    EXPECT_FALSE(state.routing_detail.has_value());
    EXPECT_EQ(state.rail_selection, (NodeRef{"a", 3}));
    EXPECT_EQ(state.module_tab_selection, (NodeRef{"b", 4}));
    EXPECT_EQ(std::tie(state.save_name, state.preset_label, state.preset_query), std::tie("n", "l", "q"));
}

TEST_F(ViewFixture, StatusMessagesShowForThreeSecondsByNewerSequence) {
    host->status = design::StatusLine{"Saved.", 4, false};
    frame();
    ASSERT_TRUE(state.status.has_value());
    EXPECT_EQ(state.last_status_seq, 4u);
    frame();  // ImGui sizes a new auto-sized window in its second frame
    const gui::ItemRecord* shown = toast();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->value, "info");
    // The toast's bottom-right corner sits 12 points in from the window's, above the status strip.
    EXPECT_NEAR(shown->rect.max.x, 1200 - 12, 0.5);
    EXPECT_NEAR(shown->rect.max.y, 576 - 12 - kToastLiftPoints, 0.5);
    // The popup frame's margins around the text.
    const gui::Vec2 text = h.context().text_size("Saved.", gui::FontKind::proportional, gui::kBodyTextSize);
    EXPECT_GE(shown->rect.max.x - shown->rect.min.x, text.x + 2 * 8.0f - 0.5f);
    EXPECT_GE(shown->rect.max.y - shown->rect.min.y, text.y + 2 * 8.0f - 0.5f);

    clock += 2.0;
    host->status = design::StatusLine{"Other text, old number.", 4, true};
    frame();
    EXPECT_EQ(state.status->text, "Saved.");  // ignored
    host->status = design::StatusLine{"Saved.", 5, false};
    frame();
    EXPECT_DOUBLE_EQ(state.status->expires_at, clock + 3.0);  // the same text restarts the period
    clock += 2.9;
    frame();
    EXPECT_TRUE(state.status.has_value());
    clock += 0.2;
    frame();
    EXPECT_FALSE(state.status.has_value());
    EXPECT_EQ(toast(), nullptr);
}

TEST_F(ViewFixture, APickedSampleGoesOutBeforeTheSnapshotToTheFirstTarget) {
    answer = {ChooserOutcome::Kind::picked, "/s/kick.wav"};
    // The chooser answers only once the second request has come and gone.
    std::atomic<bool> release{false};
    services.chooser = [&](const std::atomic<bool>&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return answer;
    };
    frame({view::OpenSampleDialog{"smp", {7, 1}}});
    ASSERT_TRUE(state.sample_dialog.has_value());
    frame({view::OpenSampleDialog{"other", {9}}});  // ignored: a dialog is open
    EXPECT_EQ(state.sample_target, (SampleTarget{"smp", {7, 1}}));
    release = true;
    host->calls.clear();
    settle();
    ASSERT_EQ(host->dispatched.size(), 1u);
    const auto& load = std::get<face::LoadSample>(host->dispatched[0]);
    EXPECT_EQ(load.node_id, "smp");
    EXPECT_EQ(load.path, (std::vector<std::uint32_t>{7, 1}));
    EXPECT_EQ(load.file, "/s/kick.wav");
    const auto at = std::find(host->calls.begin(), host->calls.end(), "dispatch LoadSample");
    ASSERT_NE(at, host->calls.end());
    EXPECT_EQ(*std::next(at), "sync");  // before that frame's sync and snapshot
    EXPECT_FALSE(state.sample_target.has_value());
    EXPECT_FALSE(state.status.has_value());
}

TEST_F(ViewFixture, DialogOutcomesWithTheirTexts) {
    const struct {
        ChooserOutcome::Kind kind;
        bool lose_target;
        const char* status;
    } cases[] = {
        {ChooserOutcome::Kind::canceled, false, nullptr},
        {ChooserOutcome::Kind::failed, false, "Sample file pick failed."},
        {ChooserOutcome::Kind::picked, true, "Sample load target lost."},
    };
    for (const auto& c : cases) {
        state.status.reset();
        host->dispatched.clear();
        answer.kind = c.kind;
        answer.path = "/x.wav";
        frame({view::OpenSampleDialog{"smp", {7}}});
        if (c.lose_target) state.sample_target.reset();
        settle();
        EXPECT_FALSE(state.sample_target.has_value());
        EXPECT_TRUE(host->dispatched.empty());
        ASSERT_EQ(state.status.has_value(), c.status != nullptr);
        if (c.status) {
            EXPECT_EQ(state.status->text, c.status);
            EXPECT_TRUE(state.status->is_error);
            EXPECT_EQ(state.last_status_seq, 0u);  // the view's own messages take no number
            EXPECT_EQ(toast()->value, "error");
        }
    }
}

}  // namespace
}  // namespace kivel::faceplate
