# Sourced by the team's scripts first of all: "--version" prints the project's version and
# ends the script. An installed copy has it in the file "version" beside it (written by the
# package's build); in the tree it is the top CMakeLists.txt's, the one place it is set.
#   . version.sh NAME "$@"
if [ "${2:-}" = --version ]; then
  version_dir=$(dirname "$(readlink -f "$0")")
  if [ -r "$version_dir/version" ]; then
    echo "$1 $(cat "$version_dir/version")"
  else
    echo "$1 $(sed -n 's/^project(Vistrel VERSION \([0-9.]*\).*/\1/p' "$version_dir/../../CMakeLists.txt")"
  fi
  exit 0
fi
