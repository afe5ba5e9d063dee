#!/usr/bin/env bash
# The Debian packages as a user gets them: scripts/package.sh builds both
# from the Release tree; their metadata, file lists, lintian, the desktop
# entry and the metainfo are checked; apt installs them; the installed
# server (the user unit's command, on a free port: 8787 may be in use) and
# the installed quillane on a private desktop reach the login screen; apt
# removes them and no file of theirs is left.
#   bash package_test.sh SOURCE_DIR WORK_DIR
# Exits 77 (skipped) where packages cannot be installed: not root and no
# password-less sudo, or velquor already installed by someone else.
set -euo pipefail
source_dir="$1"
work="$2"
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    sudo -n true 2>/dev/null || { echo "SKIP: installing packages needs root or sudo" >&2; exit 77; }
    as_root=(sudo -n)
fi
# One package test at a time on the machine, whichever tree runs it. A
# marker says that installed packages are a test's own, left by one that was
# stopped halfway; any others belong to the machine's user and stay.
exec 9>/tmp/velquor-package-test.lock
flock -w 1100 9 || { echo "another package test holds the machine" >&2; exit 1; }
marker=/var/tmp/velquor-package-test.installed
for package in velquor velquor-server; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" &&
        [[ ! -e "$marker" ]]; then
        echo "SKIP: $package is installed on this machine; the test would remove it" >&2
        exit 77
    fi
done
if [[ -e "$marker" ]]; then
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove --purge -y -qq velquor \
        velquor-server >/dev/null 2>&1 || true
    "${as_root[@]}" rm -f "$marker"
fi

started=$SECONDS
mapfile -t debs < <(bash "$source_dir/scripts/package.sh")
echo "package: built in $((SECONDS - started)) s: ${debs[*]}"
app_deb="$(printf '%s\n' "${debs[@]}" | grep '/velquor_')"
server_deb="$(printf '%s\n' "${debs[@]}" | grep '/velquor-server_')"

# --- Metadata and file lists ---
field() { dpkg-deb -f "$1" "$2"; }
expect_field() {  # expect_field DEB FIELD REGEX
    field "$1" "$2" | grep -Eq -- "$3" || fail "$(basename "$1") $2 is '$(field "$1" "$2")', expected /$3/"
}
expect_field "$app_deb" Package '^velquor$'
expect_field "$app_deb" Depends 'libqt6widgets6'
expect_field "$app_deb" Depends 'libpulse0'
expect_field "$app_deb" Recommends 'pipewire-pulse \| pulseaudio'
expect_field "$server_deb" Package '^velquor-server$'
expect_field "$server_deb" Depends 'pocketsphinx-en-us'
expect_field "$server_deb" Depends 'libqt6httpserver6'
# The server is no dependency of the program: a team's desktops use a shared one.
if field "$app_deb" Depends | grep -q velquor-server; then fail "velquor depends on velquor-server"; fi

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print substr($6, 2)}'; }
expect_files() {  # expect_files DEB PATH...
    local deb="$1" listed; shift
    listed="$(files "$deb")"
    for path in "$@"; do
        grep -qx -- "$path" <<<"$listed" || fail "$(basename "$deb") lacks $path"
    done
}
icons=(/usr/share/icons/hicolor/scalable/apps/app.velquor.Velquor.svg)
for size in 16 22 24 32 48 64 128 256; do
    icons+=("/usr/share/icons/hicolor/${size}x${size}/apps/app.velquor.Velquor.png")
done
expect_files "$app_deb" /usr/bin/quillane /usr/lib/velquor/libApp.so \
    /usr/share/applications/app.velquor.Velquor.desktop \
    /usr/share/metainfo/app.velquor.Velquor.metainfo.xml "${icons[@]}" \
    /usr/share/doc/velquor/copyright /usr/share/doc/velquor/changelog.gz
expect_files "$server_deb" /usr/bin/velquor-server /usr/lib/systemd/user/velquor-server.service \
    /usr/lib/systemd/system/velquor-server-team.service /usr/share/doc/velquor-server/copyright
# Nothing of the build or the tests in the packages.
if files "$app_deb" "$server_deb" | grep -E 'test|\.a$|/include/'; then fail "build leftovers packaged"; fi

# lintian: its overrides ship in the packages, each with its reason
# (packaging/*.lintian-overrides); anything else fails.
lintian --fail-on error,warning --tag-display-limit 0 "$app_deb" "$server_deb" 2>&1 |
    grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$app_deb" "$server_deb" >/dev/null 2>&1 || fail "lintian"

# The menu entry and the metainfo as packaged.
dpkg-deb -x "$app_deb" "$work/app-tree"
desktop-file-validate "$work/app-tree/usr/share/applications/app.velquor.Velquor.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$work/app-tree/usr/share/metainfo/app.velquor.Velquor.metainfo.xml" ||
    fail "appstreamcli validate"
grep -qx 'StartupWMClass=Velquor' "$work/app-tree/usr/share/applications/app.velquor.Velquor.desktop" ||
    fail "the desktop entry's StartupWMClass"

[[ $failures -eq 0 ]] || exit 1

# --- Installed ---
export DEBIAN_FRONTEND=noninteractive
removed() {
    "${as_root[@]}" apt-get remove --purge -y -qq velquor velquor-server >/dev/null 2>&1 || true
    "${as_root[@]}" rm -f "$marker"
}
trap removed EXIT
"${as_root[@]}" touch "$marker"
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "$app_deb" "$server_deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; exit 1; }
dpkg-query -W velquor velquor-server
systemd-analyze verify /usr/lib/systemd/system/velquor-server-team.service ||
    fail "systemd-analyze verify of the team unit"
# The user unit's own command, on a free port.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
exec_start="$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/user/velquor-server.service)"
grep -q -- '--listen 127.0.0.1:8787' <<<"$exec_start" || fail "the user unit does not listen on loopback 8787"
read -r -a server_command <<<"${exec_start//127.0.0.1:8787/127.0.0.1:$port}"
bash "$source_dir/tests/acceptance/desktop.sh" "$work/desktop" /usr/bin/python3 \
    "$source_dir/tests/packaging/installed_login.py" "$port" "$work" "${server_command[@]}" ||
    fail "the installed programs did not reach the login screen (pictures in $work)"
# The server kept its data in the user's data folder only.
[[ -d "$work/desktop/data/velquor-server" ]] || fail "no server data in \$XDG_DATA_HOME/velquor-server"

# --- Removed ---
packaged="$(files "$app_deb"; files "$server_deb")"
removed
trap - EXIT
for package in velquor velquor-server; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        fail "$package is still installed"
    fi
done
while read -r path; do
    [[ ! -e "$path" ]] || fail "$path is left after removal"
done <<<"$packaged"
left="$(find /usr /etc /opt /var/lib /lib -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt \) -prune -o \
    \( -iname '*velquor*' -o -iname 'quillane*' \) -print 2>/dev/null || true)"
[[ -z "$left" ]] || fail "left after removal: $left"

[[ $failures -eq 0 ]] && echo "package: all checks passed"
exit $((failures > 0))
