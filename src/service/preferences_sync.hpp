// Bringing the local cache in line with the service at each login: the update
// stamps just received are compared with those saved at the previous login;
// stale playlist folders and the events folder are deleted so the player
// downloads them again, and changed event settings are saved.
#pragma once

#include "base/task.hpp"
#include "host/host_commands.hpp"
#include "service/records.hpp"

namespace lumora::service {

// Never fails because of the host: each host failure is logged and passed over.
// Each host command is awaited before the next is sent.
Task<LastUpdates> validatePreferences(host::Host& host, const CustomerPreferences& preferences);

} // namespace lumora::service
