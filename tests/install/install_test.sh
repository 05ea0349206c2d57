#!/usr/bin/env bash
# Installs the build into a temporary prefix, runs the installed program and renders the
# installed manual page with every groff warning on.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
bin=$prefix/bin/skiflink
page=$prefix/share/man/man1/skiflink.1
test -x "$bin" || { echo "no $bin"; exit 1; }
test -f "$page" || { echo "no $page"; exit 1; }

# Too few arguments: the usage text and exit code 1, and no log beside the installed binary.
set +e
usage=$("$bin" 2>&1)
rc=$?
set -e
[ "$rc" = 1 ] || { echo "installed skiflink exited $rc, not 1"; exit 1; }
grep -q 'SKIFLINK <from> <to> \[optional\]' <<<"$usage" || { echo "no usage text: $usage"; exit 1; }
[ ! -e "$prefix/bin/SKIFLINK.LOG" ] || { echo "usage wrote a log"; exit 1; }

# man -l renders the page; groff reports any warning on standard error.
warnings=$(MANWIDTH=80 MAN_KEEP_FORMATTING=0 man -l --warnings=w "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "man -l warned: $warnings"; exit 1; }
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed 's/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION OPTIONS SIGNALS SERVICE ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$text" || { echo "manual page lacks $section"; exit 1; }
done
for word in SKIFLINK_ID NETBIOS_LANA0 NETBIOS_NAME_PORT NETBIOS_SESSION_PORT NETBIOS_SCOPE SKIFLINK.LOG; do
    grep -q "$word" <<<"$text" || { echo "manual page does not mention $word"; exit 1; }
done
echo "installed into $prefix: skiflink runs, man -l renders the page without warnings"
