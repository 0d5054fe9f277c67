#!/usr/bin/env bash
# Runs the README's test command and the stub check on a CPython that pyenv
# does not have here, with Debian's own build of it: a minimal Debian unstable
# system (debootstrap) under build/, made once and reused, holding pythonX.Y,
# its headers and venv module, and the compilers. The source tree is mounted
# into it and the suite runs in a fresh virtual environment there.
#
# Usage: scripts/debian_python.sh [--host-toolchain] VERSION [COMMAND...]   (as root)
#   VERSION           a Python version Debian unstable packages, e.g. 3.14
#   COMMAND           run this in the checkout inside the system instead (the
#                     interpreter is then "pythonVERSION"), e.g. a wheel build
#   --host-toolchain  C++ builds inside use the host's compiler, C library and
#                     C++ runtime (the host's root, read-only, at /host), with
#                     only Python's headers from inside: binaries then need no
#                     newer system than those built on the host do
set -euo pipefail

# The whole run, debootstrap's own mounts included, happens in a mount
# namespace of its own: the host never sees these mounts, and they go with
# the namespace whatever ends the run, even a kill that no trap sees.
if [ -z "${DEBIAN_PYTHON_NAMESPACE:-}" ]; then
  DEBIAN_PYTHON_NAMESPACE=1 exec unshare --mount --propagation private "$BASH" "$0" "$@"
fi

host_toolchain=no
if [ "${1:-}" = --host-toolchain ]; then
  host_toolchain=yes
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--host-toolchain] VERSION [COMMAND...]" >&2
  exit 2
fi
version=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
system="$root/build/debian-python$version"
# pip inside verifies the package index with the host's certificate bundle.
ca_bundle=/etc/ssl/certs/ca-certificates.crt

if [ ! -x "$system/usr/bin/python$version" ]; then
  if ! command -v debootstrap >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq debootstrap >/dev/null
  fi
  # Made beside its final place and moved there only when complete, so that an
  # interrupted bootstrap is never taken for a usable system.
  partial="$system.partial"
  log="$system.log"
  rm -rf "$partial"
  mkdir -p "$root/build"
  echo "=== bootstrapping Debian unstable with Python $version into $system"
  if ! debootstrap --variant=minbase \
    --include="python$version,python$version-dev,python$version-venv,g++,cmake,ninja-build" \
    unstable "$partial" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    exit 1
  fi
  rm -rf "$system"
  mv "$partial" "$system"
fi

mkdir -p "$system/$(dirname "$ca_bundle")" "$system/src"
cp "$ca_bundle" "$system/$ca_bundle"

# Every mount is undone on exit all the same, in reverse order.
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" || umount -l "${mounted[i]}"
  done
}
trap cleanup EXIT
mount_into() { # mount_into TARGET MOUNT-ARGUMENTS...
  local target="$system/$1"
  shift
  mount "$@" "$target"
  mounted+=("$target")
}
mount_into sys --rbind /sys
mount_into dev --rbind /dev
mount_into src --bind "$root"

toolchain=()
if [ "$host_toolchain" = yes ]; then
  mkdir -p "$system/host"
  mount_into host --bind -o ro /
  mount -o remount,bind,ro "$system/host"
  # Debian's pyconfig.h includes <TRIPLET/pythonX.Y/pyconfig.h> from the
  # system include path, which is now the host's: this directory adds just that.
  triplet=$(gcc -print-multiarch)
  pyconfig="/opt/host-toolchain/include"
  mkdir -p "$system/$pyconfig/$triplet"
  ln -sfn "/usr/include/$triplet/python$version" "$system/$pyconfig/$triplet/python$version"
  # The binutils are those inside (the host's need the host's libbfd); they
  # only assemble, archive and link what the host's compiler made. CMake's
  # compiler checks link an executable, which the host's C library cannot
  # complete in here (its absolute links lead to the loader inside), so they
  # build a static library instead. CMAKE_ARGS reaches scikit-build-core's CMake.
  toolchain=(CXX=/host/usr/bin/g++ "CXXFLAGS=--sysroot=/host -idirafter $pyconfig"
    LDFLAGS=--sysroot=/host
    "CMAKE_ARGS=-DCMAKE_AR=/usr/bin/ar -DCMAKE_RANLIB=/usr/bin/ranlib -DCMAKE_STRIP=/usr/bin/strip
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY")
fi

if [ $# -eq 0 ]; then
  # The test command of README.md, with this interpreter as python3, then the
  # stub check, as on the other interpreters.
  set -- bash -c "rm -rf /venv && python$version -m venv /venv \
    && python3 -m pip install -q -r requirements-test.txt . && python3 -m pytest tests \
    && scripts/stubtest.sh /venv/bin/python"
fi
# In a PID namespace of its own, with its own /proc, so that whatever the run
# leaves running (a forkserver, say) ends with it and nothing keeps the mounts
# busy; in a clean environment, since the host's paths and pip options mean
# nothing inside.
unshare --pid --fork --kill-child --mount-proc="$system/proc" chroot "$system" /usr/bin/env -i \
  HOME=/root LANG=C.UTF-8 PATH=/venv/bin:/usr/local/bin:/usr/bin:/bin \
  PIP_CERT="$ca_bundle" SSL_CERT_FILE="$ca_bundle" PIP_DISABLE_PIP_VERSION_CHECK=1 \
  PIP_DEFAULT_TIMEOUT=180 ${CI:+CI=$CI} ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH} \
  "${toolchain[@]}" \
  bash -c 'cd /src && exec "$@"' bash "$@"
