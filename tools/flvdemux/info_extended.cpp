/*
 * Turns the extended answers about tracks, metadata and stream health into indented text on
 * standard output or into JSON values for the caller to place. The track functions first fetch
 * their details through one lookup, and a missing answer becomes an explanatory line or a JSON
 * null. After that the source fields decide: a value whose source is FLV_SOURCE_NONE is generally
 * treated as unknown, whatever number it holds. Nothing here keeps state or changes its input, but
 * the text functions print directly, so the order of calls is the order of the output.
 */
#include "info_extended.h"

#include <cmath>
#include <cstdio>

#include "format.h"

namespace flvdemux {
namespace {

using Json = nlohmann::ordered_json;

// Gives null in three cases: no extended queries, a track number past the end, or a slot whose
// struct_size is still 0 because its query gave no answer. The pointer refers into x.tracks and
// must not be kept beyond changes to that vector.
const FLVTrackDetails* details_of(const TrackInfo& t, const ExtendedInfo& x) {
  if (!x.available || t.number >= x.tracks.size()) return nullptr;
  const FLVTrackDetails& d = x.tracks[t.number];
  return d.struct_size != 0 ? &d : nullptr;
}

std::string size_text(uint32_t w, uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// Pads the label to 14 columns so that values line up; an empty label keeps the indentation for a
// plain message.
void line(const char* label, const std::string& value) {
  printf("    %-14s %s\n", label, value.c_str());
}

std::string number_text(double x) {
  char text[48];
  // Whole numbers are printed without exponent or decimals, so 1500000 stays "1500000", while
  // 29.97 takes the other branch. The limit of 1e15 keeps the text short enough for the buffer and
  // lies within the range where a double holds whole numbers exactly. Infinity and NaN also go to
  // the other branch.
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) {
    snprintf(text, sizeof text, "%.0f", x);
  } else {
    snprintf(text, sizeof text, "%.10g", x);
  }
  return text;
}

// The stored unit is 1/50000, so 34000 becomes "0.6800". Even the largest uint32_t gives ten
// characters, which fits the buffer.
std::string chromaticity(uint32_t units) {
  char text[16];
  snprintf(text, sizeof text, "%.4f", units / 50000.0);
  return text;
}

// The stored unit is 1/10000 cd/m2: 50 becomes "0.0050" and 10000000 becomes "1000.0000". Do not
// mix it up with the chromaticity scale above.
std::string luminance(uint32_t units) {
  char text[24];
  snprintf(text, sizeof text, "%.4f", units / 10000.0);
  return text;
}

// Meant to be called with hdr_present not 0, as print_video_text does; otherwise just the source
// in brackets would remain. Either part may be present without the other.
std::string hdr_text(const FLVTrackDetails& d) {
  std::string out;
  if ((d.hdr_present & FLV_HDR_MASTERING_DISPLAY) != 0) {
    static const char* const kColours[] = {"R", "G", "B"};
    out += "mastering display";
    // Index 0, 1 and 2 are red, green and blue, the same order track_extended_json relies on.
    for (int i = 0; i < 3; ++i) {
      out += std::string(" ") + kColours[i] + "(" + chromaticity(d.mastering_x[i]) + "," +
             chromaticity(d.mastering_y[i]) + ")";
    }
    out += " white(" + chromaticity(d.white_point_x) + "," + chromaticity(d.white_point_y) +
           "), luminance " + luminance(d.min_luminance) + " to " + luminance(d.max_luminance) +
           " cd/m2";
  }
  if ((d.hdr_present & FLV_HDR_LIGHT_LEVEL) != 0) {
    // The separator is needed only when the mastering display text came first.
    if (!out.empty()) out += "; ";
    out += "MaxCLL " + std::to_string(d.max_cll) + ", MaxFALL " + std::to_string(d.max_fall) +
           " cd/m2";
  }
  return out + " (" + source_name(d.hdr_source) + ")";
}

void print_video_text(const TrackInfo& t, const FLVTrackDetails& d) {
  std::string shown = size_text(d.display_width, d.display_height);
  if (d.size_source != FLV_SOURCE_NONE) shown += " (" + source_name(d.size_source) + ")";
  // The classic answer can be larger because coding works in whole blocks: 1088 lines coded for
  // 1080 shown. The note explains the difference to a reader who sees both sizes in one listing.
  if (d.display_width != t.width || d.display_height != t.height) {
    shown += "; the classic " + size_text(t.width, t.height) +
             " is the coded picture (whole macroblocks), this one has the cropping applied";
  }
  line("picture shown", shown);
  // Left out when equal to the picture shown, as it would repeat the line above.
  if (d.coded_width != d.display_width || d.coded_height != d.display_height) {
    line("picture coded", size_text(d.coded_width, d.coded_height));
  }
  // A denominator of 0 means that no aspect ratio is known.
  if (d.sample_aspect_den != 0) {
    line("aspect", "sample aspect ratio " + std::to_string(d.sample_aspect_num) + ":" +
                       std::to_string(d.sample_aspect_den));
  }
  if (d.frame_rate_source == FLV_SOURCE_NONE) {
    line("frame rate", "unknown (no onMetaData framerate, nothing measured)");
  } else {
    std::string rate = fraction_text(d.frame_rate_num, d.frame_rate_den) + " (" +
                       source_name(d.frame_rate_source) + ")";
    // Compares the two fractions by multiplying instead of dividing. With a classic rate of 30/1,
    // a measured 30000/1001 differs because 30000 is not 30 * 1001 = 30030, and the note is added;
    // 30/1 matches and gets none.
    if (d.frame_rate_num != t.rate * d.frame_rate_den || t.scale != 1) {
      rate += "; the classic " + fraction_text(t.rate, t.scale) + " is fixed whatever the stream";
    }
    line("frame rate", rate);
  }
  // Profile, level, tier and pixel format share this one source, so without it the two lines are
  // left out together.
  if (d.codec_source != FLV_SOURCE_NONE) {
    std::string codec = profile_name(d) + " (" + std::to_string(d.profile) + ")";
    // Level 0 is taken as not given. The raw number is printed beside the name, so a value can be
    // checked even if its name is unfamiliar.
    if (d.level != 0) codec += ", level " + level_name(d) + " (" + std::to_string(d.level) + ")";
    if (d.tier != 0) codec += ", high tier";
    line("profile", codec);
    std::string format = pixel_format_name(d) + ": " + std::to_string(d.bit_depth_luma) + "-bit " +
                         chroma_name(d.chroma_format);
    // The chroma depth is mentioned just when it differs, since the luma depth is already in the
    // text.
    if (d.bit_depth_chroma != d.bit_depth_luma) {
      format += " (chroma " + std::to_string(d.bit_depth_chroma) + "-bit)";
    }
    format += d.interlaced != 0 ? ", interlaced (field coding)" : "";
    line("format", format);
  }
  // Colour has a source of its own, so it can be described even when the codec details are not,
  // and the reverse.
  if (d.color_source != FLV_SOURCE_NONE) {
    line("colour", "primaries " + primaries_name(d.color_primaries) + ", transfer " +
                       transfer_name(d.transfer_characteristics) + ", matrix " +
                       matrix_name(d.matrix_coefficients) + ", range " + range_name(d.color_range) +
                       " (" + source_name(d.color_source) + ")");
  } else {
    line("colour", "not described");
  }
  if (d.hdr_present != 0) line("HDR", hdr_text(d));
}

// Needs no TrackInfo, because the audio listing does not compare its values with the classic ones.
void print_audio_text(const FLVTrackDetails& d) {
  // An object type of 0 means there is no AAC profile to name, so other audio codecs get just the
  // parameters line.
  if (d.aac_object_type != 0) {
    line("profile", "AAC " + profile_name(d) + " (audio object type " +
                        std::to_string(d.aac_object_type) + ")");
  }
  line("parameters", std::to_string(d.sample_rate) + " Hz, " + counted(d.channels, "channel") +
                         ", " + std::to_string(d.bits_per_sample) + " bits (" +
                         source_name(d.audio_source) + ")");
}

// Gives the short key of a source, or null when source_key has none, so that the JSON does not
// contain an empty string.
Json source_json(uint32_t source) {
  const std::string key = source_key(source);
  return key.empty() ? Json() : Json(key);
}

}  // namespace

void print_track_extended_text(const TrackInfo& t, const ExtendedInfo& x) {
  const FLVTrackDetails* d = details_of(t, x);
  printf("  extended:\n");
  // The message separates a plug-in without these queries from one that has them but gave nothing
  // for this track.
  if (d == nullptr) {
    line("", x.available ? "the track query failed" : "this plug-in has no extended queries");
    return;
  }
  // Everything that is not audio is treated as video here, so callers have to leave out timed
  // tracks, as print_text does.
  if (t.is_audio) {
    print_audio_text(*d);
  } else {
    print_video_text(t, *d);
  }
  if (d->bit_rate_source == FLV_SOURCE_NONE) {
    line("bit rate", "unknown");
  } else {
    line("bit rate", std::to_string(d->bit_rate) + " bit/s (" + source_name(d->bit_rate_source) +
                         "); the classic bit rate is always 0");
  }
}

void print_stream_extended_text(const ExtendedInfo& x, const Input& input) {
  // One message covers both metadata and health, as both come from the extended queries.
  if (!x.available) {
    printf("\nmetadata      not available (this plug-in has no extended queries)\n");
    return;
  }
  printf("\nmetadata      %zu onMetaData entries", x.metadata.size());
  if (x.stream.metadata_dropped != 0) {
    printf(" (%u more not kept: beyond the plug-in's bounds)", x.stream.metadata_dropped);
  }
  printf("\n");
  // The entries form a flat list in which depth expresses the nesting, so no recursion is needed.
  for (const MetadataEntry& m : x.metadata) {
    std::string value;
    switch (m.type) {
      case FLV_AMF_NUMBER:
        value = number_text(m.number);
        break;
      case FLV_AMF_BOOLEAN:
        // Booleans share the number member with numeric entries; there is no separate field for
        // them.
        value = m.number != 0 ? "true" : "false";
        break;
      case FLV_AMF_STRING:
        // Quoted and escaped as a JSON literal, so a line break in the stream's text cannot break
        // up the table.
        value = json_string(m.text);
        break;
      case FLV_AMF_OBJECT:
      case FLV_AMF_ECMA_ARRAY:
        // A container has no value of its own, so its count is shown instead.
        value = std::to_string(m.count) + " members";
        break;
      case FLV_AMF_STRICT_ARRAY:
        value = std::to_string(m.count) + " elements";
        break;
      case FLV_AMF_DATE:
        value = number_text(m.number) + " ms since 1970";
        break;
      default:
        break;
    }
    if (m.truncated) value += " (cut)";
    // Two spaces per level, so a depth of 2 indents by four. The indentation is part of the name
    // and counts towards the 32 columns, which keeps the type column in place.
    std::string name = std::string(2 * m.depth, ' ') + m.name;
    printf("  %-32s %-12s %s\n", name.c_str(), amf_type_name(m.type).c_str(), value.c_str());
  }
  const FLVStreamDetails& s = x.stream;
  printf("\nhealth        as far as the plug-in has read (info reads only the first tags)\n");
  if (!x.stream_ok) {
    printf("  not available\n");
    return;
  }
  // The skipped byte count and first position have a meaning just when damage was met.
  if (s.damage_count == 0) {
    printf("  damage                   none met\n");
  } else {
    printf("  damage                   %u resynchronisations, %llu bytes skipped from byte %llu\n",
           s.damage_count, static_cast<unsigned long long>(s.bytes_skipped),
           static_cast<unsigned long long>(s.first_damage_pos));
  }
  printf("  units rejected           %u\n", s.units_rejected);
  // No line end yet: the details of the first jump may follow, and the next printf starts with the
  // line break that closes this line.
  printf("  timestamp jumps          %u", s.timestamp_jumps);
  if (s.timestamp_jumps != 0) {
    printf(" (first: track %u from %u ms to %u ms)", s.first_jump_track, s.first_jump_from_ms,
           s.first_jump_to_ms);
  }
  printf("\n  configuration updates    %u\n", s.config_updates);
  // An announced duration of 0 is taken as none announced and the line is left out.
  if (s.announced_duration_ms != 0) {
    // Widened before multiplying, because a 32-bit product would wrap for anything above 4294967
    // ms, which is about 71 minutes.
    printf("  announced duration       %s s\n",
           format_seconds(uint64_t{s.announced_duration_ms} * 1000).c_str());
  }
  // The plug-in's truncation flag has priority. Otherwise the announced size is compared with the
  // real one, but not for live input, which has no file size to compare.
  if (s.announced_file_size != 0) {
    printf("  announced file size      %llu bytes%s\n",
           static_cast<unsigned long long>(s.announced_file_size),
           (s.truncated & FLV_TRUNCATED_FILE_SIZE) != 0 ? " (the stream is shorter: truncated)"
           : !input.is_live && s.announced_file_size != input.size ? " (the file's size differs)"
                                                                   : "");
  }
  printf("  keyframe index           %u entries\n", s.index_entries);
  printf("  measurement walk         %u tags\n", s.survey_tags);
}

Json track_extended_json(const TrackInfo& t, const ExtendedInfo& x) {
  const FLVTrackDetails* found = details_of(t, x);
  // The caller gets null under "extended" and can tell a missing answer from one with unknown
  // fields.
  if (found == nullptr) return Json();
  const FLVTrackDetails& d = *found;
  Json j;
  j["track_id"] = d.track_id;
  // The key set depends on the kind of track: picture, colour and HDR keys here, audio parameters
  // at the end. Timed tracks follow the video side.
  if (!t.is_audio) {
    j["display"] = {{"width", d.display_width},
                    {"height", d.display_height},
                    {"source", source_json(d.size_source)}};
    j["coded"] = {{"width", d.coded_width}, {"height", d.coded_height}};
    j["sample_aspect_ratio"] =
        d.sample_aspect_den != 0
            ? Json(std::to_string(d.sample_aspect_num) + ":" + std::to_string(d.sample_aspect_den))
            : Json();
    j["interlaced"] = d.interlaced != 0;
    // Value and source are kept together in one object, so a rate cannot be read without seeing
    // where it came from; an unknown rate is a plain null.
    j["frame_rate"] = d.frame_rate_source != FLV_SOURCE_NONE
                          ? Json{{"value", fraction_text(d.frame_rate_num, d.frame_rate_den)},
                                 {"source", source_json(d.frame_rate_source)}}
                          : Json();
  }
  j["bit_rate"] = d.bit_rate_source != FLV_SOURCE_NONE
                      ? Json{{"value", d.bit_rate}, {"source", source_json(d.bit_rate_source)}}
                      : Json();
  if (d.codec_source != FLV_SOURCE_NONE) {
    j["profile"] = {
        {"number", d.profile}, {"name", profile_name(d)}, {"constraints", d.profile_constraints}};
    if (!t.is_audio) {
      // These keys exist only when the codec details are known, whereas "profile" is present in
      // both cases and is null without them.
      j["level"] = {{"number", d.level}, {"name", level_name(d)}};
      j["high_tier"] = d.tier != 0;
      j["bit_depth"] = {{"luma", d.bit_depth_luma}, {"chroma", d.bit_depth_chroma}};
      j["chroma_format"] = chroma_name(d.chroma_format);
      j["pix_fmt"] = pixel_format_name(d);
    }
  } else {
    j["profile"] = Json();
  }
  if (!t.is_audio) {
    // Written even when the colour is not described: the source is then null, and the numbers
    // beside it should not be relied on.
    j["color"] = {{"source", source_json(d.color_source)},
                  {"primaries", d.color_primaries},
                  {"primaries_name", primaries_name(d.color_primaries)},
                  {"transfer", d.transfer_characteristics},
                  {"transfer_name", transfer_name(d.transfer_characteristics)},
                  {"matrix", d.matrix_coefficients},
                  {"matrix_name", matrix_name(d.matrix_coefficients)},
                  {"range", range_name(d.color_range)}};
    // Starts as null and becomes an object with the first key assigned. A track without HDR data
    // therefore ends up with "hdr": null and no source.
    Json hdr;
    if ((d.hdr_present & FLV_HDR_MASTERING_DISPLAY) != 0) {
      hdr["mastering_display"] = {
          {"red", {d.mastering_x[0] / 50000.0, d.mastering_y[0] / 50000.0}},
          {"green", {d.mastering_x[1] / 50000.0, d.mastering_y[1] / 50000.0}},
          {"blue", {d.mastering_x[2] / 50000.0, d.mastering_y[2] / 50000.0}},
          {"white_point", {d.white_point_x / 50000.0, d.white_point_y / 50000.0}},
          {"max_luminance", d.max_luminance / 10000.0},
          {"min_luminance", d.min_luminance / 10000.0}};
    }
    if ((d.hdr_present & FLV_HDR_LIGHT_LEVEL) != 0) {
      hdr["light_level"] = {{"max_cll", d.max_cll}, {"max_fall", d.max_fall}};
    }
    if (!hdr.is_null()) hdr["source"] = source_json(d.hdr_source);
    j["hdr"] = hdr;
  } else {
    j["sample_rate"] = d.sample_rate;
    j["channels"] = d.channels;
    j["bits_per_sample"] = d.bits_per_sample;
    j["source"] = source_json(d.audio_source);
    // Null for audio without an AAC object type, so a consumer need not know the codec to decide
    // whether to read it.
    j["aac"] = d.aac_object_type != 0
                   ? Json{{"object_type", d.aac_object_type}, {"sbr", d.aac_sbr != 0}}
                   : Json();
  }
  return j;
}

Json metadata_json(const ExtendedInfo& x) {
  // An explicit array, so that no entries gives [] and not null.
  Json list = Json::array();
  for (const MetadataEntry& m : x.metadata) {
    Json e;
    e["name"] = m.name;
    e["type"] = amf_type_name(m.type);
    e["depth"] = m.depth;
    switch (m.type) {
      case FLV_AMF_NUMBER:
      case FLV_AMF_DATE:
        // JSON has no way to write infinity or NaN, so such a number becomes null. A date stays in
        // milliseconds here, without conversion to seconds.
        e["value"] = std::isfinite(m.number) ? Json(m.number) : Json();
        break;
      case FLV_AMF_BOOLEAN:
        e["value"] = m.number != 0;
        break;
      case FLV_AMF_STRING:
        e["value"] = m.text;
        break;
      case FLV_AMF_OBJECT:
      case FLV_AMF_ECMA_ARRAY:
      case FLV_AMF_STRICT_ARRAY:
        // Containers carry "count" in place of "value"; the depth of the entries tells how they
        // are nested.
        e["count"] = m.count;
        break;
      default:
        e["value"] = Json();
        break;
    }
    // Added just when the entry was cut, so its absence means the entry is complete.
    if (m.truncated) e["truncated"] = true;
    list.push_back(std::move(e));
  }
  return list;
}

// in_seconds changes names and units together, so a key cannot carry the wrong unit: 1500 becomes
// "announced_duration": 1.5 when set, and "announced_duration_ms": 1500 when not.
Json health_json(const FLVStreamDetails& s, bool available, bool in_seconds) {
  if (!available) return Json();
  auto time = [&](const char* ms_key, const char* s_key, uint32_t ms) {
    return in_seconds ? std::make_pair(std::string(s_key), Json(ms / 1000.0))
                      : std::make_pair(std::string(ms_key), Json(ms));
  };
  Json j;
  j["damage_count"] = s.damage_count;
  j["bytes_skipped"] = s.bytes_skipped;
  // Null without damage, because 0 could be mistaken for damage at the first byte.
  j["first_damage_pos"] = s.damage_count != 0 ? Json(s.first_damage_pos) : Json();
  j["units_rejected"] = s.units_rejected;
  j["timestamp_jumps"] = s.timestamp_jumps;
  if (s.timestamp_jumps != 0) {
    Json jump;
    jump["track"] = s.first_jump_track;
    auto from = time("from_ms", "from_time", s.first_jump_from_ms);
    auto to = time("to_ms", "to_time", s.first_jump_to_ms);
    jump[from.first] = from.second;
    jump[to.first] = to.second;
    j["first_jump"] = jump;
  } else {
    j["first_jump"] = Json();
  }
  j["config_updates"] = s.config_updates;
  auto announced = time("announced_duration_ms", "announced_duration", s.announced_duration_ms);
  // The key is written either way, and 0 turns into null as it stands for no announcement.
  j[announced.first] = s.announced_duration_ms != 0 ? announced.second : Json();
  j["announced_file_size"] = s.announced_file_size != 0 ? Json(s.announced_file_size) : Json();
  j["file_size"] = s.file_size != 0 ? Json(s.file_size) : Json();
  j["truncated"] = {{"file_size", (s.truncated & FLV_TRUNCATED_FILE_SIZE) != 0},
                    {"duration", (s.truncated & FLV_TRUNCATED_DURATION) != 0}};
  j["end_reached"] = s.end_reached != 0;
  auto last = time("last_time_ms", "last_time", s.last_time_ms);
  // Unlike the announced duration, a last time of 0 is written as a number.
  j[last.first] = last.second;
  j["index_entries"] = s.index_entries;
  j["survey_tags"] = s.survey_tags;
  return j;
}

std::string json_text(const Json& value) {
  // An indent of -1 keeps the output on one line, and false leaves UTF-8 text unescaped. The
  // replace handler matters because names and strings come from the stream: with the default
  // handler, invalid UTF-8 would throw an exception, whereas here it becomes the replacement
  // character.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace flvdemux
