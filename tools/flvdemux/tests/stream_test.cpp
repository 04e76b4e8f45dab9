// End-to-end tests of flvdemux on streams: handmade ones whose every byte is
// known and the corpus, from files and from standard input.
#include <nlohmann/json.hpp>
#include <thread>

#include "tool_test.h"

namespace tooltest {
namespace {

// Twelve bytes of text are longer than the 9-byte FLV header, so that file fails on its signature.
// The five bytes of short.flv start with the right signature but end inside the header, which is
// why the two files expect different error codes.
TEST_F(Flvdemux, FilesThatAreNoFlvExitOneWithTheResultAndItsMessage) {
  write_bytes(path("text.flv"), Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  write_bytes(path("short.flv"), Bytes{'F', 'L', 'V', 1, 5});
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {path("text.flv"), "flvdemux: " + path("text.flv") +
                             ": not an FLV stream (FLV_ERR_CORRUPT_STREAM -20: Corrupt stream)\n"},
      {path("short.flv"), "flvdemux: " + path("short.flv") +
                              ": too short for an FLV stream (FLV_ERR_READ_FAILED -11: Read file "
                              "failed)\n"},
  };
  // Each file goes through both commands and must give the identical message, so a change to how
  // either command opens its input shows up here.
  for (const Case& c : cases) {
    for (const char* command : {"info", "packets"}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      Outcome r = run({command, c.file});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.message);
    }
  }
  // The second argument of run() is the file fed to standard input. With "-" as FILE the message
  // names the source "stdin" and not a path, while the error code and the exit status stay those
  // of the named file.
  Outcome piped = run({"packets", "-"}, path("text.flv"));
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "flvdemux: stdin: not an FLV stream (FLV_ERR_CORRUPT_STREAM -20: Corrupt "
            "stream)\n");
}

// ---- Packets ----

TEST_F(Flvdemux, PacketsListEverySampleInFileOrderInBothH264Modes) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // The expected list is built anew for each mode, because the length fields and the start codes
  // are part of the sample bytes and so of the sizes and digests.
  for (bool nal_length : {false, true}) {
    SCOPED_TRACE(nal_length ? "NAL length" : "start codes");
    std::vector<std::string> args = {"packets", "--format", "csv", path("h.flv")};
    if (nal_length) args.push_back("--nal-length");
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parse_csv(r.out), h.packets(nal_length, false));
  }
}

TEST_F(Flvdemux, SmallHostBuffersGiveTheSameSamplesPutBackTogether) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // The second argument of h.packets() asks for the list as a small buffer produces it. Sizes and
  // digests must still describe whole samples, so the tool has to add up and hash the parts before
  // it prints a row.
  Outcome r = run({"packets", "--csv", "--buffer-size", "100", path("h.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the 300-byte audio frame exceeds 100 bytes: three parts, one MD5.
  EXPECT_EQ(parse_csv(r.out), h.packets(false, true));
}

TEST_F(Flvdemux, TextAndJsonCarryTheSameSamples) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  Outcome text = run({"packets", path("h.flv")});
  ASSERT_EQ(text.status, 0) << text.err;
  Outcome json = run({"packets", "--json", path("h.flv")});
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<Packet> expected = h.packets(false, false);
  // The rows are split at white space, so column widths may change without breaking the test, but
  // the order of the six columns may not.
  std::istringstream lines(text.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.find("track"), 0u) << line;  // the column header
  for (const Packet& p : expected) {
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    uint32_t track;
    uint64_t time_us, size;
    std::string seconds, flags, digest;
    // The seconds column is read just to get to the fields behind it. It repeats time_us in
    // another unit and is not compared.
    fields >> track >> time_us >> seconds >> size >> flags >> digest;
    EXPECT_EQ((Packet{track, time_us, size, flags, digest}), p) << line;
    // For JSON the test looks for each digest anywhere in the output. The order of the packets and
    // their other fields are left to the text and CSV comparisons.
    EXPECT_NE(json.out.find("\"md5\":\"" + p.md5 + "\""), std::string::npos);
  }
  // The text listing must end with its last sample: a summary line added after the rows would fail
  // here.
  EXPECT_FALSE(std::getline(lines, line)) << line;
  // Six is the three audio frames and three video frames of the handmade stream. The end reason
  // shows that the listing stopped at the end of the stream and not at a limit or an error.
  EXPECT_NE(json.out.find("\"count\":6,\"end\":\"FLV_END_OF_STREAM\""), std::string::npos)
      << json.out;
}

TEST_F(Flvdemux, MaxAndTrackSelectSamples) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  Outcome first_two = run({"packets", "--csv", "--max", "2", path("h.flv")});
  ASSERT_EQ(first_two.status, 0) << first_two.err;
  std::vector<Packet> all = h.packets(false, false);
  // The limit counts samples in file order across both tracks, not per track, so the expectation
  // is the first two entries of the full list.
  EXPECT_EQ(parse_csv(first_two.out), std::vector<Packet>(all.begin(), all.begin() + 2));

  Outcome audio = run({"packets", "--csv", "--track", "0", path("h.flv")});
  ASSERT_EQ(audio.status, 0) << audio.err;
  std::vector<Packet> audio_only;
  for (const Packet& p : all) {
    if (p.track == 0) audio_only.push_back(p);
  }
  EXPECT_EQ(parse_csv(audio.out), audio_only);

  // Tracks are numbered from 0, so with two tracks the number 2 is the first one out of range. The
  // exit status is 2 here, unlike the 1 given for a file that cannot be read as FLV.
  Outcome no_track = run({"packets", "--track", "2", path("h.flv")});
  EXPECT_EQ(no_track.status, 2);
  EXPECT_EQ(no_track.err.find("flvdemux packets: " + path("h.flv") + " has no track 2 (it has 2)"),
            0u)
      << no_track.err;
}

