#pragma once
// The program's metadata as a command builds it over the store: the adapter,
// the store's interface, the documents and the metadata on both.
#include "jsoninterface.h"
#include "vsqadapter.h"
#include "vsqinterface.h"
#include "zuvmetadatainterface.h"

#include <QString>

namespace fuzzsupport {

class CMetadataStack
{
public:
    CMetadataStack(bool offline, bool redfish)
        : m_adapter(QString(), offline, redfish), m_store(&m_adapter, offline),
          m_documents(offline ? 1 : 0, redfish), m_metadata(&m_store, &m_documents, offline ? 1 : 0)
    {
    }
    CMetadataStack(const CMetadataStack &) = delete;
    CMetadataStack &operator=(const CMetadataStack &) = delete;

    CVSQAdapter &adapter() { return m_adapter; }
    CZUVMetadataInterface &metadata() { return m_metadata; }

private:
    CVSQAdapter m_adapter;
    CVSQInterface m_store;
    CJsonInterface m_documents;
    CZUVMetadataInterface m_metadata;
};

} // namespace fuzzsupport
