// `ctl firmware`: the processor's generation, firmware version and build date
// in the form people read them; GetStatus reports them packed.
#include "ctl.h"

#include <cstdio>
#include <string>

namespace qmxsim {

namespace {

// MM/DD/YYYY into bits 1-5 day, 6-9 month, 10-15 year since 1990; 0 for "none".
bool packDate(const std::string &text, long *packed)
{
    if (text == "none") {
        *packed = 0;
        return true;
    }
    int month = 0, day = 0, year = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &month, &day, &year, &end) != 3 || month < 1 ||
        month > 12 || day < 1 || day > 31 || year < 1990 || year > 1990 + 63)
        return false;
    *packed = long(year - 1990) << 10 | long(month) << 6 | long(day) << 1;
    return true;
}

bool setFact(const char *fact, long value)
{
    return runCtlCommand({"set", fact, std::to_string(value)}).success;
}

} // namespace

QMXSIM_CTL(firmware, "firmware", "GENERATION MAJOR.MINOR [MM/DD/YYYY|none] [BUILD]  - the firmware GetStatus reports")
{
    long generation = 0, major = 0, minor = 0, date = 0, build = 0;
    const size_t dot = args.size() > 2 ? args[2].find('.') : std::string::npos;
    if (args.size() < 3 || args.size() > 5 || dot == std::string::npos ||
        !ctlNumber(args[1], 1, 255, &generation) || !ctlNumber(args[2].substr(0, dot), 0, 255, &major) ||
        !ctlNumber(args[2].substr(dot + 1), 0, 255, &minor) ||
        (args.size() > 3 && !packDate(args[3], &date)) ||
        (args.size() > 4 && !ctlNumber(args[4], 0, 0xFFFF, &build)))
        return CtlReply::fail("usage: firmware GENERATION MAJOR.MINOR [MM/DD/YYYY|none] [BUILD]");
    // Processor types above 5 report their generation byte as it is.
    const bool ok = setFact("processor-type", 6) && setFact("generation", generation) &&
                    setFact("major", major) && setFact("minor", minor) &&
                    setFact("build", date << 16 | build);
    return ok ? CtlReply::ok() : CtlReply::fail("the processor refused a fact");
}

} // namespace qmxsim
