#pragma once
// The simulated processor's Redfish resources: JSON documents addressed by
// path, each with an ETag that changes on every change, kept as one JSON
// file in the state directory. Paths match case-insensitively and with or
// without a trailing "/". The legacy path set ("/rest/v1/...") and the short
// session collection ("/redfish/v1/Sessions") address the same resources as
// their Redfish names. Not thread-safe; the service serialises use.

#include <json/json.h>
#include <map>
#include <string>

namespace qmxsim {

class RedfishStore
{
public:
    struct Resource
    {
        std::string path; // as first stored, without a trailing "/"
        Json::Value body;
        std::string etag;
        // How the last write arrived ("gzip" for a compressed PUT) and its size.
        std::string encoding;
        size_t receivedBytes = 0;
    };

    RedfishStore();

    // The lookup form of a path: no query, no trailing "/", lower case.
    static std::string key(const std::string &path);
    // The stored form: no query, no trailing "/", legacy and alias names
    // turned into their Redfish names.
    static std::string canonical(const std::string &path);
    static bool isLegacy(const std::string &path);
    // The legacy name of a stored path (no trailing "/").
    static std::string toLegacy(const std::string &path);
    // Whether key lies at or below the key prefix.
    static bool isBelow(const std::string &key, const std::string &prefix);

    const Resource *find(const std::string &path) const;
    // Creates or replaces; gives the resource a new ETag.
    const Resource &put(const std::string &path, const Json::Value &body);
    // Objects merge member by member, anything else (arrays too) replaces;
    // a null sets null.
    const Resource *patch(const std::string &path, const Json::Value &changes);
    static void merge(Json::Value &target, const Json::Value &changes);
    bool remove(const std::string &path);
    // Removes the resource at prefix and everything below it; returns how many.
    size_t removeTree(const std::string &prefix);
    Resource *findMutable(const std::string &path);
    // A new ETag for a resource changed in place.
    void touch(Resource &resource) { resource.etag = nextEtag(); }
    // Adds a member to a collection: a new numbered resource listed in its
    // Members; returns its path, or "" when path is not a collection.
    std::string addMember(const std::string &collection, Json::Value body);

    // Every resource as {path: body}; seeding takes the same form.
    Json::Value dump() const;
    bool seed(const Json::Value &resources, bool replace, std::string *error);
    void reset();

    // Counts every change of any resource's ETag.
    unsigned long generation() const { return m_generation; }

    // Every resource, in path order.
    const std::map<std::string, Resource> &resources() const { return m_resources; }

    // Other state the service keeps beside the resources (users, sessions,
    // providers, switches).
    Json::Value &extra() { return m_extra; }

    // The state file ("" keeps everything in memory); loads it when present.
    bool setFile(const std::string &path, std::string *error);
    bool save(std::string *error) const;

private:
    std::string nextEtag();
    void removeFromParent(const std::string &path);

    std::map<std::string, Resource> m_resources;
    Json::Value m_extra;
    unsigned long m_generation = 0;
    std::string m_file;
};

} // namespace qmxsim
