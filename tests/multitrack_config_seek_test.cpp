// Seeks in a multitrack stream whose further tracks change their
// configuration mid-stream (corpus/enhanced/changes): every track resumes
// where the seek lands with its own time and the configuration in force
// there, whichever configuration it held before the seek. The expected
// values come from the writer's sources: their packets' times
// (refs/NAME.samples.csv) and each source's configuration
// (refs/NAME.configs.csv).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "flv_parser.h"
#include "support/corpus.h"
#include "support/enhanced_corpus.h"
#include "support/realworld.h"

namespace {

using corpus::EnhancedConfigRef;
using corpus::EnhancedFixture;
using corpus::EnhancedRefs;
using corpus::EnhancedSampleRef;
using corpus::EnhancedTrackRef;
using flvtest::Bytes;
using realworld::Open;

// The first sample of each track after a seek, by host track number (a
// track whose packets end before the landing has none).
std::map<uint32_t, flvtest::Sample> first_after_seek(Open& o, uint32_t target_ms, uint32_t tracks) {
  uint64_t t = uint64_t{target_ms} * 1000;
  EXPECT_EQ(FLVSeek(o.h, 0, &t, FLV_SEEK_AT_OR_BEFORE), FLV_OK);
  std::map<uint32_t, flvtest::Sample> first;
  for (Open::Got g = o.next(); g.result == FLV_OK && first.size() < tracks; g = o.next()) {
    first.emplace(g.sample.track, g.sample);
  }
  return first;
}

// Into the first sources, into the second ones (past the change), and back.
struct Landing {
  uint32_t target_ms;
  const char* what;
};
constexpr Landing kLandings[] = {{400, "before the change"},
                                 {1200, "after the change"},
                                 {400, "back before it"},
                                 {1600, "after it again"}};

// What one track resumes with after a seek.
struct Resumed {
  uint32_t track;
  const flvtest::Sample* sample;
  uint32_t index;                     // the source packet it is
  const EnhancedConfigRef* in_force;  // the configuration of that packet
  bool changed;                       // the seek changed the track's configuration
};

// Reads the fixture through with every track enabled (so that each holds
// its last configuration), then makes each seek of kLandings and checks
// what every track resumes with: its source's packet at the time the
// library reports (each track's own clock), and check(resumed).
template <typename Check>
void seek_through(uint32_t open_flags, Check check) {
  static const std::vector<EnhancedFixture> fixtures =
      corpus::load_enhanced_manifest("enhanced/changes");
  ASSERT_EQ(fixtures.size(), 1u);
  const EnhancedFixture& f = fixtures[0];
  const EnhancedRefs refs = corpus::load_enhanced_references(f);
  ASSERT_FALSE(refs.configs.empty());
  const std::vector<const EnhancedTrackRef*> tracks = corpus::host_numbered_tracks(refs);
  ASSERT_EQ(tracks.size(), 4u);

  Open o(corpus::read_file(f.path), open_flags);
  ASSERT_EQ(o.result, FLV_OK);
  for (uint32_t n = 0; n < tracks.size(); ++n) FLVEnableTrack(o.h, n, 1);
  for (Open::Got g = o.next(); g.result == FLV_OK; g = o.next()) {
  }
  std::vector<const EnhancedConfigRef*> held(tracks.size());
  for (uint32_t n = 0; n < tracks.size(); ++n) {
    held[n] = refs.config_at(*tracks[n], tracks[n]->samples - 1);
    ASSERT_NE(held[n], nullptr);
  }

  for (const Landing& landing : kLandings) {
    SCOPED_TRACE(landing.what);
    const std::map<uint32_t, flvtest::Sample> first =
        first_after_seek(o, landing.target_ms, uint32_t(tracks.size()));
    for (uint32_t n = 0; n < tracks.size(); ++n) {
      const EnhancedTrackRef& t = *tracks[n];
      SCOPED_TRACE(t.kind + " trackId " + std::to_string(t.track_id));
      const std::vector<EnhancedSampleRef> packets = refs.samples_of(t);
      const auto got = first.find(n);
      if (got == first.end()) {
        // Only a track that ends before the landing has nothing to deliver.
        EXPECT_LT(packets.back().time_us(f.start_ms), uint64_t{landing.target_ms} * 1000);
        continue;
      }
      const flvtest::Sample& s = got->second;
      const EnhancedSampleRef* packet = nullptr;
      for (const EnhancedSampleRef& p : packets) {
        if (p.time_us(f.start_ms) == s.time_us) packet = &p;
      }
      ASSERT_NE(packet, nullptr) << "no packet of the track at " << s.time_us << " us";
      const EnhancedConfigRef* in_force = refs.config_at(t, packet->index);
      ASSERT_NE(in_force, nullptr);
      check(o, Resumed{n, &s, packet->index, in_force, in_force != held[n]});
      held[n] = in_force;
    }
  }
}

// Length fields: each track's decoder information after the seek is the
// configuration in force at the packet it resumes with, and a track whose
// configuration the seek changed marks that sample.
TEST(MultitrackConfigSeek, EveryTrackResumesWithTheConfigurationInForceWhereItLands) {
  seek_through(FLV_OPEN_NAL_LENGTH | FLV_OPEN_CONFIG_CHANGES, [](Open& o, const Resumed& r) {
    EXPECT_EQ(o.decoder_info(r.track), r.in_force->dsi) << "packet " << r.index;
    EXPECT_EQ((r.sample->flags & FLV_SAMPLE_NEW_CONFIG) != 0, r.changed) << "packet " << r.index;
  });
}

// Start codes: a NAL-unit track whose configuration the seek changed
// resumes with the parameter sets in force there in front of its first
// frame; one whose configuration stays sends none again (its decoder has
// them).
TEST(MultitrackConfigSeek, StartCodesCarryTheSetsInForceWhereItLands) {
  seek_through(0, [](Open&, const Resumed& r) {
    std::vector<Bytes> sets;
    uint32_t length_size = 0;
    if (!corpus::record_parameter_sets("hevc", r.in_force->config, &sets, &length_size) ||
        r.in_force->kind != "video") {
      return;  // audio
    }
    Bytes lead;
    for (const Bytes& set : sets) {
      lead.insert(lead.end(), {0, 0, 0, 1});
      lead.insert(lead.end(), set.begin(), set.end());
    }
    const Bytes& data = r.sample->data;
    const bool leads =
        data.size() >= lead.size() && Bytes(data.begin(), data.begin() + long(lead.size())) == lead;
    EXPECT_EQ(leads, r.changed) << "packet " << r.index;
  });
}

}  // namespace
