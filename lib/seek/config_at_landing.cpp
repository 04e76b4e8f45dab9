#include "seek/config_at_landing.h"

#include <string.h>

#include "codec/codec_table.h"
#include "container/config_change.h"
#include "container/config_map.h"
#include "container/tag_body.h"
#include "container/tag_unit.h"
#include "container/track_table.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "seek/time_seek.h"

namespace flv {
namespace {

constexpr uint32_t kHeaderPeek = 32;        // body bytes that hold a body header
constexpr uint32_t kSmallTagBytes = 32768;  // a tag with its header, half the first window
constexpr uint32_t kConfigStackSize = 512;

constexpr uint32_t kMediaCount = 2;
constexpr MediaKind kMedia[kMediaCount] = {MediaKind::kAudio, MediaKind::kVideo};

uint32_t media_index(MediaKind media) { return media == MediaKind::kVideo ? 1 : 0; }

// Whether the row's track takes configurations mid-stream.
bool follows_configs(const FLVParser* p, uint32_t row) {
  const FLVTrack& t = p->tracks[row];
  if (t.present == 0) return false;
  if (row_media(p, row) == MediaKind::kVideo) {
    return find_video_codec(t.codec_id)->nal != NalFraming::kNone;
  }
  return find_audio_codec(t.codec_id)->audio == AudioSource::kAacConfig;
}

// A configuration packet of the row's track: one the reader would hand to
// that row.
bool is_config_of(const FLVParser* p, uint32_t row, const TagBodyHeader& h) {
  const MediaKind media = row_media(p, row);
  if (h.packet != PacketKind::kConfiguration) return false;
  if (delivery_row(p, media, h) != static_cast<int32_t>(row)) return false;
  if (media == MediaKind::kVideo) return h.codec->nal != NalFraming::kNone;
  return h.codec->audio == AudioSource::kAacConfig;
}

// Stream bytes read backwards, within the look-back bound. The first window
// covers the common case of a sequence header right before the keyframe
// landed on, in one read. Past it, the rest of the bound comes in one second
// window when the tags are small; when they are large (the first window held
// at most one of them) only the bytes around each tag header are read, in
// small pieces, since the walk needs nothing of the payloads between. Where
// the seek already knows the tags are small (the one before the landing is),
// the whole bound comes in the first read: in a stream with one
// configuration the walk reads all of it, and one request costs a network
// host less than two. Either way each read returns the stream's bytes, so
// the walk meets the same tags.
class BackWindow {
 public:
  // whole_top, where not 0: the whole bound below it is read at once.
  BackWindow(FLVParser* p, uint64_t floor, uint64_t whole_top)
      : p_(p), block_(p, 0), floor_(floor), whole_top_(whole_top) {}

  bool read(uint64_t pos, uint8_t* dst, uint32_t count) {
    if (pos >= start_ && pos + count <= end_) {
      ++served_;
      memcpy(dst, data_ + (pos - start_), count);
      return true;
    }
    const uint64_t end = pos + count;
    if (loads_ == 0 && whole_top_ != 0) {
      if (end > whole_top_ || !load_window(whole_top_, kBoundBytes)) return false;
      loads_ = 2;  // the bound is read
      return read(pos, dst, count);
    }
    if (loads_ == 0) return load_window(end, kFirstWindowBytes) && read(pos, dst, count);
    if (loads_ == 1 && !piecewise_) {
      // The rest of the bound ends where the first window's bytes ran out.
      rest_end_ = end;
      rest_start_ = end - floor_ > kSecondWindowBytes ? end - kSecondWindowBytes : floor_;
      piecewise_ = served_ <= kSparseReads;
      if (!piecewise_) return load_window(end, kSecondWindowBytes) && read(pos, dst, count);
    }
    if (!piecewise_ || pos < rest_start_ || end > rest_end_) return false;  // the bound
    return load_piece(end) && read(pos, dst, count);
  }

