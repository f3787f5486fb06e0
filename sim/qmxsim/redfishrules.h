#pragma once
// The processor's rules for particular resources, applied by the Redfish
// service around its plain tree operations: store providers and their page
// branches, the manager's clock, firmware and virtual media, the update task
// queue and the component repository, and faults on demand.

#include "redfishhttp.h"
#include "redfishstate.h"
#include "redfishstore.h"

#include <optional>
#include <string>
#include <vector>

namespace qmxsim {

// --- providers (redfishproviders.cpp) ---------------------------------------
// Lower-case key of the providers collection.
std::string providersKey();
// POST of a provider description (a JSON object with a "Resources" list).
Reply registerProvider(RedfishStore &store, const HttpRequestText &request, const Json::Value &body);
bool isProviderMember(RedfishStore &store, const std::string &key);
// Ends a registration: its member and every page below its resources go.
void removeProvider(RedfishStore &store, const std::string &key);
void forgetProviders(RedfishStore &store);
enum class Branch { kOutside, kBelow, kRegistered };
// Where key lies among the registered resources.
Branch branchOf(RedfishStore &store, const std::string &key);
// The "@odata.type" of the page at exactly a registered resource: "#" and
// the resource's registered "Type"; "" elsewhere or when it has none.
std::string registeredType(RedfishStore &store, const std::string &key);
// A PUT may create a resource here (registry and schema stores, branches).
bool creatable(RedfishStore &store, const std::string &key);
bool providerIdRequired(RedfishStore &store);
// The status a successful DELETE is answered with: 204 (the default, no
// body) or 200 (with a message body); processors answer either way.
int deleteAnswerStatus(RedfishStore &store);

// What Tarvel sends in the provider-id header, and where its pages live.
constexpr char kTarvelProviderId[] = "TARVEL-PROVIDER";
constexpr char kServerSettings[] = "/redfish/v1/systems/1/dwoserversettings/";
// The request text of Tarvel's METHOD of its page PAGE, with a body or none.
std::string tarvelRequestText(const std::string &method, const std::string &page, const std::string *body);

// Tarvel's write that lands just after the agent's read of one of its pages
// ("redfish-tarvel after-get"): once the N-th such read is answered, the
// page is merged with the write (new ETag), so the agent holds a stale tag.
void tarvelWriteAfterRead(RedfishStore &store, const HttpRequestText &request, const Reply &reply);

// --- manager (redfishmanager.cpp) -------------------------------------------
// Members the processor computes when a resource is read (clocks, firmware).
void decorateResource(RedfishStore &store, const std::string &key, Json::Value &body);
// The answer to a PATCH of a virtual-media device, or none for other paths.
std::optional<Reply> patchVirtualMedia(RedfishStore &store, const std::string &key, const Json::Value &body);
void ejectAllMedia(RedfishStore &store);

// --- update service (redfishupdate.cpp) -------------------------------------
bool isTaskQueueItem(const std::string &key);
// A read of a queue item: the processor moves it on when its next step is due.
void readTaskItem(RedfishStore &store, const std::string &key, Json::Value &body);
// Records an accepted PATCH of a queue item, in arrival order.
void recordTaskPatch(RedfishStore &store, const std::string &path, const Json::Value &body);

// --- faults (redfishfaults.cpp) ---------------------------------------------
// Takes one use of every fault that matches this request.
std::vector<Fault> takeFaults(Service &s, const HttpRequestText &request);
// Changes an answer's body as a body fault says.
void applyBodyFault(const Fault &fault, Reply &reply);

} // namespace qmxsim
