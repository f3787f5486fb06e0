/*
 * Turns named text facts into an SMBIOS table file, at start and on the smbios command. A fact
 * enters through set(), which finds the kind of its name and checks the value, so build() can
 * encode stored facts without reporting errors. build() lays out the structures, the raw bytes and
 * the end marker behind an entry point, and write() replaces the file in one step. startSmbios()
 * and the command share one writer and one state file path under g_mutex. Both save the facts as
 * name=value lines before they write the table, so a later start can restore them.
 */
#include "smbioswriter.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "ctl.h"

namespace qmxsim {

namespace {

using Bytes = std::vector<uint8_t>;

// The kind of a fact decides only which check valid() applies. The value stays text in the map,
// and build() parses it again with the same helpers.
enum class Kind { Text, HostName, Byte, Nibble, Word, Dword, Release, Uuid, Address, Parts, Words, Hex };

// There is no vnic.address here, so the type 42 structure stays out of the table until that fact
// is set, although its port, host name and host address have defaults.
const std::map<std::string, std::string> &defaults()
{
    static const std::map<std::string, std::string> facts = {
        {"bios.vendor", "Sim Firmware"},       {"bios.version", "S99"},
        {"bios.date", "01/15/2026"},           {"bios.release", "2.10"},
        {"bios.ecrelease", "1.50"},            {"system.manufacturer", "Sim Maker"},
        {"system.product", "Sim Server Gen1"}, {"system.version", ""},
        {"system.serial", "SIM0000001"},       {"system.uuid", "4c4c4544-0000-1000-8000-000000000001"},
        {"system.sku", "SIM-SKU-1"},           {"system.family", "Sim Family"},
        {"board.manufacturer", "Sim Maker"},   {"board.product", "Sim Board"},
        {"board.version", "1.0"},              {"board.serial", "SIMBOARD01"},
        {"chassis.manufacturer", "Sim Maker"}, {"chassis.serial", "SIMCHASSIS1"},
        {"chassis.asset", ""},                 {"vnic.port", "443"},
        {"vnic.hostname", "qmx.local"},        {"vnic.hostaddress", "169.254.0.2"},
    };
    return facts;
}

// "t216.3.key" gives prefix "t216", index 3 and field "key".
bool splitIndexed(const std::string &name, std::string *prefix, int *index, std::string *field)
{
    // The outputs may already be written when the range check at the end fails, so callers must
    // use them only after a true result.
    const size_t first = name.find('.');
    if (first == std::string::npos)
        return false;
    const size_t second = name.find('.', first + 1);
    const std::string number = name.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                  : second - first - 1);
    // At most two digits keep atoi() within range. The final check then leaves 0 to 15, the same
    // range that the loops over t216 and raw in build() visit: "t216.15.key" passes and
    // "t216.16.key" does not.
    if (number.empty() || number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *prefix = name.substr(0, first);
    *index = std::atoi(number.c_str());
    *field = second == std::string::npos ? "" : name.substr(second + 1);
    return *index < 16;
}

// Decides which names exist at all. It tries the fixed names, then the numbered t193 fields, then
// the indexed t216 and raw names. A new fact needs an entry here as well as code in build(), or
// set(), unset() and restore() refuse it.
bool kindOf(const std::string &name, Kind *kind)
{
    static const std::map<std::string, Kind> fixed = {
        {"bios.vendor", Kind::Text},         {"bios.version", Kind::Text},
        {"bios.date", Kind::Text},           {"bios.release", Kind::Release},
        {"bios.ecrelease", Kind::Release},   {"system.manufacturer", Kind::Text},
        {"system.product", Kind::Text},      {"system.version", Kind::Text},
        {"system.serial", Kind::Text},       {"system.uuid", Kind::Uuid},
        {"system.sku", Kind::Text},          {"system.family", Kind::Text},
        {"board.manufacturer", Kind::Text},  {"board.product", Kind::Text},
        {"board.version", Kind::Text},       {"board.serial", Kind::Text},
        {"chassis.manufacturer", Kind::Text}, {"chassis.serial", Kind::Text},
        {"chassis.asset", Kind::Text},       {"vnic.address", Kind::Address},
        {"vnic.port", Kind::Word},           {"vnic.hostname", Kind::HostName},
        {"vnic.hostaddress", Kind::Address}, {"t193.key3", Kind::Text},
        {"t193.string7", Kind::Text},        {"t193.string8", Kind::Text},
        {"t193.key4", Kind::Text},           {"t195.string", Kind::Text},
        {"t195.id", Kind::Word},             {"t224.flags", Kind::Byte},
        {"t224.kind", Kind::Nibble},         {"t229.entries", Kind::Words},
    };
    const auto it = fixed.find(name);
    if (it != fixed.end()) {
        *kind = it->second;
        return true;
    }
    for (int p = 0; p <= 5; ++p) {
        // Both spellings share the five characters "t193.", so name[5] tells them apart: 'f' in
        // "t193.fw0" is a text, 'v' in "t193.value0" a 16-bit number.
        if (name == "t193.fw" + std::to_string(p) || name == "t193.value" + std::to_string(p)) {
            *kind = name[5] == 'f' ? Kind::Text : Kind::Word;
            return true;
        }
    }
    std::string prefix, field;
    int index = 0;
    if (!splitIndexed(name, &prefix, &index, &field))
        return false;
    // A raw fact is the whole name, such as "raw.3", so its field must be empty. A t216 name
    // without a field fails further down, because the record map has no empty key.
    if (prefix == "raw" && field.empty()) {
        *kind = Kind::Hex;
        return true;
    }
    if (prefix != "t216")
        return false;
    static const std::map<std::string, Kind> record = {
        {"key", Kind::Word}, {"string", Kind::Text}, {"value", Kind::Word}, {"parts", Kind::Parts}};
    const auto field216 = record.find(field);
    if (field216 == record.end())
        return false;
    *kind = field216->second;
    return true;
}

// Base 0 lets a fact be decimal, hexadecimal with 0x, or octal with a leading 0, so "16", "0x10"
// and "020" all give 16. An empty text is refused, which lets callers treat an absent fact as not
// given.
bool parseNumber(const std::string &text, unsigned long max, unsigned long *value)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 0);
    // The end pointer must reach the terminator, so "12x" fails. A leading minus is refused
    // because strtoul() accepts it and wraps the result to an unsigned value.
    return errno == 0 && *end == 0 && *value <= max && text[0] != '-';
}

