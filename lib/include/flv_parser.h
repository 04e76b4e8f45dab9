/*
 * lib_flv_parser_arm11_elinux: FLV demultiplexer plug-in, host interface.
 *
 * The host loads the library, asks VekParserQueryInterface for entry points
 * by interface number, creates a parser over a stream it owns through three
 * tables of callbacks, and pulls compressed samples. The parser does no I/O
 * and no memory management of its own: everything goes through the tables.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef FLV_PARSER_H
#define FLV_PARSER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FLV_PARSER_BUILD)
#define FLV_API __attribute__((visibility("default")))
#else
#define FLV_API
#endif

/* ---- Result codes (signed 32-bit) ---- */
#define FLV_OK 0
#define FLV_END_OF_STREAM 1
#define FLV_START_OF_STREAM 2
#define FLV_NEED_MORE_DATA 3
#define FLV_ERR_UNDEFINED (-1)
#define FLV_ERR_NOT_IMPLEMENTED (-5)
#define FLV_ERR_BAD_PARAMETER (-6)
#define FLV_ERR_NO_MEMORY (-7)
#define FLV_ERR_NO_BUFFER (-9)
#define FLV_ERR_OPEN_FAILED (-10)
#define FLV_ERR_READ_FAILED (-11)
#define FLV_ERR_SEEK_FAILED (-13)
#define FLV_ERR_CORRUPT_STREAM (-20)
#define FLV_ERR_CANNOT_SEEK (-21)
#define FLV_ERR_SYNC_LOST (-22)

/* ---- Sample flags ---- */
#define FLV_SAMPLE_SYNC 1u    /* the sample is a video keyframe */
#define FLV_SAMPLE_PARTIAL 8u /* more bytes of this sample follow */
/* With FLV_OPEN_CONFIG_CHANGES only: the track's decoder-specific
 * information, picture size or rate and channels changed since its previous
 * sample, and this is the first sample they apply to: the track queries
 * answer with the new values now (on every part of the sample). */
#define FLV_SAMPLE_NEW_CONFIG 16u
/* With FLV_OPEN_TIMED_DATA only: a subtitle text, caption data or cue record
 * longer than FLV_TIMED_SAMPLE_MAX bytes, or in a script tag larger than
 * FLV_TIMED_TAG_MAX bytes, was cut; the sample holds its first part. */
#define FLV_SAMPLE_TRUNCATED 32u

/* ---- Open flags ---- */
#define FLV_OPEN_LIVE_BITS 3u  /* both bits: live stream, no seeking */
#define FLV_OPEN_NAL_LENGTH 4u /* H.264 with its own NAL length fields */
/* The next-sample and sync-sample calls also report each sample's
 * presentation time, in microseconds, through *reserved_out: the decode time
 * plus the sample's composition offset (H.264, HEVC and VVC carry one; for
 * every other codec the two are equal), never below 0. The time output stays
 * the decode time. Without the flag *reserved_out stays 0. */
#define FLV_OPEN_PRESENTATION_TIME 8u
/* Marks the first sample of a changed configuration with
 * FLV_SAMPLE_NEW_CONFIG (see FLVGetDecoderSpecificInfo). Without the flag no
 * sample carries it. */
#define FLV_OPEN_CONFIG_CHANGES 16u
/* Exposes the timed data that script-data tags carry, as tracks after the
 * audio and video tracks (see "Timed data tracks" below). Without the flag
 * there are no such tracks and those tags are passed over. */
#define FLV_OPEN_TIMED_DATA 32u

/* ---- Seek modes ---- */
#define FLV_SEEK_AT_OR_BEFORE 0u
#define FLV_SEEK_NEAREST 1u
#define FLV_SEEK_BACKWARD 2u
#define FLV_SEEK_FORWARD 3u

/* ---- Media types reported by FLVGetTrackType ---- */
#define FLV_MEDIA_VIDEO 1u
#define FLV_MEDIA_AUDIO 2u
/* With FLV_OPEN_TIMED_DATA only. */
#define FLV_MEDIA_TEXT 3u           /* subtitles and captions */
#define FLV_MEDIA_TIMED_METADATA 4u /* cue points */

/*
 * ---- Timed data tracks (FLV_OPEN_TIMED_DATA) ----
 * Script-data tags carry timed data beside audio and video: a string name,
 * then one AMF0 value. With the flag the parser exposes one track per kind
 * the stream holds, numbered after every audio and video track, in this
 * order (kinds the stream does not hold take no number):
 *
 *   kind        tag name                   media type                codec
 *   subtitles   "onTextData"               FLV_MEDIA_TEXT            FLV_DATA_CODEC_UTF8_TEXT
 *   captions    "onCaptionInfo","onCaption" FLV_MEDIA_TEXT           FLV_DATA_CODEC_CEA_CAPTIONS
 *   cue points  "onCuePoint"               FLV_MEDIA_TIMED_METADATA  FLV_DATA_CODEC_CUE_RECORD
 *
 * Which kinds a stream holds is learned by the open: in a file, from the
 * script tags among its first FLV_TIMED_SCAN_TAGS tag units; in a live
 * stream, from those the open's probe walks over. A kind first met later is
 * not reported and its tags are passed over. The tracks start disabled,
 * like every track, and answer the track type, duration (the stream's),
 * bit rate (0), decoder information (none) and enable calls.
 *
 * An enabled kind's tags come through the next-sample call in stream
 * order with the other tracks' samples, each at its tag's time (one
 * timeline for the timed data, kept by the audio and video rules), with no
 * flags but FLV_SAMPLE_PARTIAL and FLV_SAMPLE_TRUNCATED; a seek resumes them
 * where it lands, as it does the other tracks. They do not extend the
 * duration. A sample is:
 *   subtitles: the value's "text" string, UTF-8, no terminating NUL (an
 *     empty text, size 0, clears the text shown before it).
 *   captions: the bytes of the value's "data" member: a string is base64
 *     (the form encoders send CEA-608/708 byte pairs in) and is decoded; a
 *     strict array of numbers gives one byte each.
 *   cue points: a text record of the whole value, one "key=value" line
 *     (ending in "\n") per member, in the order the tag writes them
 *     (usually "name", "time", "type", then "parameters.<name>" for each
 *     parameter): members of nested objects join their names with '.',
 *     array elements take their index as name. Strings appear as they
 *     are, except that a backslash, a newline and a carriage return are
 *     written \\, \n and \r; numbers in decimal with at most six
 *     decimals ("nan", "inf", "-inf" for those); booleans "true" and
 *     "false"; null and undefined "null"; a date its milliseconds. Members
 *     nested deeper than four levels are left out.
 * A sample longer than FLV_TIMED_SAMPLE_MAX bytes is cut there (a text at
 * a character's boundary) and carries FLV_SAMPLE_TRUNCATED, as does one from
 * a tag larger than FLV_TIMED_TAG_MAX bytes, of which the first
 * FLV_TIMED_TAG_MAX are read. A tag whose value cannot be read (malformed
 * AMF0, no "text" or "data" member, data that is not base64) gives no
 * sample; the next tag is read. Memory: the tag's bytes read and the sample
 * built, through the host's callbacks, while the call runs (the sample's
 * undelivered rest waits as any sample's does).
 */
