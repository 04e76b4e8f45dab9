/*
 * Fetches the plug-in's extended answers into plain structs and turns the numbers in them into
 * names. read_extended fills an ExtendedInfo in one go, taking the stream part from
 * read_stream_details, which can also be called alone later to get counters that have moved on.
 * The naming functions below them are pure lookups on the values returned: they keep no state,
 * need no session and can be called in any order. Numbers without a name mostly come back as text
 * with the number in it, so an unfamiliar stream still shows what it carries.
 */
#include "details.h"

#include <cstdio>

namespace flvdemux {

// Metadata entries are appended and the other parts overwritten, so info should come in with an
// empty metadata list. When the plug-in lacks one of the three queries, available is false and the
// rest is left as it was.
void read_extended(const Session& session, size_t track_count, ExtendedInfo* info) {
  const Plugin& p = session.plugin();
  FLVParserHandle h = session.handle();
  info->available = p.get_track_details != nullptr && p.get_stream_details != nullptr &&
                    p.get_metadata_entry != nullptr;
  if (!info->available) return;
  info->tracks.assign(track_count, FLVTrackDetails{});
  for (size_t n = 0; n < track_count; ++n) {
    FLVTrackDetails d{};
    d.struct_size = sizeof d;
    // A failed query still keeps its slot, so that the vector's index remains the track number.
    // Size 0 marks it as unanswered, because the fields cannot be told from real zeros.
    if (p.get_track_details(h, static_cast<uint32_t>(n), &d) != FLV_OK) d.struct_size = 0;
    info->tracks[n] = d;
  }
  info->stream_ok = read_stream_details(session, &info->stream);
  // The plug-in bounds the list; the loop ends at its end.
  for (uint32_t i = 0;; ++i) {
    FLVMetadataEntry e{};
    e.struct_size = sizeof e;
    if (p.get_metadata_entry(h, i, &e) != FLV_OK) break;
    MetadataEntry m;
    // The length comes from the plug-in rather than from a terminating zero. A null name is
    // replaced by an empty string of length 0, since assign must not be given a null pointer.
    m.name.assign(e.name != nullptr ? e.name : "", e.name != nullptr ? e.name_size : 0);
    m.type = e.type;
    m.depth = e.depth;
    m.count = e.count;
    m.number = e.number;
    // Keeps a value that has no text apart from one whose text is empty; the string alone would
    // look the same for both.
    m.has_text = e.text != nullptr;
    if (m.has_text) m.text.assign(e.text, e.text_size);
    m.truncated = e.truncated != 0;
    info->metadata.push_back(std::move(m));
  }
}

// Returns false without touching details when the plug-in has no such query. Otherwise details is
// cleared first, so nothing from an earlier call survives.
bool read_stream_details(const Session& session, FLVStreamDetails* details) {
  const Plugin& p = session.plugin();
  if (p.get_stream_details == nullptr) return false;
  *details = FLVStreamDetails{};
  // Has to come after the clearing above, which also zeroes this field, and before the call that
  // receives the struct.
  details->struct_size = sizeof *details;
  return p.get_stream_details(session.handle(), details) == FLV_OK;
}

std::string amf_type_name(uint32_t type) {
  switch (type) {
    case FLV_AMF_NUMBER:
      return "number";
    case FLV_AMF_BOOLEAN:
      return "boolean";
    case FLV_AMF_STRING:
      return "string";
    case FLV_AMF_OBJECT:
      return "object";
    case FLV_AMF_NULL:
      return "null";
    case FLV_AMF_UNDEFINED:
      return "undefined";
    case FLV_AMF_ECMA_ARRAY:
      return "ECMA array";
    case FLV_AMF_STRICT_ARRAY:
      return "strict array";
    case FLV_AMF_DATE:
      return "date";
    case FLV_AMF_UNSUPPORTED:
      return "unsupported";
    default:
      return "type " + std::to_string(type);
  }
}

// Wording for people. source_key gives the matching JSON keys, so a new source needs a case in
// both. They differ for an unlisted number: this one says "unknown", the other returns an empty
// string.
std::string source_name(uint32_t source) {
  switch (source) {
    case FLV_SOURCE_METADATA:
      return "onMetaData";
    case FLV_SOURCE_MEASURED:
      return "measured over the first tags";
    case FLV_SOURCE_BITSTREAM:
      return "codec configuration";
    case FLV_SOURCE_COLOR_INFO:
      return "colorInfo metadata packet";
    case FLV_SOURCE_TAG_HEADER:
      return "audio tag header";
    default:
      return "unknown";
  }
}

std::string source_key(uint32_t source) {
  switch (source) {
    case FLV_SOURCE_METADATA:
      return "metadata";
    case FLV_SOURCE_MEASURED:
      return "measured";
    case FLV_SOURCE_BITSTREAM:
      return "bitstream";
    case FLV_SOURCE_COLOR_INFO:
      return "color_info";
    case FLV_SOURCE_TAG_HEADER:
      return "tag_header";
    default:
      return "";
  }
}

namespace {

// The four characters are packed with the first in the highest byte: "avc1" becomes 0x61766331. A
// classic number of 0 means the codec has none, and it is skipped so that a codec_id of 0 does not
// match. fourcc must hold at least four characters.
bool is_codec(const FLVTrackDetails& d, uint32_t classic, const char* fourcc) {
  uint32_t f = (static_cast<uint32_t>(fourcc[0]) << 24) | (static_cast<uint32_t>(fourcc[1]) << 16) |
               (static_cast<uint32_t>(fourcc[2]) << 8) | static_cast<uint32_t>(fourcc[3]);
  return d.codec_id == f || (classic != 0 && d.codec_id == classic);
}

bool is_h264(const FLVTrackDetails& d) {
  // The media type is tested too, because classic FLV numbers are reused between audio and video:
  // 7 is H.264 for video but G.711 A-law for audio.
  return d.media_type == FLV_MEDIA_VIDEO && is_codec(d, 7, "avc1");
}
bool is_hevc(const FLVTrackDetails& d) {
  return d.media_type == FLV_MEDIA_VIDEO && is_codec(d, 12, "hvc1");
}
bool is_av1(const FLVTrackDetails& d) {
  return d.media_type == FLV_MEDIA_VIDEO && is_codec(d, 13, "av01");
}
bool is_vp9(const FLVTrackDetails& d) {
  return d.media_type == FLV_MEDIA_VIDEO && is_codec(d, 0, "vp09");
}

// constraints is the byte after profile_idc in the SPS, with constraint_set0 in its top bit, so
// set1 is 0x40 and set3 is 0x10. For example, idc 66 with 0xE0 has set1 and is named Constrained
// Baseline; idc 110 with 0x10 is High 10 Intra.
std::string h264_profile(uint32_t idc, uint32_t constraints) {
  const bool set1 = (constraints & 0x40) != 0;
  const bool set3 = (constraints & 0x10) != 0;
  switch (idc) {
    case 66:
      return set1 ? "Constrained Baseline" : "Baseline";
    case 77:
      return "Main";
    case 88:
      return "Extended";
    case 100:
      return "High";
    case 110:
      return set3 ? "High 10 Intra" : "High 10";
    case 122:
      return set3 ? "High 4:2:2 Intra" : "High 4:2:2";
    case 244:
      return set3 ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
    case 44:
      return "CAVLC 4:4:4 Intra";
    default:
      return "profile " + std::to_string(idc);
  }
}

}  // namespace

std::string profile_name(const FLVTrackDetails& d) {
  // Without a configuration the profile fields hold nothing meaningful, and a 0 would be printed
  // as if it were a real profile.
  if (d.codec_source == FLV_SOURCE_NONE) return "";
  if (d.media_type == FLV_MEDIA_AUDIO) {
    switch (d.aac_object_type) {
      case 1:
        return "Main";
      case 2:
        // SBR can be signalled beside object type 2 or by object type 5 itself; both are given the
        // same name.
        return d.aac_sbr != 0 ? "HE-AAC" : "LC";
      case 3:
        return "SSR";
      case 4:
        return "LTP";
      case 5:
        return "HE-AAC";
      case 29:
        return "HE-AACv2";
      case 23:
        return "LD";
      case 39:
        return "ELD";
      default:
        return "object type " + std::to_string(d.aac_object_type);
    }
  }
  if (is_h264(d)) return h264_profile(d.profile, d.profile_constraints);
  if (is_hevc(d)) {
    switch (d.profile) {
      case 1:
        return "Main";
      case 2:
        return "Main 10";
      case 3:
        return "Main Still Picture";
      case 4:
        return "Rext";
      default:
        return "profile " + std::to_string(d.profile);
    }
  }
  if (is_av1(d)) {
    static const char* const kNames[] = {"Main", "High", "Professional"};
    // The range test guards the array: a larger number is printed as it is.
    return d.profile < 3 ? kNames[d.profile] : "profile " + std::to_string(d.profile);
  }
  if (is_vp9(d)) return "Profile " + std::to_string(d.profile);
  return "profile " + std::to_string(d.profile);
}

// Level numbers are scaled differently by codec. H.264 and VP9 use ten times the level, so 31 is
// "3.1", and H.264's 9 stands for 1b. HEVC uses thirty times: 93 gives 3, and the remainder 3 / 3
// gives 1. AV1 numbers four steps per major level from 2.0: 13 gives 2 + 3 and 1, so "5.1".
std::string level_name(const FLVTrackDetails& d) {
  char text[32];
  if (is_h264(d)) {
    if (d.level == 9) return "1b";
    snprintf(text, sizeof text, "%u.%u", d.level / 10, d.level % 10);
  } else if (is_hevc(d)) {
    snprintf(text, sizeof text, "%u.%u", d.level / 30, d.level % 30 / 3);
  } else if (is_av1(d)) {
    snprintf(text, sizeof text, "%u.%u", 2 + d.level / 4, d.level % 4);
  } else if (is_vp9(d)) {
    snprintf(text, sizeof text, "%u.%u", d.level / 10, d.level % 10);
  } else {
    snprintf(text, sizeof text, "%u", d.level);
  }
  return text;
}

// Primaries, transfer and matrix codes are separate tables because the same number means different
// things: 8 is film here, linear as a transfer and ycgco as a matrix. Code 2 is the standard's
// "unspecified" and is shown as unknown.
std::string primaries_name(uint32_t code) {
  switch (code) {
    case 1:
      return "bt709";
    case 2:
      return "unknown";
    case 4:
      return "bt470m";
    case 5:
      return "bt470bg";
    case 6:
      return "smpte170m";
    case 7:
      return "smpte240m";
    case 8:
      return "film";
    case 9:
      return "bt2020";
    case 10:
      return "smpte428";
    case 11:
      return "smpte431";
    case 12:
      return "smpte432";
    case 22:
      return "ebu3213";
    default:
      return "code " + std::to_string(code);
  }
}

std::string transfer_name(uint32_t code) {
  switch (code) {
    case 1:
      return "bt709";
    case 2:
      return "unknown";
    case 4:
      return "bt470m";
    case 5:
      return "bt470bg";
    case 6:
      return "smpte170m";
    case 7:
      return "smpte240m";
    case 8:
      return "linear";
    case 11:
      return "iec61966-2-4";
    case 13:
      return "iec61966-2-1";
    case 14:
      return "bt2020-10";
    case 15:
      return "bt2020-12";
    case 16:
      return "smpte2084";
    case 18:
      return "arib-std-b67";
    default:
      return "code " + std::to_string(code);
  }
}

std::string matrix_name(uint32_t code) {
  switch (code) {
    case 0:
      return "gbr";
    case 1:
      return "bt709";
    case 2:
      return "unknown";
    case 4:
      return "fcc";
    case 5:
      return "bt470bg";
    case 6:
      return "smpte170m";
    case 7:
      return "smpte240m";
    case 8:
      return "ycgco";
    case 9:
      return "bt2020nc";
    case 10:
      return "bt2020c";
    default:
      return "code " + std::to_string(code);
  }
}

std::string range_name(uint32_t range) {
  switch (range) {
    case FLV_COLOR_RANGE_LIMITED:
      return "tv";
    case FLV_COLOR_RANGE_FULL:
      return "pc";
    default:
      return "unknown";
  }
}

std::string chroma_name(uint32_t chroma_format) {
  static const char* const kNames[] = {"gray", "4:2:0", "4:2:2", "4:4:4"};
  return chroma_format < 4 ? kNames[chroma_format] : "chroma " + std::to_string(chroma_format);
}

// Only the luma depth enters the name. 4:2:0 at 8 bits is "yuv420p", at 10 bits "yuv420p10le"; a
// depth of 0 means it is not known and gives an empty string.
std::string pixel_format_name(const FLVTrackDetails& d) {
  if (d.codec_source == FLV_SOURCE_NONE || d.bit_depth_luma == 0) return "";
  std::string base = d.chroma_format == 0   ? "gray"
                     : d.chroma_format == 1 ? "yuv420p"
                     : d.chroma_format == 2 ? "yuv422p"
                                            : "yuv444p";
  if (d.bit_depth_luma == 8) return base;
  return base + std::to_string(d.bit_depth_luma) + "le";
}

// The fraction is printed as given: 50/2 is not reduced, and a denominator of 0 does no harm
// because nothing is divided.
std::string fraction_text(uint32_t num, uint32_t den) {
  return std::to_string(num) + "/" + std::to_string(den);
}

}  // namespace flvdemux
