# Installs, with apt-get, the Debian packages a build needs and the machine
# lacks. Sourced by the other scripts.

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      echo "$package"
  done
}

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# apt_install [--with-recommends] PACKAGE...
apt_install() {
  local recommends=--no-install-recommends
  if [ "$1" = --with-recommends ]; then
    recommends=
    shift
  fi
  local missing
  missing=$(missing_packages "$@")
  [ -n "$missing" ] || return 0
  as_root apt-get update -qq
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq $recommends $missing
}

# Wine runs 32-bit Windows programs with Debian's i386 libraries.
enable_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  as_root dpkg --add-architecture i386
  as_root apt-get update -qq
}

# The code page tests run Wine in these locales.
generate_locale() {
  local name=$1 charmap=$2
  locale -a 2>/dev/null | grep -qix "${name}.utf-\?8" && return 0
  as_root localedef -i "$name" -f "$charmap" "$name.$charmap"
}

# What each build needs: native is the POSIX program and its tests (asan the
# same under the sanitizers), win32 the Windows program, its tests and Wine
# to run them, fuzz the fuzzers.
install_prerequisites() {
  local build
  for build in "$@"; do
    case "$build" in
      native | asan)
        apt_install cmake make g++ libgtest-dev python3 valgrind time man-db dpkg-dev gettext-base ;;
      fuzz)
        apt_install cmake make clang libclang-rt-14-dev libgtest-dev python3 ;;
      win32)
        enable_i386
        # Wine as Debian means it to be installed, recommendations included.
        apt_install --with-recommends wine wine32:i386
        apt_install cmake make g++-mingw-w64-i686 googletest python3 locales
        generate_locale en_US UTF-8
        generate_locale ja_JP UTF-8 ;;
    esac
  done
}
