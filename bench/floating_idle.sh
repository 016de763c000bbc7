#!/usr/bin/env bash
# Idle cost of the floating results window: the product's interface (build/quorvex-automation)
# under Xvfb at 2880 x 1800 with GDK_SCALE=2, the main window hidden, the floating window
# empty and the pointer resting outside it. Four runs of FLOATING_IDLE_SECONDS (60) each:
# shown with click-through off, shown with it on, hidden, collapsed (both with click-through
# on, the tracker's busiest setting). The figure is the CPU time (utime + stime from
# /proc/PID/stat) of the application and all its descendants (its web and network
# processes) in % of one core; own time depends far less on the machine's load than
# wall-clock figures do, but a loaded machine still inflates it, so the load average is
# reported beside it. Targets on a quiet machine: <= 1 % shown, <= 0.3 % hidden or collapsed.
set -euo pipefail
build="${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}"
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FLOATING_IDLE_SECONDS:-60}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

# One run: the CPU time of this run's application (other runs may go on beside it: it is the
# one whose HOME is ours) and of every process below it over `seconds`, then the load average.
cat >"$work/measure.sh" <<MEASURE
#!/bin/sh
pid=
for p in \$(pgrep -x quorvex-automat); do
  tr '\\0' '\\n' </proc/\$p/environ 2>/dev/null | grep -qx "HOME=$work" && pid=\$p
done
[ -n "\$pid" ] || { echo "no application"; exit 1; }
tree() { echo \$1; for k in \$(pgrep -P \$1); do tree \$k; done; }
ticks() { for p in "\$@"; do awk '{print \$14 + \$15}' /proc/\$p/stat 2>/dev/null || echo 0; done | awk '{s += \$1} END {print s + 0}'; }
kids=\$(tree \$pid | tail -n +2 | tr '\\n' ' ')
xdotool mousemove 40 40
sleep 3
start=\$(ticks \$pid); kstart=\$(ticks \$kids); t0=\$(date +%s.%N)
sleep $seconds
stop=\$(ticks \$pid); kstop=\$(ticks \$kids); t1=\$(date +%s.%N)
awk -v a=\$start -v b=\$stop -v c=\$kstart -v d=\$kstop -v t0=\$t0 -v t1=\$t1 -v hz=\$(getconf CLK_TCK) \
  -v procs="\$(echo \$pid \$kids | wc -w)" -v load="\$(cut -d' ' -f1-3 /proc/loadavg)" \
  'BEGIN { t = (t1 - t0) * hz / 100; printf "%.2f|%.2f|%.2f|%d|%s", (b - a + d - c) / t, (b - a) / t, (d - c) / t, procs, load }'
MEASURE
chmod +x "$work/measure.sh"

ready='for (let i = 0; i < 600 && !document.body.innerText.includes("拖到这里优化"); i++) await new Promise(r => setTimeout(r, 100));'
pressed='(document.querySelector("button.click-through-toggle")?.getAttribute("aria-pressed") === "true")'
out=$(HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/cfg" XDG_CACHE_HOME="$work/cache" \
  XDG_DATA_HOME="$work/data" GDK_SCALE=2 NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS= \
  QUORVEX_WD_STEP_LIMIT=$((seconds + 60)) \
  xvfb-run -a -s "-screen 0 2880x1800x24 -r" /usr/bin/python3 "$here/tests/e2e/wd.py" \
  --binary "$build/quorvex-automation" \
  --js 'main:await s.invoke("show_dropzone_window"); return await s.invoke("hide_current_window")' \
  --js "dropzone:$ready return document.body.innerText.includes(\"拖到这里优化\")" \
  --run "$work/measure.sh" \
  --js "dropzone:document.querySelector(\"button.click-through-toggle\").click(); for (let i = 0; i < 600 && !$pressed; i++) await new Promise(r => setTimeout(r, 100)); return $pressed" \
  --run "$work/measure.sh" \
  --js 'dropzone:return await s.invoke("hide_current_window")' \
  --run "$work/measure.sh" \
  --js 'main:return await s.invoke("show_dropzone_window")' \
  --js 'dropzone:document.querySelector("button.collapse-button").click(); for (let i = 0; i < 600 && !document.querySelector("button[aria-label=\"展开悬浮窗\"]"); i++) await new Promise(r => setTimeout(r, 100)); return innerWidth' \
  --run "$work/measure.sh" | grep '^{' | tail -1)
/usr/bin/python3 - "$out" <<'REPORT'
import json, sys
values = json.loads(sys.argv[1])["values"]
if values[1] is not True or values[3] is not True or values[8] != 64:
    sys.exit(f"the floating window did not reach the states measured: {values}")
for (name, target), text in zip((("shown, click-through off", 1.0), ("shown, click-through on", 1.0),
                                 ("hidden", 0.3), ("collapsed", 0.3)), (values[2], values[4], values[6], values[9])):
    cpu, own, web, procs, load = text.split("|")
    cpu = float(cpu)
    print(f"floating window idle, {name}: {cpu:.2f} % of one core (target <= {target} %)"
          + ("" if cpu <= target else "  ABOVE TARGET")
          + f"; the application {own} %, its {int(procs) - 1} web processes {web} %; load average {load}")
REPORT
