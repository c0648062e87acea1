#!/usr/bin/env bash
# Exits 0 when this machine runs 32-bit x86 Linux programs. Wine runs our
# 32-bit Windows build as such a program, and some virtual machines' kernels
# have IA-32 emulation turned off: there every i386 program, Wine's loader
# and server among them, fails to start ("Exec format error").
/lib/ld-linux.so.2 --version >/dev/null 2>&1
