/*
 * Drives a parser through function pointers looked up by interface number and joins the parts it
 * delivers into whole samples. api() fills the table once, and read_all uses it to create a parser
 * over a test host, enable tracks, read to the end and delete the parser. The order matters: the
 * duration is asked while the parser exists, and the host's counters are taken after the delete.
 * Trouble during a read goes into the result's error text instead of a gtest failure, so the
 * caller has to check it.
 */
#include <gtest/gtest.h>

#include "support/corpus.h"
#include "test_host.h"

namespace corpus {

// ---- The library through the query table ----

const Api& api() {
  // Filled on the first call and shared by later ones, so a refused interface fails only the test
  // that happens to call first.
  static const Api kApi = [] {
    Api a{};
    auto get = [](int32_t id) {
      // Starts as null so that a query which writes nothing leaves a null member.
      FLVEntryPoint entry = nullptr;
      EXPECT_EQ(VekParserQueryInterface(id, &entry), FLV_OK) << "interface " << id;
      return entry;
    };
    // The compiler cannot check that a number and its function type belong together; a wrong pair
    // would compile and then be called with the wrong signature.
    a.create2 = reinterpret_cast<FLVCreateParser2Fn>(get(FLV_IF_CREATE_PARSER2));
    a.destroy = reinterpret_cast<FLVDeleteParserFn>(get(FLV_IF_DELETE_PARSER));
    a.is_seekable = reinterpret_cast<FLVIsSeekableFn>(get(FLV_IF_IS_SEEKABLE));
    a.duration = reinterpret_cast<FLVGetDurationFn>(get(FLV_IF_GET_DURATION));
    a.num_tracks = reinterpret_cast<FLVGetNumTracksFn>(get(FLV_IF_GET_NUM_TRACKS));
    a.track_type = reinterpret_cast<FLVGetTrackTypeFn>(get(FLV_IF_GET_TRACK_TYPE));
    a.track_duration = reinterpret_cast<FLVGetTrackDurationFn>(get(FLV_IF_GET_TRACK_DURATION));
    a.decoder_info =
        reinterpret_cast<FLVGetDecoderSpecificInfoFn>(get(FLV_IF_GET_DECODER_SPECIFIC_INFO));
    a.width = reinterpret_cast<FLVGetVideoFrameWidthFn>(get(FLV_IF_GET_VIDEO_FRAME_WIDTH));
    a.height = reinterpret_cast<FLVGetVideoFrameHeightFn>(get(FLV_IF_GET_VIDEO_FRAME_HEIGHT));
    a.channels = reinterpret_cast<FLVGetAudioNumChannelsFn>(get(FLV_IF_GET_AUDIO_NUM_CHANNELS));
    a.sample_rate = reinterpret_cast<FLVGetAudioSampleRateFn>(get(FLV_IF_GET_AUDIO_SAMPLE_RATE));
    a.enable = reinterpret_cast<FLVEnableTrackFn>(get(FLV_IF_ENABLE_TRACK));
    a.next_sample = reinterpret_cast<FLVGetFileNextSampleFn>(get(FLV_IF_GET_FILE_NEXT_SAMPLE));
    return a;
  }();
  return kApi;
}

ReadResult read_all(const Fixture& fixture, const ReadOptions& options) {
  ReadResult result;
  const Api& a = api();
  // Only the entry points used below are required; the others may be null.
  if (!a.create2 || !a.destroy || !a.enable || !a.next_sample || !a.duration) {
    result.error =
        "the query function hands out no create, delete, enable, duration or "
        "next-sample entry point";
    return result;
  }
  // The parser is given the host's operations and context, so the host has to outlive it.
  testhost::TestHost host = testhost::TestHost::from_file(fixture.path);
  host.set_buffer_grant(options.buffer_grant);
  FLVParserHandle parser = nullptr;
  result.create_result = a.create2(options.open_flags, host.stream_ops(), host.mem_ops(),
                                   host.buffer_ops(), host.context(), &parser);
  if (result.create_result != FLV_OK) {
    result.error = "create returned " + std::to_string(result.create_result);
  } else {
    // The has_audio() test is needed because audio_track() returns 0 regardless: in a fixture with
    // only video, that would enable the video track.
    if (fixture.has_audio() && options.enable_audio) {
      a.enable(parser, audio_track(fixture), 1);
    }
    if (fixture.has_video() && options.enable_video) {
      a.enable(parser, video_track(fixture), 1);
    }
    // Every call delivers at least one byte or ends a sample, so the file
    // size bounds the calls even with one-byte buffers.
    const uint64_t max_calls = read_file(fixture.path).size() * 2 + 10000;
    // `current` gathers parts across calls, and in_sample tells whether the next part continues it
    // or starts a new sample.
    Sample current;
    bool in_sample = false;
    uint64_t calls = 0;
    for (;; ++calls) {
      if (calls == max_calls) {
        result.error = "no end of stream after " + std::to_string(calls) + " calls";
        break;
      }
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* buffer_context = nullptr;
      // Starts at 1 so that the check for 0 below also notices an output that was not written.
      uint64_t time_us = 0, reserved = 1;
      int32_t r = a.next_sample(parser, &track, &buffer, &buffer_context, &size, &time_us,
                                &reserved, &flags);
      if (r == FLV_END_OF_STREAM) {
        result.end_result = r;
        if (in_sample) result.error = "end of stream inside a partly delivered sample";
        break;
      }
      if (r != FLV_OK) {
        result.end_result = r;
        result.error = "next sample returned " + std::to_string(r) + " after " +
                       std::to_string(result.samples.size()) + " samples";
        break;
      }
      // Noted without leaving the loop, so the remaining samples are still collected.
      if (reserved != 0) result.error = "the reserved output is not 0";
      if (!in_sample) {
        current = Sample{};
        current.track = track;
        current.time_us = time_us;
        current.flags = flags & ~FLV_SAMPLE_PARTIAL;
      } else if (current.part_error.empty() &&
                 (track != current.track || time_us != current.time_us ||
                  (flags & ~FLV_SAMPLE_PARTIAL) != current.flags)) {
        // FLV_SAMPLE_PARTIAL is masked out of the comparison because it differs between the last
        // part and those before it. Only the first disagreement is kept.
        current.part_error = "part " + std::to_string(current.parts) + ": track " +
                             std::to_string(track) + " time " + std::to_string(time_us) +
                             " flags " + std::to_string(flags) + " differ from the first part";
      }
      // A null buffer is accepted with size 0, which is how an empty sample can arrive; the insert
      // below then adds nothing.
      if (size > 0 && buffer == nullptr) {
        result.error = "a part of " + std::to_string(size) + " bytes without a buffer";
        break;
      }
      if (options.buffer_grant != 0 && size > options.buffer_grant) {
        result.error = "a part of " + std::to_string(size) + " bytes in a buffer of " +
                       std::to_string(options.buffer_grant);
        break;
      }
      current.data.insert(current.data.end(), buffer, buffer + size);
      ++current.parts;
      // A set flag means more parts follow: two parts with it and a third without make one sample
      // with `parts` at 3.
      in_sample = (flags & FLV_SAMPLE_PARTIAL) != 0;
      // The moved-from `current` is not read again before the next first part resets it.
      if (!in_sample) result.samples.push_back(std::move(current));
    }
    // Calls once more only after a regular end, to record how the parser answers then; after an
    // error after_end_result keeps its initial value.
    if (result.end_result == FLV_END_OF_STREAM) {
      uint32_t track = 0, size = 0, flags = 0;
      uint8_t* buffer = nullptr;
      void* buffer_context = nullptr;
      uint64_t time_us = 0, reserved = 0;
      result.after_end_result = a.next_sample(parser, &track, &buffer, &buffer_context, &size,
                                              &time_us, &reserved, &flags);
    }
    a.duration(parser, &result.duration_after_read_us);
  }
  // Also runs after a failed create if that call set the handle.
  if (parser) a.destroy(parser);
  // Read after the delete, so that blocks the parser frees while closing are not counted as
  // leaked.
  result.leaked_blocks = host.live_blocks();
  result.bad_frees = host.bad_frees();
  return result;
}

}  // namespace corpus
