#!/usr/bin/env bash
# Makes sure the Debian packages in tools/packages.txt (what Kestrel's build,
# tests and benchmarks need) are installed. As root it installs what is
# missing; otherwise it prints the apt-get line to run and fails.
set -euo pipefail

# One package name per word; '#' starts a comment.
read -r -a packages <<<"$(sed 's/#.*//' "$(dirname "$0")/packages.txt" | tr '\n' ' ')"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "Kestrel needs these Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
