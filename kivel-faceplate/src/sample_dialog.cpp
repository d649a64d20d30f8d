/*
 * Runs a file chooser on a worker thread so that the caller can poll for the answer without
 * blocking. Starting a dialog creates a channel shared by the worker and the receiver in the slot;
 * the worker leaves its answer there, and polling takes it out and empties the slot. The threads
 * themselves sit in a process-wide list behind its own mutex, apart from the channels. They are
 * joined when a later dialog starts, when the dialogs are stopped, or at the latest when the list
 * is destroyed.
 */
#include "kivel/faceplate/sample_dialog.hpp"

#include <chrono>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kivel/observability/observability.hpp"
#include "kivel/platform/platform.hpp"
#include "kivel/platform/spawn.hpp"

namespace kivel::faceplate {

namespace {

constexpr std::size_t kMaxChooserOutput = 4096;
// Bounds how late an exit or a cancel request is noticed.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Every worker of the process, so none is ever left running unseen.
struct Worker {
    // The flags are shared because the thread holds its own copies while the Worker is moved into
    // the list.
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct Workers {
    std::mutex mutex;
    std::list<Worker> list;
    // A program that ends with workers left (no library deinit came) still joins them.
    ~Workers() {
        // Ask all of them to stop before joining the first, so that they wind down together and
        // not one after another.
        for (auto& w : list) w.cancel->store(true);
        for (auto& w : list) {
            if (w.thread.joinable()) w.thread.join();
        }
    }
};

Workers& workers() {
    static Workers w;
    return w;
}

// Only moves finished workers to out; the caller joins them after it has released the list's
// mutex.
void join_finished(std::list<Worker>& list, std::list<Worker>& out) {
    for (auto it = list.begin(); it != list.end();) {
        if (it->done->load()) {
            // The iterator steps on before the splice, which would otherwise carry it into the
            // other list.
            out.splice(out.end(), list, it++);
        } else {
            ++it;
        }
    }
}

}  // namespace

struct SampleDialogChannel {
    std::mutex mutex;
    // The outer optional says whether an answer has arrived, the inner one whether a file was
    // picked: an engaged outer with an empty inner means canceled.
    std::optional<std::optional<std::string>> message;
    bool sender_alive = true;
    bool receiver_alive = true;
};

SampleDialogReceiver::~SampleDialogReceiver() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_alive = false;
}

std::vector<std::vector<std::string>> default_dialog_programs() {
    return {
        {"zenity", "--file-selection", "--title=Load sample\u2026", "--file-filter=WAV audio | *.wav *.WAV"},
        {"kdialog", "--title", "Load sample\u2026", "--getopenfilename", ".", "WAV audio (*.wav *.WAV)"},
    };
}

// Tries the programs in order, but only a failed start leads to the next one. Once a chooser has
// run, its result is final, so the user isn't shown a second dialog after closing the first. An
// empty list gives failed.
ChooserOutcome run_dialog_programs(std::span<const std::vector<std::string>> programs, const std::atomic<bool>& cancel) {
    platform::SpawnOptions options;
    options.max_output = kMaxChooserOutput;
    for (const auto& argv : programs) {
        auto child = platform::ChildProcess::spawn(argv, options);
        if (!child) continue;  // not installed (or not startable): the next one
        for (;;) {
            auto polled = child->poll();
            if (!polled) return {ChooserOutcome::Kind::failed, {}};
            if (const auto& exit = *polled) {
                if (!exit->exited) return {ChooserOutcome::Kind::failed, {}};
                if (exit->code == 1) return {ChooserOutcome::Kind::canceled, {}};
                // Output cut at the limit could be a shortened path that names another file, so it
                // counts as a failure.
                if (exit->code != 0 || child->output_truncated()) return {ChooserOutcome::Kind::failed, {}};
                std::string path = child->output();
                while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
                if (path.empty()) return {ChooserOutcome::Kind::canceled, {}};
                return {ChooserOutcome::Kind::picked, std::move(path)};
            }
            if (cancel.load()) {
                child->kill();
                (void)child->wait();
                return {ChooserOutcome::Kind::failed, {}};
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    return {ChooserOutcome::Kind::failed, {}};
}

ChooserOutcome pick_wav_file(const std::atomic<bool>& cancel) {
    const auto programs = default_dialog_programs();
    return run_dialog_programs(programs, cancel);
}

// A filled slot means a dialog is still awaiting its answer, so nothing new starts. The slot is
// filled only if the thread did start.
SampleDialogStart spawn_sample_dialog(SampleDialogSlot& slot, const SampleChooser& chooser) {
    if (slot) return dialog::AlreadyOpen{};
    auto channel = std::make_shared<SampleDialogChannel>();
    std::list<Worker> finished;
    SampleDialogStart result = dialog::Started{};
    {
        Workers& all = workers();
        std::lock_guard lock(all.mutex);
        join_finished(all.list, finished);
        Worker worker;
        auto cancel = worker.cancel;
        auto done = worker.done;
        try {
            worker.thread = std::thread([channel, chooser, cancel, done] {
                platform::set_current_thread_name("kivel_sample_dialog");
                observability::guarded_void([&] {
                    ChooserOutcome outcome = chooser ? chooser(*cancel) : ChooserOutcome{};
                    std::lock_guard l(channel->mutex);
                    if (outcome.kind == ChooserOutcome::Kind::picked) {
                        channel->message = std::optional<std::string>(std::move(outcome.path));
                    } else if (outcome.kind == ChooserOutcome::Kind::canceled) {
                        channel->message = std::optional<std::string>();
                    }
                    // failed: nothing is sent. A receiver that is gone drops the answer.
                });
                {
                    // Done even if no message was sent: this is how polling tells a failed worker
                    // from one still busy. It has to come after the message, or a poll in between
                    // would report a failure.
                    std::lock_guard l(channel->mutex);
                    channel->sender_alive = false;
                }
                // The last step, so joining a worker marked done waits for next to nothing.
                done->store(true);
            });
            all.list.push_back(std::move(worker));
        } catch (const std::system_error& e) {
            result = dialog::Failed{fmt::format("Sample load failed: could not start dialog worker: {}", e.what())};
        }
    }
    for (auto& w : finished) {
        if (w.thread.joinable()) w.thread.join();
    }
    if (std::holds_alternative<dialog::Started>(result)) slot.emplace(std::move(channel));
    return result;
}

// Any result but Pending leaves the slot empty, so each answer is delivered once and the next poll
// says Idle.
SampleDialogPoll poll_sample_dialog(SampleDialogSlot& slot) {
    if (!slot) return dialog::Idle{};
    // Declared before the lock and so destroyed after it. The receiver's destructor takes the same
    // mutex and would deadlock if the lock were still held.
    SampleDialogReceiver receiver = std::move(*slot);
    slot.reset();
    SampleDialogChannel& channel = receiver.channel();
    std::unique_lock lock(channel.mutex);
    // Look for the message first, as a worker that answered and ended has also cleared
    // sender_alive.
    if (channel.message) {
        std::optional<std::string> message = std::move(*channel.message);
        channel.message.reset();
        if (message) return dialog::Picked{std::move(*message)};
        return dialog::Canceled{};
    }
    if (channel.sender_alive) {
        lock.unlock();
        slot.emplace(std::move(receiver));
        return dialog::Pending{};
    }
    return dialog::PickFailed{};
}

std::size_t running_sample_dialogs() {
    Workers& all = workers();
    std::lock_guard lock(all.mutex);
    std::size_t n = 0;
    for (const auto& w : all.list) n += w.done->load() ? 0 : 1;
    return n;
}

// Blocks until each worker has ended, so a custom chooser must watch its cancel flag. The list is
// swapped out first so that its mutex isn't held during the joins.
void stop_sample_dialogs() {
    std::list<Worker> taken;
    {
        Workers& all = workers();
        std::lock_guard lock(all.mutex);
        taken.swap(all.list);
    }
    for (auto& w : taken) w.cancel->store(true);
    for (auto& w : taken) {
        if (w.thread.joinable()) w.thread.join();
    }
}

}  // namespace kivel::faceplate
