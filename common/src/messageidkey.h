#pragma once
// The message-registry key of a result code (empty for a code without one).
// CGlobal::buildMessageId qualifies it with the registry prefix and version.

#include <QString>

QString getMessageIdKey(int code);
