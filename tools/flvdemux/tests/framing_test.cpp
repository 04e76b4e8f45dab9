// The helpers that frame the enhanced codecs for extraction: HEVC and VVC
// configuration records to Annex B, IVF headers, AV1 configuration OBUs,
// Opus packet durations and the Ogg pages around them, and FLAC headers.
#include <cstring>

#include "flac_head.h"
#include "ivf.h"
#include "ogg_opus.h"
#include "tool_test.h"

namespace tooltest {
namespace {

// Each record must refuse every cut short of its whole length.
void expect_every_cut_refused(bool (*parse)(const uint8_t*, size_t, flvdemux::NalRecord*),
                              const Bytes& record) {
  flvdemux::NalRecord r;
  for (size_t cut = 0; cut < record.size(); ++cut) {
    EXPECT_FALSE(parse(record.data(), cut, &r)) << "cut at " << cut;
  }
}

TEST(AnnexB, HevcRecordGivesEveryUnitOfEveryArray) {
  const Bytes vps = {0x40, 0x01, 0x0c}, sps = {0x42, 0x01, 0x01, 0x60}, pps = {0x44, 0x01},
              sei = {0x4e, 0x01, 0x05};
  Bytes record = {0x01,                                // configurationVersion
                  0x01, 0x60, 0,    0,    0,           // profile, compatibility flags
                  0x90, 0,    0,    0,    0,    0,     // constraint flags
                  0x3c,                                // level
                  0xf0, 0x00, 0xfc, 0xfd, 0xf8, 0xf8,  // segmentation .. bit depths
                  0x00, 0x00,                          // avgFrameRate
                  0x0d,                                // ..., lengthSizeMinusOne 1
                  0x03};                               // numOfArrays
  auto array = [&](uint8_t type, std::vector<Bytes> units) {
    Bytes out = {static_cast<uint8_t>(0x80 | type), 0, static_cast<uint8_t>(units.size())};
    for (const Bytes& u : units) out = cat({out, {0, static_cast<uint8_t>(u.size())}, u});
    return out;
  };
  record = cat({record, array(32, {vps}), array(33, {sps}), array(34, {pps, sei})});
  flvdemux::NalRecord r;
  ASSERT_TRUE(flvdemux::parse_hevc_record(record.data(), record.size(), &r));
  EXPECT_EQ(r.nal_length_size, 2u);
  EXPECT_EQ(r.parameter_sets,
            cat({kStartCode, vps, kStartCode, sps, kStartCode, pps, kStartCode, sei}));
  expect_every_cut_refused(flvdemux::parse_hevc_record, record);
  // A unit length past the record.
  Bytes lying = record;
  lying[lying.size() - sei.size() - 1] = 0x40;
  EXPECT_FALSE(flvdemux::parse_hevc_record(lying.data(), lying.size(), &r));
}

TEST(AnnexB, VvcRecordWithAndWithoutProfileTierLevel) {
  const Bytes dci = {0x00, 0x69, 0x01}, sps = {0x00, 0x79, 0x02, 0x03}, pps1 = {0x00, 0x81},
              pps2 = {0x00, 0x81, 0x07};
  // DCI (13) holds one unit and has no count; SPS (15) and PPS (16) do.
  const Bytes arrays = cat({{0x03},  // num_of_arrays
                            {0x80 | 13, 0, 3},
                            dci,  // DCI: length, unit
                            {0x80 | 15, 0, 1, 0, 4},
                            sps,  // SPS: count, length, unit
                            {0x80 | 16, 0, 2, 0, 2},
                            pps1,
                            {0, 3},
                            pps2});
  const Bytes sets = cat({kStartCode, dci, kStartCode, sps, kStartCode, pps1, kStartCode, pps2});
  struct Case {
    const char* name;
    Bytes record;
    uint32_t length_size;
  } cases[] = {
      {"with PTL, two sub-layers",
       cat({{0xff,        // reserved 11111, LengthSizeMinusOne 3, ptl_present_flag
             0x00, 0x21,  // ols_idx 0, num_sublayers 2, constant frame rate 0, chroma 1
             0x1f,        // bit depth 8, reserved
             0x01,        // PTL: num_bytes_constraint_info 1
             0x02, 0x33,  // profile 1, tier 0; level
             0x80,        // frame-only flag, multilayer flag, 6 bits of constraints
             0x80,        // sub-layer level present for sub-layer 0, reserved bits
             0x30,        // its level
             0x01, 0xaa, 0xbb, 0xcc, 0xdd,         // one sub-profile
             0x00, 0xa0, 0x00, 0x78, 0x00, 0x00},  // width, height, frame rate
            arrays}),
       4},
      {"without PTL", cat({{0xfa}, arrays}), 2},  // LengthSizeMinusOne 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flvdemux::NalRecord r;
    ASSERT_TRUE(flvdemux::parse_vvc_record(c.record.data(), c.record.size(), &r));
    EXPECT_EQ(r.nal_length_size, c.length_size);
    EXPECT_EQ(r.parameter_sets, sets);
    expect_every_cut_refused(flvdemux::parse_vvc_record, c.record);
  }
}

TEST(Ivf, HeadersSpelledOutByteForByte) {
  uint8_t file_header[flvdemux::kIvfFileHeaderSize];
  flvdemux::write_ivf_file_header("VP90", 318, 70000, 1000, file_header);
  const Bytes expected_file = {'D',  'K',  'I', 'F', 0, 0,  // signature, version 0
                               32,   0,                     // header size
                               'V',  'P',  '9', '0',        // FourCC
                               0x3e, 0x01,                  // width 318
                               0,    0,                     // height beyond 16 bits: unknown
                               0xe8, 0x03, 0,   0,          // time base 1/1000: rate 1000
                               1,    0,    0,   0,          // ... scale 1
                               0xe8, 0x03, 0,   0,          // length
                               0,    0,    0,   0};
  EXPECT_EQ(Bytes(file_header, file_header + sizeof file_header), expected_file);
  uint8_t frame_header[flvdemux::kIvfFrameHeaderSize];
  flvdemux::write_ivf_frame_header(0x0102, 0x0000000304050607ull, frame_header);
  EXPECT_EQ(Bytes(frame_header, frame_header + sizeof frame_header),
            (Bytes{0x02, 0x01, 0, 0, 0x07, 0x06, 0x05, 0x04, 0x03, 0, 0, 0}));
  // The length as ffmpeg reads it: frames times the mean interval.
  EXPECT_EQ(flvdemux::ivf_length(25, 7, 967), 1000u);
  EXPECT_EQ(flvdemux::ivf_length(1, 7, 7), 0u);
}

TEST(Ivf, Av1UnitWithoutSequenceHeaderGetsTheRecordsObus) {
  const Bytes record_head = {0x81, 0x00, 0x0c, 0x00};            // av1C fixed bytes
  const Bytes sequence_header = {0x0a, 0x03, 0x00, 0x00, 0x00};  // OBU type 1, size 3
  const Bytes delimiter = {0x12, 0x00};                          // OBU type 2, size 0
  const Bytes frame = {0x32, 0x02, 0xaa, 0xbb};                  // OBU type 6, size 2
  const Bytes av1c = cat({record_head, sequence_header});
  struct Case {
    const char* name;
    Bytes unit, av1c;
    bool changed;
    Bytes expected;
  } cases[] = {
      {"behind the temporal delimiter", cat({delimiter, frame}), av1c, true,
       cat({delimiter, sequence_header, frame})},
      {"in front without a delimiter", frame, av1c, true, cat({sequence_header, frame})},
      {"already there", cat({delimiter, sequence_header, frame}), av1c, false, {}},
      {"a record without OBUs", frame, record_head, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(flvdemux::av1_unit_with_config(c.unit.data(), c.unit.size(), c.av1c.data(),
                                             c.av1c.size(), &out),
              c.changed);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(OggOpus, PacketDurationFromTheTocByte) {
  // config << 3 | stereo bit << 2 | frame count code (RFC 6716 section 3.1).
  struct Case {
    Bytes packet;
    uint32_t samples;
  } cases[] = {
      {{0 << 3 | 0}, 480},                   // SILK NB 10 ms, one frame
      {{3 << 3 | 0}, 2880},                  // SILK NB 60 ms
      {{9 << 3 | 1, 0, 0}, 2 * 960},         // SILK WB 20 ms, two equal frames
      {{13 << 3 | 2, 1, 0}, 2 * 960},        // hybrid FB 20 ms, two frames
      {{12 << 3 | 0}, 480},                  // hybrid SWB 10 ms
      {{16 << 3 | 0}, 120},                  // CELT NB 2.5 ms
      {{31 << 3 | 4 | 0}, 960},              // CELT FB 20 ms, stereo
      {{29 << 3 | 3, 0x05}, 5 * 240},        // CELT FB 5 ms, code 3 with five frames
      {{30 << 3 | 3, 0xc3, 0x00}, 3 * 480},  // code 3, VBR and padding flags
      {{30 << 3 | 3}, 0},                    // code 3 cut before its count
      {{}, 0},                               // empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flvdemux::opus_packet_samples(c.packet.data(), c.packet.size()), c.samples)
        << hex(c.packet);
  }
}

// Pages read back with libogg's own reader.
struct OggPage {
  bool bos = false, eos = false;
  int64_t granule = 0;
  std::vector<Bytes> packets;  // those that end on this page
};

std::vector<OggPage> read_ogg_pages(const Bytes& file) {
  std::vector<OggPage> pages;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state stream;
  bool have_stream = false;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!have_stream) ogg_stream_init(&stream, ogg_page_serialno(&page));
    have_stream = true;
    OggPage p;
    p.bos = ogg_page_bos(&page) != 0;
    p.eos = ogg_page_eos(&page) != 0;
    p.granule = ogg_page_granulepos(&page);
    EXPECT_EQ(ogg_stream_pagein(&stream, &page), 0);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      p.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    pages.push_back(std::move(p));
  }
  if (have_stream) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return pages;
}

TEST(OggOpus, HeadersOnPagesOfTheirOwnAndTheEndMarked) {
  std::vector<uint8_t> id;
  std::string why;
  ASSERT_TRUE(flvdemux::opus_id_header({}, 2, &id, &why)) << why;
  // The ID header written for a stream that sent none: stereo, family 0.
  EXPECT_EQ(Bytes(id), (Bytes{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0, 0,  // pre-skip 0
                              0x80, 0xbb, 0, 0,                                    // 48000 Hz
                              0, 0, 0}));                                          // gain, family
  EXPECT_FALSE(flvdemux::opus_id_header({}, 6, &id, &why));
  EXPECT_FALSE(
      flvdemux::opus_id_header(Bytes{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'}, 2, &id, &why));
  ASSERT_TRUE(flvdemux::opus_id_header({}, 1, &id, &why));

  // 20 ms CELT packets, then one of 10 ms; then a stream with no audio.
  const std::vector<Bytes> audio = {{31 << 3, 1, 2}, {31 << 3, 3}, {30 << 3, 4, 5, 6}};
  for (size_t count : {audio.size(), size_t{0}}) {
    SCOPED_TRACE(std::to_string(count) + " audio packets");
    flvdemux::OggOpusWriter writer(7);
    Bytes file = writer.begin(id);
    for (size_t i = 0; i < count; ++i) {
      file = cat({file, writer.packet(audio[i].data(), audio[i].size())});
    }
    file = cat({file, writer.finish()});
    std::vector<OggPage> pages = read_ogg_pages(file);
    ASSERT_GE(pages.size(), count == 0 ? 2u : 3u);
    EXPECT_TRUE(pages[0].bos);
    EXPECT_EQ(pages[0].packets, std::vector<Bytes>{Bytes(id)});
    EXPECT_EQ(pages[0].granule, 0);
    ASSERT_EQ(pages[1].packets.size(), 1u);
    EXPECT_EQ(Bytes(pages[1].packets[0].begin(), pages[1].packets[0].begin() + 8),
              (Bytes{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'}));
    EXPECT_EQ(pages[1].granule, 0);
    std::vector<Bytes> got;
    for (size_t p = 0; p < pages.size(); ++p) {
      EXPECT_EQ(pages[p].eos, p + 1 == pages.size()) << "page " << p;
      EXPECT_EQ(pages[p].bos, p == 0) << "page " << p;
      if (p >= 2) got.insert(got.end(), pages[p].packets.begin(), pages[p].packets.end());
    }
    EXPECT_EQ(got, std::vector<Bytes>(audio.begin(), audio.begin() + static_cast<long>(count)));
    EXPECT_EQ(pages.back().granule, count == 0 ? 0 : 960 + 960 + 480);
    EXPECT_EQ(writer.granule_position(), count == 0 ? 0u : 2400u);
  }
}

TEST(FlacHead, StreamInfoFirstAndTheLastBlockFlagged) {
  const Bytes stream_info = cat({{0x10, 0x00, 0x10, 0x00}, Bytes(30, 0x11)});  // 34 bytes
  const Bytes marker = {'f', 'L', 'a', 'C'};
  const Bytes padding = {0x01, 0x00, 0x00, 0x02, 0, 0};  // PADDING, 2 bytes
  struct Case {
    const char* name;
    Bytes info;
    bool ok;
    Bytes expected;
  } cases[] = {
      {"STREAMINFO alone, flagged", cat({marker, {0x80, 0, 0, 34}, stream_info}), true,
       cat({marker, {0x80, 0, 0, 34}, stream_info})},
      {"STREAMINFO alone, the flag missing", cat({marker, {0x00, 0, 0, 34}, stream_info}), true,
       cat({marker, {0x80, 0, 0, 34}, stream_info})},
      {"a block after a STREAMINFO flagged last",
       cat({marker, {0x80, 0, 0, 34}, stream_info, padding}), true,
       cat({marker, {0x00, 0, 0, 34}, stream_info, {0x81, 0, 0, 2, 0, 0}})},
      {"no marker", cat({{0x80, 0, 0, 34}, stream_info}), false, {}},
      {"empty", {}, false, {}},
      {"marker alone", marker, false, {}},
      {"first block no STREAMINFO", cat({marker, padding}), false, {}},
      {"STREAMINFO cut short", cat({marker, {0x80, 0, 0, 34}, Bytes(20, 0)}), false, {}},
      {"a block header cut short",
       cat({marker, {0x00, 0, 0, 34}, stream_info, {0x81, 0}}),
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> head;
    std::string why;
    EXPECT_EQ(flvdemux::flac_file_head(c.info, &head, &why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(Bytes(head), c.expected);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

}  // namespace
}  // namespace tooltest
