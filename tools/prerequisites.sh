# Installs, with apt-get, the Debian packages a build needs and the machine
# lacks. Sourced by the other scripts.

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      echo "$package"
  done
}

apt_install() {
  local missing
  missing=$(missing_packages "$@")
  [ -n "$missing" ] || return 0
  local sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  # shellcheck disable=SC2086
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

# What each build needs: native is the POSIX program and its tests.
install_prerequisites() {
  local build
  for build in "$@"; do
    case "$build" in
      native) apt_install cmake make g++ libgtest-dev python3 ;;
    esac
  done
}
