// Placeholder: replaced by the real implementation.
#include "container/open_close.h"

#include "flv_parser.h"

extern "C" int32_t flv_parser_open(FLVParserHandle*, uint32_t, const FLVStreamOps*,
                                   const FLVMemoryOps*, const FLVBufferOps*, void*) {
  return FLV_ERR_NOT_IMPLEMENTED;
}
extern "C" int32_t flv_parser_close(FLVParserHandle) { return FLV_ERR_NOT_IMPLEMENTED; }
extern "C" int32_t FLVCreateParser(uint32_t, const FLVStreamOps*, const FLVMemoryOps*,
                                   const FLVBufferOps*, void*, FLVParserHandle*) {
  return FLV_ERR_NOT_IMPLEMENTED;
}
extern "C" int32_t FLVCreateParser2(uint32_t, const FLVStreamOps*, const FLVMemoryOps*,
                                    const FLVBufferOps*, void*, FLVParserHandle*) {
  return FLV_ERR_NOT_IMPLEMENTED;
}
extern "C" int32_t FLVDeleteParser(FLVParserHandle) { return FLV_ERR_NOT_IMPLEMENTED; }
