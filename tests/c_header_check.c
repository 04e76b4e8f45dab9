/* The public header compiles as strict C99 and its layout holds in C too. */
#include "flv_parser.h"

uint32_t flv_c_stream_info_size(void);
uint32_t flv_c_stream_info_size(void) { return (uint32_t)sizeof(FLVStreamInfo); }

uint32_t flv_c_stream_ops_slots(void);
uint32_t flv_c_stream_ops_slots(void) { return (uint32_t)(sizeof(FLVStreamOps) / sizeof(void*)); }
