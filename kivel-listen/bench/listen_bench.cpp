// Clip decoding: our conversion and WAV writing next to FFmpeg's bare decode loop over the same
// 12 s files.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "kivel/listen/listen.hpp"

namespace {

namespace fs = std::filesystem;

// Each extension is encoded once with the ffmpeg command and its path kept, so the two benchmarks
// of a format work on the same file. The lookup goes by `ext` alone; a later call with another
// `codec` still gets the first clip. The reference points into a vector that may move when a new
// extension is added, so callers use or copy it at once.
const fs::path& clip(const char* ext, const char* codec) {
  static std::vector<std::pair<std::string, fs::path>> made;
  for (const auto& [e, p] : made) {
    if (e == ext) return p;
  }
  // The process id in the name keeps two runs at the same time from overwriting each other's
  // clips.
  const fs::path p = fs::temp_directory_path() / (std::string("kivel_listen_bench_") + std::to_string(::getpid()) + "." + ext);
  const std::string cmd = std::string("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 ") +
                          codec + " " + p.string();
  // Without the clip there is nothing to measure, so a failed ffmpeg run ends the whole program.
  if (std::system(cmd.c_str()) != 0) std::exit(1);
  made.emplace_back(ext, p);
  return made.back().second;
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file is read before the timed loop, so only the conversion in memory is measured. `bare`
// opens its file by path inside the loop, so its time includes the file access.
void transcode(benchmark::State& state, const char* ext, const char* codec) {
  const auto bytes = bytes_of(clip(ext, codec));
  for (auto _ : state) benchmark::DoNotOptimize(kivel::listen::transcode_to_wav("b", bytes));
}

// FFmpeg alone: demux and decode every packet, keep nothing.
void bare(benchmark::State& state, const char* ext, const char* codec) {
  const std::string path = clip(ext, codec).string();
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) break;
    avformat_find_stream_info(format, nullptr);
    const int track = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* decoder = avcodec_find_decoder(format->streams[track]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(ctx, format->streams[track]->codecpar);
    avcodec_open2(ctx, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t frames = 0;
    while (av_read_frame(format, packet) >= 0) {
      // Packets of other streams skip the decoder but still reach the unref below.
      if (packet->stream_index == track && avcodec_send_packet(ctx, packet) >= 0) {
        while (avcodec_receive_frame(ctx, frame) >= 0) frames += frame->nb_samples;
      }
      av_packet_unref(packet);
    }
    // Using the sample count keeps the compiler from dropping the work that produced it.
    benchmark::DoNotOptimize(frames);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
  }
}

BENCHMARK_CAPTURE(transcode, mp3, "mp3", "-c:a libmp3lame")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare, mp3, "mp3", "-c:a libmp3lame")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(transcode, flac, "flac", "-c:a flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare, flac, "flac", "-c:a flac")->Unit(benchmark::kMillisecond);

}  // namespace
