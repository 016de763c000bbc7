// The desktop shell's script interface (window.__QUORVEX_SHELL__), declared once with the
// shell that provides it.
/// <reference path="../../src/platform/gtk/quorvex-shell.d.ts" />