#define FLV_TIMED_SCAN_TAGS 4096u
#define FLV_TIMED_SAMPLE_MAX 16384u
#define FLV_TIMED_TAG_MAX 65536u

/*
 * ---- Tracks ----
 * Audio is track 0 when the stream has audio, and video is then track 1; a
 * stream with one kind only has it as track 0. An Enhanced FLV multitrack
 * stream has up to 16 audio and 16 video tracks: the default track of each
 * kind (trackId 0, else the lowest trackId the open meets) takes the numbers
 * above, then come the other video tracks by ascending trackId, then the
 * other audio tracks by ascending trackId. The tracks are those the open
 * meets in the stream's first second after its first multitrack tag (and in
 * the tags of the first moment of an enhanced stream); a track that first
 * appears later is not reported and its data is passed over, as is the data
 * of a trackId that comes back with another codec. Every track query
 * answers per track; FLVStreamInfo describes the default tracks; seeking and
 * keyframe stepping follow the default video track, and every enabled track
 * resumes where the seek lands.
 *
 * Enhanced FLV (FourCC) tracks report their codec through the numbers below;
 * the FLV codec ids in FLVStreamInfo are the FourCC values then (as
 * onMetaData's videocodecid and audiocodecid carry them).
 */

/* ---- Host codec numbers (audio and video are separate ranges) ---- */
#define FLV_AUDIO_CODEC_UNKNOWN 0u
#define FLV_AUDIO_CODEC_PCM 1u
#define FLV_AUDIO_CODEC_ADPCM 4u
#define FLV_AUDIO_CODEC_MP3 5u
#define FLV_AUDIO_CODEC_AAC 6u
#define FLV_AUDIO_CODEC_NELLYMOSER 14u
#define FLV_AUDIO_CODEC_SPEEX 15u
#define FLV_AUDIO_SUBTYPE_AAC 2u
/* Nellymoser's fixed-rate mono formats (SoundFormat 4 and 5) say which they
 * are through the subtype; SoundFormat 6, whose rate the tag header gives,
 * writes none. */
#define FLV_AUDIO_SUBTYPE_NELLYMOSER_16K 16u
#define FLV_AUDIO_SUBTYPE_NELLYMOSER_8K 8u
/* G.711 (SoundFormat 7 and 8), 8 kHz; numbers no other codec uses. */
#define FLV_AUDIO_CODEC_G711_ALAW 24u
#define FLV_AUDIO_CODEC_G711_MULAW 25u
/* Enhanced FLV (FourCC) audio codecs; numbers no classic codec uses. */
#define FLV_AUDIO_CODEC_OPUS 20u
#define FLV_AUDIO_CODEC_FLAC 21u
#define FLV_AUDIO_CODEC_AC3 22u
#define FLV_AUDIO_CODEC_EAC3 23u

#define FLV_VIDEO_CODEC_UNKNOWN 0u
#define FLV_VIDEO_CODEC_H264 6u
#define FLV_VIDEO_CODEC_SORENSON_H263 11u
#define FLV_VIDEO_CODEC_SCREEN 12u
#define FLV_VIDEO_CODEC_VP6 13u
#define FLV_VIDEO_SUBTYPE_VP6 1u
#define FLV_VIDEO_SUBTYPE_VP6_ALPHA 2u
/* Enhanced FLV (FourCC) video codecs, and the legacy CodecID 12 (HEVC) and
 * 13 (AV1); numbers no classic codec uses. */
#define FLV_VIDEO_CODEC_HEVC 20u
#define FLV_VIDEO_CODEC_AV1 21u
#define FLV_VIDEO_CODEC_VP8 22u
#define FLV_VIDEO_CODEC_VP9 23u
#define FLV_VIDEO_CODEC_VVC 24u

/* Timed data tracks (FLV_OPEN_TIMED_DATA); numbers no audio or video codec
 * uses. */
#define FLV_DATA_CODEC_UTF8_TEXT 64u
#define FLV_DATA_CODEC_CEA_CAPTIONS 65u
#define FLV_DATA_CODEC_CUE_RECORD 66u

/* ---- Interface numbers of VekParserQueryInterface ---- */
enum FLVInterfaceId {
  FLV_IF_VERSION_INFO = 0,
  FLV_IF_CREATE_PARSER = 1,
  FLV_IF_DELETE_PARSER = 2,
  FLV_IF_CREATE_PARSER2 = 5,
  FLV_IF_IS_SEEKABLE = 20,
  FLV_IF_GET_DURATION = 21,
  FLV_IF_GET_NUM_TRACKS = 25,
  FLV_IF_GET_TRACK_TYPE = 30,
  FLV_IF_GET_TRACK_DURATION = 31,
  FLV_IF_GET_BIT_RATE = 36,
  FLV_IF_GET_DECODER_SPECIFIC_INFO = 37,
  FLV_IF_GET_VIDEO_FRAME_WIDTH = 50,
  FLV_IF_GET_VIDEO_FRAME_HEIGHT = 51,
  FLV_IF_GET_VIDEO_FRAME_RATE = 52,
  FLV_IF_GET_AUDIO_NUM_CHANNELS = 60,
  FLV_IF_GET_AUDIO_SAMPLE_RATE = 61,
  FLV_IF_GET_READ_MODE = 100,
  FLV_IF_SET_READ_MODE = 101,
  FLV_IF_ENABLE_TRACK = 105,
  FLV_IF_GET_FILE_NEXT_SAMPLE = 115,
  FLV_IF_GET_FILE_NEXT_SYNC_SAMPLE = 116,
  FLV_IF_SEEK = 120,
  /* Additions (see "Extended stream information" below). They start at 300:
   * every number up to 200 stays as the classic table has it. */
  FLV_IF_GET_TRACK_DETAILS = 300,
  FLV_IF_GET_STREAM_DETAILS = 301,
  FLV_IF_GET_METADATA_ENTRY = 302,
  FLV_IF_GET_INDEX_ENTRY = 303
};

/* The parser instance. Opaque to the host: its address is the handle. */
typedef struct FLVParser FLVParser;
typedef FLVParser* FLVParserHandle;

/* Slot type of the table positions the parser never calls. */
typedef void (*FLVUnusedSlot)(void);

/*
 * Host stream table: nine slots in this order. Every call but open passes
 * the handle open returned first; every call ends with the create context.
 */
