#pragma once
// Fixtures for the crypto tests: published vector files, hex, the openssl CLI.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string &hex);
std::string toHex(const void *data, size_t length);
inline std::string toHex(const Bytes &bytes) { return toHex(bytes.data(), bytes.size()); }
Bytes toBytes(const std::string &text);

// Where Debian's python3-cryptography-vectors keeps the published vectors.
std::string vectorPath(const std::string &relative);

// One entry of a NIST CAVP / RFC vector file: its "Key = value" lines, the
// "[Key = value]" lines of the section it is in, and whether it is marked FAIL.
struct VectorRecord
{
    std::map<std::string, std::string> fields;
    std::map<std::string, std::string> section;
    bool fail = false;

    const std::string &field(const std::string &key) const;
    bool has(const std::string &key) const { return fields.count(key) != 0; }
};

std::vector<VectorRecord> readVectorFile(const std::string &path);

// Runs a shell command line (openssl and friends); returns the exit status and
// fails the current test with the command's output when it is not 0.
int run(const std::string &command);

} // namespace cryptotest
