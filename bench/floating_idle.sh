#!/usr/bin/env bash
# CPU time of the floating window's click-through tracker: build/quorvex-fixture under Xvfb
# with the floating window shown, 30 s with click-through off and 30 s with it on and a
# toggle region reported, while a shell loop reads the pointer at 40 Hz
# (xdotool getmouselocation). Target: under 2 % of one core in both runs.
# The figure is the process's own CPU time (utime + stime), which depends far less on the
# machine's load than wall-clock figures; its web processes are reported beside it.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FLOATING_IDLE_SECONDS:-30}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

# One run: CPU time of this run's fixture (other fixtures may run beside it: it is the one
# whose HOME is ours) and of its child processes over `seconds`, as percentages of one core.
cat >"$work/measure.sh" <<MEASURE
#!/bin/sh
pid=
for p in \$(pgrep -x quorvex-fixture); do
  tr '\\0' '\\n' </proc/\$p/environ 2>/dev/null | grep -qx "HOME=$work" && pid=\$p
done
[ -n "\$pid" ] || { echo "no fixture"; exit 1; }
ticks() { for p in "\$@"; do awk '{print \$14 + \$15}' /proc/\$p/stat 2>/dev/null || echo 0; done | awk '{s += \$1} END {print s + 0}'; }
kids=\$(pgrep -P \$pid | tr '\\n' ' ')
start=\$(ticks \$pid); kstart=\$(ticks \$kids); t0=\$(date +%s.%N)
end=\$(( \$(date +%s) + $seconds ))
while [ \$(date +%s) -lt \$end ]; do xdotool getmouselocation >/dev/null 2>&1; sleep 0.025; done
stop=\$(ticks \$pid); kstop=\$(ticks \$kids); t1=\$(date +%s.%N)
awk -v a=\$start -v b=\$stop -v c=\$kstart -v d=\$kstop -v t0=\$t0 -v t1=\$t1 -v hz=\$(getconf CLK_TCK) \
  'BEGIN { printf "%.2f %.2f", 100 * (b - a) / hz / (t1 - t0), 100 * (d - c) / hz / (t1 - t0) }'
MEASURE
chmod +x "$work/measure.sh"

out=$(HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/cfg" XDG_CACHE_HOME="$work/cache" \
  XDG_DATA_HOME="$work/data" GDK_SCALE=2 NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS= \
  QUORVEX_WD_STEP_LIMIT=$((seconds + 60)) \
  xvfb-run -a -s "-screen 0 2880x1800x24 -wr" /usr/bin/python3 "$here/tests/e2e/wd.py" --binary "$build/quorvex-fixture" \
  --js 'main:return await s.invoke("show_dropzone_window")' \
  --run "sleep 3; $work/measure.sh" \
  --js 'dropzone:await s.invoke("set_floating_toggle_region", {region: {x: 10, y: 10, width: 20, height: 20}}); return await s.invoke("configure_floating_behavior", {corner: "bottom-right", clickThrough: true})' \
  --run "$work/measure.sh" | grep '^{' | tail -1)
/usr/bin/python3 - "$out" "$(cat /proc/loadavg)" <<'REPORT'
import json, sys
values = json.loads(sys.argv[1])["values"]
print(f"load average at the end: {' '.join(sys.argv[2].split()[:3])}")
for name, text in (("click-through off", values[1]), ("click-through on", values[3])):
    own, web = (float(v) for v in text.split())
    print(f"floating window idle, {name}: {own:.2f} % of one core (target < 2 %)"
          + ("" if own < 2 else "  ABOVE TARGET") + f"; its web processes {web:.2f} %")
REPORT
