// Placeholder: replaced by the real implementation.
#include "api/entry_table.h"

#include "flv_parser.h"


extern "C" const FLVInfoEntry info_table[FLV_INFO_TABLE_ROWS] = {};
extern "C" int32_t VekParserQueryInterface(int32_t, FLVEntryPoint*) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" const char* FLVParserVersionInfo(void) { return ""; }
