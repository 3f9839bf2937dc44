#include "daemon/PeerIdentity.h"

#include "foundation/DirectoryManager.h"

namespace lmr {

std::string PeerIdentity::description() const {
  return "uid " + std::to_string(uid) + (accountName ? " (" + *accountName + ")" : "") + ", pid " +
         std::to_string(pid);
}

PeerIdentity identifyPeer(const platform::PeerCredentials& credentials,
                          const platform::Accounts& accounts, uid_t daemonUid) {
  PeerIdentity peer;
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  peer.pid = credentials.pid;
  const std::optional<platform::Account> account = accounts.userWithID(credentials.uid);
  if (account) {
    peer.accountName = account->name;
    if (const std::optional<URL> home = DirectoryManager::getUserHomeDir(account->name)) {
      peer.homeFolder = home->path();
    }
  }
  peer.trusted = credentials.uid == 0 || credentials.uid == daemonUid ||
                 (account && accounts.isAdministrator(*account));
  return peer;
}

} // namespace lmr