bool parseRelease(const std::string &text, uint8_t *major, uint8_t *minor)
{
    unsigned a = 0, b = 0;
    char tail = 0;
    // The extra %c catches trailing text: "2.10" converts two items and gives 2 and 10, while
    // "2.10a" converts three and fails. The minor part is a number and not a fraction, so 10 is
    // stored as 0x0a. The outputs are untouched on failure.
    if (std::sscanf(text.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 255 || b > 255)
        return false;
    *major = uint8_t(a);
    *minor = uint8_t(b);
    return true;
}

// An empty text succeeds with no bytes. build() relies on this when it reads raw facts that are
// not set.
bool parseHexBytes(const std::string &text, Bytes *bytes)
{
    bytes->clear();
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned long v = 0;
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !parseNumber("0x" + text.substr(i, 2), 255, &v))
            return false;
        bytes->push_back(uint8_t(v));
    }
    return true;
}

// SMBIOS 2.6 and later keep the first three UUID fields little-endian.
bool parseUuid(const std::string &text, Bytes *bytes)
{
    std::string hex;
    for (char c : text) {
        if (c != '-')
            hex += c;
    }
    Bytes raw;
    // 32 digits out of 36 characters means exactly four hyphens; their positions are not checked.
    // For "4c4c4544-0000-1000-8000-000000000001" the result begins 44 45 4c 4c 00 00 00 10 80 00.
    if (hex.size() != 32 || text.size() != 36 || !parseHexBytes(hex, &raw))
        return false;
    *bytes = {raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6]};
    bytes->insert(bytes->end(), raw.begin() + 8, raw.end());
    return true;
}

