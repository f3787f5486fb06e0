#pragma once
// The host's side of the processor's virtual DVD, in the sandbox's mount
// namespace only: an inserted image is fetched (file:// or loopback http://),
// attached to a loop device and listed as a CD-ROM drive of the processor's
// vendor and model (/proc/sys/dev/cdrom/info, /sys/block/<drive>/device);
// an eject takes it away. Off until `ctl vdvd on`.
#include <json/json.h>

namespace qmxsim {

// Called with the Redfish state's mutex held, after a virtual-media member
// changed; only members that serve a DVD are looked at.
void hostMediaChanged(const Json::Value &device);

} // namespace qmxsim
