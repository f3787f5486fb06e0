#pragma once
#include <string>

namespace zuvtest {

// Captures everything written to a file descriptor (1 or 2) at the OS level, so
// printf from C code and std::cout alike are seen. Restores the descriptor in
// finish() or the destructor.
class OutputCapture
{
public:
    explicit OutputCapture(int fd);
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Stops capturing and returns what was written.
    std::string finish();

private:
    int m_fd;
    int m_saved = -1;
    int m_file = -1;
    std::string m_text;
};

} // namespace zuvtest
