#!/bin/sh
# Runs a suite in a network namespace of its own, with nothing but its loopback device up.
# Suites bind fixed loopback addresses (device simulators on 127.0.x.y:80, brokers, databases):
# in a namespace of their own two suites that ctest runs at once never reach each other's servers,
# and no suite reaches a server of the machine's. Tests run as root, so unshare is allowed; where
# it is not, the suite fails here rather than run beside the others on shared addresses.
if ! unshare --net true 2>/dev/null; then
  echo "ownNetwork: cannot make a network namespace (the tests run as root): $*" >&2
  exit 1
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' ownNetwork "$@"
