#!/usr/bin/env bash
# Runs the README's two commands on a fresh, fully updated Debian 12: a
# minimal root from mmdebstrap, a clean clone of this repository's HEAD in
# it, and, as root in a chroot, `./tools/install-deps.sh && make run`, then
# `./tools/install-deps.sh && make test`.  A package the script does not
# name, but that this machine happens to have, fails here.  Not part of
# `make test`: it needs root and the package archive, and takes 20-40 min.
#
#   tools/fresh-check.sh [--run-only | --test-only] [--keep] [--logs DIR]
#
#   --run-only, --test-only  only the first or only the second command
#   --keep                   leave the root (in /var/tmp) for inspection
#   --logs DIR               where the logs go (default build/fresh-check)
#
# The root lies outside the build directory, so that `make clean` never
# walks into its bound /dev, /proc or /sys.
# MAKEFLAGS from the caller is passed to make in the root (e.g. -k).
set -euo pipefail

usage() { sed -n '9,14s/^# \{0,1\}//p' "$0" >&2; exit 2; }

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commands=(run test)
keep=
dir=$repo/build/fresh-check
while (($#)); do
  case $1 in
    --run-only) commands=(run) ;;
    --test-only) commands=(test) ;;
    --keep) keep=1 ;;
    --logs) [[ $# -ge 2 ]] || usage; dir=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $(id -u) -eq 0 ]] || { echo "error: fresh-check needs root (mmdebstrap, chroot, mount)" >&2; exit 2; }

dir=$(realpath -m "$dir")
commit=$(git -C "$repo" rev-parse HEAD)
mounts=(proc dev dev/pts sys)

unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "$root/${mounts[i]}"; then
      umount "$root/${mounts[i]}" 2>/dev/null || umount -l "$root/${mounts[i]}"
    fi
  done
}

# Removes the root only once nothing is mounted below it, and never leaves
# its file system, so a mount left behind cannot take the host's files along.
remove_root() {
  [[ -d $root ]] || return 0
  unmount_all
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "error: something is still mounted below $root; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

# Runs a command in the root, in the background so that an interrupt is
# taken at once.
in_root() {
  chroot "$root" "$@" &
  local status=0
  wait "$!" || status=$?
  return "$status"
}

# Ends what still runs in the root (apt runs dpkg in a session of its own,
# which no signal to our process group reaches), found by its root
# directory, and waits until it has gone.
end_root_processes() {
  local pids i signal=TERM
  for ((i = 0; i < 40; i++)); do
    pids=$(find /proc -mindepth 2 -maxdepth 2 -name root -lname "$root" 2>/dev/null |
      cut -d/ -f3 | grep -vx "$$")
    [[ -n $pids ]] || return 0
    ((i < 20)) || signal=KILL
    # shellcheck disable=SC2086  # one process id a word
    kill -"$signal" $pids 2>/dev/null
    sleep 0.5
  done
}

finish() {
  local status=$?
  set +e  # clean up whatever fails on the way
  end_root_processes
  unmount_all
  if [[ -z $keep ]]; then remove_root || status=1; else echo "fresh-check: the root is kept: chroot $root"; fi
  exit "$status"
}

mkdir -p "$dir"
root=$(mktemp -d /var/tmp/quarn-fresh-check.XXXXXX)
chmod 755 "$root"  # the root directory of the system in it
trap finish EXIT
trap 'exit 130' INT TERM

if ! command -v mmdebstrap >/dev/null; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
fi

setup_log=$dir/setup.log
echo "fresh-check: Debian 12 root in $root (log $setup_log)"
# mmdebstrap's default sources for a stable release include -updates and
# -security; the upgrade makes sure the root is as current as they are.
setup_root() {
  mmdebstrap --variant=apt bookworm "$root" || return
  for m in "${mounts[@]}"; do mount --bind "/$m" "$root/$m" || return; done
  in_root /usr/bin/env DEBIAN_FRONTEND=noninteractive \
    bash -c 'apt-get update && apt-get -y dist-upgrade' || return
  git clone -q --no-checkout "$repo" "$root/root/quarn" || return
  git -C "$root/root/quarn" checkout -q --detach "$commit"
}
if ! setup_root >"$setup_log" 2>&1; then
  echo "fresh-check: setting up the root failed; last lines of $setup_log:" >&2
  tail -n 20 "$setup_log" | sed 's/^/  /' >&2
  exit 1
fi

failed=0
for c in "${commands[@]}"; do
  log=$dir/$c.log
  echo "fresh-check: ./tools/install-deps.sh && make $c (log $log)"
  start=$SECONDS
  if in_root /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
       PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
       MAKEFLAGS="${MAKEFLAGS:-}" \
       bash -c "cd /root/quarn && ./tools/install-deps.sh && make $c" >"$log" 2>&1; then
    echo "fresh-check: make $c: ok ($((SECONDS - start)) s)"
  else
    echo "fresh-check: make $c: FAILED ($((SECONDS - start)) s); last lines of $log:"
    tail -n 15 "$log" | sed 's/^/  /'
    failed=1
  fi
done
exit "$failed"
