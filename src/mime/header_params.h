// header_params.h - readers of structured header fields: one parameter of a
// header ("name=value" after ";"), the multipart boundary, the transfer
// encoding and a part's file name.
//
// Values handed out through char** are new TrackedMalloc'd texts (or null
// when there is none); the functions return 0 when the header is missing
// (GetHeaderParam) and never fail otherwise except for memory, which gives
// no value.
#pragma once

#include "common/ptr_list.h"

namespace rz {

// 0 when the header is missing; else 1 with *value = the parameter's value
// as written (quotes kept) or null when the parameter is absent.
int GetHeaderParam(const PtrList* list, const char* headerName, const char* paramName, char** value);
// The "boundary" parameter of Content-Type without surrounding quotes, else
// its RFC 2231 form (boundary*=charset''text).
int GetBoundary(const PtrList* list, char** boundary);
// The value of "Content-transfer-encoding" (not a copy), null when absent.
const char* GetTransferEncoding(const PtrList* list);
// Content-Type "name", else Content-Disposition "filename", unquoted and
// decoded (DecodeHeaderText); where a header has no plain form of it, its
// RFC 2231 form (name*= or the pieces name*0*=, name*1*= ...) converted
// into the store charset from UTF-8, ISO-8859-1, US-ASCII, ISO-8859-2 or
// Windows-1250 (other charsets: bytes unchanged).  1 with *name (null when
// there is none).
int GetPartFileName(const PtrList* list, char** name);

}  // namespace rz
