// The delivery timeline of a stream whose times restart (a publisher's
// reconnect, an encoder that starts again at 0, a 32-bit wrap), mapped to
// the stream, so that a seek target, the duration and keyframe steps are
// times the host is given (sample/timeline.h) and not the tags' own.
//
// The map is made by one walk over the tags from the first on, which
// judges every frame's time by delivery's own rules and notes, per media,
// each unit where the offset from the tag times to the timeline changes
// (FLVTimelineMap, one host block of a few KiB). It is walked only where
// the stream shows that its times may restart: its last tag lies before
// its start, or a stated duration not trusted disagrees with the stream's
// extent; at the open, or where the duration check waits for its first
// use, when it runs. Delivery before the walk judged the same frames by the
// same rules, so the map is the same whenever it is made. It stops after kTimelineWalkBytes of the
// stream, at a unit that does not chain, or after the first unit of a media's last segment that
// fits (kTimelineSegments); the unit it ends at is the map's frontier.
//
// A seek finds the segment of the tracked media (video, else audio) the
// target lies in and searches its tags alone, by their own times; where the
// mode asks for a sync point the segment does not hold, the segments before
// or after it are searched in turn. Beyond the frontier, a part of the
// stream the walk did not see, the timeline is taken to go on with the last
// segment's offset, without a further restart: a seek there searches the
// last segment to the stream's end by that offset (it lands before a
// restart the walk did not see, or at the end), the duration counts the
// stream's last tag at that offset (and grows as delivery meets later
// times), and delivery judges restarts from the frontier on as it does
// without a map, from where the walk left its timelines.
#pragma once

#include <stdint.h>

#include "parser_record.h"
#include "seek/time_seek.h"

namespace flv {

inline constexpr uint64_t kTimelineWalkBytes = 64ull << 20;

// Walks the stream and keeps the map when the
// stream's times restart within the walk (none is kept otherwise, or when
// the host has no memory for it). FLV_OK, or the code of a failing host
// seek. The stream is left anywhere.
int32_t map_timeline(FLVParser* p);

// The latest frame time on the timeline (absolute), as far as the map
// knows it; last_tag_ms, the stream's last tag time, counts at the last
// segment's offset where the walk stopped short of the end.
uint64_t mapped_extent_ms(const FLVParser* p, uint32_t last_tag_ms);

// The time seek on the timeline: target_ms is absolute (start time plus
// the relative time), in 64 bits, as the timeline runs past 2^32 ms after
// a wrap. Modes and results as seek_to_time's without an index.
int32_t seek_on_timeline(FLVParser* p, uint64_t target_ms, uint32_t mode, AtTarget at_target);

}  // namespace flv
