// Track and property queries answered from the record; declared in
// flv_parser.h.
#pragma once
