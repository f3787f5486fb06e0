#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks on output).

#include <cstddef>

namespace dwosrv {

// prefix + encoding as a new text (free with FreeMemory, or FreeCredentialText
// for credentials); null for size 0.
char *Base64Encode(const void *bytes, size_t size, const char *prefix = nullptr);

// 0 with *length = decoded size; -1 with *length = 0 for an invalid text;
// -1 with *length = needed size when buffer is null or too small. Line breaks
// are skipped; spaces only before a line break or at the end.
int Base64Decode(void *buffer, size_t bufferSize, size_t *length, const char *text,
                 size_t textLength);

// A new block (FreeMemory) with the decoded bytes plus a zero byte after them;
// null for an invalid or empty text.
void *Base64DecodeAlloc(const char *text, size_t textLength, size_t *length);

} // namespace dwosrv
