// The parser instance record: one per opened stream, allocated through the
// host's malloc and zero-filled by the open. Every part of the library reads
// and writes it; the host only ever sees its address.
#pragma once

#include <stdint.h>

#include "flv_parser.h"
#include "parser_extensions.h"

namespace flv {

// The most entries the keyframe index holds. Its block is taken when
// metadata brings an index, as large as its entries need.
inline constexpr uint32_t kIndexCapacity = 65536;
inline constexpr uint32_t kAmfNameMax = 256;         // name bytes, a NUL follows
inline constexpr uint32_t kParamSetsCapacity = 256;  // H.264's in-band sets
// HEVC and VVC carry a video parameter set too, and their sets run longer.
inline constexpr uint32_t kNalParamSetsCapacity = 1024;
// file_size of a stream whose host cannot tell its size (a live host that
// reports 0): no position reaches it, so it never ends or limits a stream.
// It is replaced by the real size once the host reports one (a pipe's host
// at its end of file).
inline constexpr uint64_t kUnknownFileSize = UINT64_MAX;
// Decoder configurations a track held before the stream changed it: the host
// may still hold their addresses, so they stay until delete, this many and
// this many bytes together at most per parser.
inline constexpr uint32_t kRetainedConfigs = 32;
inline constexpr uint32_t kRetainedConfigBytes = 65536;
// Positions of the tracks' configuration tags the parser knows of, for the
// configuration in force where a seek lands.
inline constexpr uint32_t kConfigTagSlots = 64;
// Segments of the delivery timeline map per media: the restarts one open
// walk records at most.
inline constexpr uint32_t kTimelineSegments = 128;

// Rows of the track table. The default tracks keep rows 0 and 1 whatever the
// stream holds; further tracks of enhanced multitrack streams take the rows
// after them. The host's track numbers are given to the rows when the
// tracks settle (container/track_table.h).
inline constexpr uint32_t kAudioRow = 0;
inline constexpr uint32_t kVideoRow = 1;
inline constexpr uint32_t kMaxTracksPerKind = 16;  // audio tracks, and video tracks
inline constexpr uint32_t kTrackRows = 2 * kMaxTracksPerKind;
static_assert(kTrackRows == kExtTrackRows, "the extensions keep a slot per track row");
// The ring's storage in the record itself, used until header recovery needs
// the large ring: the sample reader reads the first bytes of a tag body, or
// a run of small tags, with its tag unit into it, so that reading ahead
// costs no host allocation.
inline constexpr int32_t kRingLocalSize = 256;
// The blocks of the stream a scan of the stream's tail reads through
// (io/block_cache.h): part of the record, so that the scan needs no
// allocation of its own.
inline constexpr uint32_t kBlockCacheBlockSize = 4096;
inline constexpr uint32_t kBlockCacheBlocks = 2;

// Where the block cache reads a block when a piece misses: from the piece on
// (a scan that walks forward), or ending with it (a walk backwards from the
// end).
enum class BlockPlacement : uint8_t { kForward, kBackward };

// The stream bytes block_cache[i] holds.
struct CachedBlock {
  uint64_t start;
  uint32_t length;
  uint32_t last_use;
};

// The block cache's state while it serves the stream (io/block_cache.h). It
// keeps two positions: the one the scan stands at (pos) and the host's own
// (host_at). They differ only while the scan moves among held bytes.
struct BlockCacheState {
  bool active;
  BlockPlacement placement;
  bool pos_known;
  bool host_at_known;
  uint32_t uses;
  uint64_t pos;
  uint64_t host_at;
  CachedBlock blocks[kBlockCacheBlocks];
  // A stretch read in one piece into a host block (BlockCache::hold), served
  // before the blocks: [span_start, span_start + span_length); null: none.
  uint8_t* span;
  uint64_t span_start;
  uint32_t span_length;
};
// The block that the resynchronising scan and start-code conversion read
// the stream through (io/input_block.h): it follows the read block in the
// same host block.
inline constexpr uint32_t kInputBlockSize = 8192;
// The input's read block (io/read_block.h): the host's stream bytes are read
// in pieces of up to this many bytes, and small reads are served from them.
inline constexpr uint32_t kReadBlockSize = 65536;

// The read block's state (io/read_block.h). It keeps two positions: where
// the stream stands for the rest of the parser (at) and where the host's own
// stream stands (host_at). While both are known, either at lies among the
// held bytes and the host stands right after them, or the host stands at at.
struct ReadBlockState {
  uint8_t* bytes;  // kReadBlockSize bytes, then the input block's; null: none
  uint64_t start;  // the held stream bytes are [start, start + fill)
  uint32_t fill;
  uint32_t next_read;  // the size of the next read ahead on a file
  uint64_t at;
  uint64_t host_at;
  // The end of the bytes the host's standing availability answer vouches
  // for (a stream offset); 0 while none stands.
  uint64_t host_ready_end;
  bool at_known;
  bool host_at_known;
  // Reads bring more than asked once the reader has delivered a sample
  // (io/read_block.h).
  bool reads_ahead;
};
// Kinds of timed data in script-data tags: subtitles, captions, cue points.
inline constexpr uint32_t kTimedKinds = 3;

// Whether the host's check_available answer stands (readable_end).
enum class ReadableAnswer : uint32_t {
  kNone = 0,  // none asked yet, or dropped: the next question asks the host
  kStands = 1,
};

// How a track's H.264, HEVC and VVC samples go out. A track delivers as the
// host asked at create (FLV_OPEN_NAL_LENGTH: the stream's length fields, the
// configuration record as decoder information) until its AVC sequence header
// comes without a record to hand out: it falls back to start codes for good.
// The open flags stay as the host gave them.
enum class NalOutput : uint32_t {
  kAsOpened = 0,    // as the open flags say
  kStartCodes = 1,  // start codes and in-band parameter sets, whatever the flags say
};

// Whose the bytes the ring holds are. The zero-filled record starts with
// the recovery mode, whose rules hold for an empty ring too.
enum class RingMode : uint32_t {
  // Header recovery's (or none held): reads take them whole, from the ring.
  kRecovery = 0,
  // Read ahead by the sample reader: they stand for the host's next bytes,
  // and reads take them first and the rest from the host.
  kReadAhead = 1,
};

// Where header recovery stands with the unit at the ring's head.
enum class HeadUnit : uint32_t {
  // Confirmed by recovery, or the stream was put at a unit of the reader's
  // choosing: the unit is judged as it stands.
  kSettled = 0,
  // Recovery waits for the bytes that confirm it: it is not trusted.
  kUnconfirmed = 1,
};

// How an enhanced body lays out its tracks (its AvMultitrackType), or kNone
// for a body that is not a multitrack one.
enum class MultitrackLayout : uint32_t {
  kOneTrack = 0,
  kManyTracks = 1,
  kManyTracksManyCodecs = 2,
  kNone = 0xFF,
};

}  // namespace flv