TEST_F(Flvdemux, StdinGivesTheSamePacketsAsTheFile) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // Both runs ask for NAL length fields, so that the H.264 samples have the same form, and with it
  // the same sizes and digests, from the file and from the pipe.
  Outcome file = run({"packets", "--csv", "--nal-length", path("h.flv")});
  ASSERT_EQ(file.status, 0) << file.err;
  Outcome piped = run({"packets", "--csv", "--nal-length", "-"}, path("h.flv"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(parse_csv(piped.out), parse_csv(file.out));

  // A named pipe given as FILE is read the same way.
  std::string fifo = path("pipe.flv");
  // This must be asserted before the writer thread exists: a failed ASSERT returns from the test,
  // and destroying a std::thread that is still joinable ends the whole test program.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_bytes(fifo, h.file); });  // blocks until the tool opens it
  Outcome named = run({"packets", "--csv", "--nal-length", fifo});
  // Should the tool not have opened the pipe, a reader of our own releases
  // the writer (the stream fits the pipe's buffer).
  int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // Join before closing our own read end, since a writer without any reader would be hit by a
  // broken pipe. Join also before the ASSERT below, whose early return would otherwise destroy a
  // running thread.
  writer.join();
  if (release >= 0) close(release);
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(parse_csv(named.out), parse_csv(file.out));
}

// ---- Extract ----

TEST_F(Flvdemux, ExtractWritesAnnexBAndAdtsStreams) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // The expected video stream is the three pictures in file order, joined without anything between
  // them.
  Bytes h264 = cat({h.annex_b(0), h.annex_b(1), h.annex_b(2)});
  Bytes aac;
  // An ADTS header holds the length of its frame, so each frame gets a header made from its own
  // size; one header cannot be reused for all.
  for (const Bytes& frame : h.audio_frames)
    aac = cat({aac, adts_lc_44100_stereo(frame.size()), frame});
  // With 3-byte buffers the 300-byte audio frame arrives in 100 parts, yet it must get one ADTS
  // header and not 100. An empty stdin_path means that the tool opens the file by name.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string stdin_path;
  } cases[] = {
      {"file", {}, ""},
      {"small_buffers", {"--buffer-size", "3"}, ""},
      // Standard input is live: the tool rewrites the length-prefixed
      // samples itself, and the bytes come out the same.
      {"stdin", {}, path("h.flv")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has an output prefix of its own, so files left by an earlier case cannot make a
    // later one pass.
    std::string prefix = path(std::string("out_") + c.name);
    std::vector<std::string> args = {"extract", "-o", prefix};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.stdin_path.empty() ? path("h.flv") : "-");
    Outcome r = c.stdin_path.empty() ? run(args) : run(args, c.stdin_path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar: stderr is not a terminal
    EXPECT_EQ(read_bytes(prefix + ".aac"), aac);
    EXPECT_EQ(read_bytes(prefix + ".h264"), h264);
    std::string summary = "track 0 AAC -> " + prefix + ".aac (ADTS, 3 samples, " +
                          std::to_string(aac.size()) + " bytes)";
    // The three checks on standard output belong together: it starts with "extracted ", contains
    // the audio track's summary, and has exactly one newline. So the whole report, both tracks
    // included, stands on a single line.
    EXPECT_EQ(r.out.find("extracted "), 0u) << r.out;
    EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

TEST_F(Flvdemux, ExtractNamesACodecItWritesRaw) {
  // MP3 audio and Sorenson H.263 video: MP3 as it is, H.263 in an FLV file
  // of its own (what was raw before; the bytes are checked here, the
  // playback in extract_playable_test), an unknown codec raw.
  flvtest::FlvWriter w(0x05);
  Bytes mp3_frame = {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x01, 0x02};
  Bytes h263_picture = {0x00, 0x00, 0x84, 0x00, 0x1C, 0x05, 0x50};
  w.audio(0, 0x2F, mp3_frame);  // MP3, 44 kHz, 16 bit, stereo
  // Frame type 1 and codec id 2 share one byte, 1 * 16 + 2 = 0x12, which is the byte expected in
  // front of the picture below.
  w.video(0, 1, 2, h263_picture);
  // A second frame shows that payloads are appended back to back. One MP3 frame of 1152 samples at
  // 44100 Hz lasts about 26 ms, hence the timestamp.
  w.audio(26, 0x2F, mp3_frame);
  write_bytes(path("m.flv"), w.finish());
  Outcome r = run({"extract", "-o", path("m"), path("m.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The format byte that starts each audio tag's body is not part of the MP3 stream, so the output
  // is the two frames and nothing else.
  EXPECT_EQ(read_bytes(path("m.mp3")), cat({mp3_frame, mp3_frame}));
  // The file is 13 bytes of header and first PreviousTagSize, 11 of tag header, 1 + 7 of tag body
  // and 4 of closing PreviousTagSize: 36 bytes, the number the summary reports. The closing field
  // holds 11 + 8 = 19.
  EXPECT_EQ(read_bytes(path("m.sorenson-h263.flv")),
            cat({{'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0},  // video only
                 {9, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0},              // video tag, 8 bytes, at 0
                 {0x12},                                         // keyframe, Sorenson H.263
                 h263_picture,
                 {0, 0, 0, 19}}));  // PreviousTagSize
  EXPECT_NE(r.out.find("track 1 Sorenson H.263 -> " + path("m.sorenson-h263.flv") +
                       " (FLV, this track alone, 1 sample, 36 bytes)"),
            std::string::npos)
      << r.out;

  // This stream declares video alone, so its video is track 0, where the stream above had it as
  // track 1 behind the audio.
  flvtest::FlvWriter unknown(0x01);
  unknown.video(0, 1, 9, {1, 2, 3});  // codec id 9: none FLV names
  unknown.video(40, 2, 9, {4, 5});
  write_bytes(path("u.flv"), unknown.finish());
  r = run({"extract", "-o", path("u"), path("u.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Raw payloads come without the frame type and codec byte and without any separator, so 3 + 2
  // bytes make 5 and the frame borders are lost.
  EXPECT_EQ(read_bytes(path("u.video.raw")), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_NE(r.out.find("track 0 unknown video codec -> " + path("u.video.raw") +
                       " (raw payloads, 2 samples, 5 bytes)"),
            std::string::npos)
      << r.out;
}

TEST_F(Flvdemux, ExtractIntoAMissingDirectoryFails) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  Outcome r = run({"extract", "-o", path("no/such/dir/out"), path("h.flv")});
  EXPECT_EQ(r.status, 1);
  // The path is compared up to the dot before the extension, and the reason is looked up
  // separately. That way the test does not depend on which track's file the tool tries to create
  // first.
  EXPECT_EQ(r.err.find("flvdemux: " + path("no/such/dir/out") + "."), 0u) << r.err;
  EXPECT_NE(r.err.find(": cannot create: No such file or directory"), std::string::npos) << r.err;
}

// ---- Info ----

TEST_F(Flvdemux, InfoReportsTracksCodecsAndDecoderInformation) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  Outcome r = run({"info", path("h.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* expected :
       {"stream        seekable", "tracks        2", "track 0       audio",
        "  codec          AAC (FLV sound format 10, host codec 6, subtype 2)",
        "  sample rate    44100 Hz", "  channels       2", "  decoder info   2 bytes: 12 10",
        "track 1       video", "  codec          H.264 (FLV codec id 7, host codec 6)",
        "  picture        1280x720", "  frame rate     30/1"}) {
    // The newline added to each expected text ties it to the end of a line, so that "tracks
    // 2" does not match a count such as 20.
    EXPECT_NE(r.out.find(std::string(expected) + "\n"), std::string::npos) << expected << "\n"
                                                                           << r.out;
  }
  Outcome json = run({"info", "--json", "--nal-length", path("h.flv")});
  ASSERT_EQ(json.status, 0) << json.err;
  // With --nal-length the decoder information of the H.264 track is the AVC configuration record.
  // It is rebuilt here from the same parameter sets the stream was made with and compared as hex
  // digits.
  Bytes record = flvtest::avc_config({h.sps}, {h.pps});
  EXPECT_NE(json.out.find("\"hex\":\"" + hex(record) + "\""), std::string::npos) << json.out;
  const nlohmann::json tracks = nlohmann::json::parse(json.out)["tracks"];
  EXPECT_EQ(tracks[0]["codec_type"], "audio");
  // Comparing the whole object ignores the order of the keys but rejects a missing or an
  // additional one, so a new field under "codec" has to be added here too.
  EXPECT_EQ(tracks[0]["codec"],
            nlohmann::json({{"name", "AAC"}, {"flv", 10}, {"host", 6}, {"subtype", 2}}));
  // The same bytes through standard input must be reported as live, as the tool cannot seek there.
  Outcome piped = run({"info", "-"}, path("h.flv"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("stream        live (not seekable)\n"), std::string::npos) << piped.out;
}

// ---- The host guide's example ----

TEST_F(Flvdemux, HostExampleDeliversTheSameSamples) {
  Handmade h;
  write_bytes(path("h.flv"), h.file);
  // The example host is a program of its own that gets the plugin's path and the stream. It reads
  // nothing from standard input, so that is /dev/null.
  Outcome r = run_program({HOST_EXAMPLE_BIN, FLV_PLUGIN_PATH, path("h.flv")}, "/dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const Packet& p : h.packets(false, false)) {
    // The output is compared as a whole, so wording and spacing must match the example program
    // exactly. The first character of the flags is 'K' for a keyframe; the second, which marks
    // samples delivered in parts, plays no role here.
    expected += "track " + std::to_string(p.track) + " time_us " + std::to_string(p.time_us) +
                " size " + std::to_string(p.size) + (p.flags[0] == 'K' ? " keyframe" : "") + "\n";
  }
  EXPECT_EQ(r.out, expected);
}

// ---- The corpus ----

corpus::Fixture fixture_named(const std::string& name) {
  for (const corpus::Fixture& f : corpus::load_manifest()) {
    if (f.name == name) return f;
  }
  // ASSERT macros return without a value and cannot be used in a function that returns one. The
  // failure is therefore recorded and an empty fixture handed back, with which the caller goes on.
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

// What `packets --csv` must print for a fixture: one row per reference
// packet. H.264 is listed with its NAL length fields, as the references
// hash the tag payloads.
std::vector<Packet> reference_packets(const corpus::Fixture& f) {
  corpus::ReadOptions options;
  // The flag has to agree with the --nal-length option that the tests pass to the tool for H.264;
  // otherwise sizes and digests would differ for every video sample.
  options.open_flags = f.is_h264() ? FLV_OPEN_NAL_LENGTH : 0;
  std::vector<Packet> out;
  for (const corpus::ExpectedSample& e :
       corpus::expected_samples(f, corpus::load_references(f), options)) {
    // The second flag is '-' throughout, as the references describe whole samples. A test that
    // uses small buffers has to set it to 'P' itself.
    out.push_back({e.track, e.time_us, e.size, (e.flags & FLV_SAMPLE_SYNC) ? "K-" : "--", e.md5});
  }
  return out;
}

// One fixture of each kind of stream: H.264 with AAC, a timestamp offset,
// Sorenson H.263 with MP3, audio alone in several formats, screen video,
// and a stream that was written to a pipe.
const char* const kListedFixtures[] = {"sample",
                                       "h264_baseline_aac_stereo44",
                                       "h264_ts_offset",
                                       "h264_piped",
                                       "flv1_custom8_mp3",
                                       "mp3_stereo_44100",
                                       "aac_index_flvmeta",
                                       "pcm_s16le_22050",
                                       "nellymoser_8000",
                                       "speex_16000",
                                       "flashsv2"};

TEST_F(Flvdemux, PacketsMatchTheCorpusReferences) {
  for (const char* name : kListedFixtures) {
    SCOPED_TRACE(name);
    corpus::Fixture f = fixture_named(name);
    std::vector<std::string> args = {"packets", "--csv", f.path};
    if (f.is_h264()) args.push_back("--nal-length");
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Packet> listed = parse_csv(r.out), expected = reference_packets(f);
    // The sizes must agree before the loop indexes both lists. The loop then stops at the first
    // differing sample, since one lost sample would make all later ones differ as well.
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(listed[i], expected[i]) << "sample " << i;
  }
}

TEST_F(Flvdemux, StdinGivesTheSamePacketsAsTheFileOnTheCorpus) {
  // Streams whose first audio and video tags are codec headers: a live
  // stream is delivered from the first tag after those the probe examined,
  // which then are no samples.
  for (const char* name : {"sample", "h264_baseline_aac_stereo44", "h264_piped"}) {
    SCOPED_TRACE(name);
    corpus::Fixture f = fixture_named(name);
    Outcome file = run({"packets", "--csv", "--nal-length", f.path});
    ASSERT_EQ(file.status, 0) << file.err;
    Outcome piped = run({"packets", "--csv", "--nal-length", "-"}, f.path);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    std::vector<Packet> from_file = parse_csv(file.out), from_pipe = parse_csv(piped.out);
    // An empty H.264 end of sequence as the last tag: a file's end test
    // swallows it, a live stream has no end test and delivers it.
    corpus::References refs = corpus::load_references(f);
    // The one surplus sample is dropped only if three things hold: the references end with an end
    // of sequence, the pipe gave exactly one sample more, and that sample is empty. Any other
    // difference stays in the list and fails the comparison.
    if (!refs.tags.empty() && refs.tags.back().is_avc_end_of_sequence() &&
        from_pipe.size() == from_file.size() + 1 && from_pipe.back().size == 0) {
      from_pipe.pop_back();
    }
    EXPECT_EQ(from_pipe, from_file);
  }
}

// The bytes extract must write, cut from the fixture at the tag offsets
// flvmeta listed: Annex B from the length-prefixed payloads with the
// configuration record's parameter sets in front, ADTS from the
// AudioSpecificConfig and the raw AAC frames.
struct ExpectedStreams {
  Bytes h264, aac;
  // These count the frames a decoder should return, for comparison with ffprobe. They are not tag
  // counts: codec headers and the end of sequence add nothing.
  uint64_t video_frames = 0, audio_frames = 0;
};

ExpectedStreams expected_streams(const corpus::Fixture& f) {
  ExpectedStreams e;
  corpus::References refs = corpus::load_references(f);
  Bytes file = corpus::read_file(f.path);
  corpus::AvcConfig avc;
  if (const corpus::RefStream* v = refs.stream("video")) {
    EXPECT_TRUE(corpus::parse_avc_config(v->extradata, &avc));
    // All sequence parameter sets go first, then all picture parameter sets, each behind a start
    // code of its own, because a decoder needs them before the first slice.
    for (const Bytes& ps : avc.sps) e.h264 = cat({e.h264, kStartCode, ps});
    for (const Bytes& ps : avc.pps) e.h264 = cat({e.h264, kStartCode, ps});
  }
  flvdemux::AdtsParams adts;
  if (const corpus::RefStream* a = refs.stream("audio")) {
    std::string why;
    EXPECT_TRUE(
        flvdemux::adts_params_from_config(a->extradata.data(), a->extradata.size(), &adts, &why))
        << why;
  }
  for (const corpus::RefTag& tag : refs.tags) {
    // Types 8 and 9 are audio and video; script data is passed over. Codec headers are skipped
    // because their content is already used: the parameter sets written above and the ADTS
    // parameters.
    if ((tag.type != 8 && tag.type != 9) || tag.is_codec_header()) continue;
    size_t skip = tag.type == 9 ? 5 : 2;  // AVC: frame and packet bytes, composition time
    // The offset points at the 11-byte tag header, while data_size counts the body behind it. A
    // video tag at offset 100 with data_size 50 has its payload from 100 + 11 + 5 = 116 up to 161,
    // that is 45 bytes.
    Bytes payload(file.begin() + static_cast<long>(tag.offset + 11 + skip),
                  file.begin() + static_cast<long>(tag.offset + 11 + tag.data_size));
    if (tag.type == 9) {
      // The converted bytes are added to the end of e.h264, so the tags have to be visited in file
      // order. The length fields are as wide as the configuration record says, which is why it is
      // parsed first.
      EXPECT_TRUE(corpus::length_prefixed_to_annexb(payload, avc.nal_length_size, &e.h264));
      if (!tag.is_avc_end_of_sequence()) ++e.video_frames;  // no frame to decode
    } else {
      uint8_t header[flvdemux::kAdtsHeaderSize];
      flvdemux::write_adts_header(adts, payload.size(), header);
      e.aac = cat({e.aac, Bytes(header, header + sizeof header), payload});
      ++e.audio_frames;
    }
  }
  return e;
}

// ffprobe's codec name and decoded frame count of a file; empty when it
// cannot tell.
std::pair<std::string, uint64_t> probe_with_ffprobe(Flvdemux& test, const std::string& file) {
  // With -count_frames ffprobe decodes the whole file, so nb_read_frames counts frames that really
  // decoded. The output has one line per stream, such as "h264,250", which becomes the pair "h264"
  // and 250.
  Outcome r = test.run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "csv=p=0", file},
                               "/dev/null", false);
  std::string line = r.out.substr(0, r.out.find('\n'));
  size_t comma = line.find(',');
  if (r.status != 0 || comma == std::string::npos) return {"", 0};
  return {line.substr(0, comma), std::stoull(line.substr(comma + 1))};
}

// Just the exit status of the shell's lookup matters; its output is thrown away.
bool have_ffprobe() { return system("command -v ffprobe >/dev/null 2>&1") == 0; }

TEST_F(Flvdemux, ExtractWritesTheCorpusAsAnnexBAndAdts) {
  for (const char* name :
       {"sample", "h264_baseline_aac_stereo44", "h264_high_aac_stereo48", "aac_mono_22050"}) {
    SCOPED_TRACE(name);
    corpus::Fixture f = fixture_named(name);
    ExpectedStreams e = expected_streams(f);
    std::string prefix = path(name);
    Outcome r = run({"extract", "-o", prefix, f.path});
    ASSERT_EQ(r.status, 0) << r.err;
    if (f.has_video()) {
      // The check is tied to the tracks the fixture has, as one without video gives no .h264 file
      // to read.
      EXPECT_TRUE(same_bytes(read_bytes(prefix + ".h264"), e.h264));
    }
    if (f.has_audio()) {
      EXPECT_TRUE(same_bytes(read_bytes(prefix + ".aac"), e.aac));
    }
    // Reading from standard input must give the very same bytes, so it is checked against the same
    // expectation. The prefix differs to keep the files of both runs apart.
    Outcome piped = run({"extract", "-o", prefix + "_stdin", "-"}, f.path);
    ASSERT_EQ(piped.status, 0) << piped.err;
    if (f.has_video()) {
      EXPECT_TRUE(same_bytes(read_bytes(prefix + "_stdin.h264"), e.h264));
    }
    if (f.has_audio()) {
      EXPECT_TRUE(same_bytes(read_bytes(prefix + "_stdin.aac"), e.aac));
    }
    if (!have_ffprobe()) continue;  // the bytes are checked; reading them back needs ffmpeg
    if (f.has_video()) {
      // The std::string is needed: from a plain literal make_pair would build a pair of another
      // type than the one ffprobe's result is returned in.
      EXPECT_EQ(probe_with_ffprobe(*this, prefix + ".h264"),
                std::make_pair(std::string("h264"), e.video_frames));
    }
    if (f.has_audio()) {
      EXPECT_EQ(probe_with_ffprobe(*this, prefix + ".aac"),
                std::make_pair(std::string("aac"), e.audio_frames));
    }
  }
}

// AAC at 44.1 kHz stereo joined with AAC at 48 kHz mono (corpus/realworld):
// every ADTS header is built from the AudioSpecificConfig in force at its
// frame, as the file's own sequence headers give it, and where ffmpeg is
// installed the extracted file decodes as ffmpeg decodes the FLV.
TEST_F(Flvdemux, ExtractedAdtsFollowsAConfigurationChange) {
  const std::string flv = corpus::corpus_dir() + "/realworld/joined_aac_rates.flv";
  const Bytes file = corpus::read_file(flv);
  ASSERT_GT(file.size(), 13u);
  Bytes expected;
  flvdemux::AdtsParams adts;
  bool have_config = false;
  uint32_t configs = 0;
  // The first tag starts at 13, behind the 9-byte file header and the 4-byte PreviousTagSize that
  // opens the body. The loop ends when fewer than the 11 bytes of a tag header are left.
  for (size_t pos = 13; pos + 11 <= file.size();) {
    // The body size is a 24-bit big-endian number in bytes 1 to 3 of the tag header: 00 01 2C is
    // 256 + 44 = 300.
    const uint32_t size =
        (uint32_t{file[pos + 1]} << 16) | (uint32_t{file[pos + 2]} << 8) | file[pos + 3];
    const size_t body = pos + 11;
    ASSERT_LE(body + size, file.size());
    // The upper four bits of the first body byte are the sound format, and 10 is AAC. A size above
    // 2 guarantees at least one byte behind the format and packet type bytes, so the payload is
    // never empty.
    if (file[pos] == 8 && size > 2 && (file[body] >> 4) == 10) {
      const Bytes payload(file.begin() + static_cast<long>(body + 2),
                          file.begin() + static_cast<long>(body + size));
      std::string why;
      // Packet type 0 is a sequence header. It replaces the ADTS parameters for all frames that
      // follow, until the next header, and puts no bytes into the output itself.
      if (file[body + 1] == 0) {
        ASSERT_TRUE(flvdemux::adts_params_from_config(payload.data(), payload.size(), &adts, &why))
            << why;
        have_config = true;
        ++configs;
      } else if (have_config) {
        uint8_t header[flvdemux::kAdtsHeaderSize];
        flvdemux::write_adts_header(adts, payload.size(), header);
        expected = cat({expected, Bytes(header, header + sizeof header), payload});
      }
    }
    // Step over the body and the PreviousTagSize behind it. A tag at 13 with 300 body bytes has
    // its body at 24, and the next tag starts at 24 + 300 + 4 = 328.
    pos = body + size + 4;
  }
  // With a single configuration the test could pass even if the tool kept using the first one, so
  // the fixture must really contain the change.
  ASSERT_EQ(configs, 2u) << "the fixture joins two configurations";
  Outcome r = run({"extract", "-o", path("joined"), flv});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(same_bytes(read_bytes(path("joined.aac")), expected));
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed: the bytes alone were checked";
  }
  const Outcome decoded =
      run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1",
                   "-f", "aac", "-i", path("joined.aac"), "-fflags", "+bitexact", "-flags",
                   "+bitexact", "-f", "framemd5", "-"},
                  "/dev/null", false);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // Keeps the last field of each framemd5 line, the digest, and drops comment lines. Timestamps
  // and durations are left out since ADTS and FLV may give different ones for the same audio. "0,
  // 0, 0, 1024, 4096, ab12" becomes "ab12".
  const auto hashes = [](const std::string& listing) {
    std::vector<std::string> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::string md5 = line.substr(line.rfind(',') + 1);
      md5.erase(0, md5.find_first_not_of(' '));
      out.push_back(md5);
    }
    return out;
  };
  EXPECT_EQ(
      hashes(decoded.out),
      hashes(read_text(corpus::corpus_dir() + "/realworld/refs/joined_aac_rates.audio.framemd5")));
}

TEST_F(Flvdemux, ExtractedMp3ReadsBackWithEveryFrame) {
  corpus::Fixture f = fixture_named("mp3_stereo_44100");
  corpus::References refs = corpus::load_references(f);
  Outcome r = run({"extract", "-o", path("mp3"), f.path});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes file = corpus::read_file(f.path), expected;
  for (const corpus::RefTag& tag : refs.tags) {
    if (tag.type != 8) continue;
    // The payload starts 12 bytes into the tag: 11 of tag header and 1 format byte. MP3 has no
    // packet type byte, unlike AAC, where the payload starts at 13.
    expected =
        cat({expected, Bytes(file.begin() + static_cast<long>(tag.offset + 12),
                             file.begin() + static_cast<long>(tag.offset + 11 + tag.data_size))});
  }
  EXPECT_TRUE(same_bytes(read_bytes(path("mp3.mp3")), expected));
  if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed: the bytes alone were checked";
  // The fixture holds audio alone, so its reference packets are all MP3 frames and their number is
  // the frame count to expect.
  EXPECT_EQ(probe_with_ffprobe(*this, path("mp3.mp3")),
            std::make_pair(std::string("mp3"), static_cast<uint64_t>(refs.packets.size())));
}

// ---- Seeking and keyframe stepping (keyframes indexed at 0, 1, 2, 3 s) ----

TEST_F(Flvdemux, SeekModesLandOnTheKeyframeTheModePicks) {
  corpus::Fixture f = fixture_named("h264_index_ffmpeg");
  std::vector<Packet> all = reference_packets(f);
  // 1.5 s lies between the keyframes at 1 s and 2 s, so the modes must part ways. For "nearest",
  // 1.4 s is 0.4 s from one and 0.6 s from the other and goes back, while 1.6 s goes forward. The
  // targets also cover the three spellings: plain seconds, ms and us.
  struct Case {
    const char* target;
    const char* mode;
    uint64_t target_us, reached_us;
  } cases[] = {
      {"1.5", "at-or-before", 1500000, 1000000},  {"1.5", "backward", 1500000, 1000000},
      {"1.5", "forward", 1500000, 2000000},       {"1400ms", "nearest", 1400000, 1000000},
      {"1600000us", "nearest", 1600000, 2000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.mode);
    // Track 1 is the video. Without this restriction an audio sample could be the first one after
    // the seek.
    Outcome r = run({"packets", "--json", "--nal-length", "--track", "1", "--max", "1", "--seek",
                     c.target, "--mode", c.mode, f.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    // Exact comparison of these fractions works because dividing 1400000 by 1e6 gives the same
    // double as parsing 1.4.
    EXPECT_EQ(j["seek"], nlohmann::json({{"target_time", c.target_us / 1e6},
                                         {"mode", c.mode},
                                         {"result", "FLV_OK"},
                                         {"reached_time", c.reached_us / 1e6}}))
        << r.out;
    // The first sample after the seek is that keyframe, byte for byte.
    const Packet* key = nullptr;
    for (const Packet& p : all) {
      if (p.track == 1 && p.time_us == c.reached_us) key = &p;
    }
    // Has to stop the test, as the pointer is used below.
    ASSERT_NE(key, nullptr);
    const nlohmann::json& p = j["packets"][0];
    EXPECT_EQ(p["track"], 1);
    EXPECT_EQ(p["dts_time"], c.reached_us / 1e6);
    EXPECT_EQ(p["size"], key->size);
    EXPECT_EQ(p["keyframe"], true);
    EXPECT_EQ(p["parts"], 1);
    EXPECT_EQ(p["md5"], key->md5);
  }
}

TEST_F(Flvdemux, SeekBeyondTheEndListsNothing) {
  corpus::Fixture f = fixture_named("h264_index_ffmpeg");
  // 9 s lies behind the last keyframe, yet the default mode does not fall back to it: the seek
  // reports the end of the stream. That counts as a result and not as an error, so the exit status
  // is 0.
  Outcome beyond = run({"packets", "--seek", "9", f.path});
  ASSERT_EQ(beyond.status, 0) << beyond.err;
  EXPECT_NE(beyond.out.find("# seek to 9.000 s (at-or-before): FLV_END_OF_STREAM 1: End of "
                            "stream\n"),
            std::string::npos)
      << beyond.out;
  // Two lines leave room for the seek note and the column header, but for no sample.
  EXPECT_EQ(std::count(beyond.out.begin(), beyond.out.end(), '\n'), 2) << beyond.out;
  Outcome end = run({"packets", "--json", "--seek", "end", f.path});
  ASSERT_EQ(end.status, 0) << end.err;
  const nlohmann::json seek = nlohmann::json::parse(end.out)["seek"];
  // The target "end" stays a word in the JSON, where other targets are numbers in seconds. The
  // time reached is a number in either case, and its value is not fixed here.
  EXPECT_EQ(seek["target_time"], "end");
  EXPECT_EQ(seek["mode"], "at-or-before");
  EXPECT_EQ(seek["result"], "FLV_END_OF_STREAM");
  EXPECT_TRUE(seek["reached_time"].is_number()) << end.out;
  EXPECT_NE(end.out.find("\"count\":0,"), std::string::npos) << end.out;
}

TEST_F(Flvdemux, ALiveStreamCannotSeek) {
  corpus::Fixture f = fixture_named("h264_index_ffmpeg");
  // The same file can be sought by name; it is the pipe that makes the stream live. Failing to
  // seek is an error with status 1, unlike a seek past the end.
  Outcome r = run({"packets", "--seek", "1", "-"}, f.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "flvdemux: stdin: cannot seek to 1.000 s (FLV_ERR_CANNOT_SEEK -21)\n");
}

TEST_F(Flvdemux, KeyframeSteppingVisitsEachKeyframeOnce) {
  corpus::Fixture f = fixture_named("h264_index_ffmpeg");
  std::vector<Packet> all = reference_packets(f);
  // Looks in track 1 alone, since an audio sample may have the same timestamp. If nothing is
  // found, the test is marked as failed and goes on with an empty packet.
  auto keyframe_at = [&](uint64_t time_us) {
    for (const Packet& p : all) {
      if (p.track == 1 && p.time_us == time_us) return p;
    }
    ADD_FAILURE() << "no keyframe at " << time_us;
    return Packet{};
  };
  // Forward from the start: each step goes past the keyframe the stream
  // stands at, so the first one listed is the second keyframe.
  Outcome forward = run({"packets", "--csv", "--nal-length", "--sync", "forward", f.path});
  ASSERT_EQ(forward.status, 0) << forward.err;
  // No --track is given, so this also shows that stepping lists the keyframes and leaves out the
  // audio samples and the frames between.
  EXPECT_EQ(parse_csv(forward.out), (std::vector<Packet>{keyframe_at(1000000), keyframe_at(2000000),
                                                         keyframe_at(3000000)}));
  // Backward from 3 s; stepping back onto time 0 is the start of the stream.
  Outcome backward =
      run({"packets", "--csv", "--nal-length", "--seek", "3", "--sync", "backward", f.path});
  ASSERT_EQ(backward.status, 0) << backward.err;
  // The step from 3 s gives 2 s and then 1 s; the keyframe at 0 does not appear in the list.
  EXPECT_EQ(parse_csv(backward.out),
            (std::vector<Packet>{keyframe_at(2000000), keyframe_at(1000000)}));
  // Small buffers: each keyframe still comes whole, in parts.
  Outcome parts = run(
      {"packets", "--csv", "--nal-length", "--sync", "forward", "--buffer-size", "500", f.path});
  ASSERT_EQ(parts.status, 0) << parts.err;
  std::vector<Packet> expected = {keyframe_at(1000000), keyframe_at(2000000), keyframe_at(3000000)};
  // Small buffers change nothing but the second flag. Size and digest stay those of the whole
  // keyframe.
  for (Packet& p : expected) p.flags = "KP";
  EXPECT_EQ(parse_csv(parts.out), expected);
}

// Without an index the keyframes are found among the tags: the same
// keyframes ffprobe flags. A stream without video cannot step.
TEST_F(Flvdemux, KeyframeSteppingNeedsVideo) {
  corpus::Fixture f = fixture_named("h264_index_none");
  std::vector<Packet> keyframes;
  for (const Packet& p : reference_packets(f)) {
    // The keyframe at 0 is left out, as the stream already stands there and the first step forward
    // goes past it.
    if (p.track == 1 && p.flags == "K-" && p.time_us > 0) keyframes.push_back(p);
  }
  // Requires at least two steps, so that an empty or one-entry list cannot satisfy the comparison
  // below.
  ASSERT_GE(keyframes.size(), 2u);
  Outcome no_index = run({"packets", "--csv", "--nal-length", "--sync", "forward", f.path});
  ASSERT_EQ(no_index.status, 0) << no_index.err;
  EXPECT_EQ(parse_csv(no_index.out), keyframes);
  // This fixture has audio alone. The command must fail with status 1 and a message that says why,
  // rather than print an empty list.
  Outcome no_video = run({"packets", "--sync", "forward", fixture_named("aac_index_flvmeta").path});
  EXPECT_EQ(no_video.status, 1);
  EXPECT_EQ(no_video.err, "flvdemux: " + fixture_named("aac_index_flvmeta").path +
                              ": keyframe stepping needs a video track\n");
}

}  // namespace
}  // namespace tooltest
