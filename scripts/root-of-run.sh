# Sourced by scripts/run, scripts/run-agent and scripts/run-helper, with `top` set to the
# checkout and `build` to the user's build tree (scripts/build-of-run.sh): picks the one
# file-system root the three programs run under and sets `root`, `support` (the product's
# Application Support folder) and `socket`. The rule depends on nothing but the checkout, the
# user and LMR_ROOT, so that the programs one user starts side by side meet.
#
#   LMR_ROOT set   that folder (refused when too deep for a socket path)
#   as root        the real locations ("/")
#   another user   root/ in the user's build tree (build-run/root, or build-run-<user>/root
#                  when build-run is another user's), or /tmp/lmr-root-<user> when that is too
#                  deep

socket_in() { echo "${1%/}/Library/Application Support/com.northwick.lmr/com.northwick.lmr.socket"; }
# A Unix socket's path holds at most 107 bytes.
max_socket_path=107

if [[ -n "${LMR_ROOT:-}" ]]; then
  root=$LMR_ROOT
  if [[ "$root" != /* ]]; then root="$PWD/$root"; fi
  if (( $(socket_in "$root" | wc -c) - 1 > max_socket_path )); then
    echo "$0: LMR_ROOT=$root is too deep: the socket path would pass $max_socket_path bytes" >&2
    exit 1
  fi
elif [[ $(id -u) -eq 0 ]]; then
  root=/
else
  # A normal user cannot write the real locations; everything goes under the user's build
  # tree, or, when the checkout lies too deep for a socket path, under a folder of this
  # user in /tmp.
  root="$build/root"
  if (( $(socket_in "$root" | wc -c) - 1 > max_socket_path )); then
    root="/tmp/lmr-root-$(id -un)"
    echo "$0: $top is too deep for a socket path; using $root instead"
  fi
  mkdir -p "$root"
  if [[ -L "$root" || ! -d "$root" || ! -O "$root" ]]; then
    echo "$0: $root is not a folder of yours; set LMR_ROOT to one" >&2
    exit 1
  fi
fi

support="${root%/}/Library/Application Support/com.northwick.lmr"
socket=$(socket_in "$root")