typedef struct FLVStreamOps {
  /* name is always NULL and mode "rb"; NULL means the stream cannot open. */
  void* (*open)(const char* name, const char* mode, void* app_context);
  void (*close)(void* file, void* app_context);
  /* Returns the bytes actually read; fewer than count is a short read. */
  int32_t (*read)(void* file, void* buffer, uint32_t count, void* app_context);
  /* whence: 0 from the start, 1 from the current position, 2 from the end.
   * 0 on success; any other value is passed up unchanged. */
  int32_t (*seek)(void* file, int64_t offset, int32_t whence, void* app_context);
  /* The stream position is the parser's own: it moves only by the parser's
   * reads and seeks (a read moves it by the bytes it returned, a seek that
   * returns 0 to its target), and the parser keeps it itself. tell is asked
   * only where the parser cannot know it (after a seek from the end or a
   * failed call). */
  int64_t (*tell)(void* file, void* app_context);
  /* 0: the size is unknown and the stream is live. An unknown size never
   * ends or limits a stream (positions are 64-bit). A live host that meets
   * the stream's end (a pipe at its end of file) may report the size from
   * then on: the parser then judges the stream as a file, delivers every
   * remaining sample and ends with FLV_END_OF_STREAM; the stream stays
   * unseekable. */
  int64_t (*size)(void* file, void* app_context);
  /* Bytes that can be read now without waiting, from the position on. An
   * answer stands: the parser reads the bytes it covers without asking
   * again, and asks again for bytes beyond them, after a seek, and after a
   * read that delivered fewer bytes than asked. */
  int64_t (*check_available)(void* file, int64_t count, void* app_context);
  FLVUnusedSlot reserved7;
  FLVUnusedSlot reserved8;
} FLVStreamOps;

/*
 * Host cost of one call. Each entry point that uses the host's stream (the
 * creates, FLVGetFileNextSample, FLVGetFileNextSyncSample, FLVSeek and
 * flv_parser_get_stream_info) keeps within a bound set by the n bytes the
 * stream holds (the size the host reports; on a live stream, the bytes that
 * have arrived), whatever the stream's bytes are and whatever the host
 * answers: its reads deliver at most
 *   FLV_HOST_COST_BYTES_PER_BYTE * n + FLV_HOST_COST_BYTES_EXTRA
 * bytes (8 n + 64 KiB), and its stream calls (read, seek, tell, size and
 * check_available together) number at most
 *   n / FLV_HOST_COST_BYTES_PER_CALL + FLV_HOST_COST_CALLS_EXTRA
 * (one for every 4 bytes of the stream, plus 1024). So no call reads the
 * stream more than eight times over, nor in pieces much smaller than a tag
 * unit, beyond a fixed allowance (the blocks of a scan, a look back, a read
 * ahead). The statements at FLVSeek and FLVGetFileNextSample say how their
 * parts read within it.
 */
#define FLV_HOST_COST_BYTES_PER_BYTE 8u
#define FLV_HOST_COST_BYTES_EXTRA 65536u
#define FLV_HOST_COST_BYTES_PER_CALL 4u
#define FLV_HOST_COST_CALLS_EXTRA 1024u

/*
 * Host memory table: four slots; the memory callbacks receive no context.
 *
 * What one parser holds, all of it through these callbacks and returned by
 * delete: the parser record (at most FLV_RECORD_MAX_BYTES, with the state
 * of up to 16 audio and 16 video tracks), from create; the block the stream
 * is read through (77824 bytes), from create once the file header is read;
 * the keyframe index
 * where the metadata brings one, 16 bytes an entry (65536 entries, 1 MiB,
 * at most), from the script tag that brings it; a copy of each codec
 * configuration, and of the configurations a stream replaced mid-stream (at most 32 of them and
 * 64 KiB together, kept until delete); with FLV_OPEN_TIMED_DATA, while a
 * call reads a timed-data tag, its bytes (at most FLV_TIMED_TAG_MAX) and
 * its sample (at most FLV_TIMED_SAMPLE_MAX); the undelivered rest of
 * a sample larger than the host's buffer (at most one tag body, 16 MiB, with
 * its start codes); during a seek, up to 512 KiB of the stream before the
 * landing position (the configuration in force there); and, once damaged
 * data is met, a read-ahead ring of
 * 307200 bytes, grown when a tag larger than that must be confirmed or read
 * from it, never beyond the largest tag unit with its body and the unit
 * after it (16777245 bytes, 16 MiB + 30), and kept until delete; where the
 * open finds a file's tag times restarting, the map of its delivery
 * timeline (6272 bytes), kept until delete.
 */
#define FLV_RECORD_MAX_BYTES 65536u

typedef struct FLVMemoryOps {
  FLVUnusedSlot reserved0;
  void* (*malloc)(uint32_t size);
  void (*free)(void* ptr);
  void* (*realloc)(void* ptr, uint32_t size);
} FLVMemoryOps;

/*
 * Host output-buffer table: two slots. request_buffer gets the track of the
 * sample, the bytes wanted in *size (the host may lower it to what its buffer
 * holds), the buffer context the host gave to the sample call, unchanged, and
 * the create context. NULL means the host has no buffer.
 */
typedef struct FLVBufferOps {
  uint8_t* (*request_buffer)(uint32_t track, uint32_t* size, void** buffer_context,
                             void* app_context);
  FLVUnusedSlot reserved1;
} FLVBufferOps;

/* One keyframe of the index: the unit position of its tag and its time. */
typedef struct FLVIndexEntry {
  uint64_t file_pos;
  uint32_t time_ms;
} FLVIndexEntry;

/* Fixed-layout stream information; codec fields hold the FLV numbers. The
 * reserved words are never written. */
typedef struct FLVStreamInfo {
  uint32_t duration_ms;           /* 0 */
  uint32_t has_index;             /* 4 */
  uint32_t has_file_size;         /* 8 */
  uint32_t header_has_audio;      /* 12 */
  uint32_t header_has_video;      /* 16 */
  uint32_t reserved20;            /* 20 */
  uint32_t video_codec_id;        /* 24 */
  uint32_t width;                 /* 28 */
  uint32_t height;                /* 32 */
  uint32_t reserved36[5];         /* 36 */
  uint32_t audio_codec_id;        /* 56 */
  uint32_t audio_sample_rate;     /* 60 */
  uint32_t audio_bits_per_sample; /* 64 */
  uint32_t audio_channels;        /* 68 */
} FLVStreamInfo;

/* One row of info_table: a result code and its message. */
typedef struct FLVInfoEntry {
  int32_t code;
  const char* message;
} FLVInfoEntry;

#define FLV_INFO_TABLE_ROWS 10
FLV_API extern const FLVInfoEntry info_table[FLV_INFO_TABLE_ROWS];

/* Bit cursor of the codec readers: most significant bit first. The exported
 * operations never check length; the owner bounds the walk. */
typedef struct BitReader {
  const uint8_t* base;
  uint32_t length;
  const uint8_t* cur;
  uint8_t bit_index; /* 0 is the most significant bit of *cur */
} BitReader;

/* Leading fields of an AAC AudioSpecificConfig. */
typedef struct AACSpecificConfig {
  uint8_t audio_object_type;
  uint8_t sampling_frequency_index;
  uint32_t sampling_frequency;
  uint8_t channel_configuration;
  uint8_t frame_length_flag;
  int8_t sbr_present_flag;
} AACSpecificConfig;

/* Generic entry point type handed out by VekParserQueryInterface; cast it to
 * the prototype of the interface asked for (the FLV... typedefs below). */
typedef void (*FLVEntryPoint)(void);

/* ---- Query function ---- */
FLV_API int32_t VekParserQueryInterface(int32_t interface_id, FLVEntryPoint* entry_out);

