# The start of every tests/fuzz/make_*_corpus.sh, sourced with the script's
# own arguments: strict mode, then the one argument DIR, created, as $out.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