// Format 1 IPv4 or 2 IPv6 and 16 address bytes.
bool parseAddress(const std::string &text, uint8_t *format, Bytes *bytes)
{
    // The array is always 16 bytes long. An IPv4 address fills the first four and leaves the rest
    // zero, so both formats take the same room in the structure.
    bytes->assign(16, 0);
    if (inet_pton(AF_INET, text.c_str(), bytes->data()) == 1) {
        *format = 1;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes->data()) == 1) {
        *format = 2;
        return true;
    }
    return false;
}

// Reads four hexadecimal parts, each up to 0xffff, and stores each with its high byte first,
// unlike the little-endian words of Structure::word(). "1.2a.0.100" gives 00 01 00 2a 00 00 01 00.
bool parseParts(const std::string &text, Bytes *bytes)
{
    unsigned v[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%x.%x.%x.%x%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
        return false;
    bytes->clear();
    for (unsigned part : v) {
        if (part > 0xffff)
            return false;
        bytes->push_back(uint8_t(part >> 8));
        bytes->push_back(uint8_t(part));
    }
    return true;
}

// Splits at commas; an empty item between two commas is refused. An empty text gives no words and
// returns false, which build() takes as a missing type 229. The limit of 14 words gives a
// structure of 4 + 16 * 14 = 228 bytes, which fits the one-byte length.
bool parseWords(const std::string &text, std::vector<uint32_t> *words)
{
    words->clear();
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        unsigned long v = 0;
        if (!parseNumber(item, 0xffffffffUL, &v))
            return false;
        words->push_back(uint32_t(v));
    }
    return !words->empty() && words->size() <= 14;
}

// The gate in front of the fact map. The limits here keep the encoded lengths in build() within
// their fields, so loosening one needs a look at the code that encodes that kind.
bool valid(Kind kind, const std::string &value)
{
    unsigned long n = 0;
    uint8_t a = 0, b = 0;
    Bytes bytes;
    std::vector<uint32_t> words;
    switch (kind) {
    case Kind::Text:
        // Strings in the table end at a zero byte. One inside the value would end it early and
        // shift the numbers of the strings after it.
        return value.size() <= 200 && value.find('\0') == std::string::npos;
    case Kind::HostName:
        // The whole host-interface structure must stay within 255 bytes.
        return value.size() <= 140 && value.find('\0') == std::string::npos;
    case Kind::Byte:
        return parseNumber(value, 255, &n);
    case Kind::Nibble:
        return parseNumber(value, 15, &n);
    case Kind::Word:
        return parseNumber(value, 0xffff, &n);
    case Kind::Dword:
        return parseNumber(value, 0xffffffffUL, &n);
    case Kind::Release:
        return parseRelease(value, &a, &b);
    case Kind::Uuid:
        return parseUuid(value, &bytes);
    case Kind::Address:
        // An empty address is accepted and means that none is given.
        return value.empty() || parseAddress(value, &a, &bytes);
    case Kind::Parts:
        return parseParts(value, &bytes);
    case Kind::Words:
        return parseWords(value, &words);
    case Kind::Hex:
        // Empty hex is accepted and adds nothing to the table. The size limit holds for one raw
        // fact, so the sum of several is checked in write().
        return parseHexBytes(value, &bytes) && bytes.size() <= 4096;
    }
    return false;
}

void put16(Bytes &bytes, uint16_t value)
{
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}

