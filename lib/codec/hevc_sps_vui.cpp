/*
 * Walks an HEVC SPS from its header to the video usability information near its end and hands the
 * bit reader over there. The VUI has no stored offset, so the fields before it must be decoded far
 * enough to know their length, even though their values are mostly dropped. Three things are
 * remembered on the way: the chroma format, the picture-order-count width and the short-term
 * reference sets, since these set the length of later fields. Range checks come before a value is
 * used as a count or an index.
 */
#include "codec/hevc_sps_vui.h"

#include "codec/bit_reader.h"
#include "codec/hevc_config.h"
#include "codec/rbsp.h"

namespace flv {
namespace {

// Reference picture sets and scaling lists can make an SPS long; what lies
// beyond this many unescaped bytes is not read.
constexpr uint32_t kSpsRbspBytes = 1024;
constexpr uint32_t kMaxSubLayers = 7;
constexpr uint32_t kSubLayerSlots = 8;
constexpr uint32_t kGeneralProfileBits = 2 + 1 + 5 + 32 + 4 + 43 + 1;
constexpr uint32_t kSubLayerProfileBits = 88;
constexpr uint32_t kLevelBits = 8;
constexpr uint32_t kMaxShortTermSets = 64;
constexpr uint32_t kMaxLongTermPics = 32;
constexpr uint32_t kMaxDeltaPocs = 16;  // of each sign, as many as the picture buffer holds
// Gives a picture order count field of at most 16 bits.
constexpr uint32_t kMaxLog2PocLsbMinus4 = 12;
constexpr uint32_t kChroma444 = 3;

void skip_profile_tier_level(BoundedBitReader* r, uint32_t max_sub_layers_minus1) {
  bounded_skip_bits(r, kGeneralProfileBits);
  bounded_skip_bits(r, kLevelBits);
  bool profile_present[kSubLayerSlots] = {};
  bool level_present[kSubLayerSlots] = {};
  // Flags for all sub-layers precede their data, hence two loops; the index stays below the eight
  // slots because the caller refuses a value of 7.
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = bounded_get_bits(r, 1) != 0;
    level_present[i] = bounded_get_bits(r, 1) != 0;
  }
  if (max_sub_layers_minus1 > 0) {
    bounded_skip_bits(r, 2 * (kSubLayerSlots - max_sub_layers_minus1));
  }
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) bounded_skip_bits(r, kSubLayerProfileBits);
    if (level_present[i]) bounded_skip_bits(r, kLevelBits);
  }
}

void skip_scaling_list_data(BoundedBitReader* r) {
  for (uint32_t size_id = 0; size_id < 4; ++size_id) {
    // The largest size codes two matrices, 0 and 3, where the smaller sizes code six.
    for (uint32_t matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      // A clear flag means the list is copied from another one, so a single code stands in place
      // of the coefficients.
      if (bounded_get_bits(r, 1) == 0) {  // scaling_list_pred_mode_flag
        bounded_ue(r);                    // scaling_list_pred_matrix_id_delta
        continue;
      }
      const uint32_t coefficients = size_id == 0 ? 16 : 64;
      if (size_id > 1) bounded_se(r);  // scaling_list_dc_coef_minus8
      // Lists above 4x4 carry 64 coefficients whatever their size. The overrun test ends the loop
      // early on a cut-off SPS.
      for (uint32_t i = 0; i < coefficients && !r->overrun; ++i) bounded_se(r);
    }
  }
}

// The delta POCs of one short-term set, which a later set may predict from.
struct ShortTermSet {
  // The counts say how much of s0 and s1 is in use. s0 holds negative distances to the current
  // picture and s1 positive ones, nearest first in a set coded directly.
  uint32_t negative;
  uint32_t positive;
  int32_t s0[kMaxDeltaPocs];
  int32_t s1[kMaxDeltaPocs];
};

