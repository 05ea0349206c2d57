#!/usr/bin/env bash
# Installs what building and testing skiflink needs on a fresh Debian machine (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
# Samba's nmbd, a WINS server, and nmblookup for the tests against a NetBIOS name server.
apt-get install -y --no-install-recommends samba samba-common-bin
apt-get install -y --no-install-recommends \
    build-essential cmake libgtest-dev \
    python3 python3-impacket tshark attr iproute2 nftables util-linux \
    tmux man-db groff-base dpkg-dev \
    clang libclang-rt-14-dev
