// Every entry point of the C interface, in one place. Each checks the handle
// and the output pointers the same way, before it writes an output, calls the
// host or changes the parser, then calls the library's internal function;
// nothing inside the library calls back through these.
#include "api/entry_points.h"

#include "api/entry_table.h"
#include "api/parser_open.h"
#include "api/stream_details.h"
#include "api/sync_sample.h"
#include "api/track_queries.h"
#include "codec/aac_config.h"
#include "codec/bit_reader.h"
#include "container/open_close.h"
#include "flv_parser.h"
#include "sample/nal_output.h"
#include "sample/next_sample.h"
#include "seek/seek_entry.h"
#include "seek/tail_scan.h"
#include "seek/time_seek.h"

namespace flv {
namespace {

// The one check of every entry point: each pointer it names (the handle, the
// outputs, the tables a create needs) is there.
template <typename... Pointers>
constexpr bool all_given(const Pointers*... pointers) {
  // The fold joins one null test per argument with &&, so the first null pointer ends the check
  // with false, and an empty list would give true. Only the pointer values are compared, nothing
  // is read through them, so a garbage but nonnull handle passes. Since each argument deduces its
  // own type, handles, output pointers and void pointers can be mixed in one call.
  return ((pointers != nullptr) && ...);
}

}  // namespace

int32_t get_track_details(FLVParserHandle handle, uint32_t track, FLVTrackDetails* details) {
  // Only pointers are tested at this level. The track number goes on as the host gave it, so a
  // range check has to come from fill_track_details.
  if (!all_given(handle, details)) return FLV_ERR_BAD_PARAMETER;
  return fill_track_details(handle, track, details);
}

int32_t get_stream_details(FLVParserHandle handle, FLVStreamDetails* details) {
  if (!all_given(handle, details)) return FLV_ERR_BAD_PARAMETER;
  return fill_stream_details(handle, details);
}

int32_t get_metadata_entry(FLVParserHandle handle, uint32_t index, FLVMetadataEntry* entry) {
  // As with track numbers, the index is forwarded untested and its range is a matter for
  // fill_metadata_entry.
  if (!all_given(handle, entry)) return FLV_ERR_BAD_PARAMETER;
  return fill_metadata_entry(handle, index, entry);
}

int32_t get_index_entry(FLVParserHandle handle, uint32_t index, uint64_t* file_pos,
                        uint32_t* time_ms) {
  // Both outputs are required, so a host that wants only the file position must still supply
  // somewhere for the time.
  if (!all_given(handle, file_pos, time_ms)) return FLV_ERR_BAD_PARAMETER;
  return fill_index_entry(handle, index, file_pos, time_ms);
}

}  // namespace flv

using flv::all_given;

// ---- The query function, the version and the result messages ----

// Rows in the order hosts have always found them; each message ends in a
// line feed.
extern "C" const FLVInfoEntry info_table[FLV_INFO_TABLE_ROWS] = {
    {FLV_NEED_MORE_DATA, "Need More data(streaming mode)\n"},
    {FLV_END_OF_STREAM, "End of stream\n"},
    {FLV_ERR_BAD_PARAMETER, "Bad parameter\n"},
    {FLV_ERR_NO_MEMORY, "Can not allocate memory\n"},
    {FLV_ERR_NOT_IMPLEMENTED, "This function not be Implemented yet\n"},
    {FLV_ERR_CORRUPT_STREAM, "Corrupt stream\n"},
    {FLV_ERR_OPEN_FAILED, "Open file failed\n"},
    {FLV_ERR_READ_FAILED, "Read file failed\n"},
    {FLV_ERR_SEEK_FAILED, "Seek file failed\n"},
    {FLV_ERR_UNDEFINED, "Undefined error\n"},
};

// A number without an entry point stores null and still succeeds.
extern "C" int32_t VekParserQueryInterface(int32_t interface_id, FLVEntryPoint* entry_out) {
  if (!all_given(entry_out)) return FLV_ERR_BAD_PARAMETER;
  *entry_out = flv::find_entry_point(interface_id);
  // Success here says only that the output was written. The host has to test the stored pointer
  // for null before calling through it.
  return FLV_OK;
}