// st_ref_pic_set(index) of the SPS; false when damaged.
bool read_short_term_set(BoundedBitReader* r, uint32_t index, ShortTermSet* sets) {
  ShortTermSet& set = sets[index];
  set = ShortTermSet{};
  // Set 0 has nothing to be predicted from and carries no flag, so the short circuit must keep
  // that bit unread.
  const bool predicted = index != 0 && bounded_get_bits(r, 1) != 0;
  if (!predicted) {
    set.negative = bounded_ue(r);
    set.positive = bounded_ue(r);
    // Both counts are tested before the loops, which write into arrays of 16 entries.
    if (r->overrun || set.negative > kMaxDeltaPocs || set.positive > kMaxDeltaPocs) return false;
    int32_t poc = 0;
    for (uint32_t i = 0; i < set.negative; ++i) {
      // Distances are coded as steps less one from the previous entry: codes 0 and 1 give -1 and
      // then -3. The mask caps a step at 65536, so 16 of them stay far from the int32_t limit.
      poc -= static_cast<int32_t>(bounded_ue(r) & 0xFFFF) + 1;
      set.s0[i] = poc;
      bounded_skip_bits(r, 1);  // used_by_curr_pic_s0_flag
    }
    poc = 0;
    for (uint32_t i = 0; i < set.positive; ++i) {
      poc += static_cast<int32_t>(bounded_ue(r) & 0xFFFF) + 1;
      set.s1[i] = poc;
      bounded_skip_bits(r, 1);  // used_by_curr_pic_s1_flag
    }
    return !r->overrun;
  }
  // Predicted from the set before it (delta_idx_minus1 is only in slices).
  const ShortTermSet& ref = sets[index - 1];
  const bool negative_sign = bounded_get_bits(r, 1) != 0;
  const uint32_t abs_delta = (bounded_ue(r) & 0x7FFF) + 1;
  const int32_t delta_rps =
      negative_sign ? -static_cast<int32_t>(abs_delta) : static_cast<int32_t>(abs_delta);
  const uint32_t ref_count = ref.negative + ref.positive;
  // One entry per delta of the reference set, negative ones first, and a last one for the
  // reference picture itself, which is why the loop runs to ref_count inclusive: at most 33.
  bool use_delta[2 * kMaxDeltaPocs + 1] = {};
  for (uint32_t j = 0; j <= ref_count; ++j) {
    const bool used = bounded_get_bits(r, 1) != 0;
    // The second flag is in the stream only when the first is 0; the short circuit keeps the
    // reader in step.
    use_delta[j] = used || bounded_get_bits(r, 1) != 0;
  }
  if (r->overrun) return false;
  // The derivation of the predicted set's delta POCs (in the order the
  // standard gives): negative ones, then positive ones.
  auto add = [](int32_t* list, uint32_t* count, int32_t value) {
    // Prediction can offer up to 33 candidates for lists of 16, so a full list rejects the SPS.
    if (*count >= kMaxDeltaPocs) return false;
    list[(*count)++] = value;
    return true;
  };
  // Shifts the reference deltas by delta_rps and keeps those that end up negative, nearest first.
  // With s0 {-1}, s1 {1, 3}, a shift of -2 and every entry in use, this loop adds -1, the next
  // step adds -2 and the s0 loop adds -3; the positive pass then leaves {1}. A delta that lands on
  // 0 is the current picture and joins neither list.
  for (uint32_t n = ref.positive; n > 0; --n) {
    const uint32_t j = n - 1;
    const int32_t d = ref.s1[j] + delta_rps;
    if (d < 0 && use_delta[ref.negative + j] && !add(set.s0, &set.negative, d)) return false;
  }
  if (delta_rps < 0 && use_delta[ref_count] && !add(set.s0, &set.negative, delta_rps)) {
    return false;
  }
  for (uint32_t j = 0; j < ref.negative; ++j) {
    const int32_t d = ref.s0[j] + delta_rps;
    if (d < 0 && use_delta[j] && !add(set.s0, &set.negative, d)) return false;
  }
  // The mirror of the negative pass: s0 is walked backwards so that the smallest positive results
  // come first.
  for (uint32_t n = ref.negative; n > 0; --n) {
    const uint32_t j = n - 1;
    const int32_t d = ref.s0[j] + delta_rps;
    if (d > 0 && use_delta[j] && !add(set.s1, &set.positive, d)) return false;
  }
  if (delta_rps > 0 && use_delta[ref_count] && !add(set.s1, &set.positive, delta_rps)) {
    return false;
  }
  for (uint32_t j = 0; j < ref.positive; ++j) {
    const int32_t d = ref.s1[j] + delta_rps;
    if (d > 0 && use_delta[ref.negative + j] && !add(set.s1, &set.positive, d)) return false;
  }
  return true;
}

}  // namespace

