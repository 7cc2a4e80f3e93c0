#!/usr/bin/env bats
# The lint stage: the sources' form, and the docs and copies that must
# agree with their home.

setup_file() {
  cd "$BATS_TEST_DIRNAME/../.." || return
  # Every shell script: the .sh and .bats files, and the others by their
  # first line.
  local file first
  git ls-files | while read -r file; do
    first=""
    [[ $file == *.sh || $file == *.bats ]] || { [ -f "$file" ] && read -r first <"$file"; } || true
    if [[ $file == *.sh || $file == *.bats || $first == '#!'*sh || $first == '#!/bin/sh '* ]]; then echo "$file"; fi
  done >"$BATS_FILE_TMPDIR/scripts"
}
setup() { cd "$BATS_TEST_DIRNAME/../.." || return; mapfile -t scripts <"$BATS_FILE_TMPDIR/scripts"; }

# shellcheck source=scripts/lib/script.sh
. "$BATS_TEST_DIRNAME/../../scripts/lib/script.sh"
# shellcheck source=scripts/lib/build.sh
. "$common_root/scripts/lib/build.sh"
# shellcheck source=scripts/lib/lists.sh
. "$common_root/scripts/lib/lists.sh"
# shellcheck source=scripts/lib/openwrt.sh
. "$common_root/scripts/lib/openwrt.sh"

@test "clang-format finds nothing to change in the C and C++ files" {
  # shellcheck disable=SC2046 # a file a word
  clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h' '*.c')
}

@test "shellcheck finds nothing at warning or above in any shell script" {
  shellcheck -x -S warning "${scripts[@]}"
}

@test "no two places in the shell scripts say the same six lines" {
  local repeats
  repeats=$(.ci/tools/shell-repeats "${scripts[@]}") ||
    fail "these shell scripts say the same lines twice; give the job one home:
$repeats"
}

