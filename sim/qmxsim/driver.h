#pragma once
// The simulated channel driver: a FUSE file system whose files
// dwoqmx-d0ccb<N> behave like the processor's channel device nodes.

#include "bytes.h"

#include <string>
#include <vector>

struct fuse_operations;

namespace qmxsim {

constexpr int kMaxNodes = 32;

struct DriverOptions
{
    // A channel lasts as long as its opener holds it: the service's channels
    // and those of a command beside it, with room for the processes they run.
    std::vector<int> nodes{0, 1, 2, 3, 4, 5, 6, 7};
    int readWaitMs = 2000;
    bool poll = true;
};

class Driver
{
public:
    static void configure(const DriverOptions &options);
    static const fuse_operations *operations();

    // Queues a packet for the host to read on a node (the processor's answers
    // and injected packets).
    static void deliver(int node, const Bytes &packet);
    // Records a line in the request log that `ctl log` shows.
    static void log(const std::string &line);
};

// "0,1,3" or "0-3,5" or a count "4" (nodes 0..3 only when no comma or dash).
bool parseNodeList(const std::string &text, std::vector<int> *nodes);

} // namespace qmxsim
