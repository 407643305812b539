#!/usr/bin/env bash
# Runs the README's two commands on a fresh, fully updated Debian 12: a
# minimal root from mmdebstrap, a clean clone of this repository's HEAD in
# it, and, as root in a chroot, `./tools/install-deps.sh && make run`, then
# `./tools/install-deps.sh && make test`.  A package the script does not
# name, but that this machine happens to have, fails here.  Not part of
# `make test`: it needs root and the package archive, and takes 20-40 min.
#
#   tools/fresh-check.sh [--run-only | --test-only] [--keep] [--dir DIR]
#
#   --run-only, --test-only  only the first or only the second command
#   --keep                   leave the root in DIR/root for inspection
#                            (enter it with: chroot DIR/root)
#   --dir DIR                root and logs (default build/fresh-check);
#                            its earlier root is removed first
#
# MAKEFLAGS from the caller is passed to make in the root (e.g. -k).
set -euo pipefail

usage() { sed -n '9,16s/^# \{0,1\}//p' "$0" >&2; exit 2; }

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commands=(run test)
keep=
dir=$repo/build/fresh-check
while (($#)); do
  case $1 in
    --run-only) commands=(run) ;;
    --test-only) commands=(test) ;;
    --keep) keep=1 ;;
    --dir) [[ $# -ge 2 ]] || usage; dir=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $(id -u) -eq 0 ]] || { echo "error: fresh-check needs root (mmdebstrap, chroot, mount)" >&2; exit 2; }

dir=$(realpath -m "$dir")
root=$dir/root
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

finish() {
  local status=$?
  unmount_all
  if [[ -z $keep ]]; then remove_root || status=1; fi
  exit "$status"
}

remove_root
mkdir -p "$dir"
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
  chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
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
  if chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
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