// Per-track state: what the probe learned of the track's codec, the
// configuration the decoder gets, the enable switch, the track's clock and,
// for NAL-unit codecs, the parameter sets that go in front of the first
// frame in start-code mode.
struct FLVTrack {
  uint32_t present;
  uint32_t in_use;  // the row belongs to a track, established (present) or not yet
  uint32_t is_video;
  uint32_t enabled;
  uint32_t codec_id;  // classic SoundFormat / CodecID, or a FourCC
  uint32_t track_id;  // the enhanced multitrack id the track follows
  // 1 while the picture size or audio parameters wait for the first coded
  // frame (VP8/VP9 key frames, AC-3 and MP3 frame headers).
  uint32_t needs_frame_info;
  uint32_t width;
  uint32_t height;
  uint32_t sample_rate;
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t dsi_size;
  uint8_t* dsi;      // decoder configuration copy (record-owned)
  uint32_t time_ms;  // the track's clock, relative to start_time_ms
  uint32_t first_ts;
  uint32_t first_ts_known;
  uint32_t nal_length_size;
  flv::NalOutput nal_output;
  // Start codes: the sets in start-code form. Length fields: the sets of a
  // configuration that replaced the first, as length-prefixed units, for
  // hosts that do not look at the change.
  uint8_t param_sets[flv::kNalParamSetsCapacity];
  uint32_t param_sets_size;
  uint32_t param_sets_sent;
  // 1 when the decoder configuration, picture size or audio parameters have
  // changed since the last sample delivered: the next one is the first they
  // apply to.
  uint32_t config_changed;
  // The unit position of the configuration tag the track's configuration
  // was last taken from.
  uint64_t config_pos;
  uint32_t config_pos_known;
  // The host's number of the track, given when the tracks settle
  // (container/track_table.h).
  uint32_t host_track;
};

