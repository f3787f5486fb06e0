#include "support/testapplication.h"

namespace zuvtest {

std::unique_ptr<CDWOTOOLSApplication> makeTestApplication(const std::vector<std::string> &arguments)
{
    static std::vector<std::string> texts;
    static std::vector<char *> vector;
    static int count = 0;
    texts.assign(1, "zuvapp");
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    vector.clear();
    for (std::string &text : texts)
        vector.push_back(&text[0]);
    vector.push_back(nullptr);
    count = static_cast<int>(texts.size());
    return std::make_unique<CDWOTOOLSApplication>(count, vector.data(), false, true);
}

} // namespace zuvtest