// One structure: the formatted area after the header, and its strings.
class Structure
{
public:
    // The length counts the 4-byte header as SMBIOS does, while m_fields leaves it out. Fields
    // start at zero, so build() sets only what differs.
    explicit Structure(uint8_t type, size_t length) : m_type(type), m_fields(length - 4, 0) {}
    // Offsets count from the start of the structure, so 4 is the first field byte. An offset below
    // 4 wraps to a huge index, and vector::at() throws for it as it does for one past the end.
    uint8_t &at(size_t offset) { return m_fields.at(offset - 4); }
    void word(size_t offset, uint16_t value)
    {
        at(offset) = uint8_t(value);
        at(offset + 1) = uint8_t(value >> 8);
    }
    // Stores the string's number at the offset; an empty text is string 0.
    void text(size_t offset, const std::string &value)
    {
        if (value.empty())
            return;
        // Strings are numbered from 1 in the order they are added, and equal texts are not merged.
        // The number is the new size of the list, so the push must come before the store.
        m_strings.push_back(value);
        at(offset) = uint8_t(m_strings.size());
    }
    // Gives access to the whole field area, so a structure of variable length can grow. The length
    // byte is taken from its size when the structure is appended.
    Bytes &fields() { return m_fields; }
    // Writes header, fields and strings. The size of the fields plus the header must stay within
    // 255, because the length is a single byte; the strings are not part of it.
    void appendTo(Bytes &table, uint16_t handle) const
    {
        table.push_back(m_type);
        table.push_back(uint8_t(m_fields.size() + 4));
        put16(table, handle);
        table.insert(table.end(), m_fields.begin(), m_fields.end());
        for (const std::string &s : m_strings) {
            table.insert(table.end(), s.begin(), s.end());
            table.push_back(0);
        }
        // The string area ends with two zero bytes. With strings present, the terminator of the
        // last one is the first of the two; without strings both must be written here.
        if (m_strings.empty())
            table.push_back(0);
        table.push_back(0);
    }

private:
    uint8_t m_type;
    Bytes m_fields;
    std::vector<std::string> m_strings;
};

// Gives 0 for a fact that is not set, as does wordValue(). Stored values have passed the same
// range check in set().
uint8_t byteValue(const std::string &text)
{
    unsigned long v = 0;
    return parseNumber(text, 255, &v) ? uint8_t(v) : 0;
}

uint16_t wordValue(const std::string &text)
{
    unsigned long v = 0;
    return parseNumber(text, 0xffff, &v) ? uint16_t(v) : 0;
}

// Builds the 31-byte SMBIOS entry point. The table must be complete by now, because its length and
// structure count go into the checksums.
Bytes entryPoint(const Bytes &table, uint16_t count)
{
    Bytes eps(31, 0);
    std::memcpy(eps.data(), "_SM_", 4);
    eps[5] = 31;
    eps[6] = 3; // 3.2: the first version whose type-42 layout tools decode
    eps[7] = 2;
    eps[8] = 255;
    std::memcpy(eps.data() + 16, "_DMI_", 5);
    eps[22] = uint8_t(table.size());
    eps[23] = uint8_t(table.size() >> 8);
    eps[24] = 31; // the table follows the entry point in the same file
    eps[28] = uint8_t(count);
    eps[29] = uint8_t(count >> 8);
    eps[30] = 0x32;
    // The inner checksum covers bytes 16 to 30 and must be stored first, since the outer one runs
    // over all 31 bytes, byte 21 included. Both checksum bytes are still zero while their own sum
    // is formed, and the negated sum makes each range add up to 0 modulo 256.
    uint8_t sum = 0;
    for (size_t i = 16; i < 31; ++i)
        sum = uint8_t(sum + eps[i]);
    eps[21] = uint8_t(-sum);
    sum = 0;
    for (size_t i = 0; i < 31; ++i)
        sum = uint8_t(sum + eps[i]);
    eps[4] = uint8_t(-sum);
    return eps;
}

