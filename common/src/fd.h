#pragma once
// A file descriptor closed when it goes out of scope, so that every early
// return of a descriptor walk closes what it opened.
#include <unistd.h>

class CFd
{
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { reset(); }
    CFd(const CFd &) = delete;
    CFd &operator=(const CFd &) = delete;
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};