 private:
  static constexpr uint32_t kBoundBytes = static_cast<uint32_t>(kConfigLookBackBytes);
  static constexpr uint32_t kFirstWindowBytes = 65536;
  static constexpr uint32_t kSecondWindowBytes =
      static_cast<uint32_t>(kConfigLookBackBytes) - kFirstWindowBytes;
  // Reads the first window served before it ran out: a size field, a tag
  // header and a body header, for one tag at most.
  static constexpr uint32_t kSparseReads = 3;
  // A piece: the tag header and body header asked for, and the size field in
  // front of the tag, which the walk reads next.
  static constexpr uint32_t kPieceBytes = 4096;
  static constexpr uint32_t kPieceAbove = 64;
  // What one read asks for (a unit and a body header at most) fits in a piece
  // below its end, so a piece loaded for a read always serves it.
  static_assert(kTagUnitSize + kHeaderPeek + kPieceAbove <= kPieceBytes);

  // One read of the size bytes before end (not below the floor).
  bool load_window(uint64_t end, uint32_t size) {
    const uint64_t start = end - floor_ > size ? end - size : floor_;
    block_.reset(static_cast<uint32_t>(end - start));
    ++loads_;
    if (!block_ || !load(start, end, block_.get())) {
      loads_ = 2;
      return false;
    }
    data_ = block_.get();
    return true;
  }

  // A piece of the rest of the bound that ends a little past end.
  bool load_piece(uint64_t end) {
    const uint64_t piece_end = end + kPieceAbove < rest_end_ ? end + kPieceAbove : rest_end_;
    const uint64_t piece_start =
        piece_end - rest_start_ > kPieceBytes ? piece_end - kPieceBytes : rest_start_;
    if (!load(piece_start, piece_end, piece_)) {
      piecewise_ = false;
      loads_ = 2;
      return false;
    }
    data_ = piece_;
    return true;
  }

  bool load(uint64_t start, uint64_t end, uint8_t* into) {
    start_ = end_ = 0;
    if (seek_stream(&p_->stream_ops, p_, static_cast<int64_t>(start), 0) != FLV_OK ||
        read_bytes(&p_->stream_ops, p_, into, static_cast<int32_t>(end - start)) != FLV_OK) {
      return false;
    }
    start_ = start;
    end_ = end;
    return true;
  }

