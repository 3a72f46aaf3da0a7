// Bringing the local cache in line with the service: the update stamps just
// received are compared with those saved last time, and changed event settings
// are saved. At a login, stale playlist folders and the events folder are
// deleted so the player downloads them again; a sync while playing deletes
// nothing, since a deck may hold those files: the player refills them in place.
#pragma once

#include "base/task.hpp"
#include "host/host_commands.hpp"
#include "service/records.hpp"

namespace lumora::service {

enum class StaleFolders { Delete, Keep };

// Yields the new stamps. Never fails because of the host: each host failure is
// logged and passed over. Each host command is awaited before the next is sent.
Task<LastUpdates> validatePreferences(host::Host& host, const CustomerPreferences& preferences,
                                      StaleFolders stale = StaleFolders::Delete);

} // namespace lumora::service
