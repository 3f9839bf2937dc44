/*
 * Turns a socket peer's kernel credentials and account lookups into a PeerIdentity, then derives
 * from it the file reader a scan runs as and the uid whose log share bounds it. identifyPeer()
 * fills in the ids, the account name and home, the trust flag, and the console flag through
 * loggedInConsoleUser(). refreshConsoleUser() recomputes that flag when the console user may have
 * changed.
 */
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
  // A uid with no account gets no name and no home, and is trusted only as uid 0 or the daemon's
  // uid.
  const std::optional<platform::Account> account = accounts.userWithID(credentials.uid);
  if (account) {
    peer.accountName = account->name;
    if (const std::optional<URL> home = DirectoryManager::getUserHomeDir(account->name)) {
      peer.homeFolder = home->path();
    }
  }
  // Uid 0 and the daemon's uid are trusted without an account lookup; any other uid needs an
  // administrator account.
  peer.trusted = credentials.uid == 0 || credentials.uid == daemonUid ||
                 (account && accounts.isAdministrator(*account));
  refreshConsoleUser(peer, loggedInConsoleUser(accounts));
  return peer;
}

std::optional<platform::FileReader> readerOf(const PeerIdentity& peer,
                                             const platform::FileSystem& fileSystem) {
  if (peer.trusted) {
    return std::nullopt;
  }
  // The reader carries the peer's ids and, when its home folder can be identified now, that
  // folder's identity; otherwise no home is within reach.
  platform::FileReader reader{peer.uid, peer.gid};
  if (peer.homeFolder) {
    if (const auto home = fileSystem.folderIdentity(URL::fileURL(*peer.homeFolder, true))) {
      reader.home = *home;
    }
  }
  return reader;
}

std::optional<std::string> loggedInConsoleUser(const platform::Accounts& accounts) {
  std::optional<std::string> name = accounts.consoleUser();
  // The login window counts as nobody being logged in.
  if (name == "loginwindow") {
    return std::nullopt;
  }
  return name;
}

std::optional<uid_t> logShareOf(const PeerIdentity& peer) {
  if (peer.trusted || peer.consoleUser) {
    return std::nullopt;
  }
  return peer.uid;
}

void refreshConsoleUser(PeerIdentity& peer, const std::optional<std::string>& consoleUserName) {
  // The has_value test is needed because two empty optionals compare equal, so a peer without an
  // account would otherwise count as the console user whenever nobody is logged in.
  peer.consoleUser = peer.accountName.has_value() && peer.accountName == consoleUserName;
}

} // namespace lmr
