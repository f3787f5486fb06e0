#pragma once
// The set-up of the targets that play the store with the input's answers
// (support/answers.h): the program's pauses go to the target's function, the
// adapter talks to the target's transport, and each input starts both afresh.
#include "global.h"
#include "vsqadapter.h"
#include "vsqinterface.h"

#include "answers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fuzzsupport {

inline void playStore(CAnswerTransport *transport, void (*sleep)(int milliseconds))
{
    CVSQAdapter::setSleepFunction(sleep);
    CVSQInterface::setSleepFunction(sleep);
    CGlobal::setSleepFunction(sleep);
    CVSQAdapter::setTransport(transport);
}

// The program's messages to the console go nowhere.
inline void silenceConsole()
{
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        std::abort();
    close(null);
}

// The input's first byte is the target's flags, the rest its answers; false
// for an input too short or too long to play. The target's own transport type,
// so that a transport that keeps more forgets it too.
template <class Transport>
bool startInput(const uint8_t *data, size_t size, CAnswers *answers, Transport *transport, uint8_t *flags)
{
    if (size < 1 || size > 65536)
        return false;
    *flags = data[0];
    answers->start(data + 1, size - 1);
    transport->start();
    return true;
}

} // namespace fuzzsupport
