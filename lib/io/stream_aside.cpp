#include "io/stream_aside.h"

#include "flv_parser.h"
#include "io/byte_source.h"

namespace flv {

StreamMark set_stream_aside(FLVParser* p) {
  const StreamMark mark{host_position(p), p->ring_fill, p->ring_read, p->ring_write, p->ring_mode};
  p->ring_fill = 0;
  p->ring_read = 0;
  p->ring_write = 0;
  return mark;
}

int32_t put_stream_back(FLVParser* p, const StreamMark& mark) {
  // The ring's bytes are those just before the host's position: the host goes
  // back there with the ring empty, then they are held again. Where the host
  // cannot go back, the ring stays empty and the reader's next read fails
  // with the host instead of taking bytes from elsewhere.
  p->ring_fill = 0;
  p->ring_read = 0;
  p->ring_write = 0;
  if (int32_t r = host_seek(p, static_cast<int64_t>(mark.host_pos), 0); r != FLV_OK) return r;
  p->ring_fill = mark.ring_fill;
  p->ring_read = mark.ring_read;
  p->ring_write = mark.ring_write;
  p->ring_mode = mark.ring_mode;
  return FLV_OK;
}

}  // namespace flv
