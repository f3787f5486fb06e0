/*
 * Gives crypto tests their byte conversions, a parser for text vector files and a shell command
 * runner. readVectorFile turns a file into records that carry their own fields plus the section
 * settings in force, and tests look values up by key and decode them with fromHex. Unreadable
 * files, absent fields and malformed hex throw, whereas a failing command is recorded as a
 * non-fatal test failure.
 */
#include "support/cryptotestkit.h"

#include "support/tempdir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

namespace cryptotest {

namespace {
// Carriage returns count as space, so files with CRLF line ends parse alike; an all-blank line
// becomes empty.
std::string trim(const std::string &text)
{
    const char *space = " \t\r\n";
    size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// "Key = value" into its two trimmed parts; false without an equals sign.
bool splitAssignment(const std::string &line, std::string *key, std::string *value)
{
    // Only the first equals sign splits, so later ones stay in the value.
    size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    *key = trim(line.substr(0, equals));
    *value = trim(line.substr(equals + 1));
    return true;
}
} // namespace

// Two digits make one byte: "0aff" gives 10 and 255. An empty string gives no bytes.
Bytes fromHex(const std::string &hex)
{
    if (hex.size() % 2)
        throw std::invalid_argument("odd hex length: " + hex);
    Bytes bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const void *data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

Bytes toBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string vectorPath(const std::string &relative)
{
    return "/usr/lib/python3/dist-packages/cryptography_vectors/" + relative;
}

const std::string &VectorRecord::field(const std::string &key) const
{
    auto it = fields.find(key);
    if (it == fields.end())
        throw std::out_of_range("vector has no field " + key);
    return it->second;
}

std::vector<VectorRecord> readVectorFile(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<VectorRecord> records;
    std::map<std::string, std::string> section;
    VectorRecord current;
    // Ends the current record. One without fields is dropped, so repeated blank lines add nothing.
    // The section is copied in, so later headers cannot alter finished records.
    auto flush = [&] {
        if (!current.fields.empty()) {
            current.section = section;
            records.push_back(current);
        }
        current = VectorRecord();
    };
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        std::string key, value;
        if (line.empty()) {
            flush();
        } else if (line[0] == '#') {
            continue;
        } else if (line[0] == '[') {
            flush();
            // The brackets are cut off first, so "[L = 32]" sets L to 32. Settings accumulate: a
            // later header replaces only the key it names, and one without an equals sign changes
            // none.
            if (splitAssignment(line.substr(1, line.size() - 2), &key, &value))
                section[key] = value;
        } else if (line == "FAIL") {
            current.fail = true;
        } else if (splitAssignment(line, &key, &value)) {
            current.fields[key] = value;
        }
    }
    // The last record may end at the end of the file with no blank line after it.
    flush();
    return records;
}

int run(const std::string &command)
{
    std::string output;
    int status = zuvtest::runShell(command + " 2>&1", &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return status;
}

} // namespace cryptotest
