#!/bin/sh
# Regenerates the third-party test captures from source.pcap, which
# pelzwick-gen wrote (IPv4/IPv6/PPPoE, TCP/UDP/ICMP, bad checksums, RTP):
#   pelzwick-gen --frames 400 --duration 2 --seed 3 --bad-checksums 0.05 -o source.pcap
# The conversions are Wireshark's editcap (Debian wireshark-common).
set -eu
cd "$(dirname "$0")"
editcap -F snoop source.pcap editcap.snoop
editcap -F netmon2 source.pcap editcap-netmon2.cap
editcap -F ngwsniffer_2_0 source.pcap editcap-sniffer2.cap
editcap -F pcapng source.pcap editcap.pcapng
