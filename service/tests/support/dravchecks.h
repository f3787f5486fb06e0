#pragma once
// A security utility whose check of the staged update manager answers as it is
// told: the results in turn (the last one for every later check), each checked
// directory recorded. Components and keys always pass.
#include "securityutility.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zuvtest {

class DravChecks : public CSecurityUtility
{
public:
    int verifyComponents(const QString &) override { return 0; }
    int verifyRpmChecksig(const QString &) override { return 0; }
    int verifyDRAVFiles(const QString &directory) override
    {
        checked << directory;
        if (results.empty())
            return 0;
        const size_t index = static_cast<size_t>(checked.size() - 1);
        return results.at(index < results.size() ? index : results.size() - 1);
    }
    int importKnownKeys() override { return 0; }
    int verifyRpmSignerKey(const QString &) override { return 0; }

    std::vector<int> results;
    QStringList checked;
};

} // namespace zuvtest
