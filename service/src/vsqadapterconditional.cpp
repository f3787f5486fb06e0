// A whole-page write that holds only while the page is as it was read: the
// store refuses it (412) when another writer changed the page in between.
#include "vsqadapter.h"

#include "redfishlib.h"

int CVSQAdapter::putPathIfMatch(const HSharedPtr &body, const QString &path, const QString &ifMatch, QString *etag)
{
    if (!body)
        return 1;
    // The session takes the tag under the lock, where it is made and logs in.
    m_ifmatch = ifMatch;
    const int result = putPath(body, path, etag);
    m_ifmatch.clear();
    return result;
}
