#pragma once
// The service role: main hands the process to startOnLinuxAsService, which
// polls until SIGUSR1 or SIGTERM asks it to stop. The signal handler only sets
// the stop flag; the loop reads it.
#include <atomic>

// Set by killSignalHandler, read by the loop: the only datum the handler touches.
extern std::atomic<bool> g_stopRequested;
// Signals received so far; the loop logs each of them outside the handler.
extern std::atomic<int> g_stopSignalsReceived;

// Runs the service until it is told to stop. The process's exit status: 0
// after a stop, 1 when the service could not start (no application object,
// no pid file) or its loop failed.
int startOnLinuxAsService();
// The handler of SIGUSR1 and SIGTERM.
void killSignalHandler(int signal);
