#!/usr/bin/env bash
# Runs a Windows test program under Wine inside a network namespace made for
# it (scripts/netns-run.sh: two veth pairs, 10.213.7.0/24 and 10.213.8.0/24,
# to a peer namespace), so that its broadcasts and pings reach only hosts
# made here.
#
#   discovery_netns.sh SOURCE_DIR BASE_PREFIX EXE [ARGS...]
#
# The peer namespace runs a recording projector's discovery side
# (discovery_peer.py) and, when ORV_PROJECTOR_BIN names the native test
# projector (tools/projector), that projector as well: both listen on UDP
# 20057 and both get every broadcast. The peer is also a router: it
# holds an `unreachable` route for 10.213.9.0/24, which the test namespace
# routes through it.
#
# Wine creates its sockets in the wineserver, so the server must run inside
# the namespace: the program runs in a private copy of the build's prefix
# (hard links, registry files copied), whose fresh wineserver starts in the
# namespace and ends with it.
#
# Seen with Wine 8 (Debian) as root: the copy takes well under a second and
# needs no display; GetAdaptersInfo lists both veth adapters (not loopback);
# broadcasts leave from the bound port; closesocket wakes a blocked
# recvfrom at once; a datagram longer than the receive area fails the
# receive; IcmpSendEcho answers the peer, reports 11003 (host unreachable,
# one reply without data) from the router and 11010 on a time-out; raw ICMP
# sockets work. WSAIoctl accepts SIO_UDP_CONNRESET, but Wine never reports
# an ICMP port-unreachable on an unconnected UDP socket, so that switch is
# not exercised here.
set -euo pipefail
src=$1; base=$2; exe=$3; shift 3
[ "$(id -u)" -eq 0 ] || { echo "discovery_netns.sh: needs root for network namespaces" >&2; exit 1; }

work=$(mktemp -d "$(dirname "$base")/netns-run.XXXXXX")
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$src/scripts/wine-prefix-copy.sh" "$base" "$work/prefix"

export ORV_WORK=$work ORV_SRC=$src ORV_EXE=$exe
"$src/scripts/netns-run.sh" --peer --subnet 10.213.7 --subnet2 10.213.8 -- bash -c '
  set -u
  # The peer routes, and answers 10.213.9.0/24 with "host unreachable".
  ip netns exec "$ORV_PEER_NS" sysctl -qw net.ipv4.ip_forward=1
  ip netns exec "$ORV_PEER_NS" ip route add unreachable 10.213.9.0/24
  ip route add 10.213.9.0/24 via "$ORV_PEER_IP"
  export ORV_UNREACHABLE_IP=10.213.9.5 ORV_SILENT_IP=10.213.7.77
  export ORV_PEER_RECORD_UNIX=$ORV_WORK/peer.jsonl ORV_PEER_RECORD=Z:$ORV_WORK/peer.jsonl
  : > "$ORV_PEER_RECORD_UNIX"
  ip netns exec "$ORV_PEER_NS" python3 "$ORV_SRC/tests/net/discovery_peer.py" --noise --seconds 300 \
      --record "$ORV_PEER_RECORD_UNIX" --ready "$ORV_WORK/peer.ready" &
  peer=$!
  projector=""
  if [ -n "${ORV_PROJECTOR_BIN:-}" ] && [ -x "$ORV_PROJECTOR_BIN" ]; then
    export ORV_PROJECTOR_NAME="Test Projector" ORV_PROJECTOR_SIZE=1366x768
    ip netns exec "$ORV_PEER_NS" "$ORV_PROJECTOR_BIN" --bind 0.0.0.0 --name "$ORV_PROJECTOR_NAME" \
        --width 1366 --height 768 --sessions 0 --quiet </dev/null &
    projector=$!
  fi
  for _ in $(seq 100); do [ -f "$ORV_WORK/peer.ready" ] && break; sleep 0.05; done
  export WINEPREFIX=$ORV_WORK/prefix WINEDEBUG=${WINEDEBUG:--all}
  . "$ORV_SRC/scripts/wine-env.sh" "$WINEPREFIX"
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
  unset DISPLAY
  wine "$ORV_EXE" "$@"
  rc=$?
  kill "$peer" $projector 2>/dev/null
  wineserver -k 2>/dev/null
  exit $rc
' netns "$@"