// The delivery timeline of one media, continued across timestamp restarts
// and wraps (sample/timeline.h).
struct FLVTimeline {
  uint32_t known;
  uint32_t undo_tags;
  uint64_t offset_ms;
  uint64_t latest_ms;  // the latest tag time delivered, on the timeline
  uint64_t before_latest_ms;
  uint64_t undo_raw_ms;  // where the stream stood before the last step
  uint64_t undo_offset_ms;
};

// Where a media's offset from the tag times to the delivery timeline
// changes (a restart, a wrap, a damaged tag's step undone): from the unit at
// pos on, the media's tags lie at their time plus offset_ms, the first of
// them at first_ms (sample/timeline_map.h).
struct FLVTimelineSegment {
  uint64_t pos;
  uint64_t offset_ms;
  uint64_t first_ms;
};

// The map from the delivery timeline to the stream, in one host block, made
// at the open where the stream's times restart (seek/timeline_walk.h).
struct FLVTimelineMap {
  // Every restart before this unit position is in the map; the timelines
  // stood as at_frontier there.
  uint64_t frontier_pos;
  uint64_t extent_ms;  // the latest frame time met, on the timeline
  FLVTimeline at_frontier[2];
  uint32_t count[2];   // segments of audio [0] and video [1]
  uint32_t cursor[2];  // the segment the reader last stood in, per media
  FLVTimelineSegment segments[2][flv::kTimelineSegments];
};

// The tracks of timed data that script-data tags carry, with
// FLV_OPEN_TIMED_DATA (container/timed_data.h): one per kind the stream
// holds, after the audio and video tracks, and their own timeline.
struct FLVTimedTracks {
  uint32_t scanned;  // the open has looked for them
  uint32_t present[flv::kTimedKinds];
  uint32_t enabled[flv::kTimedKinds];
  FLVTimeline timeline;
};

// Where the reader stands in a multitrack body it delivers track by track.
struct FLVBodyCursor {
  uint32_t media;  // 0 audio, 1 video
  uint32_t body_size;
  uint32_t consumed;  // body bytes read or skipped through the cursor
  uint32_t started;
  uint32_t finished;
  // Shared by every track of an enhanced tag.
  uint32_t packet_type;
  uint32_t frame_type;
  uint32_t nano_offset;
  flv::MultitrackLayout multitrack_type;
  uint32_t shared_fourcc;
  uint32_t track_end;  // body offset where the current track's payload ends
};

namespace flv {

// Where the reader stands between two sample calls.
enum class ReaderAt : uint32_t {
  // At a tag's unit: the next step of the tag loop reads it. The zero-filled
  // record, and a seek, put the reader here.
  kUnit = 0,
  // Inside an audio or video body that it delivers track by track: the walk
  // goes on where the cursor stands.
  kBody = 1,
};

// Whether a sample's rest waits in the emitter's block for the next call.
enum class RestHeld : uint32_t {
  kNone = 0,  // the block may still be allocated, for the next rest
  kWaiting = 1,
};

}  // namespace flv

// The rest of a sample that the host's buffer could not take, or a sample
// the reader made whole, in one host block (sample/emitter.h).
struct FLVRest {
  uint8_t* block;
  flv::RestHeld held;
  uint32_t size;    // the sample's bytes in the block, while one waits
  uint32_t offset;  // of them, those handed out already
  uint32_t track;
  uint64_t time_us;
  uint32_t flags;
};

// The reader (sample/): where it stands, the tag it takes, what waits to be
// handed out, and the delivery timelines.
struct FLVReader {
  flv::ReaderAt at;
  uint32_t tag_timestamp;  // the time the tag being taken carries
  uint64_t tag_body_pos;   // the stream position of that tag's body
  FLVBodyCursor cursor;    // where the walk stands in the body (kBody)
  FLVRest rest;
  FLVTimeline timelines[2];  // audio and video (sample/timeline.h)
};

// Switches and counts by which a test compares the reader's shortcuts with
// its general path. Only test builds (FLV_TEST_SWITCHES) look at them.
struct FLVTestSwitches {
  // 1 turns the branch for a small audio tag already held whole off: such
  // tags are taken by the walk over the body like any other.
  uint32_t held_audio_branch_off;
  uint32_t held_audio_branch_taken;  // tags the branch took
};

// onMetaData's duration, taken at open and checked at its first use:
// stated_end_ms is the absolute end it claims, seen_ms the latest sample time
// delivered while the check waits (which the duration would have grown to).
struct FLVDurationCheck {
  uint64_t stated_end_ms;
  uint32_t pending;
  uint32_t seen_ms;
};

