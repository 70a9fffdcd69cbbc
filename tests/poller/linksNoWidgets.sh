#!/bin/sh
# A poller is a service on a machine without a desktop: the libraries its binary loads
# (all of them, as the dynamic loader resolves them) hold none of Qt's widget, chart or
# print modules.
#   linksNoWidgets.sh BINARY
set -eu
binary=$1
loads=$(ldd "$binary") || { echo "ldd cannot read $binary" >&2; exit 1; }
if printf '%s\n' "$loads" | grep -q 'not found'; then
  printf '%s cannot be loaded:\n%s\n' "$binary" "$loads" >&2
  exit 1
fi
# A list that does not even name Qt's core is not one to judge by.
printf '%s\n' "$loads" | grep -q 'libQt6Core' || { printf 'no Qt in what %s loads:\n%s\n' "$binary" "$loads" >&2; exit 1; }
desktop=$(printf '%s\n' "$loads" | grep -E 'libQt6(Widgets|Charts|PrintSupport)' || true)
if [ -n "$desktop" ]; then
  printf '%s loads desktop libraries:\n%s\n' "$binary" "$desktop" >&2
  exit 1
fi
echo "$binary loads no widget, chart or print library"