/* ---- Entry points handed out by the query function ----
 *
 * Null arguments: every entry point that takes the parser handle returns
 * FLV_ERR_BAD_PARAMETER for a null handle and for a null output pointer,
 * before it writes any output, calls the host or changes the parser (the
 * read-mode calls and flv_parser_close included). The only exceptions:
 * the track output of flv_parser_get_file_next_sample and
 * flv_parser_output_history_buffer may be null (nothing is written there
 * then); flv_parser_streamnum_from_type, whose result is a track number,
 * answers -1 (no track) for a null handle; and the codec mappings write no
 * subtype through a null pointer. */
FLV_API const char* FLVParserVersionInfo(void);
/* The tracks a create finds. The create reads the first tags (the first 200
 * with a body) until it has met an audio and a video track. A kind that the
 * file header's flags or a script tag (onMetaData's audiocodecid,
 * videocodecid) announce and the first tags do not hold is looked for
 * further: up to FLV_LATE_TRACK_WINDOW_MS of tag time after the first track's
 * first tag, and FLV_LATE_TRACK_WINDOW_BYTES of stream after it, whichever
 * ends first. A track that starts later is not one of the stream's tracks.
 * On a live stream the create returns FLV_NEED_MORE_DATA until that track's
 * first tag or the end of the window has arrived, then opens, with the track
 * or without it; an announced track costs a live host that wait. A header
 * that names the kinds it holds (flags 4 or 1), with a script tag that names
 * no codec of the other kind, lets the create stop at the first track. */
#define FLV_LATE_TRACK_WINDOW_MS 10000u
#define FLV_LATE_TRACK_WINDOW_BYTES 8388608u /* 8 MiB */

FLV_API int32_t FLVCreateParser(uint32_t live, const FLVStreamOps* stream_ops,
                                const FLVMemoryOps* mem_ops, const FLVBufferOps* buffer_ops,
                                void* app_context, FLVParserHandle* handle_out);
FLV_API int32_t FLVCreateParser2(uint32_t flags, const FLVStreamOps* stream_ops,
                                 const FLVMemoryOps* mem_ops, const FLVBufferOps* buffer_ops,
                                 void* app_context, FLVParserHandle* handle_out);
FLV_API int32_t FLVDeleteParser(FLVParserHandle handle);
FLV_API int32_t FLVIsSeekable(FLVParserHandle handle, uint32_t* seekable);
/* Where onMetaData states a duration and the file's size but no keyframe
 * index vouches for the duration, the open leaves its check against the
 * stream's end to the first call the duration decides: FLVGetDuration,
 * FLVGetTrackDuration, flv_parser_get_stream_info, the seeks, the keyframe
 * steps or flv_parser_seekduration. That call reads the end once (the reader's
 * place is kept) and answers as the open would have; a host read or seek that
 * fails there is its result, and the next such call checks again. */
FLV_API int32_t FLVGetDuration(FLVParserHandle handle, uint64_t* duration_us);
FLV_API int32_t FLVGetNumTracks(FLVParserHandle handle, uint32_t* count);
FLV_API int32_t FLVGetTrackType(FLVParserHandle handle, uint32_t track, uint32_t* media_type,
                                uint32_t* codec, uint32_t* subtype);
FLV_API int32_t FLVGetTrackDuration(FLVParserHandle handle, uint32_t track, uint64_t* duration_us);
FLV_API int32_t FLVGetBitRate(FLVParserHandle handle, uint32_t track, uint32_t* bit_rate);
/* The data stays the parser's: valid until delete; do not free or change it.
 * What it holds: H.264, HEVC and VVC the configuration record
 * (AVCDecoderConfigurationRecord and its kin) with FLV_OPEN_NAL_LENGTH, and
 * nothing in start-code mode, where the parameter sets go in front of the
 * first frame; AAC the AudioSpecificConfig; AV1 the AV1CodecConfigurationRecord;
 * VP8 and VP9 the VPCodecConfigurationRecord; Opus the ID header ("OpusHead");
 * FLAC "fLaC" and the metadata blocks, STREAMINFO first; nothing for the
 * other codecs.
 *
 * A configuration that changes mid-stream (a new H.264/HEVC/VVC record, as
 * when an encoder changes the picture size or two recordings are joined; a
 * new AudioSpecificConfig) is the answer from the first sample it applies
 * to on: the call then hands out another block. Blocks handed out earlier
 * stay valid until delete too, so a host may keep any address it was given
 * (up to 32 replaced configurations and 64 KiB of them; a stream that
 * changes more often keeps its last one kept here, and its parameter sets
 * still reach the decoder in-band). The picture size, rate and channels
 * follow the new configuration. Where it applies: with
 * FLV_OPEN_CONFIG_CHANGES that sample carries FLV_SAMPLE_NEW_CONFIG; a host
 * that asks nothing still decodes H.264, HEVC and VVC, whose new parameter
 * sets go in front of that frame, behind start codes or (with
 * FLV_OPEN_NAL_LENGTH) as NAL units with length fields of the new record's
 * size. After a seek the configuration is the one in force where the seek
 * landed: the last configuration tag before it (found at most 512 KiB back;
 * beyond, the last one the parser has met before it). */
FLV_API int32_t FLVGetDecoderSpecificInfo(FLVParserHandle handle, uint32_t track,
                                          const uint8_t** data, uint32_t* size);
FLV_API int32_t FLVGetVideoFrameWidth(FLVParserHandle handle, uint32_t track, uint32_t* width);
FLV_API int32_t FLVGetVideoFrameHeight(FLVParserHandle handle, uint32_t track, uint32_t* height);
FLV_API int32_t FLVGetVideoFrameRate(FLVParserHandle handle, uint32_t track, uint32_t* rate,
                                     uint32_t* scale);
/* What a decoder puts out: for AAC the AudioSpecificConfig's rate and
 * channels, with SBR (HE-AAC, signalled either way) the output rate, twice
 * the core's, and with parametric stereo two channels for a mono core; MP3
 * the first frame header's; Speex (16000 Hz mono), Nellymoser 16 and 8 kHz
 * (mono) and G.711 (8000 Hz) the rate their format fixes; the other formats
 * what the audio tag header says. */
