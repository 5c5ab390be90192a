#!/bin/sh
# dnssd-namespace.sh COMMAND...: runs COMMAND with a system D-Bus and an avahi-daemon of its
# own, on the loopback interface only. Meant to run as the first process of fresh network and
# mount namespaces (unshare -n -m --propagation private), so that nothing is announced on a
# real network and the machine's own /run, bus and daemon stay untouched.
set -eu
work=$(mktemp -d)
bus_pid=
cleanup() {
    avahi-daemon -k 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
# Avahi works only on interfaces that can multicast.
ip link set lo multicast on
# avahi-daemon keeps its pid file and socket in /run/avahi-daemon: a /run of our own.
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon

cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat > "$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
[publish]
publish-hinfo=no
publish-workstation=no
CONF

dbus-daemon --config-file="$work/bus.conf" --nofork &
bus_pid=$!
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
i=0
until [ -S "$work/bus" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "dnssd-namespace: no bus" >&2; exit 1; }
    sleep 0.05
done
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits -D
i=0
until avahi-daemon --check 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "dnssd-namespace: no avahi-daemon" >&2; exit 1; }
    sleep 0.05
done
"$@"
