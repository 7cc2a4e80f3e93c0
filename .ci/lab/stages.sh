# shellcheck shell=bash
# The stage table, .ci/stages, as .ci/run and the lint read it, and what
# each stage needs installed. Sourced, never run.
# shellcheck source=scripts/lib/lists.sh
. "${BASH_SOURCE[0]%/*}/../../scripts/lib/lists.sh"

# stage_lines: the stages of .ci/stages, each as
# NAME|COMMAND|NEEDS|PROVES|LOAD|AFTER. A stage NAME@release stands for one
# stage for each Debian release, as NAME@CODENAME, whose command has
# DDNS_RELEASE=CODENAME before it; a stage NAME@upgrade, for one for each
# release but the first, upgraded to from the one before it, with
# DDNS_FROM=CODENAME too. In AFTER, OTHER@release becomes OTHER@CODENAME,
# and OTHER@from OTHER@ of the release before.
stage_lines() {
  local name command needs load after proves codename from="" word words
  while IFS='|' read -r name command needs load after proves; do
    [ "$after" != - ] || after=""
    case $name in
      *@release | *@upgrade)
        while read -r codename _; do
          words=""
          for word in $after; do
            case $word in
              *@release) word=${word%@*}@$codename ;;
              *@from) word=${word%@*}@$from ;;
            esac
            words+="${words:+ }$word"
          done
          if [ "${name#*@}" = release ]; then
            echo "${name%@*}@$codename|DDNS_RELEASE=$codename $command|$needs|$proves|$load|$words"
          elif [ -n "$from" ]; then
            echo "${name%@*}@$codename|DDNS_FROM=$from DDNS_RELEASE=$codename $command|$needs|$proves|$load|$words"
          fi
          from=$codename
        done < <(debian_releases)
        from=""
        ;;
      *) echo "$name|$command|$needs|$proves|$load|$after" ;;
    esac
  done < <(list_lines .ci/stages | sed -e 's/ *| */|/g' -e 's/ *$//')
}

# stage_packages NEED...: the words of scripts/setup for a stage's needs:
# its Debian packages as they are, and for each @TASK, scripts/setup's
# task (test, deb, release) or the packages of the lab's own:
#
#   @lab      the boxes (box.sh) and their tools
#   @boot     a Debian booted with systemd-nspawn: its tree and the boot
#   @browser  Debian's chromium, and Node.js for playwright-core, which
#             .ci/beds/browser/modules installs from the npm registry
stage_packages() {
  local need
  for need in "$@"; do
    case $need in
      @test | @deb | @release) echo "${need#@}" ;;
      @lab) echo util-linux iproute2 procps ;;
      @boot) echo debootstrap systemd-container util-linux iproute2 procps ;;
      @browser) echo chromium nodejs ;;
      @*) fail "the stage table names a need $need that no stage_packages line gives" ;;
      *) echo "$need" ;;
    esac
  done
}
