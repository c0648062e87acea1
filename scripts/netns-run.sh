#!/usr/bin/env bash
# Runs a command in a fresh network namespace, so that what it sends (broadcasts,
# pings) stays on hosts this script made.
#
#   netns-run.sh [--peer] [--subnet A.B.C] [--subnet2 A.B.C] -- CMD [ARGS...]
#
# Without --peer the namespace has only loopback. With --peer a veth pair joins it
# to a second namespace (the projector host): this side A.B.C.1/24, the peer
# A.B.C.2/24 (default subnet 10.213.7). --subnet2 adds a second veth pair to the
# same peer on another /24 (this side .1, peer .2), so the command sees two adapters.
# CMD sees: ORV_NS (its own namespace), ORV_PEER_NS, ORV_PEER_IP, ORV_LOCAL_IP,
# ORV_PEER_IP2, ORV_LOCAL_IP2; run a peer program with `ip netns exec "$ORV_PEER_NS" ...`.
# Both namespaces are deleted when the command ends; its exit code is returned.
set -euo pipefail
peer=0; subnet=10.213.7; subnet2=""
while [ $# -gt 0 ]; do
  case $1 in
    --peer) peer=1; shift ;;
    --subnet) subnet=$2; shift 2 ;;
    --subnet2) subnet2=$2; peer=1; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--peer] [--subnet A.B.C] [--subnet2 A.B.C] -- CMD..." >&2; exit 2; }
id=$$$RANDOM
ns=orv$id; pns=orvp$id
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  ip netns pids "$pns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$pns" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
export ORV_NS=$ns
if [ $peer -eq 1 ]; then
  ip netns add "$pns"
  ip -n "$pns" link set lo up
  ip link add "va$id" netns "$ns" type veth peer name "vb$id" netns "$pns"
  ip -n "$ns" addr add "$subnet.1/24" dev "va$id"
  ip -n "$pns" addr add "$subnet.2/24" dev "vb$id"
  ip -n "$ns" link set "va$id" up
  ip -n "$pns" link set "vb$id" up
  export ORV_PEER_NS=$pns ORV_LOCAL_IP=$subnet.1 ORV_PEER_IP=$subnet.2
  if [ -n "$subnet2" ]; then
    ip link add "vc$id" netns "$ns" type veth peer name "vd$id" netns "$pns"
    ip -n "$ns" addr add "$subnet2.1/24" dev "vc$id"
    ip -n "$pns" addr add "$subnet2.2/24" dev "vd$id"
    ip -n "$ns" link set "vc$id" up
    ip -n "$pns" link set "vd$id" up
    export ORV_LOCAL_IP2=$subnet2.1 ORV_PEER_IP2=$subnet2.2
  fi
fi
set +e
ip netns exec "$ns" "$@"
rc=$?
exit $rc
