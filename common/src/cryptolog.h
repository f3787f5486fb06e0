#pragma once
// Log sink of the crypto units until the global logger is available.
#include <QString>

inline void cryptoLog(int /*level*/, const char * /*file*/, int /*line*/, const QString & /*text*/) {}
