#pragma once
// Root only as long as the server needs it. The ISA adapter's ports and the link driver's
// device are often root's alone, so users start the server with sudo; once the link is open
// the server becomes the user who ran sudo, for good, so that the board's files and commands
// have that user's reach and no more.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/system/owned_handle.h"

namespace vx::privileges {

// The user to become once the link is open.
struct SudoUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// For a server that runs as root: the user and group of SUDO_UID and SUDO_GID (set by sudo),
// unless VORLIX_KEEP_ROOT is 1; none for any other server. A bad value is a HostError that
// names the setting.
std::optional<SudoUser> userToBecome(const std::string& keepRoot, const std::string& sudoUid,
                                     const std::string& sudoGid);

// Starts a process that stays root only to open `path` again for the server once it is no
// longer root (a link driver's device must be opened again now and then); the function asks
// it for a descriptor (invalid, with errno, when the open failed). The process ends with the
// server.
std::function<ScopedFd()> startOpener(const std::string& path);

// Becomes the user for good: the user's supplementary groups, then the group, then the user
// (real, effective and saved ids). Throws HostError when a step fails.
void become(const SudoUser& user);

}  // namespace vx::privileges
