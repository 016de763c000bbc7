// The shell's mark on a page it reloaded after ending the window's web process (it stopped
// responding, grew past its memory limit or crashed). Taken out of the address at once, so
// that a later reload of the page does not say it again.
export const recoveredParam = "recovered";
// How long the reload's notice stays; what the page restores after it says so as long.
export const recoveryNoticeMs = 10000;

let recovered = false;

// Whether this page's load was such a reload (the mark already taken).
export const pageWasRecovered = () => recovered;

type Place = Pick<Location, "search" | "pathname" | "hash">;

export function takeRecoveredMark(place: Place, history: Pick<History, "replaceState" | "state">): boolean {
  const params = new URLSearchParams(place.search);
  if (params.get(recoveredParam) !== "1") return false;
  recovered = true;
  params.delete(recoveredParam);
  const search = params.toString();
  try {
    history.replaceState(history.state, "", `${place.pathname}${search ? `?${search}` : ""}${place.hash}`);
  } catch {
    // The notice still shows; only a later reload would show it again.
  }
  return true;
}