// The first frames as the probe's walk met them, in the tag chain from
// first_tag_pos: the zero seek takes them instead of walking the same tags
// again. Each walk below is settled (kWalkSettled) or left to the zero seek.
struct FLVFirstFrames {
  uint64_t chain_start;       // first_tag_pos when the walk began
  uint64_t unconfirmed_pos;   // a unit up to the first video tag, its size field still to come
  uint64_t video_pos;         // the first video unit
  uint64_t picture_pos;       // the video tag after it, when it is a keyframe picture
  uint32_t unconfirmed_size;  // that unit's data size
  uint32_t video_ts, video_size;
  uint32_t video_frame_ts;                        // the first video frame after video_pos
  uint32_t audio_ts;                              // the first audio unit
  uint32_t audio_frame_ts;                        // the first audio frame from it on
  uint16_t video_tags, picture_tags, audio_tags;  // tags each walk has passed
  uint8_t walk;                                   // kWalkOff, kWalkOn, kWalkFailed
  uint8_t unconfirmed;                            // 1 while unconfirmed_pos waits
  uint8_t video, picture, audio;                  // each walk's standing
  uint8_t video_keyframe;                         // the first video tag's header says a keyframe
  uint8_t video_sequence;                         // and an AVC/HEVC/VVC sequence header
  uint8_t picture_found;                          // picture_pos holds the keyframe picture
};

struct FLVParser {
  // Metadata values and scratch.
  uint32_t meta_file_size;
  uint8_t amf_name[flv::kAmfNameMax + 1];

  // Stream properties.
  uint32_t duration_ms;  // relative to start_time_ms once the open is done
  // A stated duration the open took without reading the file's end, still to
  // be checked against the stream's extent at its first use (api/parser_open.h).
  FLVDurationCheck duration_check;
  uint32_t has_index;
  uint32_t header_has_audio;
  uint32_t header_has_video;
  uint32_t is_live;
  uint32_t open_flags;

  // Host copies.
  void* file;
  void* app_context;
  FLVStreamOps stream_ops;
  FLVMemoryOps mem_ops;
  FLVBufferOps buffer_ops;

  // Stream positions.
  // The host's stream position as the parser's own reads and seeks moved it,
  // so that the position need not be asked of the host's tell each time.
  // host_pos_known 0: not known (never asked yet, or after a seek whose
  // target the parser cannot tell, or a host call that failed); the next
  // use asks tell.
  uint64_t host_pos;
  uint32_t host_pos_known;
  // Whether an answer of the host's check_available stands, and the stream
  // offset up to which it said its bytes can be read now: the answer stands
  // until the parser has read those bytes, and is dropped when the stream
  // moves otherwise or a read delivers less than asked.
  flv::ReadableAnswer readable;
  uint64_t readable_end;
  uint64_t probe_pos;
  uint64_t file_size;  // kUnknownFileSize until the host reports a size
  uint64_t first_tag_pos;

  // Keyframe index.
  uint32_t index_count;
  uint32_t index_capacity;  // entries the index block holds; 0 without one
  uint32_t index_last_time_ms;
  FLVIndexEntry* index;  // null until metadata brings an index
  uint32_t index_locked;
  uint32_t index_screened;  // entries that name no keyframe have been dropped

  // Tracks: rows kAudioRow and kVideoRow, then the further tracks.
  FLVTrack tracks[flv::kTrackRows];
  uint32_t track_rows;         // rows in use after the two default rows start at 2
  uint32_t host_track_count;   // the audio and video tracks the host sees
  uint32_t multitrack;         // 1 once a multitrack tag was met
  uint32_t multitrack_end_ms;  // the probe walks on to this tag time
  uint32_t enhanced_first_known;
  uint32_t enhanced_first_ts;  // the probe walks through the tags of this time
  uint32_t tracks_skipped_logged;
  uint32_t probed_tags;
  // What the stream announces before its tags: the file header's flags as
  // written (0 announces nothing) and the kinds a script tag names a codec
  // for (kHeaderFlagAudio, kHeaderFlagVideo), so that the probe looks for an
  // announced track that starts late and stops early without one.
  uint32_t header_flags;
  uint32_t meta_announced;
  uint32_t probe_script_read;  // the probe has read a script tag
  // Sync stepping (here, where it fills a gap before the 8-byte fields).
  uint32_t sync_seek_armed;
  // What the probe's walk saw of the first frames (container/first_frames.h).
  FLVFirstFrames first_frames;

