#!/usr/bin/env bash
# Installs the Debian packages one purpose needs, quietly when all is there.  Without root
# (and without a sudo that asks no password) it prints the apt-get line to run instead.
#
#   bash scripts/deps.sh build    cmake, a C++ compiler and make: all that `make` needs
#   bash scripts/deps.sh demo     the build's, and the zip archivers the demo runs
#   bash scripts/deps.sh test     the build's, GoogleTest, every archiver, and the tools of the
#                                 terminal, network file system, man page and package tests
#   bash scripts/deps.sh deb      the build's, and Debian's packaging tools
set -euo pipefail

have_cmd() { command -v "$1" >/dev/null 2>&1; }
need=()

build() {
  have_cmd cmake || need+=(cmake)
  have_cmd g++ || need+=(g++)
  have_cmd make || need+=(make)
  # The archive reader's libraries.
  [ -f /usr/include/archive.h ] || need+=(libarchive-dev)
  [ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
  [ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
  [ -f /usr/include/lzma.h ] || need+=(liblzma-dev)
}
archivers() {
  have_cmd arj || need+=(arj)
  have_cmd 7z || need+=(p7zip-full)
  have_cmd tar || need+=(tar)
  have_cmd gzip || need+=(gzip)
  have_cmd pigz || need+=(pigz)
  have_cmd zip || need+=(zip)
  have_cmd unzip || need+=(unzip)
}
packaging() {
  have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
  have_cmd objdump || need+=(binutils)
}

case "${1:-}" in
  build) build ;;
  demo)
    build
    have_cmd zip || need+=(zip)
    have_cmd unzip || need+=(unzip)
    ;;
  test)
    build
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    archivers
    # Writes ZIP archives that the archivers here do not, for the ZIP reader's tests.
    have_cmd python3 || need+=(python3)
    have_cmd tmux || need+=(tmux)
    # The test of two machines on a network file system: two sshfs mounts through a local sshd.
    have_cmd sshfs || need+=(sshfs)
    [ -x /usr/sbin/sshd ] || need+=(openssh-server)
    # An exFAT mount, whose change times follow the modification times.
    [ -x /usr/sbin/mount.exfat-fuse ] || need+=(exfat-fuse)
    [ -x /usr/sbin/mkfs.exfat ] || need+=(exfatprogs)
    # Runs under a clock that is off, for the liveness of markers.
    have_cmd faketime || need+=(faketime)
    # The package test, and the man pages' check (man --warnings).
    packaging
    have_cmd lintian || need+=(lintian)
    have_cmd man || need+=(man-db)
    have_cmd groff || need+=(groff-base)
    ;;
  deb)
    build
    packaging
    ;;
  *)
    echo "usage: $0 build|demo|test|deb" >&2
    exit 2
    ;;
esac

[ ${#need[@]} -eq 0 ] && exit 0

line="apt-get install -y ${need[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if have_cmd sudo && sudo -n true 2>/dev/null; then
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive $line -qq
    exit 0
  fi
  echo "QUELM needs these Debian packages ($1): ${need[*]}" >&2
  echo "Run as root:  apt-get update && $line" >&2
  exit 1
fi
echo "Installing ($1): ${need[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive $line -qq >/dev/null
