// A whole-page write that holds only while the page is as it was read: the
// store refuses it (412) when another writer changed the page in between.
#include "vsqadapter.h"

#include "redfishlib.h"

int CVSQAdapter::putPathIfMatch(const HSharedPtr &body, const QString &path, const QString &ifMatch, QString *etag)
{
    if (!body)
        return 1;
    ensureRedfishSession();
    m_redfishlib->setIfMatch(ifMatch);
    const int result = putPath(body, path, etag);
    m_redfishlib->setIfMatch(QString());
    return result;
}
