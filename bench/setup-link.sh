#!/usr/bin/env bash
# Installs what the benchmark needs on Debian: its peers on loopback, and for the delayed link
# (--rtt) the virtual switch, the wire filter that delays it, the namespace tools and ping.
# The program itself needs none of these.
set -euo pipefail
packages=(vde2 vde-switch vde-wirefilter iproute2 iputils-ping netcat-openbsd rsync time tar
    util-linux tshark python3 cmake g++)
case "${1:-}" in
    --with-smb) packages+=(samba smbclient) ;;
    "") ;;
    *) echo "usage: $0 [--with-smb]" >&2; exit 2 ;;
esac
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${packages[@]}"