// Needs no parser, so a host can ask for the version before it creates one. The text is returned
// as const and is not the caller's to change.
extern "C" const char* FLVParserVersionInfo(void) { return flv::version_text(); }

// ---- Create and delete ----

extern "C" int32_t flv_parser_open(FLVParserHandle* handle_out, uint32_t flags,
                                   const FLVStreamOps* stream_ops, const FLVMemoryOps* mem_ops,
                                   const FLVBufferOps* buffer_ops, void* app_context) {
  // The application context is left out of this check on purpose of the contract: a null context
  // is accepted here, while FLVCreateParser2 and FLVCreateParser refuse it. Adding it to the list
  // would turn away hosts that open without one.
  if (!all_given(handle_out, stream_ops, mem_ops, buffer_ops)) return FLV_ERR_BAD_PARAMETER;
  // All three ways of opening end in create_parser, which takes the handle output first. The other
  // two receive that output as their last parameter, so their arguments are reordered on the way.
  return flv::create_parser(handle_out, flags, stream_ops, mem_ops, buffer_ops, app_context);
}

// The context is never dereferenced, but a host that passes none is refused.
extern "C" int32_t FLVCreateParser2(uint32_t flags, const FLVStreamOps* stream_ops,
                                    const FLVMemoryOps* mem_ops, const FLVBufferOps* buffer_ops,
                                    void* app_context, FLVParserHandle* handle_out) {
  // Unlike flv_parser_open, the context is part of this list. The flags are not judged here and
  // reach create_parser unchanged.
  if (!all_given(stream_ops, mem_ops, buffer_ops, app_context, handle_out)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  return flv::create_parser(handle_out, flags, stream_ops, mem_ops, buffer_ops, app_context);
}

extern "C" int32_t FLVCreateParser(uint32_t live, const FLVStreamOps* stream_ops,
                                   const FLVMemoryOps* mem_ops, const FLVBufferOps* buffer_ops,
                                   void* app_context, FLVParserHandle* handle_out) {
  // The same five pointers are required as in FLVCreateParser2; the two differ only in how the
  // flags are obtained.
  if (!all_given(stream_ops, mem_ops, buffer_ops, app_context, handle_out)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  // The first parameter is a yes or no choice, not a flag word. Passing 1 or 2 gives the same
  // FLV_OPEN_LIVE_BITS, and 0 gives no flags at all, so a host that needs other flags has to use
  // one of the other two create calls.
  return flv::create_parser(handle_out, live != 0 ? FLV_OPEN_LIVE_BITS : 0u, stream_ops, mem_ops,
                            buffer_ops, app_context);
}

// Both close a parser whatever step of its create failed.
extern "C" int32_t flv_parser_close(FLVParserHandle handle) {
  // A null handle is reported as a bad parameter, not quietly ignored the way free ignores null.
  if (!all_given(handle)) return FLV_ERR_BAD_PARAMETER;
  // The handle arrives by value, so the host's own variable cannot be cleared from here and keeps
  // its old value after the close.
  return flv::close_parser(handle);
}

// Does the same as flv_parser_close. Because every create goes through create_parser and both
// closes go through close_parser, a host need not pair a particular create with a particular
// close.
extern "C" int32_t FLVDeleteParser(FLVParserHandle handle) {
  if (!all_given(handle)) return FLV_ERR_BAD_PARAMETER;
  return flv::close_parser(handle);
}

// ---- Stream and track queries ----

extern "C" int32_t FLVIsSeekable(FLVParserHandle handle, uint32_t* seekable) {
  if (!all_given(handle, seekable)) return FLV_ERR_BAD_PARAMETER;
  // The answer is stored through the output, and the return value is only the status, so a host
  // must look at both.
  return flv::query_seekable(handle, seekable);
}

extern "C" int32_t FLVGetDuration(FLVParserHandle handle, uint64_t* duration_us) {
  // The duration is asked for directly, without the settle_duration step that the seek calls and
  // flv_parser_seekduration run first.
  if (!all_given(handle, duration_us)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_duration(handle, duration_us);
}

extern "C" int32_t FLVGetNumTracks(FLVParserHandle handle, uint32_t* count) {
  if (!all_given(handle, count)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_track_count(handle, count);
}

extern "C" int32_t FLVGetTrackType(FLVParserHandle handle, uint32_t track, uint32_t* media_type,
                                   uint32_t* codec, uint32_t* subtype) {
  // The subtype is required here, whereas the two convert functions below accept a null one.
  if (!all_given(handle, media_type, codec, subtype)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_track_type(handle, track, media_type, codec, subtype);
}

extern "C" int32_t FLVGetTrackDuration(FLVParserHandle handle, uint32_t track,
                                       uint64_t* duration_us) {
  if (!all_given(handle, duration_us)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_track_duration(handle, track, duration_us);
}

extern "C" int32_t FLVGetBitRate(FLVParserHandle handle, uint32_t track, uint32_t* bit_rate) {
  if (!all_given(handle, bit_rate)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_bit_rate(handle, track, bit_rate);
}

extern "C" int32_t FLVGetDecoderSpecificInfo(FLVParserHandle handle, uint32_t track,
                                             const uint8_t** data, uint32_t* size) {
  // The host supplies no buffer of its own: it receives the address of read-only bytes and their
  // size, and both outputs must be present.
  if (!all_given(handle, data, size)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_decoder_specific_info(handle, track, data, size);
}

extern "C" int32_t FLVGetVideoFrameWidth(FLVParserHandle handle, uint32_t track, uint32_t* width) {
  if (!all_given(handle, width)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_frame_width(handle, track, width);
}

extern "C" int32_t FLVGetVideoFrameHeight(FLVParserHandle handle, uint32_t track,
                                          uint32_t* height) {
  if (!all_given(handle, height)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_frame_height(handle, track, height);
}

extern "C" int32_t FLVGetVideoFrameRate(FLVParserHandle handle, uint32_t track, uint32_t* rate,
                                        uint32_t* scale) {
  // The frame rate is delivered as two numbers, and neither may be left out.
  if (!all_given(handle, rate, scale)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_frame_rate(handle, track, rate, scale);
}

extern "C" int32_t FLVGetAudioNumChannels(FLVParserHandle handle, uint32_t track,
                                          uint32_t* channels) {
  if (!all_given(handle, channels)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_channels(handle, track, channels);
}

extern "C" int32_t FLVGetAudioSampleRate(FLVParserHandle handle, uint32_t track, uint32_t* rate) {
  if (!all_given(handle, rate)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_sample_rate(handle, track, rate);
}

// The handle is checked like every other entry point's, although the read
// mode does not depend on it.
extern "C" int32_t FLVGetReadMode(FLVParserHandle handle, uint32_t* mode) {
  if (!all_given(handle, mode)) return FLV_ERR_BAD_PARAMETER;
  return flv::query_read_mode(handle, mode);
}

extern "C" int32_t FLVSetReadMode(FLVParserHandle handle, uint32_t mode) {
  // The mode is a plain value, so the handle is the only pointer to test. Whether a mode is
  // accepted is decided by set_read_mode, whose result is returned as it is.
  if (!all_given(handle)) return FLV_ERR_BAD_PARAMETER;
  return flv::set_read_mode(handle, mode);
}

// The value is kept as given; any nonzero value enables the track.
extern "C" int32_t FLVEnableTrack(FLVParserHandle handle, uint32_t track, uint32_t enable) {
  if (!all_given(handle)) return FLV_ERR_BAD_PARAMETER;
  return flv::enable_track(handle, track, enable);
}

// The reserved words of the structure are never written: the caller's bytes
// there stay as they were.
extern "C" int32_t flv_parser_get_stream_info(FLVParserHandle handle, FLVStreamInfo* info) {
  if (!all_given(handle, info)) return FLV_ERR_BAD_PARAMETER;
  return flv::fill_stream_info(handle, info);
}

// A null handle has no tracks: -1 rather than a crash.
extern "C" int32_t flv_parser_streamnum_from_type(FLVParserHandle handle, uint32_t tag_type) {
  // The return value carries the track number itself, not a status, which is why this check does
  // not answer with FLV_ERR_BAD_PARAMETER like the others.
  if (!all_given(handle)) return -1;
  return flv::track_from_tag_type(handle, tag_type);
}

// No handle; the subtype is optional (nothing is written through null).
extern "C" uint32_t flv_parser_convertaudiotype(uint32_t sound_format, uint32_t* subtype) {
  // The codec is the return value, so there is no room for an error code, and no all_given check
  // stands here because a null subtype is legal.
  return flv::host_audio_codec(sound_format, subtype);
}

extern "C" uint32_t flv_parser_convertvideotype(uint32_t codec_id, uint32_t* subtype) {
  return flv::host_video_codec(codec_id, subtype);
}

// ---- Samples ----

// The track output is optional here.
extern "C" int32_t flv_parser_get_file_next_sample(FLVParserHandle handle, uint32_t* track,
                                                   uint8_t** buffer, void** buffer_context,
                                                   uint32_t* size, uint64_t* time_us,
                                                   uint32_t* flags) {
  // The track pointer is missing from this list deliberately: null must get through to
  // read_next_sample. FLVGetFileNextSample, by contrast, requires it.
  if (!all_given(handle, buffer, buffer_context, size, time_us, flags)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  return flv::read_next_sample(handle, track, buffer, buffer_context, size, time_us, flags);
}

// The track output is optional here.
extern "C" int32_t flv_parser_output_history_buffer(FLVParserHandle handle, uint32_t* track,
                                                    uint8_t** buffer, void** buffer_context,
                                                    uint32_t* size, uint64_t* time_us,
                                                    uint32_t* flags) {
  // Takes the same outputs under the same rules as flv_parser_get_file_next_sample, so a host can
  // pass one set of variables to either call.
  if (!all_given(handle, buffer, buffer_context, size, time_us, flags)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  return flv::deliver_pending(handle, track, buffer, buffer_context, size, time_us, flags);
}

extern "C" int32_t flv_parser_output_NAL_unit(FLVParserHandle handle, uint32_t track,
                                              uint8_t** buffer, void** buffer_context,
                                              uint32_t* size, uint32_t payload_length,
                                              uint32_t* flags) {
  // Here the track is an input passed by value, and there is no time output. The payload length is
  // forwarded untested.
  if (!all_given(handle, buffer, buffer_context, size, flags)) return FLV_ERR_BAD_PARAMETER;
  return flv::output_nal_units(handle, track, buffer, buffer_context, size, payload_length, flags);
}

extern "C" int32_t FLVGetFileNextSample(FLVParserHandle handle, uint32_t* track, uint8_t** buffer,
                                        void** buffer_context, uint32_t* size, uint64_t* time_us,
                                        uint64_t* reserved_out, uint32_t* flags) {
  // Stricter than flv_parser_get_file_next_sample: the track output and the reserved output must
  // both be present, even if the host has no use for them.
  if (!all_given(handle, track, buffer, buffer_context, size, time_us, reserved_out, flags)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  return flv::next_sample_entry(handle, track, buffer, buffer_context, size, time_us, reserved_out,
                                flags);
}

extern "C" int32_t FLVGetFileNextSyncSample(FLVParserHandle handle, uint32_t direction,
                                            uint32_t* track, uint8_t** buffer,
                                            void** buffer_context, uint32_t* size,
                                            uint64_t* time_us, uint64_t* reserved_out,
                                            uint32_t* flags) {
  // The direction is a value and is not judged here; it goes to sync_sample_entry as given, ahead
  // of the outputs.
  if (!all_given(handle, track, buffer, buffer_context, size, time_us, reserved_out, flags)) {
    return FLV_ERR_BAD_PARAMETER;
  }
  return flv::sync_sample_entry(handle, direction, track, buffer, buffer_context, size, time_us,
                                reserved_out, flags);
}

// ---- Seeking ----

extern "C" int32_t FLVSeek(FLVParserHandle handle, uint32_t /*track*/, uint64_t* time_us,
                           uint32_t mode) {
  // The time is passed by pointer and handed on as a pointer, so it must be there even though it
  // carries the target. The track parameter is unnamed and ignored: the same time and mode give
  // the same request for any track number.
  if (!all_given(handle, time_us)) return FLV_ERR_BAD_PARAMETER;
  // The duration has to be settled before the seek starts. Any result other than FLV_OK, not just
  // an error code, is returned at once and seek_entry is never reached.
  if (int32_t r = flv::settle_duration(handle); r != FLV_OK) return r;
  return flv::seek_entry(handle, time_us, mode);
}

extern "C" int32_t flv_parser_seek(FLVParserHandle handle, uint32_t target_ms, uint32_t mode) {
  // The target is a value in milliseconds, so this call has no output for a resulting time, and
  // the units differ from FLVSeek: the moment 1500 here is 1500000 there.
  if (!all_given(handle)) return FLV_ERR_BAD_PARAMETER;
  // Same order as in FLVSeek: without a settled duration no seek is attempted, and the host sees
  // the status of settle_duration instead.
  if (int32_t r = flv::settle_duration(handle); r != FLV_OK) return r;
  return flv::seek_to_time(handle, target_ms, mode);
}

extern "C" int32_t flv_parser_get_current_position(FLVParserHandle handle, uint32_t clock,
                                                   uint64_t* time_us) {
  // Asking for the position does not settle the duration first, unlike the calls that seek. The
  // clock selector is passed on untested.
  if (!all_given(handle, time_us)) return FLV_ERR_BAD_PARAMETER;
  return flv::current_position(handle, clock, time_us);
}

extern "C" int32_t flv_parser_seekduration(FLVParserHandle handle, uint32_t* duration_ms) {
  if (!all_given(handle, duration_ms)) return FLV_ERR_BAD_PARAMETER;
  // Settling comes before the tail scan, and if it does not return FLV_OK the scan is skipped, so
  // the host must not read the output after a failure.
  if (int32_t r = flv::settle_duration(handle); r != FLV_OK) return r;
  // The result is 32 bits of milliseconds, which can express at most 4294967295, a little under 50
  // days, while FLVGetDuration uses 64 bits.
  return flv::scan_tail_duration(handle, duration_ms);
}

// ---- Codec helpers: no handle, and unchecked as documented ----

extern "C" void get_aac_specific_config(const uint8_t* data, uint32_t length,
                                        AACSpecificConfig* config) {
  // Nothing is returned, so a caller learns the outcome only from the configuration structure, and
  // it must pass valid pointers itself.
  flv::parse_aac_specific_config(data, length, config);
}

extern "C" void skip_bits(BitReader* reader, uint32_t count) {
  // The bit helpers take the reader by nonconst pointer and work on the caller's own object, so
  // calls on one reader must be made in the order of the fields in the data.
  flv::unchecked_skip_bits(reader, count);
}

extern "C" uint32_t get_bit(BitReader* reader) { return flv::unchecked_get_bit(reader); }

extern "C" uint32_t get_bits(BitReader* reader, uint32_t count) {
  // The result is 32 bits wide, so a wider field has to be fetched in several calls.
  return flv::unchecked_get_bits(reader, count);
}

// In unsigned Exp-Golomb coding the count of leading zeros sets the length: the bits 00101 have
// two zeros and stand for 4, since 101 is 5 and one is subtracted.
extern "C" uint32_t exp_golomb_ue(BitReader* reader) { return flv::unchecked_ue(reader); }

// The signed form maps the unsigned code numbers 1, 2, 3, 4 to 1, -1, 2, -2, so the bits 00101,
// code number 4, stand for -2. Choosing the wrong one of the two helpers consumes the same bits
// but gives a different value.
extern "C" int32_t exp_golomb_se(BitReader* reader) { return flv::unchecked_se(reader); }
