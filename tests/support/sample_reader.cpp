/*
 * Drives the parser's exported calls over a test host and turns their results into whole samples
 * that tests can compare. SampleJoiner is shared by the read loops: each OK result goes in as one
 * part, and a sample comes out when its last part arrives. pull_samples runs the full life of a
 * parser, from create through track enabling and reading to delete, while HandRecord reads from a
 * record that was filled in without an open. walk_tags goes over the raw bytes by itself, so
 * expectations built on it do not depend on the parser.
 */
#include "support/sample_reader.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "parser_record.h"
#include "support/hand_tracks.h"

namespace flvtest {

// The parts count is left out, so reads of one stream with different buffer grants can still
// compare equal.
bool same_sample(const Sample& a, const Sample& b) {
  return a.track == b.track && a.time_us == b.time_us && a.flags == b.flags && a.data == b.data;
}

std::string describe(const Sample& s) {
  char text[160];
  std::snprintf(text, sizeof(text), "{track %u, time %llu us, flags %u, %zu bytes, %u parts}",
                s.track, static_cast<unsigned long long>(s.time_us), s.flags, s.data.size(),
                s.parts);
  return text;
}

void SampleJoiner::add_part(uint32_t track, const uint8_t* buffer, uint32_t size, uint64_t time_us,
                            uint32_t flags) {
  // The partial bit may differ between the parts of one sample, so it is removed before flags are
  // stored or compared.
  const uint32_t base_flags = flags & ~FLV_SAMPLE_PARTIAL;
  if (!open_) {
    current_ = Sample{track, time_us, base_flags, {}, 0};
    open_ = true;
  } else if (error_.empty() && (track != current_.track || time_us != current_.time_us ||
                                base_flags != current_.flags)) {
    // Only the first disagreement is kept. The part is joined all the same, so reading goes on.
    char text[200];
    std::snprintf(text, sizeof(text),
                  "part %u of sample %zu says track %u, time %llu, flags %u; the first said %s",
                  current_.parts, samples_.size(), track, static_cast<unsigned long long>(time_us),
                  base_flags, describe(current_).c_str());
    error_ = text;
  }
  if (size != 0) current_.data.insert(current_.data.end(), buffer, buffer + size);
  current_.parts++;
  // A part without the partial bit completes the sample: three parts flagged partial, partial,
  // none give one sample with parts 3. An empty sample also completes here, with no data.
  if ((flags & FLV_SAMPLE_PARTIAL) == 0) {
    samples_.push_back(current_);
    open_ = false;
  }
}

namespace {

void enable_tracks(FLVParserHandle p, const PullOptions& options) {
  uint32_t count = 0;
  if (FLVGetNumTracks(p, &count) != FLV_OK) return;
  if (count > options.track_limit) count = options.track_limit;
  for (uint32_t t = 0; t < count; ++t) {
    uint32_t media = 0, codec = 0, subtype = 0;
    if (FLVGetTrackType(p, t, &media, &codec, &subtype) != FLV_OK) continue;
    const bool want = media == FLV_MEDIA_AUDIO ? options.enable_audio : options.enable_video;
    if (want) FLVEnableTrack(p, t, 1);
  }
}

}  // namespace

PullResult pull_samples(testhost::TestHost& host, const PullOptions& options) {
  PullResult out;
  host.set_buffer_grant(options.buffer_grant);
  const uint64_t total = host.bytes().size();
  FLVParserHandle p = nullptr;
  if (options.live) {
    host.set_live(true);
    host.set_live_size_at_end(options.live_size_at_end);
    // Enough bytes for the open's probe and zero seek: grow until it stops
    // running out (the zero seek reports a short read rather than asking
    // for more).
    uint64_t grant = 64;
    for (;;) {
      host.set_available(grant);
      p = nullptr;
      out.create_result = FLVCreateParser2(options.open_flags, host.stream_ops(), host.mem_ops(),
                                           host.buffer_ops(), host.context(), &p);
      const bool ran_out =
          out.create_result == FLV_NEED_MORE_DATA || out.create_result == FLV_ERR_READ_FAILED;
      // With 300 bytes in total the grants run 64, 128, 256, 512 and the loop stops there at the
      // latest. Breaking before the delete keeps the last attempt's handle for the code below.
      if (!ran_out || grant >= total) break;
      FLVDeleteParser(p);
      grant *= 2;
    }
  } else {
    out.create_result = FLVCreateParser2(options.open_flags, host.stream_ops(), host.mem_ops(),
                                         host.buffer_ops(), host.context(), &p);
  }
  const bool readable = out.create_result == FLV_OK ||
                        (options.live && out.create_result == FLV_NEED_MORE_DATA && p != nullptr);
  if (!readable) {
    if (p != nullptr) FLVDeleteParser(p);
    out.leaked_blocks = host.live_blocks();
    out.bad_frees = host.bad_frees();
    return out;
  }
  out.first_tag_pos = p->first_tag_pos;
  out.probe_pos = p->probe_pos;
  // The host has already handed over the bytes waiting in the ring, so they are subtracted: host
  // position 4096 with 4000 bytes buffered gives 96. This must be taken before the first sample
  // call moves either value.
  out.start_pos = host.position() - static_cast<uint64_t>(p->ring_fill);
  enable_tracks(p, options);
  // This copy outlives the parser, which is deleted below, so its plain values stay usable but
  // pointers to blocks the parser owned do not.
  out.opened = *p;

  std::mt19937 random(options.random_seed);
  SampleJoiner joiner;
  uint32_t errors = 0;
  for (;;) {
    // Guards against a read that never finishes. On this exit end_result keeps FLV_ERR_UNDEFINED.
    if (out.calls++ >= options.max_calls) {
      out.error = "the read did not end";
      break;
    }
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* buffer = nullptr;
    void* buffer_context = nullptr;
    uint64_t time_us = 0, reserved = 7;
    const int32_t r = FLVGetFileNextSample(p, &track, &buffer, &buffer_context, &size, &time_us,
                                           &reserved, &flags);
    if (r == FLV_OK) {
      joiner.add_part(track, buffer, size, time_us, flags);
      continue;
    }
    // Running dry while bytes are still to come is no failure: the joiner stays open, so a sample
    // may continue across the wait. Once everything has been granted, the same result falls
    // through and ends the read.
    if (r == FLV_NEED_MORE_DATA && options.live && host.available() < total) {
      uint32_t piece = options.piece == 0 ? 1 : options.piece;
      // The remainder is 0 to piece - 1, so adding 1 gives 1 to piece and each wait makes
      // progress. The fixed seed makes a run repeatable.
      if (options.random_seed != 0) piece = 1 + static_cast<uint32_t>(random() % piece);
      host.grow_available(piece);
      continue;
    }
    out.end_result = r;
    // A sample still open at a final FLV_NEED_MORE_DATA is kept open on purpose, so that the check
    // after the loop reports it as partial.
    if (r != FLV_NEED_MORE_DATA) joiner.abandon();
    if (r == FLV_END_OF_STREAM || r == FLV_NEED_MORE_DATA) {
      if (r == FLV_END_OF_STREAM) out.failures.push_back(r);
      break;
    }
    out.failures.push_back(r);
    // With max_errors 2, two failures are tolerated and the third stops the read. It is already in
    // the failures list by then.
    if (++errors > options.max_errors) {
      out.error = "too many failures";
      break;
    }
  }
  if (out.error.empty()) out.error = joiner.error();
  if (out.error.empty() && joiner.in_sample()) out.error = "the last sample was left partial";
  out.samples = std::move(joiner.samples());
  FLVDeleteParser(p);
  out.leaked_blocks = host.live_blocks();
  out.bad_frees = host.bad_frees();
  return out;
}

PullResult pull_samples(const Bytes& stream, const PullOptions& options) {
  testhost::TestHost host = testhost::TestHost::from_memory(stream);
  return pull_samples(host, options);
}

namespace {

// Reads n bytes, at most 4, as a big-endian number: 00 01 02 gives 258. The caller must have
// checked that they lie within b.
uint32_t be(const Bytes& b, uint64_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[pos + static_cast<uint64_t>(i)];
  return v;
}

}  // namespace

std::vector<TagInfo> walk_tags(const Bytes& stream) {
  std::vector<TagInfo> tags;
  if (stream.size() < 9) return tags;
  uint64_t pos = be(stream, 5, 4);
  // 15 bytes are the 4-byte PreviousTagSize and the 11-byte tag header. Each step advances by at
  // least that much, so the walk ends even on empty bodies.
  while (pos + 15 <= stream.size()) {
    TagInfo t;
    t.unit_pos = pos;
    t.type = stream[pos + 4];
    t.data_size = be(stream, pos + 5, 3);
    // The extension byte holds the top 8 bits of the time: low bytes 00 00 10 with extension 01
    // give 0x01000010.
    t.timestamp = (static_cast<uint32_t>(stream[pos + 11]) << 24) | be(stream, pos + 8, 3);
    // A tag whose body is cut off by the end of the stream is not listed.
    if (t.end() > stream.size()) break;
    tags.push_back(t);
    pos = t.end();
  }
  return tags;
}

// ---- HandRecord ----

HandRecord::HandRecord(testhost::TestHost& host, uint64_t start, uint32_t open_flags)
    : fixture_(host, ParserSetup{open_flags, false, start}), p_(fixture_.get()) {
  p_->header_has_audio = p_->header_has_video = 1;
  // start also went into the fixture as its data offset, so the record's positions and the stream
  // agree before the first call.
  p_->stream_ops.seek(p_->file, static_cast<int64_t>(start), 0, p_->app_context);
}

HandRecord::Call HandRecord::next() {
  Call c;
  void* buffer_context = nullptr;
  uint64_t reserved = 7;
  c.result = FLVGetFileNextSample(p_, &c.track, &c.buffer, &buffer_context, &c.size, &c.time_us,
                                  &reserved, &c.flags);
  // The bytes are copied out at once, so the result does not depend on what later calls do with
  // the buffer.
  if (c.buffer != nullptr && c.size != 0) c.data.assign(c.buffer, c.buffer + c.size);
  return c;
}

// Adopting does not move the stream, so the start given to the constructor decides where reading
// begins.
void HandRecord::adopt(const FLVParser& o) {
  FLVParser* p = p_;
  p->duration_ms = o.duration_ms;
  p->has_index = o.has_index;
  p->header_has_audio = o.header_has_audio;
  p->header_has_video = o.header_has_video;
  flv::video_track(p).codec_id = flv::video_track(&o).codec_id;
  flv::video_track(p).width = flv::video_track(&o).width;
  flv::video_track(p).height = flv::video_track(&o).height;
  flv::video_track(p).dsi_size =
      flv::video_track(&o).dsi_size;  // the reader looks at the size only
  flv::audio_track(p).codec_id = flv::audio_track(&o).codec_id;
  flv::audio_track(p).sample_rate = flv::audio_track(&o).sample_rate;
  flv::audio_track(p).channels = flv::audio_track(&o).channels;
  p->open_flags = o.open_flags;
  // The enabled flags, first times and parameter sets are copied after this call, so the values
  // from o stand whatever the helper sets.
  flvtest::set_default_tracks(p, flv::audio_track(&o).present != 0,
                              flv::video_track(&o).present != 0);
  flv::audio_track(p).enabled = flv::audio_track(&o).enabled;
  flv::video_track(p).enabled = flv::video_track(&o).enabled;
  flv::video_track(p).first_ts = flv::video_track(&o).first_ts;
  flv::audio_track(p).first_ts = flv::audio_track(&o).first_ts;
  p->start_time_ms = o.start_time_ms;
  flv::video_track(p).nal_length_size = flv::video_track(&o).nal_length_size;
  std::memcpy(flv::video_track(p).param_sets, flv::video_track(&o).param_sets,
              sizeof(flv::video_track(p).param_sets));
  flv::video_track(p).param_sets_size = flv::video_track(&o).param_sets_size;
  flv::video_track(p).param_sets_sent = flv::video_track(&o).param_sets_sent;
}

bool HandRecord::read_through(std::vector<Sample>* samples, std::vector<int32_t>* failures,
                              uint32_t max_failures, std::string* part_error) {
  SampleJoiner joiner;
  bool ended = false;
  for (uint32_t calls = 0; calls < 10'000'000; ++calls) {
    Call c = next();
    if (c.result == FLV_OK) {
      joiner.add_part(c.track, c.data.data(), c.size, c.time_us, c.flags);
      continue;
    }
    // Failures are appended, not replaced, so entries already in the caller's vector count towards
    // max_failures. FLV_NEED_MORE_DATA counts as a failure here too.
    failures->push_back(c.result);
    joiner.abandon();
    if (c.result == FLV_END_OF_STREAM) {
      ended = true;
      break;
    }
    if (failures->size() > max_failures) break;
  }
  if (part_error != nullptr) *part_error = joiner.error();
  *samples = std::move(joiner.samples());
  return ended;
}

std::vector<Sample> HandRecord::read_all(int32_t* end_result, uint32_t max_calls) {
  SampleJoiner joiner;
  int32_t r = FLV_OK;
  for (uint32_t i = 0; i < max_calls; ++i) {
    Call c = next();
    r = c.result;
    if (r != FLV_OK) break;
    joiner.add_part(c.track, c.data.data(), c.size, c.time_us, c.flags);
  }
  // FLV_OK here means max_calls ran out before the stream ended. A sample still missing parts is
  // not among those returned.
  if (end_result != nullptr) *end_result = r;
  return std::move(joiner.samples());
}

}  // namespace flvtest
