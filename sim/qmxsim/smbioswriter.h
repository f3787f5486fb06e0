#pragma once
// The simulated server's SMBIOS table: facts set by name (through ctl or the
// saved state) become the table file the host reads, a 31-byte 2.x entry
// point followed by the structures.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qmxsim {

constexpr const char *kSmbiosTablePath = "/vmfs/devices/char/mem/smbios";

class SmbiosWriter
{
public:
    SmbiosWriter();

    // False, with the reason, for an unknown name or a value it cannot hold.
    bool set(const std::string &name, const std::string &value, std::string *error);
    bool unset(const std::string &name, std::string *error);
    // Back to the defaults.
    void reset();

    // "name=value" lines of every fact, sorted by name.
    std::string dump() const;
    // Reads "name=value" lines (dump() output) in place of the facts, or over
    // them with merge; false and the reason on a bad line (nothing changes).
    bool restore(const std::string &text, std::string *error, bool merge = false);

    // Entry point and table.
    std::vector<uint8_t> build() const;
    // Writes build() through a temporary file and a rename, creating the
    // directories on the way.
    bool write(const std::string &path, std::string *error) const;

    static std::string usage();

private:
    std::string fact(const std::string &name) const;
    bool has(const std::string &name) const;

    std::map<std::string, std::string> m_facts;
};

// The simulator's one table, written to kSmbiosTablePath at start and after
// every change. Its facts come from the state directory's "smbios.facts"
// (a restart keeps them), else from the defaults with the scenario's
// "smbios.facts" ($ZUV_SCENARIO_DIR) over them.
SmbiosWriter &smbiosWriter();
bool startSmbios(const std::string &stateDirectory, std::string *error);

} // namespace qmxsim
