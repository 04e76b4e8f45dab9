#include "seek/forward_window.h"

#include <string.h>

#include "flv_parser.h"
#include "io/byte_source.h"

namespace flv {

ForwardWindow::ForwardWindow(FLVParser* p) : p_(p), block_(p, kReadBytes) {}

const uint8_t* ForwardWindow::bytes(uint64_t pos, uint32_t count) {
  const uint64_t size = p_->file_size;
  seek_failure_ = FLV_OK;
  if (!block_ || count == 0 || count > kWindowRequestBytes || size == kUnknownFileSize ||
      pos >= size || size - pos < count) {
    return nullptr;
  }
  // Every pass either serves the request or reads at least one byte more
  // towards it (a load that reads nothing fails), and the bytes it reads
  // through are bounded, so this ends.
  for (;;) {
    const uint64_t end = start_ + length_;
    if (pos >= start_ && pos + count <= end) return block_.get() + (pos - start_);
    if (length_ == 0 || pos < start_ || pos > end + kReadThroughBytes) {
      // Behind the window or far ahead: the window moves there.
      start_ = pos;
      length_ = 0;
      if (!load(true, pos + count)) return nullptr;
      continue;
    }
    // Ahead, near: the read goes on at end. The block keeps what it holds
    // while there is room (a walk may start again where a check began);
    // when there is not, it keeps the bytes from the request on.
    if (kReadBytes - length_ < kFirstReadBytes) {
      const uint64_t from = pos < end ? pos : end;
      const uint32_t keep = static_cast<uint32_t>(end - from);  // fewer than count
      memmove(block_.get(), block_.get() + (from - start_), keep);
      start_ = from;
      length_ = keep;
    }
    if (!load(false, pos + count)) return nullptr;
  }
}

bool ForwardWindow::load(bool moved, uint64_t need_end) {
  const uint64_t pos = start_ + length_;
  if (moved) read_size_ = kFirstReadBytes;
  uint64_t count = read_size_;
  if (read_size_ < kReadBytes) read_size_ *= 2;
  if (kReadBytes - length_ < count) count = kReadBytes - length_;
  const uint64_t stop = reach_ > need_end ? reach_ : need_end;
  if (stop > pos && stop - pos < count) count = stop - pos;
  if (p_->file_size - pos < count) count = p_->file_size - pos;
  if (count == 0) return false;
  // A window that moves seeks the host, as a reader of the stream there
  // would; one that goes on reads on where the host stands.
  if (moved || stream_position(p_) != pos) {
    seek_failure_ = seek_stream(&p_->stream_ops, p_, static_cast<int64_t>(pos), 0);
  }
  if (seek_failure_ != FLV_OK || read_bytes(&p_->stream_ops, p_, block_.get() + length_,
                                            static_cast<int32_t>(count)) != FLV_OK) {
    start_ = 0;
    length_ = 0;  // what a failed read left is not known
    return false;
  }
  length_ += static_cast<uint32_t>(count);
  return true;
}

namespace {

WindowVerdict unserved(const ForwardWindow* window) {
  return window->seek_failure() != FLV_OK ? WindowVerdict::kFailed : WindowVerdict::kAskStream;
}

}  // namespace

WindowVerdict window_unit_at(FLVParser* p, ForwardWindow* window, uint64_t pos, WindowUnit* unit) {
  if (p->is_live != 0 || !stream_size_known(p) || pos >= p->file_size) {
    return WindowVerdict::kAskStream;
  }
  const uint64_t left = p->file_size - pos;
  const uint32_t count =
      left < kWindowRequestBytes ? static_cast<uint32_t>(left) : kWindowRequestBytes;
  if (count < kTagUnitSize) return WindowVerdict::kAskStream;
  const uint8_t* bytes = window->bytes(pos, count);
  if (bytes == nullptr) return unserved(window);
  FLVTagHeader* header = &unit->header;
  decode_tag_unit(bytes, header);
  const uint32_t after = count - kTagUnitSize;
  unit->body_held = header->data_size < after ? header->data_size : after;
  memcpy(unit->body, bytes + kTagUnitSize, unit->body_held);
  if (!type_and_stream_id_valid(bytes)) return WindowVerdict::kNo;
  const uint64_t next = pos + kTagUnitSize + header->data_size;
  if (next + kSizeFieldSize > p->file_size) return WindowVerdict::kNo;
  const uint8_t* field = window->bytes(next, kSizeFieldSize);
  if (field == nullptr) return unserved(window);
  return size_field_covers(decode_size_field(field), header->data_size) ? WindowVerdict::kYes
                                                                        : WindowVerdict::kNo;
}

WindowVerdict held_track_header(FLVParser* p, MediaKind media, const WindowUnit& unit,
                                TagBodyHeader* h) {
  const uint32_t body_size = unit.header.data_size;
  if (body_size == 0) return WindowVerdict::kNo;
  TagBodyCursor cursor = start_tag_body(media, body_size);
  BodyBytes bytes{unit.body, unit.body_held, 0};
  const BodySource source = memory_body_source(&bytes);
  int32_t result = FLV_OK;
  BodyStep step = next_body_track(&cursor, source, h, &result);
  const uint32_t want = (media == MediaKind::kVideo ? video_track(p) : audio_track(p)).track_id;
  // Every track moves the cursor on by its payload, so this ends.
  while (step == BodyStep::kTrack && h->multitrack && h->track_id != want) {
    if (memory_body_skip(&bytes, h->payload_size) != FLV_OK) return WindowVerdict::kAskStream;
    payload_consumed(&cursor, *h);
    step = next_body_track(&cursor, source, h, &result);
  }
  // The header runs past the bytes held: the stream has the rest.
  if (step == BodyStep::kFailed) return WindowVerdict::kAskStream;
  return step == BodyStep::kTrack ? WindowVerdict::kYes : WindowVerdict::kNo;
}

}  // namespace flv