# needs names other cases by their sentences, which a case that is renamed
# would leave naming nothing: only a run that reached it would say so.
@test "each case that a case needs is a case of the same file" {
  local file needed missing=""
  for file in .ci/checks/*.bats; do
    while read -r needed; do
      grep -qF "@test \"$needed\"" "$file" || missing+="
$file: \"$needed\""
    done < <(sed -n 's/^ *needs //p' "$file" | grep -o '"[^"]*"\|^[^"].*' | tr -d '"' | sort -u)
  done
  [ -z "$missing" ] || fail "these cases are needed, and their files have none so named:$missing"
}

# Every script that a user, packager or developer runs answers -h and
# --help with its header, and a bare scripts/setup installs nothing: it
# says what it takes.
@test "each script that one runs answers -h and --help with its header, and a bare scripts/setup says what it takes" {
  local script header option bare
  for script in "${scripts[@]}"; do
    case $script in */lib/* | .ci/lab/* | .ci/checks/* | *.sh | *.bats) continue ;; esac
    case $script in scripts/* | .ci/* | bench/* | cmake/*) ;; *) continue ;; esac
    header=$(script_header "$script")
    for option in -h --help; do
      [ "$("./$script" "$option" 2>&1)" = "$header" ] || fail "$script $option does not print its header"
    done
  done
  bare=$(scripts/setup)
  header=$(scripts/setup --help)
  [ "${bare:0:${#header}}" = "$header" ] || fail "a bare scripts/setup does not print its header first"
}

@test "the README, its pages and the manifests name the project's version, and the pages no publisher's words" {
  local version stale
  version=$(project_version)
  stale=$(grep -noE '(ddns-client|IMAGE)[-_:][0-9]+(\.[0-9]+)+' README.md docs/*.md contrib/kubernetes/*.yaml |
    grep -vE "[-_:]${version//./\\.}\$" || true)
  [ -z "$stale" ] || fail "the README, a page or a manifest names another version than the project's $version: $stale"
  # Making the packages and the release is in RELEASING.md.
  ! grep -nE 'dpkg-buildpackage|release-files|DDNS_RELEASE_KEYS' README.md docs/*.md ||
    fail "the README or a page holds the publisher's words above, which belong in RELEASING.md"
}

# The README and its pages link to each other's headings: a link that a
# heading's new words broke leads a reader nowhere.
@test "every link of the README, its pages, HACKING and RELEASING leads to a file and heading that exist" {
  local broken
  broken=$(python3 - README.md docs/*.md HACKING.md RELEASING.md <<'PYTHON'
import os, re, sys
def anchors(path):
    found = set()
    with open(path) as f:
        block = False
        for line in f:
            if line.startswith("```"):
                block = not block
            elif not block and line.startswith("#"):
                title = line.lstrip("#").strip().lower()
                found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found
for page in sys.argv[1:]:
    text = re.sub(r"```.*?```", "", open(page).read(), flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(dest):
            print(f"{page}: {target}: no file {dest}")
        elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
            print(f"{page}: {target}: no heading #{anchor} in {dest}")
PYTHON
)
  [ -z "$broken" ] || fail "these links lead nowhere:
$broken"
}

@test "the README's tables are the ones that scripts/readme-tables makes from the lists" {
  local made
  made=$(scripts/readme-tables --check 2>&1) || fail "$made"
}

# scripts/openwrt-targets is what OpenWrt's own target.mk files give, as
# targets.tsv of OpenWrt's sources has read them.
@test "scripts/openwrt-targets is the targets and architectures of OpenWrt's targets.tsv" {
  local sources difference
  sources=$( (openwrt_sources) 2>/dev/null) || skip "no OpenWrt sources here (DDNS_OPENWRT)"
  difference=$(diff <(list_lines scripts/openwrt-targets | awk '{ print $1, $2, $3 }') \
    <(awk -F '\t' '!/^#/ && $1 != "target" { print $1, $2, $3 }' "$sources/targets.tsv")) ||
    fail "scripts/openwrt-targets is not $sources/targets.tsv:
$difference"
}

# The README's first commands, before its first road: the one that shows
# an update going out on this machine, and the test stage's own command.
@test "the README gives scripts/try and the test stage's command before its roads" {
  local intro test_command command
  intro=$(awk '/^## Roads/ { exit } /^```sh$/ { on = 1; next } /^```$/ { on = 0 } on' README.md)
  test_command=$(awk '/^@test / { getline; sub(/^ +/, ""); print; exit }' .ci/checks/test.bats)
  for command in scripts/try "$test_command"; do
    grep -qxF -- "$command" <<<"$intro" ||
      fail "the README does not give '$command' as a line of its own before its first road"
  done
}

# The router's page shows what the router holds, which anyone who can write
# its configuration or its log chose. It makes its elements through el(),
# which puts every string in as text; nothing in it may read a string as
# markup.
@test "the router's page makes its elements with el(), which takes no string as markup" {
  local view=contrib/openwrt/luci/htdocs/luci-static/resources/view/ddns-client.js markup
  markup=$(grep -nE '(^|[^A-Za-z0-9_.])E\(|innerHTML|outerHTML|insertAdjacentHTML|document\.write|dom\.(content|append|parse|create)|DOMParser|createContextualFragment' "$view" |
    grep -vE '^[0-9]+:[[:space:]]*//' | grep -v "^[0-9]*:	return E(tag, attributes, " || true)
  [ -z "$markup" ] || fail "$view may read a string as markup; make its elements with el(): $markup"
}

# The client's trace line has its home in the program (print_trace); the
# lab's trace_line and the router's plugin, which match it whole, must
# write the very line that it prints for the same account.
@test "the lab and the router's page write the trace line as the program prints it" {
  local program=src/update/update_sender.cpp lab_lib=.ci/lab/lab.sh printed lab_line plugin_line
  local plugin=contrib/openwrt/luci/root/usr/share/rpcd/ucode/luci.ddns-client
  # shellcheck disable=SC2059 # the program's own format
  printed=$(printf "$(sed -n '/^void print_trace/,/^}/p' "$program" | grep -o '"[^"]*"' | tr -d '"\n')" \
    2 jan '********' 192.0.2.7 dom.example 1)
  lab_line=$(eval "$(sed -n '/^trace_line() {/,/^}/p' "$lab_lib")" && trace_line jan dom.example 192.0.2.7)
  # shellcheck disable=SC2016 # the plugin's own template
  plugin_line=$(printf '%b' "$(sed -n '/^function trace_line(data) {/,/^}/p' "$plugin" | grep -o '`[^`]*`' | tr -d '`\n' |
    sed -e 's/${data\.login}/jan/' -e "s/\${data\.address || '0\.0\.0\.0'}/192.0.2.7/" -e 's/${data\.domain}/dom.example/')")
  [ -n "$printed" ] && [ "$lab_line" = "$printed" ] ||
    fail "$lab_lib's trace_line writes '$lab_line', where $program prints '$printed'"
  [ "$plugin_line" = "$printed" ] || fail "$plugin's trace_line writes '$plugin_line', where $program prints '$printed'"
}