FLV_API int32_t FLVGetAudioNumChannels(FLVParserHandle handle, uint32_t track, uint32_t* channels);
FLV_API int32_t FLVGetAudioSampleRate(FLVParserHandle handle, uint32_t track, uint32_t* rate);
FLV_API int32_t FLVGetReadMode(FLVParserHandle handle, uint32_t* mode);
FLV_API int32_t FLVSetReadMode(FLVParserHandle handle, uint32_t mode);
FLV_API int32_t FLVEnableTrack(FLVParserHandle handle, uint32_t track, uint32_t enable);
/* buffer_context is passed to request_buffer unchanged. *reserved_out is
 * set to 0; a parser created with FLV_OPEN_PRESENTATION_TIME writes the
 * delivered sample's presentation time there: its *time_us plus the sample's
 * composition offset, never below 0 (every part of a sample carries the
 * same).
 * *time_us is the sample's decode time after the stream's start (its first
 * audio or video frame), on one timeline for audio and one for video: a tag
 * timestamp more than 2 s before the latest one of its media (an encoder
 * restart, a publisher's reconnect) continues that media's timeline from its
 * latest time; one more than 2^31 ms before it is the 32-bit timestamp
 * wrapping, and goes on 2^32 ms later; smaller steps back are kept; no time
 * is before the start (0). One tag far ahead of or behind its neighbours
 * (damage) moves only its own time. A seek starts the timelines afresh at
 * the tag it lands on. An enhanced tag's sub-millisecond offset is added.
 * A sample larger than the host's buffer comes in parts (FLV_SAMPLE_PARTIAL
 * on all but the last); its rest waits in memory the parser allocates. When
 * that allocation fails the call returns FLV_ERR_NO_MEMORY and the sample is
 * dropped whole: *size is 0 and *flags 0 (a buffer the call obtained holds
 * no sample), no part of it follows, and the next call goes on with the next
 * tag.
 * Host cost of start-code conversion: a payload of many small NAL units is
 * read in blocks (512 bytes first, doubling to 8 KiB, never past the
 * payload), one host read a block instead of one or two a unit; a unit at
 * least as large as the next block goes straight into the host's buffer
 * (one copy, one read). */
FLV_API int32_t FLVGetFileNextSample(FLVParserHandle handle, uint32_t* track, uint8_t** buffer,
                                     void** buffer_context, uint32_t* size, uint64_t* time_us,
                                     uint64_t* reserved_out, uint32_t* flags);
/* direction 1 steps forward, any other value backward. *reserved_out as in
 * FLVGetFileNextSample. */
FLV_API int32_t FLVGetFileNextSyncSample(FLVParserHandle handle, uint32_t direction,
                                         uint32_t* track, uint8_t** buffer, void** buffer_context,
                                         uint32_t* size, uint64_t* time_us, uint64_t* reserved_out,
                                         uint32_t* flags);
/* *time_us: the target on entry, the position reached on FLV_OK.
 * The seek lands on the video keyframe the mode asks for (in a stream
 * without video, on an audio tag): through the keyframe index, whose entries
 * that name no keyframe are left out (GStreamer's flvmux names audio tags
 * too), or, without a usable index, found among the tags by their times. A
 * target beyond the duration is FLV_END_OF_STREAM; the duration of a file
 * is its metadata's unless the stream's last tag lies more than a second
 * beyond it (a stale or short duration), then that tag's time; a file
 * without a stated duration lasts to its last tag's time.
 * Times are those samples are delivered with. Where a file's tag times
 * restart (a publisher's reconnect, an encoder that starts again at 0, a
 * 32-bit wrap), its tags are walked once (at most 64 MiB of it) and the
 * delivery timeline is mapped to the stream: the target, the duration
 * (that timeline's extent) and keyframe steps are times on it, and the
 * keyframe index is not used. The walk runs only where the stream shows a
 * restart may be: its last tag's time lies before its start, or a stated
 * duration not trusted disagrees with its extent; it runs at the open, or
 * where the check of a stated duration waits for its first use, then.
 * Beyond the walked part the timeline is taken to go on as where the walk
 * stopped.
 * Host cost without an index: the seek finds tags by scans of the stream,
 * one from each probe of its search (at most 96) and more in the walk of
 * the last stretch and the looks back before it. Besides the tag headers it
 * reads and the look back for the configuration in force where it lands,
 * its host bytes are those of its scans. A scan reads the stream in blocks of 512 bytes first,
 * doubling to 8 KiB: the bytes it reads are at most three times the span of stream it examines, or
 * 512 when it examines fewer (4096 in the walk, whose tags are read through 4 KiB blocks), in one
 * host read per 8 KiB once it runs long; a candidate tag whose confirming size field lies beyond
 * that adds two seeks and one read of 4 bytes. */
FLV_API int32_t FLVSeek(FLVParserHandle handle, uint32_t track, uint64_t* time_us, uint32_t mode);

/* ---- Typedefs for the entry points the query function hands out ---- */
typedef const char* (*FLVParserVersionInfoFn)(void);
typedef int32_t (*FLVCreateParserFn)(uint32_t, const FLVStreamOps*, const FLVMemoryOps*,
                                     const FLVBufferOps*, void*, FLVParserHandle*);
typedef int32_t (*FLVCreateParser2Fn)(uint32_t, const FLVStreamOps*, const FLVMemoryOps*,
                                      const FLVBufferOps*, void*, FLVParserHandle*);
typedef int32_t (*FLVDeleteParserFn)(FLVParserHandle);
typedef int32_t (*FLVIsSeekableFn)(FLVParserHandle, uint32_t*);
typedef int32_t (*FLVGetDurationFn)(FLVParserHandle, uint64_t*);
typedef int32_t (*FLVGetNumTracksFn)(FLVParserHandle, uint32_t*);
typedef int32_t (*FLVGetTrackTypeFn)(FLVParserHandle, uint32_t, uint32_t*, uint32_t*, uint32_t*);
typedef int32_t (*FLVGetTrackDurationFn)(FLVParserHandle, uint32_t, uint64_t*);
typedef int32_t (*FLVGetBitRateFn)(FLVParserHandle, uint32_t, uint32_t*);
typedef int32_t (*FLVGetDecoderSpecificInfoFn)(FLVParserHandle, uint32_t, const uint8_t**,
                                               uint32_t*);
typedef int32_t (*FLVGetVideoFrameWidthFn)(FLVParserHandle, uint32_t, uint32_t*);
typedef int32_t (*FLVGetVideoFrameHeightFn)(FLVParserHandle, uint32_t, uint32_t*);
typedef int32_t (*FLVGetVideoFrameRateFn)(FLVParserHandle, uint32_t, uint32_t*, uint32_t*);
typedef int32_t (*FLVGetAudioNumChannelsFn)(FLVParserHandle, uint32_t, uint32_t*);
typedef int32_t (*FLVGetAudioSampleRateFn)(FLVParserHandle, uint32_t, uint32_t*);
typedef int32_t (*FLVGetReadModeFn)(FLVParserHandle, uint32_t*);
typedef int32_t (*FLVSetReadModeFn)(FLVParserHandle, uint32_t);
typedef int32_t (*FLVEnableTrackFn)(FLVParserHandle, uint32_t, uint32_t);
typedef int32_t (*FLVGetFileNextSampleFn)(FLVParserHandle, uint32_t*, uint8_t**, void**, uint32_t*,
                                          uint64_t*, uint64_t*, uint32_t*);
typedef int32_t (*FLVGetFileNextSyncSampleFn)(FLVParserHandle, uint32_t, uint32_t*, uint8_t**,
                                              void**, uint32_t*, uint64_t*, uint64_t*, uint32_t*);
typedef int32_t (*FLVSeekFn)(FLVParserHandle, uint32_t, uint64_t*, uint32_t);

