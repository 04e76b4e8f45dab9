// End-to-end tests of flvdemux that need no working parser: usage errors,
// help, files that cannot be opened, and the helpers that frame its output.
#include "tool_test.h"

namespace tooltest {
namespace {

// ---- Usage and help ----

TEST_F(Flvdemux, BadUsageExitsTwoWithOneLine) {
  // Each message is the start of the expected stderr text, so an entry may stop early: "--seek
  // needs a time" leaves the rest of that line open.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "Usage: flvdemux COMMAND"},
      {{"frobnicate"}, "flvdemux: no command 'frobnicate'; use info, packets or extract"},
      {{"info", "--bogus"}, "flvdemux info: unknown option '--bogus' (see flvdemux info --help)"},
      {{"packets", "--max", "ten"}, "flvdemux packets: --max needs a sample count, not 'ten'"},
      {{"packets", "--max"}, "flvdemux packets: --max needs a value"},
      {{"packets", "--format", "xml"}, "flvdemux packets: --format must be text, csv or json"},
      {{"packets", "--mode", "nearest"}, "flvdemux packets: --mode needs --seek"},
      {{"packets", "--seek", "soon"}, "flvdemux packets: --seek needs a time"},
      {{"packets", "--seek", "1", "--mode", "sideways"}, "flvdemux packets: --mode must be"},
      {{"packets", "--sync", "up"}, "flvdemux packets: --sync must be forward or backward"},
      {{"packets", "--buffer-size", "0"}, "flvdemux packets: --buffer-size needs a byte count"},
      {{"packets", "--json", "--csv"}, "flvdemux packets: give one of --format, --json, --csv"},
      {{"packets", "a.flv", "b.flv"}, "flvdemux packets: more than one FILE: 'b.flv'"},
      {{"extract", "x.flv"}, "flvdemux extract: needs -o PREFIX"},
      {{"info", "--json=yes"}, "flvdemux info: --json takes no value"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    std::string joined;
    // The arguments joined with spaces label a failing row; the empty command line gets an empty
    // label.
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(r.status, 2);
    // Position 0 matters here: find returns npos when the text is absent and a larger offset when
    // something precedes it, and both fail.
    EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
    // With no arguments the tool answers with its usage text, which may span several lines, so the
    // one-line rule covers only the other rows.
    if (!c.args.empty()) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
}

// Requested help is the reverse of a usage error: status 0, text on stdout and nothing on stderr.
// Both spellings must start with the usage line of the command they follow.
TEST_F(Flvdemux, EveryCommandHasHelp) {
  for (const char* command : {"info", "packets", "extract"}) {
    for (const char* help : {"--help", "-h"}) {
      Outcome r = run({command, help});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out.find(std::string("Usage: flvdemux ") + command), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Commands:"), std::string::npos);
}

// ---- Bad files ----

TEST_F(Flvdemux, UnreadableFilesExitOneWithTheSystemsReason) {
  // Opening a directory for reading can succeed on Linux and fail only at the first read, so this
  // path needs a case apart from the missing file.
  mkdir(path("folder.flv").c_str(), 0755);
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {path("missing.flv"),
       "flvdemux: " + path("missing.flv") + ": cannot open: No such file or directory\n"},
      {path("folder.flv"), "flvdemux: " + path("folder.flv") + ": cannot open: is a directory\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"info", "packets", "extract"}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      // extract without -o is itself a usage error with status 2, so it gets a prefix here to
      // reach the point where the file is opened.
      Outcome r = std::string(command) == "extract" ? run({command, c.file, "-o", path("out")})
                                                    : run({command, c.file});
      EXPECT_EQ(r.status, 1);
      // The whole of stderr is compared, final newline included, so any extra diagnostic fails the
      // test.
      EXPECT_EQ(r.err, c.message);
    }
  }
}

// No FILE is given, yet the expected status is 1 and not the 2 of a usage error. Only the text up
// to the last colon is fixed, because the reason after it depends on the system.
TEST_F(Flvdemux, MissingPluginIsAStreamError) {
  Outcome r = run({"info", "--plugin", path("nothing.so")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("flvdemux: " + path("nothing.so") + ": cannot load the plug-in: "), 0u)
      << r.err;
}

// ---- The helpers the tool frames output with ----

TEST(Md5, KnownDigestsAlsoWhenFedInParts) {
  // MD5 works on 64-byte blocks and appends a marker byte and an 8-byte length. 56 bytes of text
  // make 56 + 1 + 8 = 65, one too many, so the padding needs a second block. The 80-digit text
  // fills one block and leaves 16 bytes for the next.
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // padding spills a block
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testhost::md5_hex(c.text.data(), c.text.size()), c.digest) << c.text;
    testhost::Md5 parts;
    // One byte per call makes the object carry a partly filled block from call to call. For the
    // empty text update is never called, so hex_digest must also work on a fresh object.
    for (char ch : c.text) parts.update(&ch, 1);
    EXPECT_EQ(parts.hex_digest(), c.digest) << c.text;
  }
}

// The config starts with 5 bits of object type, 4 of frequency index and 4 of channels. 0x12 0x10
// is 00010 0100 0010 and then zeros: type 2, index 4, 2 channels. The ADTS profile is the object
// type minus one, hence 1.
TEST(Adts, HeaderFromTheAudioSpecificConfig) {
  struct Case {
    Bytes config;
    bool ok;
    uint32_t profile, frequency_index, channels;
  } cases[] = {
      {{0x12, 0x10}, true, 1, 4, 2},                     // LC, 44100, stereo
      {{0x11, 0x88}, true, 1, 3, 1},                     // LC, 48000, mono
      {{0x2B, 0x92, 0x08, 0x00}, true, 1, 7, 2},         // SBR over LC at 22050: framed as LC
      {{0x12}, false, 0, 0, 0},                          // too short
      {{0xF8, 0x80, 0x00}, false, 0, 0, 0},              // escaped object type 32+
      {{0x17, 0x80, 0x00, 0x00, 0x10}, false, 0, 0, 0},  // explicit frequency
  };
  for (const Case& c : cases) {
    flvdemux::AdtsParams p;
    std::string why;
    // ASSERT ends the test on a wrong verdict, so the fields below are compared only after a
    // config was accepted as expected.
    ASSERT_EQ(flvdemux::adts_params_from_config(c.config.data(), c.config.size(), &p, &why), c.ok)
        << flvtest::Bytes(c.config).size() << " " << why;
    // The zeros in the refused rows are fillers; nothing is required of p after a refusal.
    if (!c.ok) continue;
    EXPECT_EQ(p.profile, c.profile);
    EXPECT_EQ(p.sampling_frequency_index, c.frequency_index);
    EXPECT_EQ(p.channel_configuration, c.channels);
  }
  flvdemux::AdtsParams lc{1, 4, 2};
  uint8_t header[flvdemux::kAdtsHeaderSize];
  // The ADTS frame length counts the 7 header bytes and is spread over three bytes, its low 3 bits
  // in the last. Payload 0 gives 7, which fits those 3 bits; 6 gives 13 and reaches the middle
  // byte; 371 gives 378, or 47 * 8 + 2.
  for (size_t payload : {size_t{0}, size_t{6}, size_t{371}, flvdemux::kAdtsMaxPayload}) {
    flvdemux::write_adts_header(lc, payload, header);
    EXPECT_EQ(Bytes(header, header + 7), adts_lc_44100_stereo(payload)) << payload;
  }
}

TEST(AnnexB, ConfigurationRecordAndLengthFields) {
  Bytes sps = flvtest::sps_1280x720(), pps = flvtest::pps_small();
  // These are the widths an AVC configuration record can declare; 3 is not among them.
  for (uint8_t length_size : {1, 2, 4}) {
    SCOPED_TRACE(int{length_size});
    Bytes record = flvtest::avc_config({sps}, {pps}, length_size);
    flvdemux::AvcRecord avc;
    ASSERT_TRUE(flvdemux::parse_avc_record(record.data(), record.size(), &avc));
    EXPECT_EQ(avc.nal_length_size, length_size);
    // Parameter sets come out ready to write, each behind a start code, with the SPS before the
    // PPS that refers to it.
    EXPECT_EQ(avc.parameter_sets, cat({kStartCode, sps, kStartCode, pps}));
    Bytes idr = {0x65, 0x88, 0x84}, sei = {0x06, 0x05};
    Bytes payload = flvtest::nal_payload({idr, sei}, length_size);
    Bytes out;
    EXPECT_TRUE(flvdemux::append_annexb(payload.data(), payload.size(), length_size, &out));
    // The length fields are replaced by start codes, so the expected bytes are the same for all
    // three widths.
    EXPECT_EQ(out, cat({kStartCode, idr, kStartCode, sei}));
    // Every cut of the record is refused, never read past.
    for (size_t cut = 0; cut < record.size(); ++cut) {
      EXPECT_FALSE(flvdemux::parse_avc_record(record.data(), cut, &avc)) << cut;
    }
  }
  // A length field running past the payload: the unit is cut to what is left.
  Bytes overlong = {0, 0, 0, 9, 0x41, 0x9a};
  Bytes out;
  // The 4-byte length says 9 but 2 bytes follow. The result is false, yet those 2 bytes are still
  // appended, so a false return does not mean that out is empty.
  EXPECT_FALSE(flvdemux::append_annexb(overlong.data(), overlong.size(), 4, &out));
  EXPECT_EQ(out, cat({kStartCode, {0x41, 0x9a}}));
}

}  // namespace
}  // namespace tooltest
