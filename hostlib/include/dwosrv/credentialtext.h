#pragma once
// The reversible "encoded" form in which user names and passwords are held in
// memory and in credential files: the text and a checksum XORed with four
// random key bytes, followed by the key bytes, all in base64. It hides, it
// does not protect.

namespace dwosrv {

// New base64 text; null for a null or empty text. Release with FreeCredentialText.
char *EncodeCredentialText(const char *text);

// New plain text; null for null, bad base64, too short or a checksum mismatch.
// Release with FreeCredentialText.
char *DecodeCredentialText(const char *encoded);

// Overwrites the text with 0xFF bytes, then frees it; null is ignored.
void FreeCredentialText(char *text);

} // namespace dwosrv