  FLVReader reader;
  // The map of where the delivery timelines' offsets change, null unless
  // the stream's times restart (a host block; sample/timeline.h).
  FLVTimelineMap* timeline_map;

  // Positions and times (ms, unsigned 32-bit).
  uint64_t keyframe_pos;
  uint32_t start_time_ms;
  uint32_t index_verified;

  // Configuration tags of the tracks, by unit position (ascending), with the
  // track they configure: its media (0 audio, 1 video) and trackId. Every one
  // between first_tag_pos and config_frontier is known: the reader examined
  // each tag there.
  uint64_t config_tag_pos[flv::kConfigTagSlots];
  uint8_t config_tag_media[flv::kConfigTagSlots];
  uint8_t config_tag_track_id[flv::kConfigTagSlots];
  uint32_t config_tag_count;
  uint64_t config_frontier;

  // Decoder configurations replaced by later ones, kept until delete.
  uint8_t* retained_configs[flv::kRetainedConfigs];
  uint32_t retained_config_sizes[flv::kRetainedConfigs];
  uint32_t retained_config_count;
  uint32_t retained_config_bytes;

  // Ring buffer of bytes read ahead of the logical position. ring is null,
  // ring_local, or a host block.
  uint8_t* ring;
  int32_t ring_size;
  int32_t ring_fill;
  int32_t ring_read;
  int32_t ring_write;
  flv::RingMode ring_mode;
  uint8_t ring_local[flv::kRingLocalSize];
  uint8_t block_cache[flv::kBlockCacheBlocks][flv::kBlockCacheBlockSize];
  // While it is active the cache serves the byte source's reads, seeks and
  // tells; the host's availability answers are then about its own position,
  // not the scan's, and are not kept.
  flv::BlockCacheState cache;
  // The input block's storage, part of the read block's host block; null
  // without one (the readers then use storage of their own).
  uint8_t* input_block;
  flv::ReadBlockState read_block;

  flv::HeadUnit head_unit;

  // 1 once the open has run to its end (duration settled, zero seek made).
  // A live open that stopped at the probe for want of data is finished by
  // the stream-information call whose probe then completes.
  uint32_t open_done;
  // 1 once the open's probe has ended its walk. An open finished later (its
  // zero seek waited for bytes) does not walk the probe on: it learns the
  // stream from the tags a file's open learns it from.
  uint32_t open_probe_done;
  // The first host call that failed since the open last cleared it:
  // FLV_ERR_READ_FAILED for a read of a file that delivered less than asked
  // before the end the size gives, a read of a live stream that delivered
  // less than its availability answer promised, or one that answered outside
  // 0 to the count; the seek's own result for a seek refused inside the
  // stream; 0 while none has. Readers that go on past
  // a short read or a failed seek (the scans) take the stream's end and a
  // host fault alike; the open tells them apart by this.
  int32_t host_failure;

  // Test builds only (FLV_TEST_SWITCHES); release builds never look at it.
  FLVTestSwitches test;

  // What the additions beyond the classic interface keep.
  FLVExtensions ext;
  FLVTimedTracks timed;
};

namespace flv {

// Whether the host has reported the stream's size. An unknown size stays
// kUnknownFileSize, the value no position reaches, so that bounds tests need
// no case of their own; every other question asks this.
inline bool stream_size_known(const FLVParser* p) { return p->file_size != kUnknownFileSize; }

inline FLVTrack& audio_track(FLVParser* p) { return p->tracks[kAudioRow]; }
inline FLVTrack& video_track(FLVParser* p) { return p->tracks[kVideoRow]; }
inline const FLVTrack& audio_track(const FLVParser* p) { return p->tracks[kAudioRow]; }
inline const FLVTrack& video_track(const FLVParser* p) { return p->tracks[kVideoRow]; }

// Whether the track's NAL-unit samples carry the stream's length fields (and
// its configuration record is the decoder information) rather than start
// codes.
inline bool delivers_length_fields(const FLVParser* p, const FLVTrack* t) {
  return t->nal_output == NalOutput::kAsOpened && (p->open_flags & FLV_OPEN_NAL_LENGTH) != 0;
}

}  // namespace flv

static_assert(sizeof(FLVParser) <= FLV_RECORD_MAX_BYTES, "the record's documented bound");
