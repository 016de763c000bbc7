// Launch at login goes to the core by the shell's plain command call: the preferences
// window and the main window both ask, with or without the bridge object installed.
import { invokeCommand } from "../index/bridge";

export async function getLaunchAtLogin(): Promise<boolean> {
  return (await invokeCommand("get_launch_at_login")) === true;
}

// Answers the state the core reports after the change.
export async function setLaunchAtLogin(enabled: boolean): Promise<boolean> {
  return (await invokeCommand("set_launch_at_login", { enabled })) === true;
}
