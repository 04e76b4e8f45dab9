// VekParserQueryInterface and the version text; declared in flv_parser.h.
#pragma once
