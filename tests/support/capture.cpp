/*
 * Swaps a descriptor for an unlinked temporary file, then on the first finish() restores it and
 * reads the file back.
 */
#include "support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace zuvtest {

OutputCapture::OutputCapture(int fd) : m_fd(fd)
{
    std::fflush(nullptr);
    char name[] = "/tmp/zuvcapture.XXXXXX";
    m_file = mkstemp(name);
    if (m_file < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(name);
    m_saved = dup(fd);
    if (m_saved < 0 || dup2(m_file, fd) < 0)
        throw std::runtime_error("cannot redirect descriptor");
}

OutputCapture::~OutputCapture() { finish(); }

std::string OutputCapture::finish()
{
    if (m_saved < 0)
        return m_text;
    // Buffered stdio text must go out before dup2, or it would reach the restored descriptor.
    std::fflush(nullptr);
    dup2(m_saved, m_fd);
    close(m_saved);
    m_saved = -1;
    // Writes through the duplicate moved the shared offset to the end.
    if (lseek(m_file, 0, SEEK_SET) == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_file, buffer, sizeof buffer)) > 0)
            m_text.append(buffer, static_cast<size_t>(n));
    }
    close(m_file);
    m_file = -1;
    return m_text;
}

} // namespace zuvtest
