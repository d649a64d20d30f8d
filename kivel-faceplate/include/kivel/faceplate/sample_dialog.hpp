#pragma once
// The sample file dialog: a worker thread "kivel_sample_dialog" runs the desktop's file chooser
// (zenity, else kdialog) and sends one optional path over a channel; the GUI thread polls it
// once per frame without waiting. At most one dialog per editor window (the slot).
//
// Workers are never left detached: a worker still running when the library's last deinit comes
// has its chooser killed and is joined there (a thread outliving the unloaded library would crash
// the host).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kivel::faceplate {

// What a chooser ended with. `failed`: it gave no answer (the dialog layer failed).
struct ChooserOutcome {
    enum class Kind : std::uint8_t { picked, canceled, failed };
    Kind kind = Kind::failed;
    std::string path;
};

// Runs a file chooser to its end; `cancel` asks it to stop early (then any outcome will do).
using SampleChooser = std::function<ChooserOutcome(const std::atomic<bool>& cancel)>;

// The chooser programs, first found wins.
[[nodiscard]] std::vector<std::vector<std::string>> default_dialog_programs();
// Runs `programs` in order until one starts: exit 0 with a path on standard output is picked
// (the trailing newline dropped), exit 1 canceled, anything else, output over 4,096 bytes, or no
// program starting, failed. Waits by polling every 10 ms.
[[nodiscard]] ChooserOutcome run_dialog_programs(std::span<const std::vector<std::string>> programs,
                                                 const std::atomic<bool>& cancel);
// The desktop's open-file dialog: title "Load sample…", filter "WAV audio" (*.wav, *.WAV).
[[nodiscard]] ChooserOutcome pick_wav_file(const std::atomic<bool>& cancel);

struct SampleDialogChannel;

// The receiving end.
class SampleDialogReceiver {
public:
    explicit SampleDialogReceiver(std::shared_ptr<SampleDialogChannel> channel) : channel_(std::move(channel)) {}
    SampleDialogReceiver(SampleDialogReceiver&&) noexcept = default;
    SampleDialogReceiver& operator=(SampleDialogReceiver&&) noexcept = default;
    ~SampleDialogReceiver();
    [[nodiscard]] SampleDialogChannel& channel() const { return *channel_; }

private:
    std::shared_ptr<SampleDialogChannel> channel_;
};

using SampleDialogSlot = std::optional<SampleDialogReceiver>;

namespace dialog {
struct Started {};
struct AlreadyOpen {};
struct Failed {
    std::string message;
};
struct Idle {};
struct Pending {};
struct Picked {
    std::string path;
};
struct Canceled {};
struct PickFailed {};
}  // namespace dialog

using SampleDialogStart = std::variant<dialog::Started, dialog::AlreadyOpen, dialog::Failed>;
using SampleDialogPoll = std::variant<dialog::Idle, dialog::Pending, dialog::Picked, dialog::Canceled, dialog::PickFailed>;

SampleDialogStart spawn_sample_dialog(SampleDialogSlot& slot, const SampleChooser& chooser);
SampleDialogPoll poll_sample_dialog(SampleDialogSlot& slot);

// Workers still running, and the stop of all of them (cancel, then join); the editor registers
// the stop with the library's last deinit.
[[nodiscard]] std::size_t running_sample_dialogs();
void stop_sample_dialogs();

}  // namespace kivel::faceplate