  FLVParser* p_;
  HostBlock block_;
  uint64_t floor_;
  uint64_t whole_top_;
  const uint8_t* data_ = nullptr;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  uint32_t loads_ = 0;
  uint32_t served_ = 0;
  bool piecewise_ = false;
  uint64_t rest_start_ = 0;
  uint64_t rest_end_ = 0;
  uint8_t piece_[kPieceBytes];
};

struct Found {
  bool known;
  uint64_t unit_pos;
};

// The rows still wanting their configuration, in all and by media.
struct Wanted {
  bool row[kTrackRows];
  uint32_t of_media[kMediaCount];
  uint32_t count;
};

// Walks back from the unit at landing towards floor (a unit position) and
// takes the last configuration tag of each row still wanted. A body is
// looked at as far as its first track: the track of a tag without
// multitrack prefix, or of a OneTrack tag, and the first of a tag of many.
// Every step moves to an earlier unit, and the bytes read are bounded, so it
// ends. size_before, where not 0, is the size field at landing as the seek
// read it.
void walk_back(FLVParser* p, uint64_t landing, uint64_t floor, uint32_t size_before, Wanted* want,
               Found found[kTrackRows]) {
  // At least two tags like the one before the landing fit in the first
  // window: the walk would go on to the rest of the bound. The size field
  // the seek read is not read again, so the read ends where the landing's
  // unit begins, and its delivery goes on from there.
  const bool small_tags = size_before != 0 && size_before <= kSmallTagBytes;
  BackWindow window(p, floor, small_tags ? landing : 0);
  uint64_t pos = landing;
  while (pos > floor) {
    uint32_t tag_size = size_before;
    if (pos != landing || size_before == 0) {
      uint8_t field[kSizeFieldSize];
      if (!window.read(pos, field, kSizeFieldSize)) return;
      tag_size = decode_size_field(field);
    }
    uint64_t unit_pos = 0;  // a whole unit before pos, after floor
    if (!previous_unit_pos(pos, tag_size, floor, &unit_pos)) return;
    uint8_t unit[kTagUnitSize + kHeaderPeek];
    if (!window.read(unit_pos, unit, kTagUnitSize)) return;
    FLVTagHeader header{};
    if (!unit_has_tag_size(unit, tag_size, &header)) return;  // the chain breaks
    if (header.tag_type != kTagTypeScript && header.data_size != 0) {
      const uint32_t m = header.tag_type == kTagTypeVideo ? 1 : 0;
      const uint32_t peek = header.data_size < kHeaderPeek ? header.data_size : kHeaderPeek;
      TagBodyHeader h{};
      if (want->of_media[m] != 0 &&
          window.read(unit_pos + kTagUnitSize, unit + kTagUnitSize, peek) &&
          read_body_header_in_memory(kMedia[m], unit + kTagUnitSize, peek, &h) ==
              BodyStep::kTrack) {
        const int32_t row = delivery_row(p, kMedia[m], h);
        if (row != kNoRow && want->row[row] && is_config_of(p, static_cast<uint32_t>(row), h)) {
          found[row] = Found{true, unit_pos};
          want->row[row] = false;
          --want->of_media[m];
          if (--want->count == 0) return;
        }
      }
    }
    pos = unit_pos;
  }
}

// Reads the configuration tag at unit_pos and hands it to the row's track,
// which takes it when it differs from its own.
void take_config_at(FLVParser* p, uint32_t row, uint64_t unit_pos) {
  if (seek_stream(&p->stream_ops, p, static_cast<int64_t>(unit_pos), 0) != FLV_OK) return;
  FLVTagHeader tag{};
  uint8_t scratch[kTagUnitSize];
  if (read_tag_unit(p, &tag, scratch) != FLV_OK) return;
  const MediaKind media = row_media(p, row);
  const uint32_t type = media == MediaKind::kVideo ? kTagTypeVideo : kTagTypeAudio;
  FLVTrack& t = p->tracks[row];
  TagBodyHeader h{};
  if (tag.tag_type != type || !read_track_header(p, media, t.track_id, tag, &h) ||
      !is_config_of(p, row, h) || h.payload_size == 0) {
    return;
  }
  uint8_t stack[kConfigStackSize];
  HostBlock block(p, h.payload_size > kConfigStackSize ? h.payload_size : 0);
  uint8_t* data = h.payload_size > kConfigStackSize ? block.get() : stack;
  if (data == nullptr ||
      read_bytes(&p->stream_ops, p, data, static_cast<int32_t>(h.payload_size)) != FLV_OK) {
    return;
  }
  if (media == MediaKind::kVideo) {
    take_video_record(p, &t, h, data, h.payload_size);
  } else {
    take_aac_config_change(p, &t, data, h.payload_size);
  }
  note_config_taken(&t, unit_pos);
}

}  // namespace

void settle_configs_at(FLVParser* p, uint64_t landing, uint32_t size_before) {
  // Every track that takes configurations mid-stream resumes with the one
  // in force where the seek lands, the further tracks of a multitrack
  // stream as much as the default ones.
  Wanted want{};
  for (uint32_t r = 0; r < rows_in_use(p); ++r) {
    if (!row_takes_part(p, r) || !follows_configs(p, r)) continue;
    want.row[r] = true;
    ++want.of_media[media_index(row_media(p, r))];
    ++want.count;
  }
  if (want.count == 0) return;
  Found found[kTrackRows] = {};
  // Up to the frontier the reader has noted every configuration tag.
  if (landing > p->config_frontier) {
    walk_back(p, landing, p->config_frontier, size_before, &want, found);
  }
  for (uint32_t r = 0; r < rows_in_use(p); ++r) {
    if (found[r].known) {
      note_config_tag(p, r, found[r].unit_pos);
    } else if (want.row[r]) {
      found[r].known = last_config_tag_before(p, r, landing, &found[r].unit_pos);
    }
    const FLVTrack& t = p->tracks[r];
    // The track holds that tag's configuration already: nothing to read.
    if (found[r].known && (t.config_pos_known == 0 || t.config_pos != found[r].unit_pos)) {
      take_config_at(p, r, found[r].unit_pos);
    }
  }
}

}  // namespace flv
