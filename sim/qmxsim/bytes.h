#pragma once
// Byte strings and their hex form, as the control socket shows packets.

#include <cstdint>
#include <string>
#include <vector>

namespace qmxsim {

using Bytes = std::vector<uint8_t>;

std::string toHex(const uint8_t *data, size_t size);
inline std::string toHex(const Bytes &bytes) { return toHex(bytes.data(), bytes.size()); }
// False for an odd length or a non-hex character.
bool fromHex(const std::string &text, Bytes *bytes);

uint16_t get16(const Bytes &bytes, size_t at);
uint32_t get32(const Bytes &bytes, size_t at);
void put16(Bytes &bytes, size_t at, uint16_t value);
void put32(Bytes &bytes, size_t at, uint32_t value);

} // namespace qmxsim
