#!/usr/bin/env bash
# Installs the Debian package into this machine as README.md says (as root, without sudo), runs
# the service's station, sends it a photo, checks that an operator in the group "vantego" can
# read it, then purges the package and checks what is left. It changes the machine (packages,
# the users "vantego" and "vt-operator"): CI runs it on its fresh machine; elsewhere it asks for
# --yes. Run after tools/check-package.sh, which builds the package in build-deb.
#
# Where systemd runs as PID 1 the service itself is started. Otherwise the unit's settings are
# played as closely as the tools allow: its user and group, umask, folders, no new privileges,
# no capabilities, a read-only file system apart from its folders, private /tmp, no home
# folders, and its readiness and watchdog messages received on a notify socket of our own.
# Not played there: the system-call filter, the address-family and namespace restrictions,
# ProtectProc, PrivateDevices and the other kernel-side settings; systemd-analyze scores them.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "check-install: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run as root"
[ -n "${CI:-}" ] || [ "${1:-}" = --yes ] || fail "this installs and purges the package here; give --yes"

debs=(build-deb/vantego-transmission_*.deb)
[ -f "${debs[0]}" ] || fail "no package in build-deb (run tools/check-package.sh first)"
deb=${debs[0]}
unit=vantego-headless.service
state=/var/lib/vantego
# Outside /tmp, which the station gets a private one of.
work=$(mktemp -d /run/vantego-check.XXXXXX)
station_pid=
notify_pid=
cleanup() {
    [ -n "$station_pid" ] && kill -KILL "$station_pid" 2>/dev/null || true
    [ -n "$notify_pid" ] && kill "$notify_pid" 2>/dev/null || true
    userdel vt-operator 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "check-install: apt-get install ./$deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb" >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; fail "apt-get install"; }
getent passwd vantego >/dev/null || fail "no user vantego after the install"
getent group vantego >/dev/null || fail "no group vantego after the install"
systemctl enable "$unit"
[ -L /etc/systemd/system/multi-user.target.wants/$unit ] || fail "systemctl enable made no link"

# A 32x24 JPEG, the same as tools/check-package.sh sends.
sed -n "/^base64 -d >\"\$work\/IMG_0001.JPG\" <<'JPEG'$/,/^JPEG$/p" tools/check-package.sh \
    | sed '1d;$d' | base64 -d >"$work/IMG_0001.JPG"
port=6000
if [ -d /run/systemd/system ]; then
    systemctl start "$unit" # returns once the station has reported ready: it listens
else
    # StateDirectory= with StateDirectoryMode=0750.
    install -d -o vantego -g vantego -m 0750 $state $state/photos
    # NOTIFY_SOCKET of our own: every message the station sends, one per line.
    perl -MSocket -e '
        socket(my $s, PF_UNIX, SOCK_DGRAM, 0) or die "socket: $!";
        bind($s, pack_sockaddr_un($ARGV[0])) or die "bind: $!";
        $| = 1;
        while (defined recv($s, my $m, 4096, 0)) { $m =~ s/\n/ /g; print "$m\n"; }' \
        "$work/notify" >"$work/notify.log" &
    notify_pid=$!
    for _ in $(seq 50); do [ -S "$work/notify" ] && break; sleep 0.1; done
    chmod 0755 "$work" && chmod 0666 "$work/notify"
    # ProtectSystem=strict, ReadWritePaths of the state folder, PrivateTmp=, ProtectHome=; then
    # User=, Group=, UMask=, NoNewPrivileges=, CapabilityBoundingSet= (empty), WatchdogSec=4.
    # A container without CAP_SYS_ADMIN cannot make mount namespaces: the file-system part is
    # then left out, and said so.
    sandbox=(unshare --mount --propagation private)
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "check-install: no mount namespace here: the file system is not made read-only" >&2
        sandbox=(env VT_NO_MOUNTS=1)
    fi
    "${sandbox[@]}" sh -c '
        if [ -z "${VT_NO_MOUNTS:-}" ]; then
            mount --bind "$1" "$1"
            mount -o remount,bind,ro /
            mount -t tmpfs -o mode=1777 tmpfs /tmp
            for home in /home /root; do mount -t tmpfs -o mode=000 tmpfs "$home"; done
        fi
        cd "$1"
        exec env NOTIFY_SOCKET="$2" WATCHDOG_USEC=4000000 \
            setpriv --reuid vantego --regid vantego --init-groups --no-new-privs \
            --bounding-set=-all --inh-caps=-all \
            sh -c "umask 0027; exec /usr/bin/vantego-headless --dir $1 --save-folder $1/photos"
    ' station "$state" "$work/notify" >"$work/journal.log" 2>&1 &
    station_pid=$!
    for _ in $(seq 100); do grep -q '^READY=1' "$work/notify.log" 2>/dev/null && break; sleep 0.1; done
    grep -q '^READY=1' "$work/notify.log" || { cat "$work/journal.log" >&2; fail "no READY=1"; }
fi

timeout 60 vantego-send --port $port --timeout 20 127.0.0.1 "$work/IMG_0001.JPG" \
    || fail "vantego-send could not deliver to the installed station"
photo=$state/photos/IMG_0001.JPG
cmp "$work/IMG_0001.JPG" "$photo" || fail "the photo in the save folder differs"
stat -c 'check-install: %n %U:%G %a' "$photo"
[ "$(stat -c '%U:%G %a' "$photo")" = "vantego:vantego 640" ] || fail "the photo is not vantego:vantego 640"

# An operator in the group reads photos and logs; another user does not.
useradd --no-create-home --shell /usr/sbin/nologin --groups vantego vt-operator
as_operator() { setpriv --reuid vt-operator --regid vt-operator --init-groups "$@"; }
as_operator cmp "$work/IMG_0001.JPG" "$photo" || fail "a member of the group vantego cannot read the photo"
as_operator sh -c "cat $state/Config/LOG/*.ini >/dev/null" || fail "a member of vantego cannot read the log"
setpriv --reuid nobody --regid nogroup --clear-groups cat "$photo" >/dev/null 2>&1 \
    && fail "a user outside the group reads the photo"

if [ -n "$station_pid" ]; then
    sleep 3 # a keep-alive comes every second with WatchdogSec=4
    kill -TERM "$station_pid"
    status=0
    wait "$station_pid" || status=$?
    station_pid=
    [ "$status" -eq 0 ] || fail "the station ended with status $status on SIGTERM"
    grep -q '^WATCHDOG=1' "$work/notify.log" || fail "no WATCHDOG=1 keep-alive"
    echo "check-install: notify socket received: $(sort "$work/notify.log" | uniq -c | tr -s ' \n' ' ')"
    echo "check-install: first journal line: $(head -n 1 "$work/journal.log")"
    head -n 1 "$work/journal.log" | grep -q "port $port, rate 64 bytes, save folder $state/photos" \
        || fail "the first line does not give the settings in force"
else
    systemctl stop "$unit"
fi

echo "check-install: apt-get purge vantego-transmission"
DEBIAN_FRONTEND=noninteractive apt-get purge -y vantego-transmission >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
left=$(find /etc/systemd /lib/systemd /usr/lib/systemd /var/lib/systemd /usr/lib/sysusers.d \
    /usr/bin /usr/share -name '*vantego*' 2>/dev/null || true)
[ -z "$left" ] || fail "left after purge: $left"
left=$(find $state -mindepth 1 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "$state/photos $photo " ] || fail "purge left in $state: $left (only the photos may stay)"
echo "check-install: after purge only $photo is left; installed, received, read by the group, purged"
