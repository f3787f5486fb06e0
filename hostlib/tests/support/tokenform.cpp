#include "tokenform.h"

#include "support/qmxsim.h"

namespace zuvtest {

const char *tokenFormName(TokenForm form)
{
    return form == TokenForm::WithToken ? "WithToken" : "WithoutToken";
}

void PrintTo(TokenForm form, std::ostream *os)
{
    *os << tokenFormName(form);
}

void useTokenForm(const QmxSim &sim, TokenForm form)
{
    sim.ctlOut({"security", "token-in-replies", form == TokenForm::WithToken ? "on" : "off"});
}

} // namespace zuvtest
