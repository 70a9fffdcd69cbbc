#!/usr/bin/env bash
# Builds the Debian packages (vistrel, vistrel-worker, vistrel-poller, vistrel-team-tools)
# from this tree into ./build-packages (or $VISTREL_PACKAGE_DIR) and checks them with lintian.
#   bash tools/build-packages.sh
# The tree is copied into a staging folder kept between runs, and its build folder with it:
# a second run compiles only what changed (and the compiler cache serves a fresh copy).
# debian/changelog's version must be the project's (CMakeLists.txt), the one place it is set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${VISTREL_PACKAGE_DIR:-$top/build-packages}
jobs=${VISTREL_JOBS:-$(nproc)}

version=$(sed -n 's/^project(Vistrel VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || { echo "build-packages.sh: no project version in CMakeLists.txt" >&2; exit 1; }
packaged=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
# A native package's version is the project's, or the project's with a Debian revision of
# the packaging alone (0.1.0+deb1): never another release.
case "$packaged" in
  "$version" | "$version"+*) ;;
  *) echo "build-packages.sh: debian/changelog says $packaged, CMakeLists.txt says $version: add a changelog entry (dch -v $version)" >&2
     exit 1 ;;
esac

src=$out/src/vistrel-$version
mkdir -p "$src"
# What git holds (the working copy's files as they are), nothing built or ignored. A file is
# copied only when its content differs, and then gets the time of the copy: the staged build
# folder rebuilds what changed, however old the change's own time is.
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do
    if [ -L "$f" ]; then
      [ "$(readlink "$f")" = "$(readlink "$src/$f" 2> /dev/null)" ] || { mkdir -p "$src/$(dirname "$f")"; ln -sfn "$(readlink "$f")" "$src/$f"; }
    elif [ -f "$f" ] && ! cmp -s "$f" "$src/$f"; then
      mkdir -p "$src/$(dirname "$f")"
      rm -f "$src/$f"
      cp --preserve=mode "$f" "$src/$f"
    fi
  done)
# Files removed from the tree leave the staging copy (its build folder stays).
(cd "$src" && find . -path ./obj-\* -prune -o -path ./debian/.debhelper -prune -o -type f -print) | sed 's|^\./||' |
  while IFS= read -r f; do [ -e "$top/$f" ] || [ -L "$top/$f" ] || rm -f "$src/$f"; done

if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$out/src} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # The locale is part of the cache's key: the one debhelper builds in (LC_ALL=C.UTF-8), and
  # the one tools/build.sh gives the program's build with the packages' flags.
  export LANG=C.UTF-8
  unset LC_CTYPE LC_MESSAGES
fi
rm -f "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes "$out"/src/*.deb "$out"/src/*.buildinfo "$out"/src/*.changes
# -nc: the build folder of the last run is kept (no clean first).
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -b -us -uc -nc)
# dpkg-buildpackage writes beside the source folder.
mv "$out"/src/*.deb "$out"/src/*.buildinfo "$out"/src/*.changes "$out"/
ls "$out"/*.deb

# lintian's errors fail the build; its warnings are argued in docs/packaging.md.
echo "lintian:"
lintian --fail-on error --info --display-info "$out"/*.changes
