/*
 * Turns the bytes of an audio clip into a WAV. transcode_to_wav checks the declared rate of a clip
 * that is already RIFF/WAVE and copies it through; other clips go to decode, which lets FFmpeg
 * read them from memory, gathers interleaved 16-bit samples in a Decoded and leaves the writing to
 * encode_wav. Failures in decode travel upward as plain text and get the clip's label in
 * transcode_to_wav. FFmpeg's process-wide settings must be in place before the first decode, which
 * a once-flag ensures.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "kivel/json/echo.hpp"
#include "kivel/listen/listen.hpp"

namespace kivel::listen {
namespace {

constexpr int kIoBufferBytes = 65536;
// A crafted header can ask the demuxers for hundreds of megabytes; no clip we accept needs a
// single buffer near this.
constexpr std::size_t kMaxDecoderAllocation = std::size_t{32} << 20;
// The highest rate a WAV clip may declare, as for every WAV this system reads.
constexpr std::uint32_t kMaxClipSampleRate = 768000;
// Containers and codecs of the clips we accept; nothing else is probed or opened.
constexpr const char* kDemuxers = "wav,aiff,flac,mp3,aac,mov,mp4,m4a,ogg,matroska,webm,caf";
// A stream whose codec is missing here is passed over when decode picks its track, even if its
// container is on the list above.
constexpr AVCodecID kCodecs[] = {
    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S8,
    AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
    AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,
    AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_MS, AV_CODEC_ID_ADPCM_IMA_QT, AV_CODEC_ID_FLAC,
    AV_CODEC_ID_MP1,       AV_CODEC_ID_MP2,       AV_CODEC_ID_MP3,       AV_CODEC_ID_AAC,
    AV_CODEC_ID_ALAC,      AV_CODEC_ID_VORBIS,
};

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Does not own the bytes. FFmpeg holds a plain pointer to this object, so it and the clip must
// outlive the I/O context. `at` stays between 0 and the size.
struct MemorySource {
  std::span<const std::uint8_t> bytes;
  std::int64_t at = 0;
};

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* src = static_cast<MemorySource*>(opaque);
  const std::int64_t left = static_cast<std::int64_t>(src->bytes.size()) - src->at;
  // The end must be reported as AVERROR_EOF, not as a read of 0 bytes. With 100000 bytes and
  // requests of 65536, the first call copies 65536, the second 34464, and the third lands here.
  if (left <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<std::int64_t>(left, size));
  std::memcpy(buf, src->bytes.data() + src->at, static_cast<std::size_t>(n));
  src->at += n;
  return n;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* src = static_cast<MemorySource*>(opaque);
  const auto size = static_cast<std::int64_t>(src->bytes.size());
  // This request asks for the total size only and must not move the position.
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t to = 0;
  // AVSEEK_FORCE is a flag that may be mixed into the mode, so it is masked off before the
  // comparison.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = src->at + offset; break;
    case SEEK_END: to = size + offset; break;
    default: return -1;
  }
  // The position just past the last byte is allowed, and the next read then reports the end.
  // Targets outside the clip fail and leave the position as it was.
  if (to < 0 || to > size) return -1;
  src->at = to;
  return to;
}

inline std::int16_t from_float(double x) {
  // NaN fails every ordered comparison, so the clamps would let it through to a cast whose result
  // is undefined.
  if (!(x == x)) return 0;  // NaN
  x = std::clamp(x, -1.0, 1.0) * 32768.0;
  // Full scale does not fit at the top: 1.0 becomes 32768 and is cut to 32767, while -1.0 gives
  // exactly -32768 and 0.5 gives 16384.
  x = std::clamp(x, -32768.0, 32767.0);
  return static_cast<std::int16_t>(x);  // the cast truncates toward zero
}

// Appends one frame in interleaved order, whichever layout it came in. `T` must be the frame's own
// sample type, because the planes are read through a cast pointer.
template <class T, class Convert>
void append_samples(const AVFrame& f, int channels, bool planar, Convert convert, std::vector<std::int16_t>& out) {
  const std::size_t n = static_cast<std::size_t>(f.nb_samples);
  const std::size_t start = out.size();
  out.resize(start + n * static_cast<std::size_t>(channels));
  std::int16_t* dst = out.data() + start;
  if (!planar) {
    const T* src = reinterpret_cast<const T*>(f.extended_data[0]);
    for (std::size_t i = 0; i < n * static_cast<std::size_t>(channels); ++i) dst[i] = convert(src[i]);
    return;
  }
  // Planar frames keep one plane per channel, so sample i of channel c goes to i * channels + c.
  // In stereo, sample 3 of the second channel lands at 7. `extended_data` reaches all planes,
  // while the frame's `data` array has only a fixed number of entries.
  for (int c = 0; c < channels; ++c) {
    const T* src = reinterpret_cast<const T*>(f.extended_data[c]);
    for (std::size_t i = 0; i < n; ++i) dst[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = convert(src[i]);
  }
}

// The frame's samples as 16 bits, by its own sample format; false for a format we do not read.
bool append_frame(const AVFrame& f, int channels, std::vector<std::int16_t>& out) {
  const auto fmt = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  // Switching on the packed form lets planar and interleaved variants share a case; `planar`
  // carries the difference.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit audio has its silence at 128: 128 becomes 0, 0 becomes -32768 and 255
      // becomes 32512.
      append_samples<std::uint8_t>(f, channels, planar, [](std::uint8_t x) { return static_cast<std::int16_t>((x - 128) * 256); }, out);
      return true;
    case AV_SAMPLE_FMT_S16:
      append_samples<std::int16_t>(f, channels, planar, [](std::int16_t x) { return x; }, out);
      return true;
    // 24-bit sources arrive here left-aligned in 32 bits.
    case AV_SAMPLE_FMT_S32:
      // The shift keeps the upper half without rounding: 0x12345678 becomes 0x1234.
      append_samples<std::int32_t>(f, channels, planar, [](std::int32_t x) { return static_cast<std::int16_t>(x >> 16); }, out);
      return true;
    case AV_SAMPLE_FMT_S64:
      append_samples<std::int64_t>(f, channels, planar, [](std::int64_t x) { return static_cast<std::int16_t>(x >> 48); }, out);
      return true;
    case AV_SAMPLE_FMT_FLT:
      append_samples<float>(f, channels, planar, [](float x) { return from_float(x); }, out);
      return true;
    case AV_SAMPLE_FMT_DBL:
      append_samples<double>(f, channels, planar, [](double x) { return from_float(x); }, out);
      return true;
    default: return false;
  }
}

struct Decoded {
  std::vector<std::int16_t> samples;
  int rate = 0;
  int channels = 0;
  bool stopped = false;  // a buffer of another rate or channel count ended the stream
};

// Appends one frame; false when it ends decoding (format change) — the error text says why if any.
std::optional<std::string> take_frame(const AVFrame& f, Decoded& out) {
  const int channels = std::max(1, f.ch_layout.nb_channels);
  // The first frame fixes the rate and channel count. A later frame that differs ends the decoding
  // without an error, and the samples gathered so far are kept, since one WAV header can describe
  // only one format.
  if (out.rate == 0) {
    out.rate = f.sample_rate;
    out.channels = channels;
  } else if (f.sample_rate != out.rate || channels != out.channels) {
    out.stopped = true;
    return std::nullopt;
  }
  const std::size_t add = static_cast<std::size_t>(f.nb_samples) * static_cast<std::size_t>(channels);
  // The cap counts samples over all channels: 1152000 of them are 2304000 bytes, or 12 s of 48 kHz
  // stereo. Exactly that many still pass. The test comes before the append, so the vector does not
  // grow beyond the cap.
  if (out.samples.size() + add > kMaxDecodedSamples) {
    return fmt::format("decoded audio exceeds the {}-byte cap", kMaxDecodedSamples * 2);
  }
  if (f.ch_layout.nb_channels < 1) return std::nullopt;
  if (out.samples.capacity() < out.samples.size() + add) {
    // Capacity doubles to avoid a reallocation per frame, but not past the cap. From 800000 the
    // doubled 1600000 is cut to 1152000; the outer maximum covers a frame that needs more than
    // doubling gives.
    out.samples.reserve(std::max(out.samples.size() + add, std::min(kMaxDecodedSamples, out.samples.capacity() * 2)));
  }
  if (!append_frame(f, channels, out.samples)) return fmt::format("decode error (unsupported sample format)");
  return std::nullopt;
}

// The FFmpeg free functions take the address of a pointer and set it to null, so these deleters
// pass the address of their own parameter.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoCloser {
  void operator()(AVIOContext* io) const {
    // FFmpeg may have replaced the buffer since it was handed over, so the one to free is taken
    // from the context. Freeing the context does not free it.
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Receives every frame the decoder holds; an error text, or none.
std::optional<std::string> drain(AVCodecContext* codec, AVFrame* frame, Decoded& out) {
  for (;;) {
    const int rc = avcodec_receive_frame(codec, frame);
    // Neither code is a failure: the decoder wants another packet, or it has been flushed to the
    // end.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
    // Damaged data costs only its own frame, as a malformed packet does in decode.
    if (rc == AVERROR_INVALIDDATA) continue;
    if (rc < 0) return fmt::format("decode error ({})", av_text(rc));
    auto failed = take_frame(*frame, out);
    av_frame_unref(frame);
    // A format change also returns no error text, so the caller has to look at `out.stopped` as
    // well.
    if (failed || out.stopped) return failed;
  }
}

// The owners are declared in the order they depend on each other, so they are released in reverse:
// the codec and the format before the I/O context, and that before the source it reads from.
std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> bytes) {
  MemorySource source{bytes, 0};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return std::unexpected(std::string("unrecognized/undecodable audio format (out of memory)"));
  std::unique_ptr<AVIOContext, IoCloser> io(
      avio_alloc_context(buffer, kIoBufferBytes, 0, &source, read_packet, nullptr, seek));
  // No context owns the buffer yet, so it has to be freed by hand on this path.
  if (!io) {
    av_free(buffer);
    return std::unexpected(std::string("unrecognized/undecodable audio format (out of memory)"));
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return std::unexpected(std::string("unrecognized/undecodable audio format (out of memory)"));
  raw->pb = io.get();
  // Marks the I/O context as ours, so closing the format leaves it to its own owner instead of
  // freeing it twice.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The format context frees this string itself, so it needs a copy from FFmpeg's allocator rather
  // than the constant.
  raw->format_whitelist = av_strdup(kDemuxers);
  int rc = avformat_open_input(&raw, nullptr, nullptr, nullptr);
  if (rc < 0) return std::unexpected(fmt::format("unrecognized/undecodable audio format ({})", av_text(rc)));
  // Ownership is taken only after a successful open, because avformat_open_input frees the context
  // itself when it fails.
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  rc = avformat_find_stream_info(format.get(), nullptr);
  if (rc < 0) return std::unexpected(fmt::format("unrecognized/undecodable audio format ({})", av_text(rc)));

  // The first audio stream with a listed codec is taken. Cover pictures, video and audio in other
  // codecs are passed over, so a later usable track can still be found.
  int track = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (std::find(std::begin(kCodecs), std::end(kCodecs), p->codec_id) == std::end(kCodecs)) continue;
    track = static_cast<int>(i);
    break;
  }
  if (track < 0) return std::unexpected(std::string("no decodable audio track"));
  const AVCodecParameters* params = format->streams[track]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(params->codec_id);
  if (decoder == nullptr) return std::unexpected(fmt::format("no decoder for this codec ({})", av_text(AVERROR_DECODER_NOT_FOUND)));
  std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
  if (!codec) return std::unexpected(std::string("no decoder for this codec (out of memory)"));
  rc = avcodec_parameters_to_context(codec.get(), params);
  if (rc >= 0) rc = avcodec_open2(codec.get(), decoder, nullptr);
  if (rc < 0) return std::unexpected(fmt::format("no decoder for this codec ({})", av_text(rc)));

  std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(std::string("decode error (out of memory)"));
  Decoded out;
  for (;;) {
    rc = av_read_frame(format.get(), packet.get());
    // An I/O error from the demuxer ends the loop like a normal end, so the audio decoded up to
    // there is kept.
    if (rc == AVERROR_EOF || rc == AVERROR(EIO)) break;
    if (rc < 0) return std::unexpected(fmt::format("read error ({})", av_text(rc)));
    if (packet->stream_index != track) {
      av_packet_unref(packet.get());
      continue;
    }
    rc = avcodec_send_packet(codec.get(), packet.get());
    // The decoder keeps its own reference or copy of what it needs, so the packet can be released
    // before the result is examined.
    av_packet_unref(packet.get());
    if (rc == AVERROR_INVALIDDATA) continue;  // a malformed packet is skipped
    if (rc < 0 && rc != AVERROR(EAGAIN)) return std::unexpected(fmt::format("decode error ({})", av_text(rc)));
    if (auto failed = drain(codec.get(), frame.get(), out)) return std::unexpected(*failed);
    // A format change counts as success with what was gathered so far; the flush below is skipped.
    if (out.stopped) return out;
  }
  // A null packet starts the flush. Decoders may hold frames back, and without this step the end
  // of the clip could be lost.
  if (avcodec_send_packet(codec.get(), nullptr) >= 0) {
    if (auto failed = drain(codec.get(), frame.get(), out)) return std::unexpected(*failed);
  }
  return out;
}

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
// Copies exactly four characters, so `tag` must have at least four; `fmt ` needs its trailing
// space.
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_wav(std::span<const std::int16_t> samples, std::uint32_t rate,
                                                                std::uint16_t channels) {
  if (channels == 0) channels = 1;
  // More than two channels call for the extensible format, which adds a speaker mask. Its fmt
  // chunk has 40 bytes instead of 16, hence 68 header bytes (12 + 8 + 40 + 8) instead of 44.
  const bool extensible = channels > 2;
  const std::uint64_t data_bytes = std::uint64_t{2} * samples.size();
  const std::uint32_t header = extensible ? 68 : 44;
  // The size fields have 32 bits. The sum is made in 64 bits so that it cannot wrap before the
  // test.
  if (data_bytes + header > 0xFFFFFFFFu) return std::unexpected(std::string("WAV encode (data too large)"));
  std::vector<std::uint8_t> out;
  out.reserve(header + data_bytes);
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field: two mono samples give 44 - 8 + 4 = 40.
  put_u32(out, static_cast<std::uint32_t>(header - 8 + data_bytes));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, extensible ? 40 : 16);
  put_u16(out, extensible ? 0xFFFE : 1);
  put_u16(out, channels);
  put_u32(out, rate);
  // Bytes per second, then bytes per sample frame: 48000 Hz stereo gives 192000 and 4.
  put_u32(out, rate * channels * 2u);
  put_u16(out, static_cast<std::uint16_t>(channels * 2));
  put_u16(out, 16);
  if (extensible) {
    // The extension's length: 2 bytes of valid bits, 4 of speaker mask and 16 of GUID make 22.
    put_u16(out, 22);
    put_u16(out, 16);
    // Sets one mask bit per channel from the lowest up, so 6 channels give 0x3F. The limit of 18
    // matches the speaker positions the format defines; channels beyond that get no bit.
    const unsigned bits = std::min<unsigned>(channels, 18);
    put_u32(out, bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u));
    // The PCM sub-format GUID 00000001-0000-0010-8000-00aa00389b71.
    static constexpr std::uint8_t kPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), std::begin(kPcm), std::end(kPcm));
  }
  put_tag(out, "data");
  put_u32(out, static_cast<std::uint32_t>(data_bytes));
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(data_bytes));
  std::uint8_t* dst = out.data() + at;
  for (const std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    *dst++ = static_cast<std::uint8_t>(u & 0xFF);
    *dst++ = static_cast<std::uint8_t>(u >> 8);
  }
  return out;
}

namespace {

// The sample rate a WAV's first fmt chunk declares, or nothing when it has none.
std::optional<std::uint32_t> declared_wav_rate(std::span<const std::uint8_t> b) {
  // Reads a little-endian value without a bounds check; each caller first makes sure that four
  // bytes are there.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  };
  // Skips the RIFF tag, the size field and the WAVE tag, which the caller has already matched.
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const std::uint64_t declared = u32(pos + 4);
    if (std::memcmp(b.data() + pos, "fmt ", 4) == 0) {
      // The rate sits 4 bytes into the chunk's data, after the format tag and channel count, so it
      // ends at pos + 16. The chunk must both declare and hold that much.
      if (declared < 8 || pos + 16 > b.size()) return std::nullopt;
      return u32(pos + 12);
    }
    // Chunks of odd length carry a pad byte. A chunk at 12 that declares 27 bytes is followed by
    // the next at 12 + 8 + 27 + 1 = 48. The step is at least 8, so the walk ends.
    const std::uint64_t next = pos + 8 + declared + (declared & 1);
    if (next > b.size()) break;
    pos = static_cast<std::size_t>(next);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ListenError> transcode_to_wav(std::string_view label,
                                                                      std::span<const std::uint8_t> bytes) {
  // The size test comes first because the comparisons read up to byte 12. A shorter clip goes to
  // the decoder.
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
    // Sent as it is, so its header is checked here: a rate no audio uses is a malformed file.
    const std::optional<std::uint32_t> rate = declared_wav_rate(bytes);
    if (!rate) return std::unexpected(ListenError{fmt::format("clip {}: malformed WAV (no fmt chunk)", label)});
    if (*rate == 0 || *rate > kMaxClipSampleRate) {
      return std::unexpected(ListenError{
          fmt::format("clip {}: malformed WAV (sample rate {} Hz is outside 1–{} Hz)", label, *rate, kMaxClipSampleRate)});
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  // Both settings hold for the whole process, so they are made once, even with several threads,
  // and before decode can allocate anything.
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kMaxDecoderAllocation);
  });
  auto decoded = decode(bytes);
  if (!decoded) return std::unexpected(ListenError{fmt::format("clip {}: {}", json::echo(label), decoded.error())});
  // decode can succeed with nothing gathered, for example when every packet was malformed and
  // skipped, so that is reported instead of returning a WAV without sound.
  if (decoded->samples.empty()) return std::unexpected(ListenError{fmt::format("clip {}: decoded to zero samples", json::echo(label))});
  auto wav = encode_wav(decoded->samples, static_cast<std::uint32_t>(decoded->rate),
                        static_cast<std::uint16_t>(decoded->channels));
  if (!wav) return std::unexpected(ListenError{wav.error()});
  // The move takes the bytes out of the result; returning `*wav` alone would copy them.
  return std::move(*wav);
}

}  // namespace kivel::listen
