// The updater's cryptography on OpenSSL 3: hex helpers, the release key and its ECDSA P-256
// check, SHA-256 of files and secure random bytes. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

// A public key; null means none.
using UpdateKey = std::shared_ptr<EVP_PKEY>;

// Lower-case hex, high nibble first.
std::string HexEncode(const std::vector<uint8_t>& bytes);
std::string HexEncode(const uint8_t* bytes, size_t length);
// Pairs of 0-9, a-f, A-F; an empty or odd-length text, or any other character, gives no bytes.
std::vector<uint8_t> HexDecode(const std::string& text);

// A key from a 72-byte blob: "ECS1", a 4-byte length (not examined), X and Y big-endian.
// Null for another length or magic, or a point that is not on P-256.
UpdateKey ImportP256PublicBlob(const uint8_t* bytes, size_t length);
UpdateKey ImportP256PublicBlob(const std::vector<uint8_t>& bytes);
// The X9.62 DER form of a 64-byte raw r||s signature (empty for another length).
std::vector<uint8_t> RawSignatureToDer(const std::vector<uint8_t>& raw);
// ECDSA with SHA-256 over payload; signatureHex is the hex of the raw 64-byte r||s.
bool VerifyP256(const UpdateKey& key, const std::string& payload, const std::string& signatureHex);

// The release key of this build (the build setting, unless tests replaced it), imported once.
// Null when it cannot be imported: no update is ever found then.
UpdateKey ReleaseKey();

// SHA-256 of the file as 64 lower-case hex digits, read in 64 KiB blocks; "" when it cannot
// be opened or read.
std::string Sha256FileHexLower(const std::string& path);
// count bytes from OpenSSL's secure generator; empty when it fails.
std::vector<uint8_t> SecureRandomBytes(size_t count);
