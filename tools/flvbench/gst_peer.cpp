/*
 * Runs GStreamer's flvdemux over a stream held in memory and logs the reads and seeks it causes.
 * An appsrc serves the bytes through need_data and seek_data, pad_added gives each demuxer pad a
 * sink and a probe, and the probe on_data copies the log when the first buffer of a phase comes
 * out. gst_net_run drives one pipeline for opening and a seek to the middle, then a second one for
 * the whole demux. Source is shared between the streaming thread and the driving thread, and arm
 * must run before the seek it measures. Without FLVBENCH_HAVE_GST, stubs report that GStreamer is
 * not built in.
 */
#include "gst_peer.h"

#ifdef FLVBENCH_HAVE_GST
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#endif

namespace flvbench {

#ifdef FLVBENCH_HAVE_GST
namespace {

// Applies to each wait separately, so one gst_net_run may take several times this long.
constexpr GstClockTime kWait = 20 * GST_SECOND;  // a run that takes longer has failed

// The source's side: the stream in memory, handed out as flvdemux pulls it.
// The callbacks run on the streaming thread; the counts are read under the
// lock by the thread that drives the pipeline.
struct Source {
  // Borrowed from the caller; it must outlive the pipeline that reads it.
  const std::vector<uint8_t>* bytes = nullptr;
  uint64_t pos = 0;
  std::mutex lock;
  std::condition_variable buffered;
  AccessLog log;
  // Starts true, so the opening phase is measured without a call to arm.
  bool armed = true;  // the next buffer out of the demuxer ends the phase
  bool seeking = false;
  bool flushed = false;
  bool got_buffer = false;
  GstClockTime buffer_pts = GST_CLOCK_TIME_NONE;
  AccessLog at_buffer;
};

// Serves at most what is left: a request for 4096 bytes with 10 remaining yields 10. A position at
// or past the end yields 0 instead of wrapping round, and that empty read is logged too before the
// stream is ended.
void need_data(GstAppSrc* src, guint length, gpointer user) {
  auto* s = static_cast<Source*>(user);
  const uint64_t size = s->bytes->size();
  const uint64_t left = s->pos < size ? size - s->pos : 0;
  const uint64_t n = std::min<uint64_t>(length, left);
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->log.read(s->pos, n);
  }
  if (n == 0) {
    gst_app_src_end_of_stream(src);
    return;
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, n, nullptr);
  gst_buffer_fill(buffer, 0, s->bytes->data() + s->pos, n);
  GST_BUFFER_OFFSET(buffer) = s->pos;
  s->pos += n;
  // The push takes ownership of the buffer, so it is not released here.
  gst_app_src_push_buffer(src, buffer);
}

gboolean seek_data(GstAppSrc*, guint64 offset, gpointer user) {
  auto* s = static_cast<Source*>(user);
  std::lock_guard<std::mutex> hold(s->lock);
  s->log.call();
  // No range check is needed: an offset past the end makes the next need_data end the stream.
  s->pos = offset;
  return TRUE;
}

GstPadProbeReturn on_data(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto* s = static_cast<Source*>(user);
  std::lock_guard<std::mutex> hold(s->lock);
  // Once the phase has its buffer, later ones pass through uncounted until arm is called.
  if (!s->armed) return GST_PAD_PROBE_OK;
  if ((info->type & GST_PAD_PROBE_TYPE_EVENT_BOTH) != 0) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    // What the demuxer read before the seek reached it belongs to the
    // preroll of a pad that came late, not to the seek.
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_START) {
      s->log.restart();
      s->flushed = true;
    }
    return GST_PAD_PROBE_OK;
  }
  // After a seek, the first buffer of the new segment: the flush comes first.
  if (!s->seeking || s->flushed) {
    s->armed = false;
    s->got_buffer = true;
    // A copy, because the demuxer goes on reading after this buffer and would add to the live log.
    s->at_buffer = s->log;
    s->buffer_pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    s->buffered.notify_all();
  }
  return GST_PAD_PROBE_OK;
}

struct Pipeline {
  GstElement* pipeline = nullptr;
  Source* source = nullptr;
};

void pad_added(GstElement*, GstPad* pad, gpointer user) {
  auto* p = static_cast<Pipeline*>(user);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // Without this the sink would hold buffers until their clock time, and the whole demux would
  // last as long as playback.
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(p->pipeline), sink);
  // A new element starts in the NULL state and accepts no data until it follows the pipeline.
  gst_element_sync_state_with_parent(sink);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
  gst_pad_add_probe(
      pad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH),
      on_data, p->source, nullptr);
}

