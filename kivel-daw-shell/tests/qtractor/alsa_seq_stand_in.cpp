// A stand-in for the ALSA sequencer, preloaded into a DAW on a machine without sound devices: the
// DAW's MIDI engine opens its sequencer clients, creates its ports and queues, and sends its events
// to nowhere, while its plug-ins still get their notes from the DAW itself. Only the calls that
// take a sequencer handle are answered here; the info records, MIDI event coders and timers stay
// libasound's own, which need no device.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

struct _snd_seq {
  int client;
  int next_port;
  int next_queue;
  // Its read end is what the DAW polls for input: nothing is ever written, so it never wakes.
  int pipe[2];
};

namespace {
int next_client = 128;
}

extern "C" {

int snd_seq_open(snd_seq_t** handle, const char*, int, int) {
  auto* seq = new (std::nothrow) _snd_seq{};
  if (seq == nullptr) return -ENOMEM;
  if (::pipe(seq->pipe) != 0) {
    delete seq;
    return -errno;
  }
  seq->client = __atomic_fetch_add(&next_client, 1, __ATOMIC_RELAXED);
  *handle = seq;
  return 0;
}

int snd_seq_close(snd_seq_t* seq) {
  ::close(seq->pipe[0]);
  ::close(seq->pipe[1]);
  delete seq;
  return 0;
}

int snd_seq_poll_descriptors_count(snd_seq_t*, short) { return 1; }

int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events) {
  if (space < 1) return 0;
  pfds[0].fd = seq->pipe[0];
  pfds[0].events = events;
  pfds[0].revents = 0;
  return 1;
}

int snd_seq_client_id(snd_seq_t* seq) { return seq->client; }
int snd_seq_set_client_name(snd_seq_t*, const char*) { return 0; }

int snd_seq_create_simple_port(snd_seq_t* seq, const char*, unsigned int, unsigned int) {
  return __atomic_fetch_add(&seq->next_port, 1, __ATOMIC_RELAXED);
}
int snd_seq_delete_simple_port(snd_seq_t*, int) { return 0; }

int snd_seq_get_port_info(snd_seq_t*, int, snd_seq_port_info_t* info) {
  std::memset(info, 0, snd_seq_port_info_sizeof());
  return 0;
}
int snd_seq_set_port_info(snd_seq_t*, int, snd_seq_port_info_t*) { return 0; }
int snd_seq_get_any_client_info(snd_seq_t*, int, snd_seq_client_info_t*) { return -ENOENT; }
int snd_seq_get_any_port_info(snd_seq_t*, int, int, snd_seq_port_info_t*) { return -ENOENT; }
// No other clients, ports or subscribers on this sequencer.
int snd_seq_query_next_client(snd_seq_t*, snd_seq_client_info_t*) { return -ENOENT; }
int snd_seq_query_next_port(snd_seq_t*, snd_seq_port_info_t*) { return -ENOENT; }
int snd_seq_query_port_subscribers(snd_seq_t*, snd_seq_query_subscribe_t*) { return -ENOENT; }
int snd_seq_subscribe_port(snd_seq_t*, snd_seq_port_subscribe_t*) { return 0; }
int snd_seq_unsubscribe_port(snd_seq_t*, snd_seq_port_subscribe_t*) { return 0; }

int snd_seq_alloc_queue(snd_seq_t* seq) { return __atomic_fetch_add(&seq->next_queue, 1, __ATOMIC_RELAXED); }
int snd_seq_free_queue(snd_seq_t*, int) { return 0; }
int snd_seq_set_queue_timer(snd_seq_t*, int, snd_seq_queue_timer_t*) { return 0; }
int snd_seq_control_queue(snd_seq_t*, int, int, int, snd_seq_event_t*) { return 0; }
// A queue without a clock: the DAW then keeps its MIDI time from the audio engine alone.
int snd_seq_get_queue_status(snd_seq_t*, int, snd_seq_queue_status_t*) { return -ENOSYS; }
int snd_seq_get_queue_tempo(snd_seq_t*, int, snd_seq_queue_tempo_t* tempo) {
  std::memset(tempo, 0, snd_seq_queue_tempo_sizeof());
  return 0;
}
int snd_seq_set_queue_tempo(snd_seq_t*, int, snd_seq_queue_tempo_t*) { return 0; }

int snd_seq_event_output(snd_seq_t*, snd_seq_event_t*) { return 0; }
int snd_seq_event_output_direct(snd_seq_t*, snd_seq_event_t*) { return 0; }
int snd_seq_drain_output(snd_seq_t*) { return 0; }
int snd_seq_drop_output(snd_seq_t*) { return 0; }
int snd_seq_drop_input(snd_seq_t*) { return 0; }
int snd_seq_remove_events(snd_seq_t*, snd_seq_remove_events_t*) { return 0; }
int snd_seq_event_input(snd_seq_t*, snd_seq_event_t** ev) {
  *ev = nullptr;
  return -EAGAIN;
}
int snd_seq_event_input_pending(snd_seq_t*, int) { return 0; }

}  // extern "C"
