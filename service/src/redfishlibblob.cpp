// The BLOB command line of CRedfishLib. The verbs (list, read, write and
// delete a key of the processor's BLOB store) are not carried yet: every line
// is refused as a failure.
#include "redfishlib.h"

#include "logger.h"

int CRedfishLib::executeBlobCommand(const QString &command, QByteArray *output)
{
    Q_UNUSED(output);
    ZUV_LOG_ERROR(QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(command));
    return kFailure;
}
