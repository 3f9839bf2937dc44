#pragma once

#include "platform/Accounts.h"
#include "platform/FileSystem.h"
#include "platform/FoundFile.h"
#include "platform/UnixSocket.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace lmr {

// Who is at the other end of one connection, fixed when it was accepted: the kernel's word on
// the peer's uid, gid and pid, and what the accounts say about that uid.
struct PeerIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  pid_t pid = 0;
  // The account of the uid; none for a uid no account has.
  std::optional<std::string> accountName;
  // The host path of the account's home folder in the system's layout ("<root>/Users/<name>").
  std::optional<std::string> homeFolder;
  // Root, an administrator, or the daemon's own user (who owns its process and files anyway):
  // may change what all users share and act for any user.
  bool trusted = false;
  // The peer's account is the user logged in at the console, who may read the background
  // results. The console user changes with logins, so whoever decides on those results calls
  // refreshConsoleUser() first.
  bool consoleUser = false;

  // "uid 501 (alice), pid 1234"
  std::string description() const;
};

// `daemonUid` is the uid the daemon itself runs as.
PeerIdentity identifyPeer(const platform::PeerCredentials& credentials,
                          const platform::Accounts& accounts, uid_t daemonUid);

// The user logged in at the console; none while nobody is, the login window included.
std::optional<std::string> loggedInConsoleUser(const platform::Accounts& accounts);

// Whom a scan or purge of the peer works for: nobody in particular (none) for a trusted peer;
// otherwise the peer itself, which is then given only what it could list, read and remove by
// itself below its home folder, as that folder is found now (no home: nothing within reach).
std::optional<platform::FileReader> readerOf(const PeerIdentity& peer,
                                             const platform::FileSystem& fileSystem);

// Whose share of the log bounds what the peer's connection and the work it starts write
// (UidLogScope): the peer's own uid for a peer that is neither trusted nor the console user, as
// its scans and purges are bounded; none for root, an administrator, the daemon's own user and
// the console user, whose lines are all written, as the daemon's own are.
std::optional<uid_t> logShareOf(const PeerIdentity& peer);

// Sets consoleUser: whether the peer's account is `consoleUserName`.
void refreshConsoleUser(PeerIdentity& peer, const std::optional<std::string>& consoleUserName);

} // namespace lmr
