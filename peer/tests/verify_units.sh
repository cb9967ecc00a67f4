#!/usr/bin/env bash
# The systemd units peer ships, checked by systemd-analyze verify: with
# nothing to say about them and status 0. ExecStart names the peer built
# here, since verify wants the program to exist; the manual page is not
# looked up, since it is only installed with the package.
#   verify_units.sh <units dir> <peer program>
set -euo pipefail
units=$1 peer=$2
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze" >&2; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/verify-units.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$units/peer.socket" "$scratch/"
sed "s|^ExecStart=/usr/bin/peer |ExecStart=$peer |" "$units/peer@.service" >"$scratch/peer@.service"
grep -q "^ExecStart=$peer " "$scratch/peer@.service" || { echo "FAIL: peer@.service runs no /usr/bin/peer" >&2; exit 1; }
status=0
out=$(systemd-analyze verify --man=no "$scratch/peer.socket" "$scratch/peer@.service" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify: status $status" >&2
  echo "$out" >&2
  exit 1
fi
