#!/usr/bin/env bash
# Installs what building and testing skiflink needs on a fresh Debian machine (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    build-essential cmake libgtest-dev \
    python3 python3-impacket tshark attr iproute2 nftables util-linux \
    clang libclang-rt-14-dev