// The pipeline is created before anything can fail, so dispose works after a false return too.
bool build(const std::vector<uint8_t>& bytes, Source* source, Pipeline* p) {
  source->bytes = &bytes;
  p->source = source;
  p->pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* demux = gst_element_factory_make("flvdemux", nullptr);
  if (src == nullptr || demux == nullptr) return false;
  g_object_set(src, "stream-type", GST_APP_STREAM_TYPE_RANDOM_ACCESS, "size",
               static_cast<gint64>(bytes.size()), "format", GST_FORMAT_BYTES, nullptr);
  GstAppSrcCallbacks callbacks;
  // Callbacks that are not set below must be null.
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.need_data = need_data;
  callbacks.seek_data = seek_data;
  gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, source, nullptr);
  gst_bin_add_many(GST_BIN(p->pipeline), src, demux, nullptr);
  g_signal_connect(demux, "pad-added", G_CALLBACK(pad_added), p);
  return gst_element_link(src, demux) != 0;
}

bool wait_buffer(Source* s) {
  std::unique_lock<std::mutex> hold(s->lock);
  // The predicate makes a buffer that arrived before the wait count, and ignores spurious wakeups.
  return s->buffered.wait_for(hold, std::chrono::nanoseconds(kWait), [&] { return s->got_buffer; });
}

// Call before the seek: got_buffer is still true from the opening phase, and wait_buffer would
// return at once.
void arm(Source* s) {
  std::lock_guard<std::mutex> hold(s->lock);
  s->log.restart();
  s->armed = true;
  s->seeking = true;
  s->flushed = false;
  s->got_buffer = false;
}

// An error message and a timeout both give false.
bool ended(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, kWait, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool eos = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m != nullptr) gst_message_unref(m);
  gst_object_unref(bus);
  return eos;
}

void dispose(Pipeline* p) {
  // Stops the streaming threads, which still use Source; this has to happen before Source goes out
  // of scope.
  gst_element_set_state(p->pipeline, GST_STATE_NULL);
  gst_object_unref(p->pipeline);
}

}  // namespace

bool gst_available() {
  // Initialisation runs once and its result is kept, while the flvdemux lookup is repeated on each
  // call.
  static const bool ready = gst_init_check(nullptr, nullptr, nullptr) != 0;
  if (!ready) return false;
  GstElementFactory* f = gst_element_factory_find("flvdemux");
  if (f == nullptr) return false;
  gst_object_unref(f);
  return true;
}

std::string gst_version() {
  gchar* v = gst_version_string();
  std::string out = v;
  g_free(v);
  return out;
}

NetRun gst_net_run(const std::vector<uint8_t>& bytes, uint64_t duration_ms) {
  NetRun run;
  {
    Source source;
    Pipeline p;
    if (!build(bytes, &source, &p)) {
      run.error = "no appsrc or flvdemux";
      dispose(&p);
      return run;
    }
    gst_element_set_state(p.pipeline, GST_STATE_PAUSED);
    if (!wait_buffer(&source)) {
      run.error = "no first buffer";
      dispose(&p);
      return run;
    }
    // Read without the lock: on_data has disarmed itself, so at_buffer does not change before arm.
    run.open = source.at_buffer;
    gst_element_get_state(p.pipeline, nullptr, nullptr, kWait);
    // A zero duration leaves no middle to seek to, so the seek phase is skipped. A seek that fails
    // is not an error either: seek_done is simply not set and the run goes on.
    if (duration_ms != 0) {
      arm(&source);
      if (gst_element_seek_simple(
              p.pipeline, GST_FORMAT_TIME,
              static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
              static_cast<gint64>(duration_ms / 2) * GST_MSECOND) &&
          wait_buffer(&source)) {
        run.seek = source.at_buffer;
        // A buffer may carry no timestamp; landed_s is then left as it was.
        if (GST_CLOCK_TIME_IS_VALID(source.buffer_pts)) {
          run.landed_s = static_cast<double>(source.buffer_pts) / GST_SECOND;
        }
        run.seek_done = true;
      }
    }
    dispose(&p);
  }
  // A fresh Source, so the counts of opening and seeking do not enter the whole demux.
  Source source;
  Pipeline p;
  build(bytes, &source, &p);
  gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
  const bool eos = ended(p.pipeline);
  dispose(&p);
  if (!eos) {
    run.error = "the whole demux did not end";
    return run;
  }
  // Uses the full log rather than the copy at the first buffer; the pipeline is already stopped,
  // so no lock is needed.
  run.demux_calls = source.log.calls;
  run.ok = true;
  return run;
}

#else

bool gst_available() { return false; }
std::string gst_version() { return "GStreamer not built in"; }
NetRun gst_net_run(const std::vector<uint8_t>&, uint64_t) {
  NetRun run;
  run.error = "not built in";
  return run;
}

#endif

}  // namespace flvbench
