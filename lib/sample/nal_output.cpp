#include "sample/nal_output.h"

#include <string.h>

#include "codec/avc_param_sets.h"
#include "codec/codec_table.h"
#include "container/param_sets.h"
#include "flv_parser.h"
#include "io/byte_source.h"
#include "io/host_memory.h"
#include "io/input_block.h"
#include "sample/emitter.h"

namespace flv {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint32_t kStartCodeSize = sizeof(kStartCode);
constexpr uint32_t kRecordStackSize = 512;  // records larger than this go to a host block
constexpr uint32_t kMaxLengthFieldSize = 4;

// A NAL length field of field_size (2 or 4) bytes at pos; the read's code
// when the bytes do not come.
int32_t read_length_field(InputBlock* in, uint64_t pos, uint32_t field_size, uint32_t* length) {
  uint8_t b[kMaxLengthFieldSize];
  if (int32_t r = block_take(in, pos, b, field_size); r != FLV_OK) return r;
  uint32_t v = 0;
  for (uint32_t i = 0; i < field_size; ++i) v = (v << 8) | b[i];
  *length = v;
  return FLV_OK;
}

// Reads the record of size bytes into record and takes its parameter sets.
int32_t read_param_sets(FLVParser* p, FLVTrack* video, uint8_t* record, uint32_t size) {
  if (int32_t r = read_bytes(&p->stream_ops, p, record, static_cast<int32_t>(size)); r != FLV_OK) {
    return r;
  }
  NalFraming nal = find_video_codec(video->codec_id)->nal;
  if (nal == NalFraming::kNone) nal = NalFraming::kAvc;
  return take_param_sets(nal, record, size, video) == SetsTaken::kTruncated ? FLV_ERR_CORRUPT_STREAM
                                                                            : FLV_OK;
}

}  // namespace

int32_t parse_param_sets(FLVParser* p, uint32_t record_size) {
  return parse_track_param_sets(p, &video_track(p), record_size);
}

int32_t parse_track_param_sets(FLVParser* p, FLVTrack* video, uint32_t record_size) {
  if (record_size < kAvcRecordFixedSize) return FLV_ERR_CORRUPT_STREAM;
  // The usual record, a few dozen bytes, is read onto the stack; a larger one
  // (its tag body is known to be in the stream) into a host block.
  if (record_size <= kRecordStackSize) {
    uint8_t record[kRecordStackSize];
    return read_param_sets(p, video, record, record_size);
  }
  // A record the stream cannot hold would fail to read: no block is taken for it.
  const uint64_t pos = stream_position(p);
  if (p->is_live == 0 && (pos > p->file_size || record_size > p->file_size - pos)) {
    return FLV_ERR_READ_FAILED;
  }
  HostBlock record(p, record_size);
  if (!record) return FLV_ERR_NO_MEMORY;
  return read_param_sets(p, video, record.get(), record_size);
}

int32_t output_nal_units(FLVParser* p, uint32_t track, uint8_t** buffer, void** buffer_context,
                         uint32_t* size, uint32_t payload_length, uint32_t* flags) {
  return output_track_nal_units(p, &video_track(p), track, buffer, buffer_context, size,
                                payload_length, flags);
}

int32_t output_track_nal_units(FLVParser* p, FLVTrack* video, uint32_t track, uint8_t** buffer,
                               void** buffer_context, uint32_t* size, uint32_t payload_length,
                               uint32_t* flags) {
  if (payload_length > UINT32_MAX - kNalOutputSlack) return FLV_ERR_BAD_PARAMETER;
  const bool start_codes = !delivers_length_fields(p, video);
  // Without known parameter sets (and always with length fields) the payload
  // goes out as one piece, its own length fields included.
  const bool split_units = start_codes && video->param_sets_size != 0;
  const uint32_t field_size = video->nal_length_size == 2 ? 2 : kMaxLengthFieldSize;
  const uint32_t block = payload_length + kNalOutputSlack;

  uint32_t granted = 0;
  uint8_t* host = request_host_buffer(p, track, block, buffer, buffer_context, &granted);
  uint8_t* dest = host;
  uint32_t capacity = granted;
  bool to_pending = false;
  // A buffer of 0 bytes is none: the whole output waits for the next call.
  const bool no_room = host != nullptr && granted == 0;
  if (host == nullptr || no_room ||
      (granted < video->param_sets_size && video->param_sets_sent == 0)) {
    if (int32_t r = start_rest(p, block); r != FLV_OK) return r;
    dest = rest_block(p);
    capacity = block;
    to_pending = true;
  }

  uint32_t out_count = 0;
  if (video->param_sets_size != 0 && video->param_sets_sent == 0) {
    memcpy(dest, video->param_sets, video->param_sets_size);
    video->param_sets_sent = 1;
    out_count = video->param_sets_size;
  }

  // The payload is read through the input block, its positions counted from
  // its first byte: length fields and small units come a block at a time,
  // large units straight into the destination.
  InputBlock in;
  block_open(&in, p, 0, payload_length);
  uint32_t consumed = 0;
  while (consumed < payload_length) {
    const uint32_t left = payload_length - consumed;
    uint32_t unit_size = left;
    uint32_t field = 0;
    if (split_units) {
      if (left < field_size) {
        // The payload ends inside a length field: those bytes carry no unit.
        uint8_t tail[kMaxLengthFieldSize];
        if (int32_t r = block_take(&in, consumed, tail, left); r != FLV_OK) return r;
        break;
      }
      if (int32_t r = read_length_field(&in, consumed, field_size, &unit_size); r != FLV_OK) {
        return r;
      }
      field = field_size;
      if (unit_size > left - field) unit_size = left - field;  // cut to the payload's end
    }
    const uint32_t prefix = start_codes ? kStartCodeSize : field;

    while (static_cast<uint64_t>(out_count) + unit_size + prefix > capacity) {
      if (to_pending) {
        if (int32_t r = grow_rest(p, &capacity); r != FLV_OK) return r;
        dest = rest_block(p);
      } else {
        // The host buffer's part ends here; the rest of the output is pending.
        if (int32_t r = start_rest(p, block); r != FLV_OK) return r;
        *size = out_count;
        dest = rest_block(p);
        out_count = 0;
        capacity = block;
        to_pending = true;
      }
    }
    if (start_codes) memcpy(dest + out_count, kStartCode, kStartCodeSize);
    if (unit_size != 0) {
      if (int32_t r = block_take(&in, consumed + field, dest + out_count + prefix, unit_size);
          r != FLV_OK) {
        return r;
      }
    }
    consumed += unit_size + field;
    out_count += unit_size + prefix;
  }

  if (to_pending) {
    keep_rest(p, out_count, flags);
  } else {
    *size = out_count;
  }
  return no_room && out_count != 0 ? FLV_ERR_NO_BUFFER : FLV_OK;
}

}  // namespace flv
