#pragma once
// Temporary: log call sites of the CGlobal helpers until the logger lands.
#include <QString>
#define ZLOG_INFO(text) ((void)(text))
#define ZLOG_ERROR(text) ((void)(text))
#define ZLOG_DEBUG(text) ((void)(text))