// Creates the parents of a path and not the last component: "/a/b/c" creates /a and /a/b. The
// search starts at 1 to skip the root slash, and a directory that already exists is no error.
bool makeDirectories(const std::string &path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Replaces a file as a whole: a reader sees either the old content or the new one, never a part.
// The same routine serves the table and the saved facts.
bool writeWhole(const std::string &path, const Bytes &bytes, std::string *error)
{
    if (!makeDirectories(path)) {
        *error = "cannot create the directories of " + path + ": " + std::strerror(errno);
        return false;
    }
    // The temporary file lies in the target's directory, because rename() replaces a file
    // atomically only within one file system. mkstemp() writes the chosen name back into the
    // string.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than offered, so the loop goes on from what is done and
        // tries again after an interrupting signal.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += size_t(n);
    }
    // mkstemp() creates the file for its owner alone, so the mode is set to readable by all before
    // the file gets its final name. fsync() comes before the rename, so that a crash should not
    // leave the final name on unwritten data.
    const bool ok = done == bytes.size() && fchmod(fd, 0444) == 0 && fsync(fd) == 0;
    // close() stands first so that the descriptor is closed on success and failure alike. The
    // rename is reached only if all steps before it succeeded.
    if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        // The message is built before this call, because unlink() may change errno.
        unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

SmbiosWriter::SmbiosWriter()
{
    reset();
}

void SmbiosWriter::reset()
{
    m_facts = defaults();
}

// An empty value counts as absent here, which is how build() decides whether to emit the optional
// structures.
bool SmbiosWriter::has(const std::string &name) const
{
    const auto it = m_facts.find(name);
    return it != m_facts.end() && !it->second.empty();
}

std::string SmbiosWriter::fact(const std::string &name) const
{
    const auto it = m_facts.find(name);
    return it == m_facts.end() ? std::string() : it->second;
}

// The map changes only after both the name and the value are accepted, so a failed call leaves the
// earlier value in place.
bool SmbiosWriter::set(const std::string &name, const std::string &value, std::string *error)
{
    Kind kind;
    if (!kindOf(name, &kind)) {
        *error = "unknown SMBIOS fact " + name;
        return false;
    }
    if (!valid(kind, value)) {
        *error = "bad value for " + name + ": " + value;
        return false;
    }
    m_facts[name] = value;
    return true;
}

// Erases the fact and does not bring back its default: after unset of bios.release, build() writes
// 0xff for both bytes. A known name that has no value is still a success.
bool SmbiosWriter::unset(const std::string &name, std::string *error)
{
    Kind kind;
    if (!kindOf(name, &kind)) {
        *error = "unknown SMBIOS fact " + name;
        return false;
    }
    m_facts.erase(name);
    return true;
}

// The lines come out sorted by name, since the map is ordered. Empty values are written too, so a
// blanked fact stays blank after restore().
std::string SmbiosWriter::dump() const
{
    std::string out;
    for (const auto &f : m_facts)
        out += f.first + "=" + f.second + "\n";
    return out;
}

// Without merge the text is the complete set, and names it lacks end up unset, so an earlier unset
// survives a restart. With merge its lines override the current facts, so "system.serial=" blanks
// the default serial.
bool SmbiosWriter::restore(const std::string &text, std::string *error, bool merge)
{
    // The lines go into a separate writer, and its facts are taken over only after the last line
    // passed. One bad line therefore leaves this object unchanged.
    SmbiosWriter restored;
    restored.m_facts = merge ? m_facts : std::map<std::string, std::string>();
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        // The first '=' splits the line, so a value may contain more of them. set() fills the
        // error itself; only a line without '=' needs its own message.
        if (eq == std::string::npos || !restored.set(line.substr(0, eq), line.substr(eq + 1), error)) {
            if (eq == std::string::npos)
                *error = "not a name=value line: " + line;
            return false;
        }
    }
    m_facts = restored.m_facts;
    return true;
}

