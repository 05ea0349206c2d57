# shellcheck shell=bash
# Sourced by the scripts that must run as root: as root they go on; as another user they start
# again through sudo, or end with a message where there is no sudo (root machines often have
# none).
if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        exec sudo -- "$(readlink -f "$0")" "$@"
    fi
    echo "${0##*/}: needs root, and there is no sudo to become root with; run it as root" >&2
    exit 1
fi
