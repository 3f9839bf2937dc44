# Sourced by scripts/run, scripts/run-agent and scripts/run-helper, with `top` set to the
# checkout: picks the build tree the three programs are built in (`build`), and builds one of
# them there with `build_program <target>`, optimised as a release is (-O2; scripts/test's
# build is optimised lightly for speed of building).
#
# The tree is the checkout's build-run/ when it is the user's own or not there yet. A tree of
# another user (root's, after root ran scripts/run in this checkout) is never written to: its
# build log and objects are not this user's to change. Such a user builds in a tree of their
# own, build-run-<user>/. A user who may not write in the checkout cannot make a tree there and
# is told so before CMake fails.
build="$top/build-run"
if [[ -e "$build" && ! -O "$build" ]]; then
  build="$top/build-run-$(id -un)"
  if [[ -e "$build" && ! -O "$build" ]]; then
    echo "$0: $top/build-run and $build are not yours: remove them or run as their owner" >&2
    exit 1
  fi
  echo "$0: $top/build-run is another user's; building in $build"
fi
if [[ ! -e "$build" && ! -w "$top" ]]; then
  echo "$0: $top is not yours to write: use a checkout of your own, or have ${build##*/}/ made yours there" >&2
  exit 1
fi

build_program() {
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    "$top/scripts/install-deps"
    local generator=()
    if command -v ninja >/dev/null; then generator=(-G Ninja); fi
    cmake -S "$top" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  fi
  cmake --build "$build" --target "$1" -j "$(nproc)"
}
