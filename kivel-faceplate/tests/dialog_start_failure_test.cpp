// A system that refuses the dialog worker's thread: this test binary's pthread_create fails on
// request (it forwards to the real one otherwise), so std::thread throws as it would at a thread
// limit.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/sample_dialog.hpp"
#include "kivel/faceplate/view.hpp"
#include "kivel/gui/harness.hpp"

namespace {
// Read by pthread_create below, which can run on any thread, hence the atomic. It starts false, so
// threads start as usual until a test asks otherwise.
std::atomic<bool> refuse_threads{false};
}

// The program's own definition comes first in the dynamic linker's search order, so the call
// std::thread makes lands here instead of in the system's library. C linkage keeps the symbol name
// unmangled, which the match depends on.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (refuse_threads.load()) return EAGAIN;
    using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT searches after this binary; a search from the front would find this function again
    // and recurse without end. The static keeps the result, so the lookup runs once.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real != nullptr ? real(thread, attr, start, arg) : EAGAIN;
}

namespace kivel::faceplate {
namespace {

// The destructor lifts the refusal on every way out of the scope, a failed ASSERT included. The
// flag is shared by the whole process, so leaving it set would refuse threads to later tests as
// well.
struct Refused {
    Refused() { refuse_threads = true; }
    ~Refused() { refuse_threads = false; }
};

struct QuietHost final : design::FaceplateHost {
    design::FaceSnapshot snapshot() override { return {}; }
    void dispatch(design::FaceAction) override {}
    void sync_host_params() override {}
};

TEST(SampleDialogStart, ARefusedThreadIsAFailureWithTheSystemsText) {
    const std::size_t before = running_sample_dialogs();
    SampleDialogSlot slot;
    const SampleChooser chooser = [](const std::atomic<bool>&) { return ChooserOutcome{}; };
    SampleDialogStart started;
    {
        Refused refused;
        started = spawn_sample_dialog(slot, chooser);
    }
    ASSERT_TRUE(std::holds_alternative<dialog::Failed>(started));
    const std::string& message = std::get<dialog::Failed>(started).message;
    const std::string prefix = "Sample load failed: could not start dialog worker: ";
    // A search with rfind from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size());  // the system's own text follows
    EXPECT_FALSE(slot.has_value());
    EXPECT_EQ(running_sample_dialogs(), before);
    EXPECT_TRUE(std::holds_alternative<dialog::Idle>(poll_sample_dialog(slot)));

    // Threads again: the next start works.
    EXPECT_TRUE(std::holds_alternative<dialog::Started>(spawn_sample_dialog(slot, chooser)));
    stop_sample_dialogs();
}

// The view shows the failure as an error toast and keeps no sample target.
TEST(SampleDialogStart, TheViewShowsTheFailureAsAnErrorToast) {
    auto h = gui::Harness::create(1.0f, {kEditorWidth, kEditorHeight});
    ASSERT_TRUE(h.has_value());
    FaceplateViewState state(std::make_shared<QuietHost>());
    bool ask = true;
    ViewServices services{[&](gui::GuiContext&, const design::FaceSnapshot&, float, const FaceplateViewState&) {
                              std::vector<ViewAction> actions;
                              // The exchange yields true once. The second frame therefore asks for
                              // no dialog, which by then would start a real worker.
                              if (std::exchange(ask, false)) {
                                  actions.push_back(design::view::OpenSampleDialog{"sampler", {3}});
                              }
                              return actions;
                          },
                          [] { return 10.0; }, [](const std::atomic<bool>&) { return ChooserOutcome{}; }};
    {
        // Only the frame that asks for the dialog runs under the refusal; the later frame just
        // draws what the state kept.
        Refused refused;
        ASSERT_TRUE(h->frame([&] { faceplate_frame(h->context(), state, services); }).has_value());
    }
    ASSERT_TRUE(state.status.has_value());
    EXPECT_TRUE(state.status->is_error);
    EXPECT_EQ(state.status->text.rfind("Sample load failed: could not start dialog worker: ", 0), 0u);
    EXPECT_FALSE(state.sample_target.has_value());
    EXPECT_FALSE(state.sample_dialog.has_value());
    ASSERT_TRUE(h->frame([&] { faceplate_frame(h->context(), state, services); }).has_value());
    EXPECT_NE(gui::find_item(h->context().items(), state.status->text, gui::Role::label), nullptr);
}

}  // namespace
}  // namespace kivel::faceplate
