#!/usr/bin/env bash
# scripts/run, scripts/run-agent and scripts/run-helper must start their programs under one root:
# the daemon, the agent and the helper a user runs side by side meet only there. Each script runs
# here from a copy of the checkout's scripts, in a folder whose build trees hold stand-ins: `cmake`
# does nothing, `id` answers as the user of the case, and each program prints the LMR_ROOT it
# was given.
#
#   tests/scripts/run-scripts-root.sh <checkout>
set -euo pipefail
checkout=$1
# Short, so that a normal user's root keeps within a socket path and the scripts never fall
# back to a folder of /tmp.
top=$(mktemp -d /tmp/lmr.XXXXXX)
trap 'rm -rf "$top"' EXIT

mkdir -p "$top/scripts" "$top/bin"
cp "$checkout"/scripts/{run,run-agent,run-helper,root-of-run.sh,build-of-run.sh} "$top/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$top/bin/cmake"
printf '#!/bin/sh\ncase "$1" in -u) echo "$CASE_UID" ;; -un) echo "$CASE_USER" ;; *) exit 1 ;; esac\n' \
  > "$top/bin/id"
chmod 0755 "$top/bin/cmake" "$top/bin/id"
# Every build tree a script has used.
for build in build build-run; do
  mkdir -p "$top/$build"
  touch "$top/$build/CMakeCache.txt"
  for program in LMRd LMRUserAgent LMRMenuBarHelper; do
    mkdir -p "$top/$build/apps/$program"
    printf '#!/bin/sh\necho "program root: $LMR_ROOT"\n' > "$top/$build/apps/$program/$program"
    chmod 0755 "$top/$build/apps/$program/$program"
  done
done

# The root each script gave its program, for one case: uid, user name, LMR_ROOT ("-": unset).
roots_of() {
  local uid=$1 user=$2 lmr_root=$3 script output
  local settings=(PATH="$top/bin:$PATH" CASE_UID="$uid" CASE_USER="$user")
  if [[ $lmr_root != - ]]; then settings+=(LMR_ROOT="$lmr_root"); fi
  for script in run run-agent run-helper; do
    output=$(cd "$top" && env -u LMR_ROOT -u DISPLAY -u WAYLAND_DISPLAY "${settings[@]}" \
      "$top/scripts/$script" 2>&1) || { echo "$script failed: $output"; continue; }
    echo "$script: $(sed -n 's/^program root: //p' <<<"$output")"
  done
}

failed=0
check() {
  local name=$1 expected=$2 uid=$3 user=$4 lmr_root=$5 actual wanted
  actual=$(roots_of "$uid" "$user" "$lmr_root")
  wanted=$(printf 'run: %s\nrun-agent: %s\nrun-helper: %s' "$expected" "$expected" "$expected")
  if [[ "$actual" == "$wanted" ]]; then
    echo "ok: $name"
  else
    echo "FAIL: $name: expected every program under $expected, got:"
    echo "$actual"
    failed=1
  fi
}

check "a normal user without LMR_ROOT" "$top/build-run/root" 1000 alice -
check "a normal user with a relative LMR_ROOT" "$top/r" 1000 alice r
check "root without LMR_ROOT" "/" 0 root -

exit "$failed"