// Structures get handles from 0 in the order they are pushed. Types 0 to 3 are always present; the
// later ones depend on their facts.
std::vector<uint8_t> SmbiosWriter::build() const
{
    std::vector<Structure> structures;

    Structure bios(0, 24);
    bios.text(4, fact("bios.vendor"));
    bios.text(5, fact("bios.version"));
    bios.word(6, 0xe800);
    bios.text(8, fact("bios.date"));
    bios.at(10) = 0x08; // characteristics not supported
    // 0xff marks a release that is not given.
    if (!parseRelease(fact("bios.release"), &bios.at(20), &bios.at(21)))
        bios.at(20) = bios.at(21) = 0xff;
    if (!parseRelease(fact("bios.ecrelease"), &bios.at(22), &bios.at(23)))
        bios.at(22) = bios.at(23) = 0xff;
    structures.push_back(bios);

    Structure system(1, 27);
    system.text(4, fact("system.manufacturer"));
    system.text(5, fact("system.product"));
    system.text(6, fact("system.version"));
    system.text(7, fact("system.serial"));
    Bytes uuid;
    // Without a system UUID the 16 bytes at offset 8 stay zero, and uuid stays empty, which the
    // type 42 code tests below.
    if (parseUuid(fact("system.uuid"), &uuid))
        std::memcpy(&system.at(8), uuid.data(), 16);
    system.at(24) = 6; // woken by the power switch
    system.text(25, fact("system.sku"));
    system.text(26, fact("system.family"));
    structures.push_back(system);

    Structure board(2, 15);
    board.text(4, fact("board.manufacturer"));
    board.text(5, fact("board.product"));
    board.text(6, fact("board.version"));
    board.text(7, fact("board.serial"));
    board.at(9) = 0x01;  // hosting board
    board.at(13) = 0x0a; // motherboard
    structures.push_back(board);

    Structure chassis(3, 21);
    chassis.text(4, fact("chassis.manufacturer"));
    chassis.at(5) = 0x17; // rack mount
    chassis.text(7, fact("chassis.serial"));
    chassis.text(8, fact("chassis.asset"));
    chassis.at(9) = chassis.at(10) = chassis.at(11) = chassis.at(12) = 3; // safe
    structures.push_back(chassis);

    if (has("vnic.address")) {
        Structure vnic(42, 4 + 11);
        Bytes &f = vnic.fields();
        // These bytes fill the 11 declared for the structure. The record that starts with byte 4
        // and its data length is appended behind them.
        f = {0x40, 8, 2, 0x34, 0x12, 0x78, 0x56, 0, 0, 0, 1};
        Bytes data(16, 0);
        const Bytes uuidBytes = uuid.size() == 16 ? uuid : Bytes(16, 0);
        std::copy(uuidBytes.begin(), uuidBytes.end(), data.begin());
        uint8_t format = 0;
        Bytes address;
        data.push_back(1);
        // A host address that is absent or empty becomes format 0 with 16 zero bytes, so the
        // fields after it keep their places.
        if (!parseAddress(fact("vnic.hostaddress"), &format, &address)) {
            format = 0;
            address.assign(16, 0);
        }
        data.push_back(format);
        data.insert(data.end(), address.begin(), address.end());
        data.insert(data.end(), 16, 0);
        // The result needs no test: has() has ruled out an empty address, and set() stores only
        // what parseAddress() accepts.
        parseAddress(fact("vnic.address"), &format, &address);
        data.push_back(1);
        data.push_back(format);
        data.insert(data.end(), address.begin(), address.end());
        data.insert(data.end(), 16, 0);
        put16(data, wordValue(fact("vnic.port")));
        data.insert(data.end(), 4, 0);
        const std::string name = fact("vnic.hostname");
        // The name is stored with its length in front and no terminator. It is part of the fields
        // and not one of the numbered strings.
        data.push_back(uint8_t(name.size()));
        data.insert(data.end(), name.begin(), name.end());
        f.push_back(4);
        f.push_back(uint8_t(data.size()));
        f.insert(f.end(), data.begin(), data.end());
        structures.push_back(vnic);
    }

    bool any193 = false;
    // One non-empty t193 fact is enough to emit the structure. A value of "0" counts, since the
    // test looks at the text and not at the number.
    for (const auto &f : m_facts)
        any193 = any193 || (f.first.compare(0, 5, "t193.") == 0 && !f.second.empty());
    if (any193) {
        Structure s(193, 28);
        s.text(6, fact("t193.key3"));
        s.text(7, fact("t193.string7"));
        s.text(8, fact("t193.string8"));
        s.text(9, fact("t193.key4"));
        for (int p = 0; p <= 5; ++p) {
            // The six words take offsets 10 to 21 and the six string numbers 22 to 27, which ends
            // exactly at the declared length of 28.
            s.word(10 + 2 * p, wordValue(fact("t193.value" + std::to_string(p))));
            s.text(22 + p, fact("t193.fw" + std::to_string(p)));
        }
        structures.push_back(s);
    }

    if (has("t195.string") || has("t195.id")) {
        Structure s(195, 7);
        s.text(4, fact("t195.string"));
        s.word(5, wordValue(fact("t195.id")));
        structures.push_back(s);
    }

    for (int n = 0; n < 16; ++n) {
        const std::string base = "t216." + std::to_string(n) + ".";
        // The key decides whether a record exists; its other facts are ignored without one. Gaps
        // in the numbering are allowed.
        if (!has(base + "key"))
            continue;
        Structure s(216, 17);
        s.word(4, wordValue(fact(base + "key")));
        const std::string text = fact(base + "string");
        s.text(6, text);
        if (!text.empty())
            s.at(7) = s.at(6); // keys 1, 3 and 4 name their string at byte 7
        const uint16_t value = wordValue(fact(base + "value"));
        // This value is stored high byte first, so 0x1234 becomes 12 34, while the key at offset 4
        // is little-endian.
        s.at(10) = uint8_t(value >> 8);
        s.at(11) = uint8_t(value);
        Bytes parts;
        // The eight bytes cover offsets 9 to 16, so valid parts overwrite the value stored at 10
        // and 11.
        if (parseParts(fact(base + "parts"), &parts))
            std::copy(parts.begin(), parts.end(), &s.at(9));
        structures.push_back(s);
    }

    if (has("t224.flags") || has("t224.kind")) {
        Structure s(224, 7);
        s.at(4) = byteValue(fact("t224.flags"));
        s.at(6) = byteValue(fact("t224.kind"));
        structures.push_back(s);
    }

    std::vector<uint32_t> words;
    if (parseWords(fact("t229.entries"), &words)) {
        Structure s(229, 4 + 16 * words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            // Each entry is 16 bytes: the word in little-endian order and 12 zero bytes. The
            // second word starts at offset 20, so 0x11223344 there gives 44 33 22 11.
            for (int b = 0; b < 4; ++b)
                s.at(4 + 16 * i + b) = uint8_t(words[i] >> (8 * b));
        }
        structures.push_back(s);
    }

    Bytes table;
    uint16_t handle = 0;
    for (const Structure &s : structures)
        s.appendTo(table, handle++);
    // Raw bytes stand in for structures a real firmware got wrong.
    for (int n = 0; n < 16; ++n) {
        Bytes raw;
        // An unset fact reads as empty text and adds nothing. Raw bytes count in the table length
        // but take no handle and do not raise the structure count.
        if (parseHexBytes(fact("raw." + std::to_string(n)), &raw))
            table.insert(table.end(), raw.begin(), raw.end());
    }
    // Type 127 marks the end of the table and must come last. The increment leaves handle equal to
    // the number of structures: with the defaults they get 0 to 3, this one gets 4, and the count
    // is 5.
    Structure(127, 4).appendTo(table, handle++);

    Bytes file = entryPoint(table, handle);
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

bool SmbiosWriter::write(const std::string &path, std::string *error) const
{
    const Bytes file = build();
    // The entry point holds the table length in 16 bits. Sixteen raw facts of 4096 bytes alone
    // make 65536, so accepted facts can still add up to too much.
    if (file.size() > 65535) {
        *error = "the SMBIOS table would exceed 65535 bytes";
        return false;
    }
    return writeWhole(path, file, error);
}

std::string SmbiosWriter::usage()
{
    return "set NAME VALUE... | unset NAME... | show | reset | remove | write  - the SMBIOS table; names: "
           "bios.{vendor,version,date,release,ecrelease} system.{manufacturer,product,version,serial,uuid,sku,"
           "family} board.{manufacturer,product,version,serial} chassis.{manufacturer,serial,asset} "
           "vnic.{address,port,hostname,hostaddress} t193.{key3,string7,string8,key4,fw0-5,value0-5} "
           "t195.{string,id} t216.N.{key,string,value,parts} t224.{flags,kind} t229.entries raw.N";
}

namespace {

// Guards the shared writer and g_stateFile. startSmbios() and the command take it; the helpers
// they call rely on that and must not lock it again, because std::mutex is not recursive.
std::mutex g_mutex;
std::string g_stateFile;

// Saves the facts first, so a failure there leaves the old table in place. With no state file the
// facts live only in memory and just the table is written.
bool saveAndWrite(std::string *error)
{
    if (!g_stateFile.empty()) {
        const std::string text = smbiosWriter().dump();
        if (!writeWhole(g_stateFile, Bytes(text.begin(), text.end()), error))
            return false;
    }
    return smbiosWriter().write(kSmbiosTablePath, error);
}

} // namespace

// The writer is created on first use, and the language makes that creation thread-safe. Later
// access is not locked here, so callers hold g_mutex.
SmbiosWriter &smbiosWriter()
{
    static SmbiosWriter writer;
    return writer;
}

namespace {

// Restores the facts of a file; true when there is none.
bool restoreFrom(const std::string &path, bool merge, bool *found, std::string *error)
{
    std::ifstream in(path);
    *found = bool(in);
    // A file that cannot be opened is not an error: the facts stay as they are, and *found tells
    // the caller to look elsewhere.
    if (!in)
        return true;
    std::stringstream text;
    text << in.rdbuf();
    if (smbiosWriter().restore(text.str(), error, merge))
        return true;
    *error = path + ": " + *error;
    return false;
}

} // namespace

// Saved facts win over the scenario. Only if no state file is found are the scenario's facts
// merged over the current ones, and the save at the end makes them the saved state. With a state
// directory, a later start therefore does not read the scenario again while that file exists.
bool startSmbios(const std::string &stateDirectory, std::string *error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stateFile = stateDirectory.empty() ? std::string() : stateDirectory + "/smbios.facts";
    bool found = false;
    if (!g_stateFile.empty() && !restoreFrom(g_stateFile, false, &found, error))
        return false;
    const char *scenario = std::getenv("ZUV_SCENARIO_DIR");
    if (!found && scenario && *scenario &&
        !restoreFrom(std::string(scenario) + "/smbios.facts", true, &found, error))
        return false;
    return saveAndWrite(error);
}

QMXSIM_CTL(smbios, "smbios", "set NAME VALUE... | unset NAME... | show | reset | remove | write")
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string verb = args.size() > 1 ? args[1] : "";
    std::string error;
    SmbiosWriter &writer = smbiosWriter();
    if (verb == "show")
        return CtlReply::ok(writer.dump());
    if (verb == "remove") {
        // Only the table file goes; the facts stay, so write or the next successful change creates
        // it again. A table that is already gone counts as success.
        if (unlink(kSmbiosTablePath) != 0 && errno != ENOENT)
            return CtlReply::fail(std::string("cannot remove the table: ") + std::strerror(errno));
        return CtlReply::ok();
    }
    // The verb sits at index 1 and the pairs start at 2, so complete pairs make the size even:
    // "set bios.version S99" has 4 arguments.
    if (verb == "set" && args.size() >= 4 && args.size() % 2 == 0) {
        // The pairs are applied to a copy, so one bad value rejects the whole command and none of
        // its changes reach the shared writer.
        SmbiosWriter changed = writer;
        for (size_t i = 2; i + 1 < args.size(); i += 2) {
            if (!changed.set(args[i], args[i + 1], &error))
                return CtlReply::fail(error);
        }
        writer = changed;
    } else if (verb == "unset" && args.size() >= 3) {
        for (size_t i = 2; i < args.size(); ++i) {
            if (!writer.unset(args[i], &error))
                return CtlReply::fail(error);
        }
    } else if (verb == "reset" && args.size() == 2) {
        writer.reset();
    } else if (verb != "write" || args.size() != 2) {
        return CtlReply::fail("usage: smbios " + SmbiosWriter::usage());
    }
    // set, unset, reset and a plain write all arrive here. write changes no fact and only stores
    // the current ones again.
    if (!saveAndWrite(&error))
        return CtlReply::fail(error);
    return CtlReply::ok();
}

} // namespace qmxsim