/* ---- Extended stream information (interface numbers 300 to 303) ----
 *
 * Answers beside the classic queries, which keep theirs (frame rate 30/1,
 * the H.264 picture in whole macroblocks, bit rate 0). Each call fills a
 * structure whose first field, struct_size, the host sets to the size of the
 * structure it was built with: the parser writes at most that many bytes (the
 * fields that fit) and sets struct_size to the bytes it wrote, so hosts and
 * parsers of different versions work together. A struct_size below the
 * first version's size (FLV_..._V1_SIZE) gives FLV_ERR_BAD_PARAMETER and
 * nothing is written.
 *
 * Where each value comes from is told by a FLV_SOURCE_... field; a value
 * whose source is FLV_SOURCE_NONE is not known (0, or 2 for the colour code
 * points, which H.273 calls unspecified). Every answer has a fixed size and
 * is read from what the parser holds, with one exception documented at
 * FLVGetTrackDetails: the measurement walk. */
#define FLV_SOURCE_NONE 0u
#define FLV_SOURCE_METADATA 1u   /* onMetaData */
#define FLV_SOURCE_MEASURED 2u   /* measured over the stream's first tags */
#define FLV_SOURCE_BITSTREAM 3u  /* the codec configuration: SPS, sequence header, ... */
#define FLV_SOURCE_COLOR_INFO 4u /* an Enhanced FLV colorInfo metadata packet */
#define FLV_SOURCE_TAG_HEADER 5u /* the classic audio tag header */

#define FLV_COLOR_RANGE_UNKNOWN 0u
#define FLV_COLOR_RANGE_LIMITED 1u
#define FLV_COLOR_RANGE_FULL 2u

/* hdr_present bits */
#define FLV_HDR_MASTERING_DISPLAY 1u /* the mastering_..., white_point_... and luminance fields */
#define FLV_HDR_LIGHT_LEVEL 2u       /* max_cll and max_fall */

/* FLVGetTrackDetails(handle, track, details): one track by the host's
 * number (every track FLVGetNumTracks counts, multitrack ones included);
 * FLV_ERR_BAD_PARAMETER for another number. Fields of the other media type
 * are 0.
 *
 * The measurement walk: the first call on a seekable stream, once its open is
 * done, reads the first tags to measure what the metadata does not say: the
 * header's DataOffset field, then at most 512 tag units from the first tag,
 * each unit with the first bytes of an audio or video body (its packet
 * header), and each colorInfo metadata packet of at most 4 KiB whole. It
 * stops at the first damaged unit, then puts the stream back where it stood
 * (a sample in delivery is not disturbed). Later calls answer from what it
 * recorded. A live stream makes no walk: measured values stay unknown there.
 *
 * - display_width/height: the picture as shown. H.264: the SPS with its frame
 *   cropping applied (1920x1080 where the classic query says 1920x1088);
 *   HEVC: the SPS conformance window applied; AV1: the sequence header's
 *   maximum frame size; VP8/VP9: the key frame's size; other codecs: the
 *   classic answer. coded_width/height: the picture as coded (H.264 and HEVC
 *   before cropping), else the display size.
 * - frame_rate_num/den: the rate of the first 64 video frames' decode times
 *   (FLV_SOURCE_MEASURED): frames with the time of the frame before them
 *   (GStreamer writes its first decode times as 0) are not counted, and the
 *   count ends where the times first step back. onMetaData's framerate
 *   (METADATA), a writer's claim (yamdi and flvmeta compute it as frames over
 *   duration), where those times fit it to the millisecond the tags carry
 *   (29.97 where the times cannot tell it from 30), or where fewer than two
 *   times were met; a claim the times contradict is not used. Snapped to a
 *   common rate (24000/1001, 25, 30000/1001, ...) within 0.2%, else in
 *   1/1000 frames a second. 0/0 when neither is known.
 * - bit_rate: bits per second; onMetaData's videodatarate or audiodatarate
 *   (kilobits of 1024 bits, as writers store them) for the default track of
 *   its kind, else the payload bytes of the track's frames the walk met over
 *   their span of time (MEASURED).
 * - profile, profile_constraints, level, tier: the codec's own numbers.
 *   H.264: profile_idc, the constraint_set flags byte, level_idc (31 is 3.1);
 *   HEVC: general_profile_idc, general_level_idc (93 is 3.1), general_tier_flag;
 *   AV1: seq_profile, seq_level_idx of operating point 0, seq_tier; VP9: the
 *   profile and vpcC level (31 is 3.1); VP8: the frame tag's version; AAC:
 *   profile is the audio object type, as aac_object_type.
 * - bit_depth_luma/chroma, chroma_format (0 monochrome, 1 4:2:0, 2 4:2:2,
 *   3 4:4:4): from the same configuration.
 * - color_primaries, transfer_characteristics, matrix_coefficients (ITU-T
 *   H.273 code points): from the first colorInfo packet the walk met
 *   (COLOR_INFO), else the H.264/HEVC SPS VUI, the AV1 sequence header or the
 *   VP9 vpcC (BITSTREAM). color_range: limited (video levels) or full, where
 *   the bitstream signals it.
 * - HDR metadata, where hdr_present says: from colorInfo's hdrMdcv (the
 *   chromaticities in units of 0.00002, the luminances in units of 0.0001
 *   cd/m2) and hdrCll (max_cll, max_fall in cd/m2).
 * - sample_rate, channels, bits_per_sample: the classic answers (which take
 *   the rate a format fixes where the tag header cannot express it:
 *   Nellymoser 16 and 8 kHz and Speex mono, G.711 and MP3 8 kHz at 8000 Hz,
 *   Speex at 16000 Hz), except for classic MP3, whose first frame header the
 *   walk reads (48 kHz and the other rates; audio_source BITSTREAM then).
 *   AAC: the rate and channels a decoder puts out, as FLVGetAudioSampleRate
 *   and FLVGetAudioNumChannels give them (with SBR twice the core's rate,
 *   with parametric stereo a mono core as two channels); the object type,
 *   whether the configuration signals SBR and (version 2) PS, how, and the
 *   core's own rate and channels. */
typedef struct FLVTrackDetails {
  uint32_t struct_size; /* in: sizeof the host's structure; out: bytes written */
  uint32_t media_type;  /* FLV_MEDIA_VIDEO or FLV_MEDIA_AUDIO */
  uint32_t codec_id;    /* the FLV CodecID or SoundFormat, or the FourCC */
  uint32_t track_id;    /* the Enhanced FLV trackId; 0 without multitrack */
  uint32_t display_width;
  uint32_t display_height;
  uint32_t coded_width;
  uint32_t coded_height;
  uint32_t size_source;
  uint32_t sample_aspect_num; /* the VUI's sample aspect ratio; 0/0 unknown */
  uint32_t sample_aspect_den;
  uint32_t interlaced; /* H.264 field or MBAFF coding (frame_mbs_only_flag 0) */
  uint32_t frame_rate_num;
  uint32_t frame_rate_den;
  uint32_t frame_rate_source;
  uint32_t bit_rate;
  uint32_t bit_rate_source;
  uint32_t codec_source; /* of profile through chroma_format */
  uint32_t profile;
  uint32_t profile_constraints;
  uint32_t level;
  uint32_t tier;
  uint32_t bit_depth_luma;
  uint32_t bit_depth_chroma;
  uint32_t chroma_format;
  uint32_t color_source;
  uint32_t color_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  uint32_t color_range; /* FLV_COLOR_RANGE_... */
  uint32_t hdr_source;
  uint32_t hdr_present;    /* FLV_HDR_... bits */
  uint32_t mastering_x[3]; /* red, green, blue */
  uint32_t mastering_y[3];
  uint32_t white_point_x;
  uint32_t white_point_y;
  uint32_t max_luminance;
  uint32_t min_luminance;
  uint32_t max_cll;
  uint32_t max_fall;
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t bits_per_sample;
  uint32_t audio_source;    /* of the three above */
  uint32_t aac_object_type; /* 2 LC, 5 SBR, 29 PS, ...; 0 for other codecs */
  uint32_t aac_sbr;         /* 1 when the configuration signals SBR, either way */
  /* Version 2 (struct_size FLV_TRACK_DETAILS_V2_SIZE); a host built with the
   * first version's structure gets the fields above alone. */
  uint32_t aac_ps;               /* 1 when it signals parametric stereo (HE-AAC v2) */
  uint32_t aac_signalling;       /* FLV_AAC_SIGNALLING_...: how SBR and PS are signalled */
  uint32_t aac_core_sample_rate; /* the AAC core's rate: half the output rate with SBR */
  uint32_t aac_core_channels;    /* the core's channelConfiguration: 1 under PS stereo */
} FLVTrackDetails;
#define FLV_TRACK_DETAILS_V1_SIZE 200u
#define FLV_TRACK_DETAILS_V2_SIZE 216u

