#pragma once
// The simulated processor's Redfish resources: JSON documents addressed by
// path, each with an ETag that changes on every change, kept as one JSON
// file in the state directory. Paths match case-insensitively and with or
// without a trailing "/". Not thread-safe; the service serialises use.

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
    };

    RedfishStore();

    // The lookup form of a path: no query, no trailing "/", lower case.
    static std::string key(const std::string &path);
    // The stored form: no query, no trailing "/".
    static std::string canonical(const std::string &path);

    const Resource *find(const std::string &path) const;
    // Creates or replaces; gives the resource a new ETag.
    const Resource &put(const std::string &path, const Json::Value &body);
    // Objects merge member by member, anything else (arrays too) replaces.
    const Resource *patch(const std::string &path, const Json::Value &changes);
    bool remove(const std::string &path);
    // Adds a member to a collection: a new numbered resource listed in its
    // Members; returns its path, or "" when path is not a collection.
    std::string addMember(const std::string &collection, Json::Value body);

    // Every resource as {path: body}; seeding takes the same form.
    Json::Value dump() const;
    bool seed(const Json::Value &resources, bool replace, std::string *error);
    void reset();

    // Other state the service keeps beside the resources (users, sessions).
    Json::Value &extra() { return m_extra; }

    // The state file ("" keeps everything in memory); loads it when present.
    bool setFile(const std::string &path, std::string *error);
    bool save(std::string *error) const;

private:
    std::string nextEtag();
    static void merge(Json::Value &target, const Json::Value &changes);
    void removeFromParent(const std::string &path);

    std::map<std::string, Resource> m_resources;
    Json::Value m_extra;
    unsigned long m_generation = 0;
    std::string m_file;
};

} // namespace qmxsim
