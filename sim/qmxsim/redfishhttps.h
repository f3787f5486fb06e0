#pragma once
// The Redfish service over HTTPS on a loopback port, as the processor's
// host interface offers it: TLS with a certificate chain and key from files,
// each request handed to answerRedfish. One thread per connection.

#include <string>

namespace qmxsim {

bool startRedfishHttps(int port, const std::string &certificateChain, const std::string &key, std::string *error);
void stopRedfishHttps();

} // namespace qmxsim