/* aac_signalling: how an AudioSpecificConfig says HE-AAC is used. */
#define FLV_AAC_SIGNALLING_NONE 0u /* plain AAC (SBR, if any, only in the frames) */
/* Object type 5 (SBR) or 29 (PS) ahead of the core's own. */
#define FLV_AAC_SIGNALLING_HIERARCHICAL 1u
/* The core's configuration, then the 0x2b7 sync extension (SBR) and, with
 * it, the 0x548 one (PS): what a decoder that knows no SBR can still play. */
#define FLV_AAC_SIGNALLING_BACKWARD_COMPATIBLE 2u

/* FLVGetStreamDetails(handle, details): the stream as a whole, and its health
 * as far as the reader has read it (a host that wants the whole story reads
 * to the end first).
 * - metadata_entries: the onMetaData entries FLVGetMetadataEntry hands out;
 *   metadata_dropped: entries beyond the bounds, not kept.
 * - announced_duration_ms, announced_file_size: onMetaData's duration and
 *   filesize (0 without); file_size: the host's size (0 while unknown).
 * - truncated: FLV_TRUNCATED_FILE_SIZE when the stream is shorter than its
 *   announced size; FLV_TRUNCATED_DURATION when the reader reached the end
 *   more than a second before the announced duration.
 * - end_reached: the reader met the end; last_time_ms: the latest sample time
 *   it delivered (relative, as the sample times).
 * - damage_count: times the reader met a damaged tag and resynchronised;
 *   bytes_skipped: the bytes it passed over; first_damage_pos: the stream
 *   position of the first of them (while the reader is still passing over
 *   damage that began there, as at a cut stream's end, the call asks the
 *   host's tell once to find it); units_rejected: tags that looked valid but
 *   were not confirmed by the size field after them, and tag bodies whose
 *   header is damaged.
 * - timestamp_jumps: tags whose time went back, or forward by more than one
 *   second, from the track's previous tag (a seek starts afresh); the first
 *   one's host track and its times (absolute, as the stream carries them).
 * - config_updates: codec configurations (sequence headers) met after their
 *   track's first frame: a changed, or a repeated, configuration; the first
 *   one's host track and time (absolute).
 * - survey_tags: tag units the measurement walk read (0: none yet).
 * - index_entries: the keyframe index entries FLVGetIndexEntry hands out (0
 *   without a usable index).
 * Damage, jumps and configurations are those of the tracks the host enabled,
 * met by the next-sample and sync-sample calls. */
typedef struct FLVStreamDetails {
  uint32_t struct_size;           /* 0 */
  uint32_t metadata_entries;      /* 4 */
  uint32_t metadata_dropped;      /* 8 */
  uint32_t announced_duration_ms; /* 12 */
  uint64_t announced_file_size;   /* 16 */
  uint64_t file_size;             /* 24 */
  uint32_t truncated;             /* 32 */
  uint32_t end_reached;           /* 36 */
  uint32_t last_time_ms;          /* 40 */
  uint32_t damage_count;          /* 44 */
  uint64_t bytes_skipped;         /* 48 */
  uint64_t first_damage_pos;      /* 56 */
  uint32_t units_rejected;        /* 64 */
  uint32_t timestamp_jumps;       /* 68 */
  uint32_t first_jump_track;      /* 72 */
  uint32_t first_jump_from_ms;    /* 76 */
  uint32_t first_jump_to_ms;      /* 80 */
  uint32_t survey_tags;           /* 84 */
  uint32_t config_updates;        /* 88 */
  uint32_t first_config_track;    /* 92 */
  uint32_t first_config_ms;       /* 96 */
  uint32_t index_entries;         /* 100 */
} FLVStreamDetails;
#define FLV_STREAM_DETAILS_V1_SIZE 104u

#define FLV_TRUNCATED_FILE_SIZE 1u
#define FLV_TRUNCATED_DURATION 2u

/* FLVGetMetadataEntry(handle, index, entry): entry index of the first
 * onMetaData tag, in stream order, from 0; FLV_END_OF_STREAM past the last.
 * Entries of objects and ECMA arrays inside onMetaData follow their parent
 * with depth + 1 and a dotted path as name ("keyframes.times"), down to depth
 * 3; strict arrays are summarised by their length (count), their elements not
 * listed. Bounds: 64 entries, 4096 bytes of names and strings together, paths
 * of 128 bytes; what does not fit is cut (truncated) or dropped (counted in
 * FLVStreamDetails.metadata_dropped). name and text belong to the parser:
 * valid until delete, NUL-terminated, name_size and text_size bytes long
 * (AMF0 strings may hold any bytes, even NUL). */
#define FLV_AMF_NUMBER 0u
#define FLV_AMF_BOOLEAN 1u
#define FLV_AMF_STRING 2u
#define FLV_AMF_OBJECT 3u
#define FLV_AMF_NULL 5u
#define FLV_AMF_UNDEFINED 6u
#define FLV_AMF_ECMA_ARRAY 8u
#define FLV_AMF_STRICT_ARRAY 10u
#define FLV_AMF_DATE 11u
#define FLV_AMF_UNSUPPORTED 13u

typedef struct FLVMetadataEntry {
  uint32_t struct_size; /* 0 */
  uint32_t type;        /* 4: FLV_AMF_... */
  uint32_t depth;       /* 8 */
  uint32_t count;       /* 12: members of an object or ECMA array, a strict array's length */
  double number;        /* 16: numbers; booleans 0 or 1; dates in ms since 1970 */
  uint32_t name_size;   /* 24 */
  uint32_t text_size;   /* 28 */
  uint32_t truncated;   /* 32: 1 when the name or the text was cut */
  uint32_t reserved36;  /* 36: 0 */
  const char* name;     /* 40 */
  const char* text;     /* string values; NULL for other types */
} FLVMetadataEntry;
#define FLV_METADATA_ENTRY_V1_SIZE (40u + 2u * (uint32_t)sizeof(const char*))

