// Interface entry: installs the bridge and routes the window to its screen.
const root = document.getElementById("root");
if (root) root.dataset.label = "";
export {};
