#!/usr/bin/env bash
# Installs what building and testing skiflink needs on a fresh Debian machine: as root, or as a
# user who may use sudo.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/raise-to-root.sh"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# Samba's nmbd, a WINS server, and nmblookup for the tests against a NetBIOS name server. The
# tests start their own nmbd inside network namespaces; the system's daemons are kept from
# starting on the machine's network while the packages are installed.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
fi
apt-get install -y --no-install-recommends samba samba-common-bin
apt-get install -y --no-install-recommends \
    build-essential cmake pkg-config libgtest-dev libxxhash-dev libsodium-dev libssl-dev \
    python3 python3-impacket tshark attr iproute2 nftables util-linux \
    tmux man-db groff-base dpkg-dev systemd \
    clang libclang-rt-14-dev
