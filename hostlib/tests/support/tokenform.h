#pragma once
// The two readings of a protected answer that the simulated processor can
// speak: every protected answer ends with the session token, or none does.
// The channel tests run their cases in both, as a parameter.

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <tuple>

namespace zuvtest {

class QmxSim;

enum class TokenForm { WithToken, WithoutToken };

// "WithToken" or "WithoutToken".
const char *tokenFormName(TokenForm form);
void PrintTo(TokenForm form, std::ostream *os);
// Makes the simulated processor answer in that reading.
void useTokenForm(const QmxSim &sim, TokenForm form);

inline auto tokenForms()
{
    return testing::Values(TokenForm::WithToken, TokenForm::WithoutToken);
}

inline std::string tokenFormTestName(const testing::TestParamInfo<TokenForm> &info)
{
    return tokenFormName(info.param);
}

// A table's case together with the reading it runs in.
template <typename Case>
class InBothForms : public testing::WithParamInterface<std::tuple<Case, TokenForm>>
{
protected:
    static const Case &param() { return std::get<0>(InBothForms::GetParam()); }
    static TokenForm form() { return std::get<1>(InBothForms::GetParam()); }
};

// The case's own name followed by the reading's.
template <typename Case, typename CaseName>
auto bothFormsName(CaseName caseName)
{
    return [caseName](const testing::TestParamInfo<std::tuple<Case, TokenForm>> &info) {
        return std::string(caseName(std::get<0>(info.param))) + "_" + tokenFormName(std::get<1>(info.param));
    };
}

} // namespace zuvtest
