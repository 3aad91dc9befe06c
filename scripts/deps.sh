#!/usr/bin/env bash
# Installs what building, testing and the demo need, quietly when all is there.
# Without root it prints the apt-get line to run instead.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_cmd cmake || need+=(cmake)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
have_cmd arj || need+=(arj)
have_cmd 7z || need+=(p7zip-full)
have_cmd zip || need+=(zip)
have_cmd unzip || need+=(unzip)
have_cmd tar || need+=(tar)
have_cmd gzip || need+=(gzip)
have_cmd pigz || need+=(pigz)
have_cmd tmux || need+=(tmux)
# The test of two machines on a network file system: two sshfs mounts through a local sshd.
have_cmd sshfs || need+=(sshfs)
# Runs under a clock that is off, for the liveness of markers.
have_cmd faketime || need+=(faketime)
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
# For make deb and the package test.
have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
have_cmd objdump || need+=(binutils)
have_cmd lintian || need+=(lintian)

[ ${#need[@]} -eq 0 ] && exit 0

line="apt-get install -y ${need[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if have_cmd sudo && sudo -n true 2>/dev/null; then
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive $line -qq
    exit 0
  fi
  echo "QUELM needs these Debian packages: ${need[*]}" >&2
  echo "Run as root:  apt-get update && $line" >&2
  exit 1
fi
echo "Installing: ${need[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive $line -qq >/dev/null