/* FLVGetIndexEntry(handle, index, file_pos, time_ms): entry index of the
 * keyframe index as the parser uses it (after the check that may shift it to
 * where the keyframes really are): the unit position of the keyframe's tag
 * (its PreviousTagSize field; the tag header is 4 bytes on) and its absolute
 * time in ms. FLV_END_OF_STREAM past the last entry. */
typedef int32_t (*FLVGetIndexEntryFn)(FLVParserHandle, uint32_t, uint64_t*, uint32_t*);

typedef int32_t (*FLVGetTrackDetailsFn)(FLVParserHandle, uint32_t, FLVTrackDetails*);
typedef int32_t (*FLVGetStreamDetailsFn)(FLVParserHandle, FLVStreamDetails*);
typedef int32_t (*FLVGetMetadataEntryFn)(FLVParserHandle, uint32_t, FLVMetadataEntry*);

/* ---- Exported operations outside the query table ---- */
FLV_API int32_t flv_parser_open(FLVParserHandle* handle_out, uint32_t flags,
                                const FLVStreamOps* stream_ops, const FLVMemoryOps* mem_ops,
                                const FLVBufferOps* buffer_ops, void* app_context);
FLV_API int32_t flv_parser_close(FLVParserHandle handle);
/* Runs the stream probe again from where it stopped, then fills info. An
 * open that returned FLV_NEED_MORE_DATA (a live stream) is carried on
 * instead: its probe resumes only until it ends, so that the open learns the
 * stream from the tags the same bytes' open as a file learns it from. */
FLV_API int32_t flv_parser_get_stream_info(FLVParserHandle handle, FLVStreamInfo* info);
/* Track number of a tag type, or -1. */
FLV_API int32_t flv_parser_streamnum_from_type(FLVParserHandle handle, uint32_t tag_type);
FLV_API uint32_t flv_parser_convertaudiotype(uint32_t sound_format, uint32_t* subtype);
FLV_API uint32_t flv_parser_convertvideotype(uint32_t codec_id, uint32_t* subtype);
FLV_API int32_t flv_parser_get_file_next_sample(FLVParserHandle handle, uint32_t* track,
                                                uint8_t** buffer, void** buffer_context,
                                                uint32_t* size, uint64_t* time_us, uint32_t* flags);
FLV_API int32_t flv_parser_output_history_buffer(FLVParserHandle handle, uint32_t* track,
                                                 uint8_t** buffer, void** buffer_context,
                                                 uint32_t* size, uint64_t* time_us,
                                                 uint32_t* flags);
FLV_API int32_t flv_parser_output_NAL_unit(FLVParserHandle handle, uint32_t track, uint8_t** buffer,
                                           void** buffer_context, uint32_t* size,
                                           uint32_t payload_length, uint32_t* flags);
/* target_ms is absolute (start time plus the relative time). */
FLV_API int32_t flv_parser_seek(FLVParserHandle handle, uint32_t target_ms, uint32_t mode);
/* clock 0: audio position, clock 1: video position, in microseconds. */
FLV_API int32_t flv_parser_get_current_position(FLVParserHandle handle, uint32_t clock,
                                                uint64_t* time_us);
FLV_API int32_t flv_parser_seekduration(FLVParserHandle handle, uint32_t* duration_ms);

/* Decodes the leading fields of an AudioSpecificConfig of length bytes; no
 * field is read beyond them. sbr_present_flag is always written; the other
 * fields are written as they are read whole, and the first one that does not
 * fit ends the decoding, so it and the fields after it keep the caller's
 * values (a frequency index and its explicit frequency count as one field). */
FLV_API void get_aac_specific_config(const uint8_t* data, uint32_t length,
                                     AACSpecificConfig* config);

FLV_API void skip_bits(BitReader* reader, uint32_t count);
FLV_API uint32_t get_bit(BitReader* reader);
FLV_API uint32_t get_bits(BitReader* reader, uint32_t count);
FLV_API uint32_t exp_golomb_ue(BitReader* reader);
FLV_API int32_t exp_golomb_se(BitReader* reader);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(FLVStreamInfo) == 72, "FLVStreamInfo is 72 bytes");
static_assert(offsetof(FLVStreamInfo, duration_ms) == 0, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, has_index) == 4, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, has_file_size) == 8, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, header_has_audio) == 12, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, header_has_video) == 16, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, video_codec_id) == 24, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, width) == 28, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, height) == 32, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, audio_codec_id) == 56, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, audio_sample_rate) == 60, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, audio_bits_per_sample) == 64, "FLVStreamInfo layout");
static_assert(offsetof(FLVStreamInfo, audio_channels) == 68, "FLVStreamInfo layout");
static_assert(sizeof(FLVTrackDetails) == FLV_TRACK_DETAILS_V2_SIZE, "FLVTrackDetails layout");
static_assert(offsetof(FLVTrackDetails, aac_ps) == FLV_TRACK_DETAILS_V1_SIZE,
              "FLVTrackDetails: version 2 starts where version 1 ends");
static_assert(sizeof(FLVStreamDetails) == FLV_STREAM_DETAILS_V1_SIZE, "FLVStreamDetails layout");
static_assert(offsetof(FLVStreamDetails, bytes_skipped) == 48, "FLVStreamDetails layout");
static_assert(offsetof(FLVStreamDetails, survey_tags) == 84, "FLVStreamDetails layout");
static_assert(sizeof(FLVMetadataEntry) == FLV_METADATA_ENTRY_V1_SIZE, "FLVMetadataEntry layout");
static_assert(offsetof(FLVMetadataEntry, number) == 16, "FLVMetadataEntry layout");
static_assert(offsetof(FLVMetadataEntry, name) == 40, "FLVMetadataEntry layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(FLVStreamInfo) == 72, "FLVStreamInfo is 72 bytes");
_Static_assert(offsetof(FLVStreamInfo, duration_ms) == 0, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, has_index) == 4, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, has_file_size) == 8, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, header_has_audio) == 12, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, header_has_video) == 16, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, video_codec_id) == 24, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, width) == 28, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, height) == 32, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, audio_codec_id) == 56, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, audio_sample_rate) == 60, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, audio_bits_per_sample) == 64, "FLVStreamInfo layout");
_Static_assert(offsetof(FLVStreamInfo, audio_channels) == 68, "FLVStreamInfo layout");
#else
/* C99: a negative array size fails the build when the layout is wrong. */
typedef char flv_stream_info_size_check[(sizeof(FLVStreamInfo) == 72) ? 1 : -1];
typedef char flv_stream_info_video_check[(offsetof(FLVStreamInfo, video_codec_id) == 24) ? 1 : -1];
typedef char flv_stream_info_audio_check[(offsetof(FLVStreamInfo, audio_codec_id) == 56) ? 1 : -1];
typedef char
    flv_stream_info_channels_check[(offsetof(FLVStreamInfo, audio_channels) == 68) ? 1 : -1];
#endif

#endif /* FLV_PARSER_H */
