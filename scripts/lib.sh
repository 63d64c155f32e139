# Shared by scripts/run, scripts/test and scripts/bench: the Debian packages
# the project needs, installed when missing, and the CMake configure step.

QUORIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

QUORIN_PACKAGES=(
  g++ clang cmake ninja-build pkg-config
  qt6-base-dev libgl1-mesa-dev libpugixml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  socat xvfb xauth python3-aiosmtpd
  libxcb1-dev
  libcurl4-openssl-dev lighttpd
  libfreexl-dev libzip-dev libxlsxwriter-dev python3-xlwt python3-openpyxl
  libcups2-dev cups-daemon cups-client
  poppler-utils ripgrep
  iproute2 rsyslog rsync
  qt6-multimedia-dev sec
  libgmime-3.0-dev dovecot-pop3d python3-pyftpdlib getmail6
  libcrypt-dev desktop-file-utils openssl
  locales libclang-rt-14-dev
)

quorin_install_packages() {
  local missing=()
  local p
  for p in "${QUORIN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# quorin_configure BUILD_DIR [cmake args...]
quorin_configure() {
  local dir="$1"
  shift
  cmake -S "$QUORIN_ROOT" -B "$dir" -G Ninja "$@"
}
