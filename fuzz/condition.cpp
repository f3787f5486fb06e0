// Condition texts through the parser and the condition query builder: no
// crash, and whatever SQL comes out names only the prototype's columns and
// binds every value.
#include "conditionparser.h"
#include "hintent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

HSharedPtr prototype()
{
    static HSharedPtr record = [] {
        HSharedPtr r(new CHIntent("CFuzzRecord"));
        r->setString("name", "");
        r->setLongLong("port", 0);
        r->setBool("on", false);
        r->enableActiveRecord();
        return r;
    }();
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        // The parser reports every refused condition on standard output.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    const QString condition = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QString normalised = CConditionParser(condition).parse();
    if (!normalised.isEmpty() && !normalised.contains(QLatin1String("|$|")))
        std::abort();
    const CHIntentQuery query = prototype()->buildFindByConditionQuery(condition, 0, 10, "", true);
    if (!query.isEmpty()) {
        if (query.sql.count(QLatin1Char('?')) != query.values.size())
            std::abort();
        for (const QChar c : query.sql) {
            if (c == QLatin1Char('\'') || c == QLatin1Char(';') || c == QLatin1Char('"'))
                std::abort();
        }
    }
    return 0;
}
