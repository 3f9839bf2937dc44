#!/bin/sh
# Removes LMR from this machine. LMRd starts this script as root, from a copy only root can
# reach, once the user has moved LMR.app into a Trash and the daemon has deleted it there.
# Every location lies under LMR_ROOT when the daemon runs with one.
set -u
root="${LMR_ROOT:-}"
support="$root/Library/Application Support/com.northwick.lmr"

rm -f "$root/Library/LaunchDaemons/com.northwick.lmr.LMRServicesUpdater.plist"
rm -rf "$support"

# The daemon that started this script is the last piece still running.
daemon="$PPID"
if [ "$(cat "/proc/$daemon/comm" 2>/dev/null)" = "LMRd" ]; then
  kill -TERM "$daemon"
fi
exit 0