bool read_hevc_sps_vui(const uint8_t* nal_unit, uint32_t size, VuiSignal* vui) {
  uint8_t rbsp[kSpsRbspBytes];
  BoundedBitReader r;
  bounded_init(&r, rbsp, copy_rbsp(nal_unit, size, rbsp, kSpsRbspBytes));
  bounded_skip_bits(&r, 1);  // forbidden_zero_bit
  const uint32_t type = bounded_get_bits(&r, 6);
  const uint32_t layer_id = bounded_get_bits(&r, 6);
  bounded_skip_bits(&r, 3);
  if (r.overrun || type != kHevcSpsType || layer_id != 0) return false;

  bounded_skip_bits(&r, 4);  // sps_video_parameter_set_id
  const uint32_t max_sub_layers_minus1 = bounded_get_bits(&r, 3);
  if (max_sub_layers_minus1 >= kMaxSubLayers) return false;
  bounded_skip_bits(&r, 1);  // sps_temporal_id_nesting_flag
  skip_profile_tier_level(&r, max_sub_layers_minus1);
  bounded_ue(&r);  // sps_seq_parameter_set_id
  const uint32_t chroma_format_idc = bounded_ue(&r);
  if (chroma_format_idc == kChroma444) bounded_skip_bits(&r, 1);  // separate_colour_plane_flag
  bounded_ue(&r);                                                 // pic_width_in_luma_samples
  bounded_ue(&r);                                                 // pic_height_in_luma_samples
  if (bounded_get_bits(&r, 1) != 0) {                             // conformance_window_flag
    for (int i = 0; i < 4; ++i) bounded_ue(&r);
  }
  bounded_ue(&r);  // bit_depth_luma_minus8
  bounded_ue(&r);  // bit_depth_chroma_minus8
  const uint32_t log2_poc_lsb_minus4 = bounded_ue(&r);
  if (r.overrun || log2_poc_lsb_minus4 > kMaxLog2PocLsbMinus4) return false;
  const bool ordering_for_all = bounded_get_bits(&r, 1) != 0;
  // Without the flag, one group of three codes is sent, for the highest sub-layer: with three
  // sub-layers that is 3 codes instead of 9.
  for (uint32_t i = ordering_for_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    bounded_ue(&r);  // sps_max_dec_pic_buffering_minus1
    bounded_ue(&r);  // sps_max_num_reorder_pics
    bounded_ue(&r);  // sps_max_latency_increase_plus1
  }
  for (int i = 0; i < 6; ++i) bounded_ue(&r);  // block sizes and transform depths
  // The second flag exists only if the first is set; lists that are enabled but not sent take up
  // no bits.
  if (bounded_get_bits(&r, 1) != 0 && bounded_get_bits(&r, 1) != 0) {
    skip_scaling_list_data(&r);  // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
  }
  bounded_skip_bits(&r, 2);            // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  if (bounded_get_bits(&r, 1) != 0) {  // pcm_enabled_flag
    bounded_skip_bits(&r, 8);          // PCM bit depths
    bounded_ue(&r);
    bounded_ue(&r);
    bounded_skip_bits(&r, 1);  // pcm_loop_filter_disabled_flag
  }
  const uint32_t short_term_sets = bounded_ue(&r);
  if (r.overrun || short_term_sets > kMaxShortTermSets) return false;
  // Earlier sets are kept because a predicted set needs its predecessor's counts to know how many
  // flags it has. The array starts unset; read_short_term_set clears an entry before filling it.
  ShortTermSet sets[kMaxShortTermSets];
  for (uint32_t i = 0; i < short_term_sets; ++i) {
    if (!read_short_term_set(&r, i, sets)) return false;
  }
  if (bounded_get_bits(&r, 1) != 0) {  // long_term_ref_pics_present_flag
    const uint32_t long_term = bounded_ue(&r);
    if (long_term > kMaxLongTermPics) return false;
    // An entry is a picture order count of log2_poc_lsb_minus4 + 4 bits and one usage flag, so a
    // value of 4 skips 9 bits.
    for (uint32_t i = 0; i < long_term; ++i) bounded_skip_bits(&r, log2_poc_lsb_minus4 + 4 + 1);
  }
  bounded_skip_bits(&r, 2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
  // An SPS without VUI also returns false, so that result does not by itself mean damage.
  if (r.overrun || bounded_get_bits(&r, 1) == 0) return false;  // vui_parameters_present_flag
  return read_vui_signal(&r, vui);
}

}  // namespace flv
