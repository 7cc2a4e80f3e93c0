# shellcheck shell=bash
# The lists of scripts/, one line per item: the device CPUs, the OpenWrt and
# Debian architectures, the Debian releases. Sourced, never run.
# shellcheck source=scripts/lib/script.sh
. "${BASH_SOURCE[0]%/*}/script.sh"

# list_lines FILE: the lines of FILE, a list of the checkout's, without
# comments and blank lines.
list_lines() {
  grep -v '^#' "$common_root/$1" | grep .
}

# device_cpus: the lines of scripts/device-cpus. Read each with
#   read -r name suffix triple libc flags qemu models platforms machines
device_cpus() { list_lines scripts/device-cpus; }

# machine_cpu: the name of the device CPU that is this machine's own: the
# line of scripts/device-cpus without a cross compiler.
machine_cpu() {
  device_cpus | awk '$3 == "-" { print $1; exit }'
}

# device_suffix NAME: the file suffix of the device CPU NAME.
device_suffix() {
  device_cpus | awk -v name="$1" '$1 == name { print $2 }'
}

# device_tool TRIPLE TOOL: the binutils program TOOL (strip, objdump) for the
# CPU of TRIPLE, - for the machine's own.
device_tool() {
  if [ "$1" = - ]; then echo "$2"; else echo "$1-$2"; fi
}


# openwrt_archs: the lines of scripts/openwrt-archs that a file serves.
# Read each with
#   read -r arch cpu core why
openwrt_archs() { list_lines scripts/openwrt-archs | awk '$2 != "-"'; }
# openwrt_unserved_archs: the lines of the architectures that no file serves.
openwrt_unserved_archs() { list_lines scripts/openwrt-archs | awk '$2 == "-"'; }
# openwrt_targets: the lines of scripts/openwrt-targets. Read each with
#   read -r target arch_24_10 arch_25_12
openwrt_targets() { list_lines scripts/openwrt-targets; }

# debian_archs: the lines of scripts/debian-archs. Read each with
#   read -r arch qemu models isa link boards
debian_archs() { list_lines scripts/debian-archs; }

# debian_releases: the lines of scripts/debian-releases, oldest first. Read
# each with
#   read -r codename version
debian_releases() { list_lines scripts/debian-releases; }
# machine_release: the codename of this machine's own Debian release.
machine_release() { (. /etc/os-release && echo "$VERSION_CODENAME"); }

# device_settings NAME: the settings of cmake --preset static that build
# the device CPU NAME's file, a line each.
device_settings() {
  device_cpus | awk -v name="$1" '$1 == name {
    if ($3 != "-") print "-DDDNS_STATIC_TRIPLE=" $3
    print "-DDDNS_STATIC_MUSL=" ($4 == "source" ? "source" : "package")
    flags = $5; gsub(",", " ", flags)
    print "-DDDNS_STATIC_CPU_FLAGS=" (flags == "-" ? "" : flags)
  }'
}
