#!/usr/bin/env bash
# scripts/run, scripts/run-agent and scripts/run-helper in a user's own checkout where root ran
# scripts/run first: root's build-run/ is not the user's to write, so each script builds and
# starts its program in the user's own tree (build-run-<user>/), leaving root's untouched; and
# root, in a checkout whose build-run/ a user made, does the same; in a checkout the user may not
# write, the scripts say what it needs before any build. The users are real (root and
# uid 65534, through setpriv); `cmake` is a stand-in that makes a tree's programs and writes its
# build log as ninja does, and each program prints where it runs from and its LMR_ROOT.
#
#   tests/scripts/run-scripts-build-tree.sh <checkout>     (as root; exit status 77: skipped)
set -euo pipefail
checkout=$1
if [[ $(id -u) -ne 0 ]] || ! command -v setpriv >/dev/null; then
  echo "skipped: needs root and setpriv to run the scripts as another user"
  exit 77
fi
uid=65534
user=$(id -un "$uid")

base=$(mktemp -d /tmp/lmr.XXXXXX)
# Each checkout is a folder of its own, with a short path, so that a normal user's root
# (<checkout>/build-run-nobody/root) keeps within a socket path and the scripts never fall back
# to a folder of /tmp.
alice=$(mktemp -d /tmp/l.XXXXXX)
bob=$(mktemp -d /tmp/l.XXXXXX)
carol=$(mktemp -d /tmp/l.XXXXXX)
trap 'rm -rf "$base" "$alice" "$bob" "$carol"' EXIT
chmod 0755 "$base" "$alice" "$bob" "$carol"
mkdir -p "$base/bin"
cat > "$base/bin/cmake" <<'STANDIN'
#!/bin/sh
# cmake -S <top> -B <tree> ...: configures the tree. cmake --build <tree> --target <program> ...:
# appends to the tree's build log (ninja fails when it cannot) and makes the program.
if [ "$1" = -S ]; then
  mkdir -p "$4" && touch "$4/CMakeCache.txt"
  exit
fi
tree=$2 program=$4
echo "$program" >> "$tree/.ninja_log" || exit 1
mkdir -p "$tree/apps/$program"
printf '#!/bin/sh\necho "program: $0 root: $LMR_ROOT"\n' > "$tree/apps/$program/$program"
chmod 0755 "$tree/apps/$program/$program"
STANDIN
chmod 0755 "$base/bin/cmake"

# A checkout of `owner`: the scripts, with a stand-in install-deps.
make_checkout() {
  local top=$1 owner=$2
  mkdir -p "$top/scripts"
  cp "$checkout"/scripts/{run,run-agent,run-helper,root-of-run.sh,build-of-run.sh} "$top/scripts/"
  printf '#!/bin/sh\nexit 0\n' > "$top/scripts/install-deps"
  chmod 0755 "$top/scripts/install-deps"
  chown -R "$owner:$owner" "$top"
}

failed=0
# Runs a script of the checkout as the uid (0 or $uid) and checks the program it started and
# that program's root ("-": the script sets none of its own, LMR_ROOT is given).
expect() {
  local top=$1 as=$2 script=$3 program=$4 tree=$5 root=$6 output settings
  settings=(PATH="$base/bin:$PATH")
  if [[ $root == - ]]; then settings+=(LMR_ROOT="$base/shared"); root="$base/shared"; fi
  output=$(cd "$top" && env -u LMR_ROOT -u DISPLAY -u WAYLAND_DISPLAY "${settings[@]}" \
    setpriv --reuid="$as" --regid="$as" --clear-groups "$top/scripts/$script" 2>&1) || true
  local wanted="program: $top/$tree/apps/$program/$program root: $root"
  if grep -qxF "$wanted" <<<"$output"; then
    echo "ok: uid $as, $script: $tree"
  else
    echo "FAIL: uid $as, $script: expected \"$wanted\", got:"
    echo "$output"
    failed=1
  fi
}

# The README's order: root starts the daemon, the user at the console the agent and the helper.
top=$alice
make_checkout "$top" "$uid"
expect "$top" 0 run LMRd build-run -
log_before=$(cat "$top/build-run/.ninja_log")
expect "$top" "$uid" run-agent LMRUserAgent "build-run-$user" "$top/build-run-$user/root"
expect "$top" "$uid" run-helper LMRMenuBarHelper "build-run-$user" "$top/build-run-$user/root"
expect "$top" "$uid" run LMRd "build-run-$user" "$top/build-run-$user/root"
if [[ -n $(find "$top/build-run" -uid "$uid") || $(cat "$top/build-run/.ninja_log") != "$log_before" ]]; then
  echo "FAIL: uid $uid wrote to root's build-run"
  failed=1
fi

# The other way round: the user built first; root leaves the user's tree alone.
top=$bob
make_checkout "$top" "$uid"
expect "$top" "$uid" run-agent LMRUserAgent build-run "$top/build-run/root"
expect "$top" 0 run LMRd build-run-root -
if [[ -n $(find "$top/build-run" -uid 0) ]]; then
  echo "FAIL: root wrote to uid $uid's build-run"
  failed=1
fi

# Root's checkout, which the user may not write: no tree can be made there, and the script says so
# in one line instead of failing in CMake; once root made build-run/ the user's, it builds there.
top=$carol
make_checkout "$top" 0
output=$(cd "$top" && env -u LMR_ROOT PATH="$base/bin:$PATH" \
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$top/scripts/run-agent" 2>&1) && status=0 || status=$?
wanted="$top/scripts/run-agent: $top is not yours to write: use a checkout of your own, or have build-run/ made yours there"
if [[ $status -eq 1 && $output == "$wanted" ]]; then
  echo "ok: uid $uid, run-agent in a checkout it may not write: told what it needs"
else
  echo "FAIL: uid $uid, run-agent in a checkout it may not write: expected \"$wanted\", got ($status):"
  echo "$output"
  failed=1
fi
mkdir "$top/build-run" && chown "$uid:$uid" "$top/build-run"
expect "$top" "$uid" run-agent LMRUserAgent build-run "$top/build-run/root"

exit "$failed"
